/*
 * Answers the attribute writes that the component handles itself and leaves the rest to the caller
 * by returning false. Plain writes go through store() straight into the attribute table, and a
 * request then gets its response or error from the server. Prepared writes collect in a queue that
 * an execute request writes or discards as a whole. A connection change empties that queue and
 * turns the client configurations off.
 */
#include "sim/ble/platform_services.h"

#include <array>

namespace zy::sim::ble {

using att::Error;
using att::Opcode;

PlatformServices::PlatformServices(const AttributeTable& table, AttServer& server, EventSink& events)
    : table_(table), server_(server), events_(events) {}

bool PlatformServices::owns(std::uint16_t handle) {
    return handle == cyBle_gatts.cccdHandle || handle == cyBle_btss.commandHandle || handle == cyBle_btss.cccdHandle;
}

std::optional<Error> PlatformServices::store(CYBLE_GATTS_WRITE_REQ_PARAM_T& write) {
    const CYBLE_GATT_HANDLE_VALUE_PAIR_T& pair = write.handleValPair;
    // The handle must exist in the table, as the lookup is not checked; callers pass handles that
    // owns() accepted.
    const CYBLE_GATTS_DB_T& record = *table_.find(pair.attrHandle);
    const std::span<const std::uint8_t> value(pair.value.val, pair.value.len);
    // A client configuration is two bytes, never fewer.
    if (record.attType == CYBLE_UUID_CHAR_CLIENT_CONFIG && value.size() != AttributeTable::max_length(record))
        return Error::InvalidAttributeValueLength;
    if (table_.store(record, 0, value) != AttributeTable::StoreResult::Stored) return Error::InvalidAttributeValueLength;
    // Just this configuration raises events; the other one is stored silently. The value 02 00
    // enables indications, while 00 00 and 01 00 both report them disabled. The event is raised
    // before on_write_request responds.
    if (pair.attrHandle == cyBle_gatts.cccdHandle) {
        const bool indications_on = (value[0] & 0x02) != 0;
        events_.raise(indications_on ? CYBLE_EVT_GATTS_INDICATION_ENABLED : CYBLE_EVT_GATTS_INDICATION_DISABLED, &write);
    }
    return std::nullopt;
}

bool PlatformServices::on_write_request(CYBLE_GATTS_WRITE_REQ_PARAM_T& request) {
    const std::uint16_t handle = request.handleValPair.attrHandle;
    if (!owns(handle)) return false;
    if (const auto refused = store(request)) {
        server_.refuse_write(*refused);
    } else {
        server_.respond_to_write();
    }
    return true;
}

bool PlatformServices::on_write_command(CYBLE_GATTS_WRITE_REQ_PARAM_T& command) {
    if (!owns(command.handleValPair.attrHandle)) return false;
    store(command);  // a command that does not fit is dropped: it has no answer
    return true;
}

// Offsets and lengths are not checked here but when the queue is executed. A part refused for lack
// of room leaves the earlier ones queued.
bool PlatformServices::on_prepare_write(const CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T& request) {
    const CYBLE_GATT_HANDLE_VALUE_PAIR_T& pair = request.handleValPair;
    if (pair.attrHandle != cyBle_btss.commandHandle) return false;
    if (queue_.size() == CYBLE_GATT_DB_PREPARE_WRITE_QUEUE_COUNT ||
        queued_bytes_ + pair.value.len > CYBLE_GATT_DB_PREPARE_WRITE_QUEUE_SIZE) {
        server_.respond_error(Opcode::PrepareWriteReq, pair.attrHandle, Error::PrepareQueueFull);
        return true;
    }
    // The bytes are copied, as they have to last until the execute request.
    PreparedWrite& write = queue_.emplace_back(
        PreparedWrite{pair.attrHandle, request.offset, {pair.value.val, pair.value.val + pair.value.len}});
    queued_bytes_ += write.value.size();
    // The response echoes the request, so the client can check what was queued.
    Bytes response{att::code(Opcode::PrepareWriteRsp)};
    put_le16(response, write.handle);
    put_le16(response, write.offset);
    append(response, write.value);
    server_.respond(response);
    return true;
}

// Reports the first part that does not fit, each judged by itself. With a maximum of 20, offset 21
// is an invalid offset, and 4 bytes at offset 18 are an invalid length; offset 20 passes with an
// empty value.
std::optional<std::pair<std::uint16_t, Error>> PlatformServices::check_queue() const {
    for (const PreparedWrite& write : queue_) {
        const std::uint16_t max = AttributeTable::max_length(*table_.find(write.handle));
        if (write.offset > max) return std::pair{write.handle, Error::InvalidOffset};
        if (write.offset + write.value.size() > max) return std::pair{write.handle, Error::InvalidAttributeValueLength};
    }
    return std::nullopt;
}

bool PlatformServices::on_execute_write(const CYBLE_GATTS_EXEC_WRITE_REQ_T& request) {
    // With nothing queued the request is left to the caller, which also has to answer it.
    if (queue_.empty()) return false;
    // Either every queued part is written or none is.
    const auto refused = request.execWriteFlag == 1 ? check_queue() : std::nullopt;
    if (request.execWriteFlag == 1 && !refused) {
        // Parts are written in the order they came, so a later one overwrites an earlier one where
        // they overlap.
        for (const PreparedWrite& write : queue_) table_.store(*table_.find(write.handle), write.offset, write.value);
    }
    // The queue is emptied on all outcomes: written, refused or cancelled. A flag other than 1
    // cancels and is still answered with success.
    queue_.clear();
    queued_bytes_ = 0;
    if (refused) {
        server_.respond_error(Opcode::ExecuteWriteReq, refused->first, refused->second);
    } else {
        server_.respond(Bytes{att::code(Opcode::ExecuteWriteRsp)});
    }
    return true;
}

void PlatformServices::on_connection_change() {
    // Nothing is kept for a peer, bonded or not.
    constexpr std::array<std::uint8_t, 2> kOff{};
    for (std::uint16_t handle = 1; handle <= table_.last_handle(); ++handle) {
        const CYBLE_GATTS_DB_T& record = *table_.find(handle);
        // Written directly to the table rather than through store(), so no indication-disabled
        // event is raised.
        if (record.attType == CYBLE_UUID_CHAR_CLIENT_CONFIG) table_.store(record, 0, kOff);
    }
    queue_.clear();
    queued_bytes_ = 0;
}

}  // namespace zy::sim::ble
