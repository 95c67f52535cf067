// The ATT bearer and server over the robot's attribute table: discovery, reads,
// writes and queued writes. One table of opcodes says how long each PDU must be
// and whether it is a request, a command or a PDU that asks for no answer; the
// dispatcher checks the length and sends the Error Response itself, and each
// handler returns its response or its error.
//
// Writes are raised as events. A request whose answer comes from outside its
// handler (a Write Request, which the built-in services or the application
// answer, or a queued write, which only the built-in services do) is a pending
// transaction, answered exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "platform/ble.h"
#include "sim/ble/att.h"
#include "sim/ble/attribute_table.h"
#include "sim/ble/event_dispatch.h"
#include "sim/ble/l2cap.h"
#include "sim/ble/layers.h"
#include "sim/bytes.h"

namespace zy::sim::ble {

// The error of an Error Response: the handle it names and its code.
struct AttError {
    std::uint16_t handle;
    att::Error code;
};

class AttServer final : public PduReceiver, public PlatformHandler {
public:
    AttServer(const AttributeTable& table, EventDispatch& events, FixedChannel channel);

    // One PDU from the client.
    void on_pdu(std::span<const std::uint8_t> pdu) override;
    // A connection begins or ends: no transaction stays pending.
    bool on_event(std::uint32_t code, void* param) override;

    // The answers to the pending transaction, from those who handle its event;
    // false when none is pending.
    bool answer(std::span<const std::uint8_t> response);
    bool refuse(AttError error);
    // The application's answer to the Write Request that awaits one (CyBle_GattsWriteRsp).
    CYBLE_API_RESULT_T write_response(CYBLE_CONN_HANDLE_T connection);

private:
    using Pdu = std::span<const std::uint8_t>;
    // Nothing from the handler itself: a command has no answer, and the pending
    // transaction sends the answer of its request.
    struct Deferred {};
    using Outcome = std::variant<Bytes, AttError, Deferred>;
    struct Handler;
    struct Transaction {
        att::Opcode request;
    };
    struct Range {
        std::uint16_t start;
        std::uint16_t end;
    };

    static const Handler* handler_for(std::uint8_t opcode);
    void finish(att::Opcode request, const Outcome& outcome);
    void send_error(att::Opcode request, AttError error);

    Outcome exchange_mtu(Pdu pdu);
    Outcome find_information(Pdu pdu);
    Outcome find_by_type_value(Pdu pdu);
    Outcome read_by_type(Pdu pdu);
    Outcome read(Pdu pdu);
    Outcome read_blob(Pdu pdu);
    Outcome read_multiple(Pdu pdu);
    Outcome read_by_group_type(Pdu pdu);
    Outcome write_request(Pdu pdu);
    Outcome write_command(Pdu pdu);
    Outcome prepare_write(Pdu pdu);
    Outcome execute_write(Pdu pdu);

    // The one listing of Read By Type and Read By Group Type.
    Outcome list_by_type(att::Opcode response, Range range, const Uuid& type, bool with_group_end);
    // Opens the transaction of a request and raises its event. An answer that
    // no handler of the event gave is `unanswered`; without one the transaction
    // stays pending for the application.
    Outcome raise_for_answer(Transaction transaction, std::uint32_t code, void* param,
                             std::optional<Outcome> unanswered);

    static Range range_of(Pdu pdu);
    static std::optional<AttError> check_range(Range range);
    // One read as the client sees it: the read-access event first, then the
    // attribute's read permission.
    std::optional<att::Error> check_read(const CYBLE_GATTS_DB_T& record);
    std::optional<AttError> check_read(std::uint16_t handle);
    std::optional<AttError> check_write(std::uint16_t handle) const;
    // The handles of a request's range that the table holds.
    std::uint16_t last_in_table(std::uint16_t end) const;
    // The value bytes of a write, in the server's own buffer: the event hands the
    // application a pointer that it may write through.
    CYBLE_GATT_VALUE_T write_value(Pdu value);

    const AttributeTable& table_;
    EventDispatch& events_;
    FixedChannel channel_;
    std::array<std::uint8_t, att::kMtu> write_buffer_{};
    std::optional<Transaction> pending_;
};

}  // namespace zy::sim::ble
