#include "sim/ble/att_server.h"

#include <algorithm>

#include "sim/ble/link.h"

namespace zy::sim::ble {
namespace {

using att::Error;
using att::Opcode;

constexpr std::size_t kMtu = att::kMtu;
// Largest value in one Read By Type entry: the entry's length is one byte.
constexpr std::size_t kMaxReadByTypeValue = std::min<std::size_t>(kMtu - 4, 253);

// PDUs that ask for no answer from a server: responses and the server's own
// notifications, indications and confirmations.
constexpr bool asks_no_answer(std::uint8_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::ErrorRsp:
    case Opcode::ExchangeMtuRsp:
    case Opcode::FindInformationRsp:
    case Opcode::FindByTypeValueRsp:
    case Opcode::ReadByTypeRsp:
    case Opcode::ReadRsp:
    case Opcode::ReadBlobRsp:
    case Opcode::ReadMultipleRsp:
    case Opcode::ReadByGroupTypeRsp:
    case Opcode::WriteRsp:
    case Opcode::PrepareWriteRsp:
    case Opcode::ExecuteWriteRsp:
    case Opcode::HandleValueNtf:
    case Opcode::HandleValueInd:
    case Opcode::HandleValueCfm:
        return true;
    default:
        return false;
    }
}

Bytes start_pdu(Opcode op) { return Bytes{att::code(op)}; }

}  // namespace

AttServer::AttServer(const AttributeTable& table, EventSink& events, L2capChannel& channel)
    : table_(table), events_(events), channel_(channel) {}

void AttServer::reset() {
    answered_ = false;
    awaiting_write_.reset();
}

void AttServer::respond(const Bytes& pdu) {
    answered_ = true;
    channel_.send(kCidAtt, pdu);
}

void AttServer::respond_error(Opcode request, std::uint16_t handle, Error error) {
    Bytes pdu = start_pdu(Opcode::ErrorRsp);
    pdu.push_back(att::code(request));
    put_le16(pdu, handle);
    pdu.push_back(att::code(error));
    respond(pdu);
}

bool AttServer::respond_to_write() {
    if (!awaiting_write_) return false;
    awaiting_write_.reset();
    respond(start_pdu(Opcode::WriteRsp));
    return true;
}

bool AttServer::refuse_write(Error error) {
    if (!awaiting_write_) return false;
    const std::uint16_t handle = *awaiting_write_;
    awaiting_write_.reset();
    respond_error(Opcode::WriteReq, handle, error);
    return true;
}

