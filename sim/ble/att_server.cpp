#include "sim/ble/att_server.h"

#include <algorithm>

#include "sim/ble/link.h"

namespace zy::sim::ble {
namespace {

using att::Error;
using att::Opcode;

constexpr std::size_t kMtu = att::kMtu;

// How long a PDU of an opcode may be, opcode included.
struct LengthRule {
    enum class Kind : std::uint8_t { Any, Exactly, AtLeast, OneOf, OddAtLeast };
    Kind kind;
    std::uint8_t size = 0;
    std::uint8_t other = 0;

    constexpr bool accepts(std::size_t n) const {
        switch (kind) {
        case Kind::Any: return true;
        case Kind::Exactly: return n == size;
        case Kind::AtLeast: return n >= size;
        case Kind::OneOf: return n == size || n == other;
        case Kind::OddAtLeast: return n >= size && n % 2 == 1;
        }
        return false;
    }
};

constexpr LengthRule any() { return {LengthRule::Kind::Any}; }
constexpr LengthRule exactly(std::uint8_t size) { return {LengthRule::Kind::Exactly, size}; }
constexpr LengthRule at_least(std::uint8_t size) { return {LengthRule::Kind::AtLeast, size}; }
constexpr LengthRule one_of(std::uint8_t size, std::uint8_t other) { return {LengthRule::Kind::OneOf, size, other}; }
// An opcode and whole 16-bit fields.
constexpr LengthRule odd_at_least(std::uint8_t size) { return {LengthRule::Kind::OddAtLeast, size}; }

// What the dispatcher owes a PDU of an opcode.
enum class Kind : std::uint8_t {
    Request,   // exactly one answer: its response or an Error Response
    Command,   // never answered, even when malformed
    NoAnswer,  // a response, or a PDU that only a server sends: dropped
};

Bytes start_pdu(Opcode op) { return Bytes{att::code(op)}; }

}  // namespace

struct AttServer::Handler {
    Opcode opcode;
    LengthRule length;
    Kind kind;
    Outcome (AttServer::*handle)(Pdu);
};

const AttServer::Handler* AttServer::handler_for(std::uint8_t opcode) {
    // Sizes and kinds from Core v5.3, Vol 3, Part F, 3.4 (one section per PDU).
    static constexpr auto kHandlers = std::to_array<Handler>({
        {Opcode::ExchangeMtuReq, exactly(3), Kind::Request, &AttServer::exchange_mtu},               // 3.4.2.1
        {Opcode::FindInformationReq, exactly(5), Kind::Request, &AttServer::find_information},       // 3.4.3.1
        {Opcode::FindByTypeValueReq, at_least(7), Kind::Request, &AttServer::find_by_type_value},    // 3.4.3.3
        {Opcode::ReadByTypeReq, one_of(7, 21), Kind::Request, &AttServer::read_by_type},             // 3.4.4.1
        {Opcode::ReadReq, exactly(3), Kind::Request, &AttServer::read},                              // 3.4.4.3
        {Opcode::ReadBlobReq, exactly(5), Kind::Request, &AttServer::read_blob},                     // 3.4.4.5
        {Opcode::ReadMultipleReq, odd_at_least(5), Kind::Request, &AttServer::read_multiple},        // 3.4.4.7
        {Opcode::ReadByGroupTypeReq, one_of(7, 21), Kind::Request, &AttServer::read_by_group_type},  // 3.4.4.9
        {Opcode::WriteReq, at_least(3), Kind::Request, &AttServer::write_request},                   // 3.4.5.1
        {Opcode::WriteCmd, at_least(3), Kind::Command, &AttServer::write_command},                   // 3.4.5.3
        {Opcode::PrepareWriteReq, at_least(5), Kind::Request, &AttServer::prepare_write},            // 3.4.6.1
        {Opcode::ExecuteWriteReq, exactly(2), Kind::Request, &AttServer::execute_write},             // 3.4.6.3
        {Opcode::ErrorRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::ExchangeMtuRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::FindInformationRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::FindByTypeValueRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::ReadByTypeRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::ReadRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::ReadBlobRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::ReadMultipleRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::ReadByGroupTypeRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::WriteRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::PrepareWriteRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::ExecuteWriteRsp, any(), Kind::NoAnswer, nullptr},
        {Opcode::HandleValueNtf, any(), Kind::NoAnswer, nullptr},
        {Opcode::HandleValueInd, any(), Kind::NoAnswer, nullptr},
        // This server sends no indication, so a confirmation confirms nothing.
        {Opcode::HandleValueCfm, any(), Kind::NoAnswer, nullptr},
    });
    const auto found = std::find_if(kHandlers.begin(), kHandlers.end(),
                                    [&](const Handler& h) { return att::code(h.opcode) == opcode; });
    return found == kHandlers.end() ? nullptr : &*found;
}

AttServer::AttServer(const AttributeTable& table, EventDispatch& events, FixedChannel channel)
    : table_(table), events_(events), channel_(channel) {}

void AttServer::on_pdu(Pdu pdu) {
    if (pdu.empty()) return;
    const std::uint8_t opcode = pdu[0];
    const Handler* handler = handler_for(opcode);
    if (handler != nullptr && handler->kind == Kind::NoAnswer) return;
    // A command is never answered, and one that is not valid is dropped.
    if (handler != nullptr && handler->kind == Kind::Command) {
        if (pdu.size() <= kMtu && handler->length.accepts(pdu.size())) (this->*handler->handle)(pdu);
        return;
    }
    // Bit 6 marks a command even when it is unknown (Core v5.3, Vol 3, Part F,
    // 3.3.1), the Signed Write Command among them: it needs a signing key, and
    // none is ever distributed.
    if (att::is_command(opcode)) return;
    // Every other opcode is a request, and unknown ones get Request Not
    // Supported (Core v5.3, Vol 3, Part F, 3.4.1.1).
    const auto request = static_cast<Opcode>(opcode);
    if (pdu.size() > kMtu) return send_error(request, {0, Error::InvalidPdu});
    if (handler == nullptr) return send_error(request, {0, Error::RequestNotSupported});
    if (!handler->length.accepts(pdu.size())) return send_error(request, {0, Error::InvalidPdu});
    finish(request, (this->*handler->handle)(pdu));
}

void AttServer::finish(Opcode request, const Outcome& outcome) {
    if (const auto* response = std::get_if<Bytes>(&outcome)) return channel_.send(*response);
    if (const auto* error = std::get_if<AttError>(&outcome)) return send_error(request, *error);
}

void AttServer::send_error(Opcode request, AttError error) {
    // Core v5.3, Vol 3, Part F, 3.4.1.1: the request's opcode, the handle in
    // error, the error code.
    Bytes pdu = start_pdu(Opcode::ErrorRsp);
    pdu.push_back(att::code(request));
    put_le16(pdu, error.handle);
    pdu.push_back(att::code(error.code));
    channel_.send(pdu);
}

bool AttServer::on_event(std::uint32_t code, void* /*param*/) {
    if (code == CYBLE_EVT_GATT_CONNECT_IND || code == CYBLE_EVT_GATT_DISCONNECT_IND) pending_.reset();
    return false;
}

bool AttServer::answer(std::span<const std::uint8_t> response) {
    if (!pending_) return false;
    pending_.reset();
    channel_.send(response);
    return true;
}

bool AttServer::refuse(AttError error) {
    if (!pending_) return false;
    const Opcode request = pending_->request;
    pending_.reset();
    send_error(request, error);
    return true;
}

CYBLE_API_RESULT_T AttServer::write_response(CYBLE_CONN_HANDLE_T connection) {
    if (!channel_.open()) return CYBLE_ERROR_INVALID_STATE;
    const CYBLE_CONN_HANDLE_T ours = channel_.connection();
    if (connection.bdHandle != ours.bdHandle || connection.attId != ours.attId) return CYBLE_ERROR_NO_DEVICE_ENTITY;
    if (!pending_ || pending_->request != Opcode::WriteReq) return CYBLE_ERROR_INVALID_OPERATION;
    answer(start_pdu(Opcode::WriteRsp));
    return CYBLE_ERROR_OK;
}

AttServer::Outcome AttServer::raise_for_answer(Transaction transaction, std::uint32_t code, void* param,
                                               std::optional<Outcome> unanswered) {
    // A client has one request outstanding at a time (Core v5.3, Vol 3, Part F,
    // 3.3.2), so this one replaces any that was never answered.
    pending_ = transaction;
    events_.raise(code, param);
    if (!pending_ || !unanswered) return Deferred{};
    pending_.reset();
    return *unanswered;
}

std::uint16_t AttServer::last_in_table(std::uint16_t end) const { return std::min(end, table_.last_handle()); }

std::optional<Error> AttServer::check_read(const CYBLE_GATTS_DB_T& record) {
    if (AttributeTable::raises_read_event(record)) {
        CYBLE_GATTS_CHAR_VAL_READ_REQ_T access{channel_.connection(), record.attHandle, CYBLE_GATT_ERR_NONE};
        events_.raise(CYBLE_EVT_GATTS_READ_CHAR_VAL_ACCESS_REQ, &access);
        if (access.gattErrorCode != CYBLE_GATT_ERR_NONE) return static_cast<Error>(access.gattErrorCode);
    }
    if (!AttributeTable::readable(record)) return Error::ReadNotPermitted;
    return std::nullopt;
}

std::optional<AttError> AttServer::check_read(std::uint16_t handle) {
    const CYBLE_GATTS_DB_T* record = table_.find(handle);
    if (record == nullptr) return AttError{handle, Error::InvalidHandle};
    if (const auto refused = check_read(*record)) return AttError{handle, *refused};
    return std::nullopt;
}

std::optional<AttError> AttServer::check_write(std::uint16_t handle) const {
    const CYBLE_GATTS_DB_T* record = table_.find(handle);
    if (record == nullptr) return AttError{handle, Error::InvalidHandle};
    // Refused here, so that only writes the table allows reach a handler.
    if (!AttributeTable::writable(*record)) return AttError{handle, Error::WriteNotPermitted};
    return std::nullopt;
}

AttServer::Range AttServer::range_of(Pdu pdu) { return Range{get_le16(pdu, 1), get_le16(pdu, 3)}; }

std::optional<AttError> AttServer::check_range(Range range) {
    // Core v5.3, Vol 3, Part F, 3.4.3.1: a start of zero or past the end is an
    // Invalid Handle, named by the start.
    if (range.start == 0 || range.start > range.end) return AttError{range.start, Error::InvalidHandle};
    return std::nullopt;
}

AttServer::Outcome AttServer::exchange_mtu(Pdu pdu) {
    CYBLE_GATT_XCHG_MTU_PARAM_T exchange{channel_.connection(), get_le16(pdu, 1)};
    events_.raise(CYBLE_EVT_GATTS_XCNHG_MTU_REQ, &exchange);
    // The server's receive MTU (Core v5.3, Vol 3, Part F, 3.4.2.2). The ATT MTU
    // is the smaller of the two, but a client value below the minimum is not
    // valid, so it is always this one.
    Bytes response = start_pdu(Opcode::ExchangeMtuRsp);
    put_le16(response, att::kMtu);
    return response;
}

AttServer::Outcome AttServer::find_information(Pdu pdu) {
    const Range range = range_of(pdu);
    if (const auto invalid = check_range(range)) return *invalid;
    // Core v5.3, Vol 3, Part F, 3.4.3.2: one format per response, 16-bit or 128-bit types.
    Bytes response = start_pdu(Opcode::FindInformationRsp);
    std::size_t uuid_size = 0;
    for (std::uint16_t handle = range.start; handle <= last_in_table(range.end); ++handle) {
        const Uuid type = table_.type(*table_.find(handle));
        if (uuid_size == 0) {
            uuid_size = type.bytes().size();
            response.push_back(uuid_size == 2 ? att::kUuidFormat16 : att::kUuidFormat128);
        } else if (type.bytes().size() != uuid_size) {
            break;
        }
        if (response.size() + 2 + uuid_size > kMtu) break;
        put_le16(response, handle);
        append(response, type.bytes());
    }
    if (uuid_size == 0) return AttError{range.start, Error::AttributeNotFound};
    return response;
}

AttServer::Outcome AttServer::find_by_type_value(Pdu pdu) {
    const Range range = range_of(pdu);
    if (const auto invalid = check_range(range)) return *invalid;
    const Uuid type = Uuid::from16(get_le16(pdu, 5));
    const Pdu wanted = pdu.subspan(7);
    // Core v5.3, Vol 3, Part F, 3.4.3.4: each match, and the end of its group.
    Bytes response = start_pdu(Opcode::FindByTypeValueRsp);
    for (std::uint16_t handle = range.start; handle <= last_in_table(range.end); ++handle) {
        const CYBLE_GATTS_DB_T& record = *table_.find(handle);
        if (!(table_.type(record) == type) || !AttributeTable::readable(record)) continue;
        const Bytes value = table_.value(record);
        if (!std::equal(value.begin(), value.end(), wanted.begin(), wanted.end())) continue;
        if (response.size() + 4 > kMtu) break;
        put_le16(response, handle);
        put_le16(response, AttributeTable::is_service(record) ? record.attEndHandle : handle);
    }
    if (response.size() == 1) return AttError{range.start, Error::AttributeNotFound};
    return response;
}

AttServer::Outcome AttServer::read_by_type(Pdu pdu) {
    const Range range = range_of(pdu);
    if (const auto invalid = check_range(range)) return *invalid;
    return list_by_type(Opcode::ReadByTypeRsp, range, *Uuid::from_bytes(pdu.subspan(5)), false);
}

AttServer::Outcome AttServer::read_by_group_type(Pdu pdu) {
    const Range range = range_of(pdu);
    if (const auto invalid = check_range(range)) return *invalid;
    const Uuid type = *Uuid::from_bytes(pdu.subspan(5));
    // Core v5.3, Vol 3, Part F, 3.4.4.9: the grouping types are the service
    // declarations (Vol 3, Part G, 3.1).
    if (!(type == Uuid::from16(CYBLE_UUID_PRIMARY_SERVICE)) && !(type == Uuid::from16(CYBLE_UUID_SECONDARY_SERVICE)))
        return AttError{range.start, Error::UnsupportedGroupType};
    return list_by_type(Opcode::ReadByGroupTypeRsp, range, type, true);
}

AttServer::Outcome AttServer::list_by_type(Opcode response_opcode, Range range, const Uuid& type, bool with_group_end) {
    // Core v5.3, Vol 3, Part F, 3.4.4.2 and 3.4.4.10: a length byte, then
    // entries of the handle, the group's end for a grouping, and the value.
    // Every entry has the length of the first; the list stops at one that
    // differs, that does not fit or whose read is refused (the error when it is
    // the first). The entry's length is one byte.
    const std::size_t header = with_group_end ? 4 : 2;
    const std::size_t max_value = std::min(kMtu - 2 - header, 255 - header);
    Bytes response = start_pdu(response_opcode);
    std::size_t entry_value = 0;
    for (std::uint16_t handle = range.start; handle <= last_in_table(range.end); ++handle) {
        const CYBLE_GATTS_DB_T& record = *table_.find(handle);
        if (!(table_.type(record) == type)) continue;
        if (const auto refused = check_read(record)) {
            if (response.size() == 1) return AttError{handle, *refused};
            break;
        }
        Bytes value = table_.value(record);
        value.resize(std::min(value.size(), max_value));
        if (response.size() == 1) {
            entry_value = value.size();
            response.push_back(static_cast<std::uint8_t>(header + entry_value));
        } else if (value.size() != entry_value || response.size() + header + entry_value > kMtu) {
            break;
        }
        put_le16(response, handle);
        if (with_group_end) put_le16(response, record.attEndHandle);
        append(response, value);
    }
    if (response.size() == 1) return AttError{range.start, Error::AttributeNotFound};
    return response;
}

AttServer::Outcome AttServer::read(Pdu pdu) {
    const std::uint16_t handle = get_le16(pdu, 1);
    if (const auto refused = check_read(handle)) return *refused;
    // Core v5.3, Vol 3, Part F, 3.4.4.4: as much of the value as fits.
    Bytes response = start_pdu(Opcode::ReadRsp);
    const Bytes value = table_.value(*table_.find(handle));
    response.insert(response.end(), value.begin(), value.begin() + std::min(value.size(), kMtu - 1));
    return response;
}

AttServer::Outcome AttServer::read_blob(Pdu pdu) {
    const std::uint16_t handle = get_le16(pdu, 1);
    const std::uint16_t offset = get_le16(pdu, 3);
    if (const auto refused = check_read(handle)) return *refused;
    const Bytes value = table_.value(*table_.find(handle));
    // Core v5.3, Vol 3, Part F, 3.4.4.5: a value that one Read Response carries
    // whole has nothing beyond its start.
    if (offset > 0 && value.size() <= kMtu - 1) return AttError{handle, Error::AttributeNotLong};
    if (offset > value.size()) return AttError{handle, Error::InvalidOffset};
    Bytes response = start_pdu(Opcode::ReadBlobRsp);
    const std::size_t count = std::min<std::size_t>(value.size() - offset, kMtu - 1);
    response.insert(response.end(), value.begin() + offset,
                    value.begin() + offset + static_cast<std::ptrdiff_t>(count));
    return response;
}

AttServer::Outcome AttServer::read_multiple(Pdu pdu) {
    // Core v5.3, Vol 3, Part F, 3.4.4.8: the values one after the other, cut at
    // the MTU; the first handle that fails is the error.
    Bytes response = start_pdu(Opcode::ReadMultipleRsp);
    for (std::size_t at = 1; at < pdu.size(); at += 2) {
        const std::uint16_t handle = get_le16(pdu, at);
        if (const auto refused = check_read(handle)) return *refused;
        append(response, table_.value(*table_.find(handle)));
    }
    response.resize(std::min(response.size(), kMtu));
    return response;
}

CYBLE_GATT_VALUE_T AttServer::write_value(Pdu value) {
    std::copy(value.begin(), value.end(), write_buffer_.begin());
    const auto length = static_cast<std::uint16_t>(value.size());
    return CYBLE_GATT_VALUE_T{write_buffer_.data(), length, length};
}

AttServer::Outcome AttServer::write_request(Pdu pdu) {
    const std::uint16_t handle = get_le16(pdu, 1);
    if (const auto refused = check_write(handle)) return *refused;
    CYBLE_GATTS_WRITE_REQ_PARAM_T request{channel_.connection(), {write_value(pdu.subspan(3)), handle}};
    // The built-in services answer for their attributes; the application's
    // answer (CyBle_GattsWriteRsp) may come during the event or after it.
    return raise_for_answer({Opcode::WriteReq}, CYBLE_EVT_GATTS_WRITE_REQ, &request, std::nullopt);
}

AttServer::Outcome AttServer::write_command(Pdu pdu) {
    const std::uint16_t handle = get_le16(pdu, 1);
    if (check_write(handle)) return Deferred{};
    CYBLE_GATTS_WRITE_REQ_PARAM_T command{channel_.connection(), {write_value(pdu.subspan(3)), handle}};
    events_.raise(CYBLE_EVT_GATTS_WRITE_CMD_REQ, &command);
    return Deferred{};
}

AttServer::Outcome AttServer::prepare_write(Pdu pdu) {
    const std::uint16_t handle = get_le16(pdu, 1);
    if (const auto refused = check_write(handle)) return *refused;
    CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T request{
        channel_.connection(), {write_value(pdu.subspan(5)), handle}, get_le16(pdu, 3)};
    // Queued writes are the built-in services', for the attributes they own;
    // any other is refused here, so the client never waits for an answer.
    return raise_for_answer({Opcode::PrepareWriteReq}, CYBLE_EVT_GATTS_PREP_WRITE_REQ, &request,
                            AttError{handle, Error::RequestNotSupported});
}

AttServer::Outcome AttServer::execute_write(Pdu pdu) {
    // Core v5.3, Vol 3, Part F, 3.4.6.3: the flags are 0 (cancel) or 1 (write).
    if (pdu[1] > 1) return AttError{0, Error::InvalidPdu};
    CYBLE_GATTS_EXEC_WRITE_REQ_T request{channel_.connection(), pdu[1]};
    // With nothing queued there is nothing to write or cancel.
    return raise_for_answer({Opcode::ExecuteWriteReq}, CYBLE_EVT_GATTS_EXEC_WRITE_REQ, &request,
                            start_pdu(Opcode::ExecuteWriteRsp));
}

}  // namespace zy::sim::ble
