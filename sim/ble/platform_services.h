// The BLE component's own GATT service handlers: the Service Changed client
// configuration, the bootloader service (its command, with the queue of
// prepared writes for it, and the command's client configuration), and the
// client configurations that every connection starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ble_config.h"
#include "sim/ble/att_server.h"
#include "sim/ble/attribute_table.h"
#include "sim/ble/layers.h"

namespace zy::sim::ble {

class PlatformServices {
public:
    PlatformServices(const AttributeTable& table, AttServer& server, EventSink& events);

    // Each takes the event when it concerns an attribute of these services and
    // returns whether it did; the event is then consumed.
    bool on_write_request(CYBLE_GATTS_WRITE_REQ_PARAM_T& request);
    bool on_write_command(CYBLE_GATTS_WRITE_REQ_PARAM_T& command);
    bool on_prepare_write(const CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T& request);
    bool on_execute_write(const CYBLE_GATTS_EXEC_WRITE_REQ_T& request);

    // A connection begins or ends: every client configuration is zero and no
    // write stays queued.
    void on_connection_change();

    std::size_t queued_writes() const { return queue_.size(); }

private:
    struct PreparedWrite {
        std::uint16_t handle;
        std::uint16_t offset;
        std::vector<std::uint8_t> value;
    };

    static bool owns(std::uint16_t handle);
    // Stores a write to an attribute these services own; the refusal otherwise.
    std::optional<att::Error> store(CYBLE_GATTS_WRITE_REQ_PARAM_T& write);
    std::optional<std::pair<std::uint16_t, att::Error>> check_queue() const;

    const AttributeTable& table_;
    AttServer& server_;
    EventSink& events_;
    std::vector<PreparedWrite> queue_;
    std::size_t queued_bytes_ = 0;
};

}  // namespace zy::sim::ble