void AttServer::on_pdu(Pdu pdu) {
    if (pdu.empty()) return;
    answered_ = false;
    const std::uint8_t opcode = pdu[0];
    if (att::is_command(opcode)) {
        // Commands are never answered; the one this server knows needs a valid PDU.
        if (opcode == att::code(Opcode::WriteCmd) && pdu.size() <= kMtu) write_command(pdu);
        return;
    }
    if (asks_no_answer(opcode)) return;
    if (pdu.size() > kMtu) return respond_error(static_cast<Opcode>(opcode), 0, Error::InvalidPdu);

    switch (static_cast<Opcode>(opcode)) {
    case Opcode::ExchangeMtuReq: return exchange_mtu(pdu);
    case Opcode::FindInformationReq: return find_information(pdu);
    case Opcode::FindByTypeValueReq: return find_by_type_value(pdu);
    case Opcode::ReadByTypeReq: return read_by_type(pdu);
    case Opcode::ReadReq: return read(pdu);
    case Opcode::ReadBlobReq: return read_blob(pdu);
    case Opcode::ReadMultipleReq: return read_multiple(pdu);
    case Opcode::ReadByGroupTypeReq: return read_by_group_type(pdu);
    case Opcode::WriteReq: return write_request(pdu);
    case Opcode::PrepareWriteReq: return prepare_write(pdu);
    case Opcode::ExecuteWriteReq: return execute_write(pdu);
    default: return respond_error(static_cast<Opcode>(opcode), 0, Error::RequestNotSupported);
    }
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> AttServer::handle_range(Opcode request, Pdu pdu) {
    const std::uint16_t start = get_le16(pdu, 1);
    const std::uint16_t end = get_le16(pdu, 3);
    if (start == 0 || start > end) {
        respond_error(request, start, Error::InvalidHandle);
        return std::nullopt;
    }
    return std::pair{start, end};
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

void AttServer::exchange_mtu(Pdu pdu) {
    if (pdu.size() != 3) return respond_error(Opcode::ExchangeMtuReq, 0, Error::InvalidPdu);
    CYBLE_GATT_XCHG_MTU_PARAM_T exchange{channel_.connection(), get_le16(pdu, 1)};
    events_.raise(CYBLE_EVT_GATTS_XCNHG_MTU_REQ, &exchange);
    // The server's receive MTU. The ATT MTU is the smaller of the two, but a
    // client value below the minimum is not valid, so it is always this one.
    Bytes response = start_pdu(Opcode::ExchangeMtuRsp);
    put_le16(response, att::kMtu);
    respond(response);
}

void AttServer::find_information(Pdu pdu) {
    if (pdu.size() != 5) return respond_error(Opcode::FindInformationReq, 0, Error::InvalidPdu);
    const auto range = handle_range(Opcode::FindInformationReq, pdu);
    if (!range) return;
    Bytes response = start_pdu(Opcode::FindInformationRsp);
    std::size_t uuid_size = 0;
    for (std::uint16_t handle = range->first; handle <= last_in_table(range->second); ++handle) {
        const Uuid type = table_.type(*table_.find(handle));
        // One format per response: 16-bit or 128-bit types.
        if (uuid_size == 0) {
            uuid_size = type.bytes().size();
            response.push_back(uuid_size == 2 ? 0x01 : 0x02);
        } else if (type.bytes().size() != uuid_size) {
            break;
        }
        if (response.size() + 2 + uuid_size > kMtu) break;
        put_le16(response, handle);
        append(response, type.bytes());
    }
    if (uuid_size == 0) return respond_error(Opcode::FindInformationReq, range->first, Error::AttributeNotFound);
    respond(response);
}

void AttServer::find_by_type_value(Pdu pdu) {
    if (pdu.size() < 7) return respond_error(Opcode::FindByTypeValueReq, 0, Error::InvalidPdu);
    const auto range = handle_range(Opcode::FindByTypeValueReq, pdu);
    if (!range) return;
    const Uuid type = Uuid::from16(get_le16(pdu, 5));
    const Pdu wanted = pdu.subspan(7);
    Bytes response = start_pdu(Opcode::FindByTypeValueRsp);
    for (std::uint16_t handle = range->first; handle <= last_in_table(range->second); ++handle) {
        const CYBLE_GATTS_DB_T& record = *table_.find(handle);
        if (!(table_.type(record) == type) || !AttributeTable::readable(record)) continue;
        const Bytes value = table_.value(record);
        if (!std::equal(value.begin(), value.end(), wanted.begin(), wanted.end())) continue;
        if (response.size() + 4 > kMtu) break;
        put_le16(response, handle);
        put_le16(response, AttributeTable::is_service(record) ? record.attEndHandle : handle);
    }
    if (response.size() == 1) return respond_error(Opcode::FindByTypeValueReq, range->first, Error::AttributeNotFound);
    respond(response);
}

void AttServer::read_by_type(Pdu pdu) {
    if (pdu.size() != 7 && pdu.size() != 21) return respond_error(Opcode::ReadByTypeReq, 0, Error::InvalidPdu);
    const auto range = handle_range(Opcode::ReadByTypeReq, pdu);
    if (!range) return;
    const Uuid type = *Uuid::from_bytes(pdu.subspan(5));
    Bytes response = start_pdu(Opcode::ReadByTypeRsp);
    std::size_t entry_value = 0;  // every entry carries a value of this length
    for (std::uint16_t handle = range->first; handle <= last_in_table(range->second); ++handle) {
        const CYBLE_GATTS_DB_T& record = *table_.find(handle);
        if (!(table_.type(record) == type)) continue;
        if (const auto refused = check_read(record)) {
            if (response.size() == 1) return respond_error(Opcode::ReadByTypeReq, handle, *refused);
            break;
        }
        Bytes value = table_.value(record);
        value.resize(std::min(value.size(), kMaxReadByTypeValue));
        if (response.size() == 1) {
            entry_value = value.size();
            response.push_back(static_cast<std::uint8_t>(2 + entry_value));
        } else if (value.size() != entry_value || response.size() + 2 + entry_value > kMtu) {
            break;
        }
        put_le16(response, handle);
        append(response, value);
    }
    if (response.size() == 1) return respond_error(Opcode::ReadByTypeReq, range->first, Error::AttributeNotFound);
    respond(response);
}

void AttServer::read(Pdu pdu) {
    if (pdu.size() != 3) return respond_error(Opcode::ReadReq, 0, Error::InvalidPdu);
    const std::uint16_t handle = get_le16(pdu, 1);
    const CYBLE_GATTS_DB_T* record = table_.find(handle);
    if (record == nullptr) return respond_error(Opcode::ReadReq, handle, Error::InvalidHandle);
    if (const auto refused = check_read(*record)) return respond_error(Opcode::ReadReq, handle, *refused);
    Bytes response = start_pdu(Opcode::ReadRsp);
    const Bytes value = table_.value(*record);
    response.insert(response.end(), value.begin(), value.begin() + std::min(value.size(), kMtu - 1));
    respond(response);
}

void AttServer::read_blob(Pdu pdu) {
    if (pdu.size() != 5) return respond_error(Opcode::ReadBlobReq, 0, Error::InvalidPdu);
    const std::uint16_t handle = get_le16(pdu, 1);
    const std::uint16_t offset = get_le16(pdu, 3);
    const CYBLE_GATTS_DB_T* record = table_.find(handle);
    if (record == nullptr) return respond_error(Opcode::ReadBlobReq, handle, Error::InvalidHandle);
    if (const auto refused = check_read(*record)) return respond_error(Opcode::ReadBlobReq, handle, *refused);
    const Bytes value = table_.value(*record);
    // A value that one Read Response carries whole has nothing beyond its start.
    if (offset > 0 && value.size() <= kMtu - 1) return respond_error(Opcode::ReadBlobReq, handle, Error::AttributeNotLong);
    if (offset > value.size()) return respond_error(Opcode::ReadBlobReq, handle, Error::InvalidOffset);
    Bytes response = start_pdu(Opcode::ReadBlobRsp);
    const std::size_t count = std::min<std::size_t>(value.size() - offset, kMtu - 1);
    response.insert(response.end(), value.begin() + offset, value.begin() + offset + static_cast<std::ptrdiff_t>(count));
    respond(response);
}

void AttServer::read_multiple(Pdu pdu) {
    if (pdu.size() < 5 || pdu.size() % 2 == 0) return respond_error(Opcode::ReadMultipleReq, 0, Error::InvalidPdu);
    Bytes response = start_pdu(Opcode::ReadMultipleRsp);
    for (std::size_t at = 1; at < pdu.size(); at += 2) {
        const std::uint16_t handle = get_le16(pdu, at);
        const CYBLE_GATTS_DB_T* record = table_.find(handle);
        if (record == nullptr) return respond_error(Opcode::ReadMultipleReq, handle, Error::InvalidHandle);
        if (const auto refused = check_read(*record)) return respond_error(Opcode::ReadMultipleReq, handle, *refused);
        append(response, table_.value(*record));
    }
    response.resize(std::min(response.size(), kMtu));
    respond(response);
}

void AttServer::read_by_group_type(Pdu pdu) {
    if (pdu.size() != 7 && pdu.size() != 21) return respond_error(Opcode::ReadByGroupTypeReq, 0, Error::InvalidPdu);
    const auto range = handle_range(Opcode::ReadByGroupTypeReq, pdu);
    if (!range) return;
    const Uuid type = *Uuid::from_bytes(pdu.subspan(5));
    if (!(type == Uuid::from16(CYBLE_UUID_PRIMARY_SERVICE)) && !(type == Uuid::from16(CYBLE_UUID_SECONDARY_SERVICE)))
        return respond_error(Opcode::ReadByGroupTypeReq, range->first, Error::UnsupportedGroupType);
    Bytes response = start_pdu(Opcode::ReadByGroupTypeRsp);
    std::size_t entry_value = 0;
    for (std::uint16_t handle = range->first; handle <= last_in_table(range->second); ++handle) {
        const CYBLE_GATTS_DB_T& record = *table_.find(handle);
        if (!(table_.type(record) == type)) continue;
        if (const auto refused = check_read(record)) {
            if (response.size() == 1) return respond_error(Opcode::ReadByGroupTypeReq, handle, *refused);
            break;
        }
        const Bytes value = table_.value(record);
        if (response.size() == 1) {
            entry_value = value.size();
            response.push_back(static_cast<std::uint8_t>(4 + entry_value));
        } else if (value.size() != entry_value || response.size() + 4 + entry_value > kMtu) {
            break;
        }
        put_le16(response, handle);
        put_le16(response, record.attEndHandle);
        append(response, value);
    }
    if (response.size() == 1) return respond_error(Opcode::ReadByGroupTypeReq, range->first, Error::AttributeNotFound);
    respond(response);
}

CYBLE_GATT_VALUE_T AttServer::write_value(Pdu value) {
    std::copy(value.begin(), value.end(), write_buffer_.begin());
    const auto length = static_cast<std::uint16_t>(value.size());
    return CYBLE_GATT_VALUE_T{write_buffer_.data(), length, length};
}

void AttServer::write_request(Pdu pdu) {
    if (pdu.size() < 3) return respond_error(Opcode::WriteReq, 0, Error::InvalidPdu);
    const std::uint16_t handle = get_le16(pdu, 1);
    const CYBLE_GATTS_DB_T* record = table_.find(handle);
    if (record == nullptr) return respond_error(Opcode::WriteReq, handle, Error::InvalidHandle);
    // Refused here, so that only writes the table allows reach a handler.
    if (!AttributeTable::writable(*record)) return respond_error(Opcode::WriteReq, handle, Error::WriteNotPermitted);
    CYBLE_GATTS_WRITE_REQ_PARAM_T request{channel_.connection(), {write_value(pdu.subspan(3)), handle}};
    awaiting_write_ = handle;
    events_.raise(CYBLE_EVT_GATTS_WRITE_REQ, &request);
}

void AttServer::write_command(Pdu pdu) {
    if (pdu.size() < 3) return;
    const std::uint16_t handle = get_le16(pdu, 1);
    const CYBLE_GATTS_DB_T* record = table_.find(handle);
    if (record == nullptr || !AttributeTable::writable(*record)) return;
    CYBLE_GATTS_WRITE_REQ_PARAM_T command{channel_.connection(), {write_value(pdu.subspan(3)), handle}};
    events_.raise(CYBLE_EVT_GATTS_WRITE_CMD_REQ, &command);
}

void AttServer::prepare_write(Pdu pdu) {
    if (pdu.size() < 5) return respond_error(Opcode::PrepareWriteReq, 0, Error::InvalidPdu);
    const std::uint16_t handle = get_le16(pdu, 1);
    const CYBLE_GATTS_DB_T* record = table_.find(handle);
    if (record == nullptr) return respond_error(Opcode::PrepareWriteReq, handle, Error::InvalidHandle);
    if (!AttributeTable::writable(*record))
        return respond_error(Opcode::PrepareWriteReq, handle, Error::WriteNotPermitted);
    CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T request{
        channel_.connection(), {write_value(pdu.subspan(5)), handle}, get_le16(pdu, 3)};
    events_.raise(CYBLE_EVT_GATTS_PREP_WRITE_REQ, &request);
    // Queued writes are the platform's, for the attributes it owns; any other
    // gets its answer here, so the client never waits for one.
    if (!answered_) respond_error(Opcode::PrepareWriteReq, handle, Error::RequestNotSupported);
}

void AttServer::execute_write(Pdu pdu) {
    if (pdu.size() != 2 || pdu[1] > 1) return respond_error(Opcode::ExecuteWriteReq, 0, Error::InvalidPdu);
    CYBLE_GATTS_EXEC_WRITE_REQ_T request{channel_.connection(), pdu[1]};
    events_.raise(CYBLE_EVT_GATTS_EXEC_WRITE_REQ, &request);
    // Nothing was queued: there is nothing to write or cancel.
    if (!answered_) respond(start_pdu(Opcode::ExecuteWriteRsp));
}

}  // namespace zy::sim::ble
