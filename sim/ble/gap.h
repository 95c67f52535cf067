// The GAP peripheral of the BLE component: its state, the refusal rules of
// starting advertising, the fast and slow advertising settings applied to the
// records, and the platform's own handling of the GAP events.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ble_config.h"
#include "sim/ble/layers.h"
#include "sim/ble/link_layer.h"

namespace zy::sim::ble {

enum class GapState : std::uint8_t { Starting, Disconnected, Advertising, Connected };

class Gap {
public:
    Gap(LinkLayer& link, EventSink& events, std::optional<BdAddr> stored_address)
        : link_(link), events_(events), stored_address_(stored_address) {}

    CYBLE_API_RESULT_T start_advertisement(std::uint8_t interval_type);

    // The platform's handling of its events, before the application sees them.
    void on_stack_on();
    void on_advertisement_start_stop();
    void on_connected() { state_ = GapState::Connected; }
    void on_disconnected() { state_ = GapState::Disconnected; }

    GapState state() const { return state_; }
    bool start_pending() const { return start_pending_; }
    // The type of the last start: CYBLE_ADVERTISING_FAST, _SLOW or _CUSTOM.
    std::uint8_t advertising_type() const { return type_; }

private:
    LinkLayer& link_;
    EventSink& events_;
    std::optional<BdAddr> stored_address_;
    GapState state_ = GapState::Starting;
    bool start_pending_ = false;
    std::uint8_t type_ = CYBLE_ADVERTISING_FAST;
};

}  // namespace zy::sim::ble
