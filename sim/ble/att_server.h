// The ATT server over the robot's attribute table: discovery, reads, writes and
// queued writes, with the Error Response for every refused or malformed request.
// Writes are raised as events; the platform's service handlers answer those
// they own, the application the rest.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ble.h"
#include "sim/ble/att.h"
#include "sim/ble/attribute_table.h"
#include "sim/ble/bytes.h"
#include "sim/ble/layers.h"

namespace zy::sim::ble {

class AttServer {
public:
    AttServer(const AttributeTable& table, EventSink& events, L2capChannel& channel);

    // One PDU from the client.
    void on_pdu(std::span<const std::uint8_t> pdu);
    // A new connection: nothing is outstanding.
    void reset();

    // Answers to the request being handled.
    void respond(const Bytes& pdu);
    void respond_error(att::Opcode request, std::uint16_t handle, att::Error error);
    // The answer to the Write Request that awaits one: its Write Response or its
    // refusal. False when no write awaits an answer.
    bool respond_to_write();
    bool refuse_write(att::Error error);

private:
    using Pdu = std::span<const std::uint8_t>;

    void exchange_mtu(Pdu pdu);
    void find_information(Pdu pdu);
    void find_by_type_value(Pdu pdu);
    void read_by_type(Pdu pdu);
    void read(Pdu pdu);
    void read_blob(Pdu pdu);
    void read_multiple(Pdu pdu);
    void read_by_group_type(Pdu pdu);
    void write_request(Pdu pdu);
    void write_command(Pdu pdu);
    void prepare_write(Pdu pdu);
    void execute_write(Pdu pdu);

    // A handle range of a request; answers Invalid Handle and returns nothing when
    // the range is not valid.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> handle_range(att::Opcode request, Pdu pdu);
    // One read as the client sees it: the read-access event first, then the
    // attribute's read permission.
    std::optional<att::Error> check_read(const CYBLE_GATTS_DB_T& record);
    // The handles of a request's range that the table holds.
    std::uint16_t last_in_table(std::uint16_t end) const;
    // The value bytes of a write, in a buffer that outlives the event.
    CYBLE_GATT_VALUE_T write_value(Pdu value);

    const AttributeTable& table_;
    EventSink& events_;
    L2capChannel& channel_;
    std::array<std::uint8_t, att::kMtu> write_buffer_{};
    bool answered_ = false;              // the request being handled has had its answer
    std::optional<std::uint16_t> awaiting_write_;  // the handle of a Write Request with its handler
};

}  // namespace zy::sim::ble
