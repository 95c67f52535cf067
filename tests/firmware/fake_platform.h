// A recording stand-in for the board under the firmware's routines: every pin
// write (in order) and every BLE call is kept for the tests to look at; the
// processor and tick timer operations do nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ble.h"
#include "platform/pin_map.h"

namespace zy::unit {

struct PinWrite {
    PinId pin;
    std::uint8_t value;
    friend bool operator==(const PinWrite&, const PinWrite&) = default;
};

// A CYBLE_CONN_HANDLE_T as passed to the stack.
struct Connection {
    std::uint8_t bdHandle;
    std::uint8_t attId;
    friend bool operator==(const Connection&, const Connection&) = default;
};

// One call of CyBle_GattsWriteAttributeValue, with the value bytes copied at
// the time of the call.
struct AttributeWrite {
    CYBLE_GATT_DB_ATTR_HANDLE_T handle;
    std::uint16_t len;
    const std::uint8_t* val;
    std::vector<std::uint8_t> bytes;
    std::uint16_t offset;
    const CYBLE_CONN_HANDLE_T* connHandle;
    std::uint8_t flags;
};

struct FakePlatform {
    std::vector<PinWrite> pin_writes;

    CYBLE_CALLBACK_T ble_callback = nullptr;
    int process_events_calls = 0;
    std::vector<std::uint8_t> advertisement_starts;  // interval types passed
    std::vector<Connection> write_responses;
    int attribute_write_count = 0;
    std::optional<AttributeWrite> last_attribute_write;

    bool ble_untouched() const {
        return ble_callback == nullptr && process_events_calls == 0 && advertisement_starts.empty() &&
               write_responses.empty() && attribute_write_count == 0;
    }
};

// The platform the firmware's C-style entry points report to.
FakePlatform& fake_platform();
void reset_fake_platform();

}  // namespace zy::unit
