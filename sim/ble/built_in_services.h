// The BLE component's built-in GATT service handlers: the Service Changed
// client configuration, the bootloader service (its command, with the queue of
// prepared writes for it, and the command's client configuration), and the
// client configurations that every connection starts from. They handle the
// write events of their attributes before the application, which never sees
// those, and answer them through the ATT server's pending transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ble_config.h"
#include "sim/ble/att_server.h"
#include "sim/ble/attribute_table.h"
#include "sim/ble/event_dispatch.h"
#include "sim/ble/layers.h"

namespace zy::sim::ble {

class BuiltInServices final : public PlatformHandler {
public:
    BuiltInServices(const AttributeTable& table, AttServer& server, EventDispatch& events)
        : table_(table), server_(server), events_(events) {}

    // Consumes the write events of these services' attributes (of a write
    // without response, only the bootloader command's); a connection
    // beginning or ending sets every client configuration to zero and empties
    // the queue.
    bool on_event(std::uint32_t code, void* param) override;

    std::size_t queued_writes() const { return queue_.size(); }

private:
    struct PreparedWrite {
        std::uint16_t handle;
        std::uint16_t offset;
        std::vector<std::uint8_t> value;
    };

    bool on_write_request(CYBLE_GATTS_WRITE_REQ_PARAM_T& request);
    bool on_write_command(CYBLE_GATTS_WRITE_REQ_PARAM_T& command);
    bool on_prepare_write(const CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T& request);
    bool on_execute_write(const CYBLE_GATTS_EXEC_WRITE_REQ_T& request);
    void on_connection_change();

    static bool owns(std::uint16_t handle);
    // Stores a write to an attribute these services own; the refusal otherwise.
    std::optional<att::Error> store(CYBLE_GATTS_WRITE_REQ_PARAM_T& write);
    std::optional<AttError> check_queue() const;
    void clear_queue();

    const AttributeTable& table_;
    AttServer& server_;
    EventDispatch& events_;
    std::vector<PreparedWrite> queue_;
    std::size_t queued_bytes_ = 0;
};

}  // namespace zy::sim::ble
