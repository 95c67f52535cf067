#include "sim/ble/built_in_services.h"

#include <array>

#include "sim/ble/gatt.h"

namespace zy::sim::ble {

using att::Error;
using att::Opcode;

bool BuiltInServices::on_event(std::uint32_t code, void* param) {
    switch (code) {
    case CYBLE_EVT_GATT_CONNECT_IND:
    case CYBLE_EVT_GATT_DISCONNECT_IND: on_connection_change(); return false;
    case CYBLE_EVT_GATTS_WRITE_REQ: return on_write_request(*static_cast<CYBLE_GATTS_WRITE_REQ_PARAM_T*>(param));
    case CYBLE_EVT_GATTS_WRITE_CMD_REQ: return on_write_command(*static_cast<CYBLE_GATTS_WRITE_REQ_PARAM_T*>(param));
    case CYBLE_EVT_GATTS_PREP_WRITE_REQ:
        return on_prepare_write(*static_cast<CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T*>(param));
    case CYBLE_EVT_GATTS_EXEC_WRITE_REQ: return on_execute_write(*static_cast<CYBLE_GATTS_EXEC_WRITE_REQ_T*>(param));
    default: return false;
    }
}

bool BuiltInServices::owns(std::uint16_t handle) {
    return handle == cyBle_gatts.cccdHandle || handle == cyBle_btss.commandHandle || handle == cyBle_btss.cccdHandle;
}

std::optional<Error> BuiltInServices::store(CYBLE_GATTS_WRITE_REQ_PARAM_T& write) {
    const CYBLE_GATT_HANDLE_VALUE_PAIR_T& pair = write.handleValPair;
    const CYBLE_GATTS_DB_T& record = *table_.find(pair.attrHandle);
    const std::span<const std::uint8_t> value(pair.value.val, pair.value.len);
    // A client configuration is two bytes, never fewer.
    if (record.attType == CYBLE_UUID_CHAR_CLIENT_CONFIG && value.size() != AttributeTable::max_length(record))
        return Error::InvalidAttributeValueLength;
    if (table_.store(pair.attrHandle, 0, value) != AttributeTable::StoreResult::Stored)
        return Error::InvalidAttributeValueLength;
    if (pair.attrHandle == cyBle_gatts.cccdHandle) {
        const bool indications_on = (value[0] & gatt::kIndicationsBit) != 0;
        events_.raise(indications_on ? CYBLE_EVT_GATTS_INDICATION_ENABLED : CYBLE_EVT_GATTS_INDICATION_DISABLED,
                      &write);
    }
    return std::nullopt;
}

bool BuiltInServices::on_write_request(CYBLE_GATTS_WRITE_REQ_PARAM_T& request) {
    const std::uint16_t handle = request.handleValPair.attrHandle;
    if (!owns(handle)) return false;
    if (const auto refused = store(request)) {
        server_.refuse({handle, *refused});
    } else {
        server_.answer(std::array{att::code(Opcode::WriteRsp)});
    }
    return true;
}

bool BuiltInServices::on_write_command(CYBLE_GATTS_WRITE_REQ_PARAM_T& command) {
    // Of these services' attributes only the bootloader command takes a write
    // without response; one to a client configuration goes on to the
    // application, which ignores it, so the configuration keeps its value.
    if (command.handleValPair.attrHandle != cyBle_btss.commandHandle) return false;
    store(command);  // a command that does not fit is dropped: it has no answer
    return true;
}

bool BuiltInServices::on_prepare_write(const CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T& request) {
    const CYBLE_GATT_HANDLE_VALUE_PAIR_T& pair = request.handleValPair;
    if (pair.attrHandle != cyBle_btss.commandHandle) return false;
    if (queue_.size() == CYBLE_GATT_DB_PREPARE_WRITE_QUEUE_COUNT ||
        queued_bytes_ + pair.value.len > CYBLE_GATT_DB_PREPARE_WRITE_QUEUE_SIZE) {
        server_.refuse({pair.attrHandle, Error::PrepareQueueFull});
        return true;
    }
    PreparedWrite& write = queue_.emplace_back(
        PreparedWrite{pair.attrHandle, request.offset, {pair.value.val, pair.value.val + pair.value.len}});
    queued_bytes_ += write.value.size();
    // The response echoes the request, so the client can check what was queued
    // (Core v5.3, Vol 3, Part F, 3.4.6.2).
    Bytes response{att::code(Opcode::PrepareWriteRsp)};
    put_le16(response, write.handle);
    put_le16(response, write.offset);
    append(response, write.value);
    server_.answer(response);
    return true;
}

std::optional<AttError> BuiltInServices::check_queue() const {
    for (const PreparedWrite& write : queue_) {
        const std::uint16_t max = AttributeTable::max_length(*table_.find(write.handle));
        if (write.offset > max) return AttError{write.handle, Error::InvalidOffset};
        if (write.offset + write.value.size() > max) return AttError{write.handle, Error::InvalidAttributeValueLength};
    }
    return std::nullopt;
}

bool BuiltInServices::on_execute_write(const CYBLE_GATTS_EXEC_WRITE_REQ_T& request) {
    if (queue_.empty()) return false;
    // Either every queued part is written or none is (Core v5.3, Vol 3, Part F, 3.4.6.3).
    const auto refused = request.execWriteFlag == 1 ? check_queue() : std::nullopt;
    if (request.execWriteFlag == 1 && !refused) {
        for (const PreparedWrite& write : queue_) table_.store(write.handle, write.offset, write.value);
    }
    clear_queue();
    if (refused) {
        server_.refuse(*refused);
    } else {
        server_.answer(std::array{att::code(Opcode::ExecuteWriteRsp)});
    }
    return true;
}

void BuiltInServices::on_connection_change() {
    // Nothing is kept for a peer, bonded or not.
    constexpr std::array<std::uint8_t, 2> kOff{};
    for (const std::uint16_t handle : table_.client_configurations()) table_.store(handle, 0, kOff);
    clear_queue();
}

void BuiltInServices::clear_queue() {
    queue_.clear();
    queued_bytes_ = 0;
}

}  // namespace zy::sim::ble
