#include "sim/ble/stack.h"

#include <algorithm>

namespace zy::sim::ble {

Stack::Stack(const Clock& clock, StackOptions options)
    : clock_(clock),
      options_(options),
      link_(clock, *this, options.advertising_seed),
      gap_(link_, *this, options.stored_address),
      att_(table_, *this, *this),
      services_(table_, att_, *this),
      smp_(*this, *this),
      l2cap_(att_, smp_, *this) {}

CYBLE_API_RESULT_T Stack::start(CYBLE_CALLBACK_T application_callback) {
    if (application_callback == nullptr) return CYBLE_ERROR_INVALID_PARAMETER;
    if (callback_ != nullptr) return CYBLE_ERROR_INVALID_STATE;
    callback_ = application_callback;
    return CYBLE_ERROR_OK;
}

void Stack::process_events() {
    if (callback_ == nullptr) return;
    ++processing_calls_;
    // Events posted while these are delivered wait for the next call.
    const std::size_t due = posted_.size();
    if (options_.passes_before_stack_on && processing_calls_ == std::uint64_t{*options_.passes_before_stack_on} + 1)
        raise(CYBLE_EVT_STACK_ON, nullptr);
    if (due != 0) {
        for (std::size_t i = 0; i < due; ++i) raise(posted_[i], nullptr);
        posted_.erase(posted_.begin(), posted_.begin() + static_cast<std::ptrdiff_t>(due));
    }
    link_.advance();
}

void Stack::raise(std::uint32_t code, void* param) {
    const bool consumed = handle_in_platform(code, param);
    if (listener_) listener_(DeliveredEvent{clock_.now(), code, !consumed});
    if (!consumed) callback_(code, param);
}

bool Stack::handle_in_platform(std::uint32_t code, void* param) {
    switch (code) {
    case CYBLE_EVT_STACK_ON:
        gap_.on_stack_on();
        return false;
    case CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP:
        gap_.on_advertisement_start_stop();
        return false;
    case CYBLE_EVT_GAP_DEVICE_CONNECTED:
        gap_.on_connected();
        return false;
    case CYBLE_EVT_GAP_DEVICE_DISCONNECTED:
        // Disconnected before the application hears of it, so that it can
        // start advertising from its callback.
        gap_.on_disconnected();
        return false;
    case CYBLE_EVT_GATT_CONNECT_IND:
    case CYBLE_EVT_GATT_DISCONNECT_IND:
        att_.reset();
        services_.on_connection_change();
        return false;
    case CYBLE_EVT_GAP_AUTH_REQ:
        smp_.refuse_pairing();
        return false;
    case CYBLE_EVT_GATTS_WRITE_REQ:
        return services_.on_write_request(*static_cast<CYBLE_GATTS_WRITE_REQ_PARAM_T*>(param));
    case CYBLE_EVT_GATTS_WRITE_CMD_REQ:
        return services_.on_write_command(*static_cast<CYBLE_GATTS_WRITE_REQ_PARAM_T*>(param));
    case CYBLE_EVT_GATTS_PREP_WRITE_REQ:
        return services_.on_prepare_write(*static_cast<CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T*>(param));
    case CYBLE_EVT_GATTS_EXEC_WRITE_REQ:
        return services_.on_execute_write(*static_cast<CYBLE_GATTS_EXEC_WRITE_REQ_T*>(param));
    default:
        return false;
    }
}

CYBLE_API_RESULT_T Stack::write_response(CYBLE_CONN_HANDLE_T connection) {
    if (!link_.connected()) return CYBLE_ERROR_INVALID_STATE;
    if (connection.bdHandle != connection_.bdHandle || connection.attId != connection_.attId)
        return CYBLE_ERROR_NO_DEVICE_ENTITY;
    return att_.respond_to_write() ? CYBLE_ERROR_OK : CYBLE_ERROR_INVALID_OPERATION;
}

CYBLE_API_RESULT_T Stack::write_attribute_value(CYBLE_GATT_HANDLE_VALUE_PAIR_T* pair, std::uint16_t offset,
                                                CYBLE_CONN_HANDLE_T* /*connection*/, std::uint8_t flags) {
    // Local writes only: they need no connection and notify nobody.
    if (pair == nullptr || flags != CYBLE_GATT_DB_LOCALLY_INITIATED) return CYBLE_ERROR_INVALID_PARAMETER;
    if (pair->value.len != 0 && pair->value.val == nullptr) return CYBLE_ERROR_INVALID_PARAMETER;
    const CYBLE_GATTS_DB_T* record = table_.find(pair->attrHandle);
    if (record == nullptr) return CYBLE_ERROR_GATT_DB_INVALID_ATTR_HANDLE;
    const std::span<const std::uint8_t> bytes(pair->value.val, pair->value.len);
    return table_.store(*record, offset, bytes) == AttributeTable::StoreResult::Stored ? CYBLE_ERROR_OK
                                                                                       : CYBLE_ERROR_INVALID_PARAMETER;
}

void Stack::on_advertising_timeout() { raise(CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP, nullptr); }

std::uint8_t Stack::device_index(const BdAddr& peer) {
    const auto known = std::find(devices_.begin(), devices_.end(), peer);
    if (known != devices_.end()) return static_cast<std::uint8_t>(known - devices_.begin());
    // A new peer takes the next slot, in turn.
    const std::size_t slot = next_device_slot_;
    devices_[slot] = peer;
    next_device_slot_ = (slot + 1) % kDeviceSlots;
    return static_cast<std::uint8_t>(slot);
}

void Stack::on_connected(const BdAddr& peer, std::uint8_t peer_type) {
    connection_ = CYBLE_CONN_HANDLE_T{device_index(peer), 0};
    CYBLE_GAP_CONNECTED_PARAM_T connected{0, 1, {{}, peer_type}};
    std::copy(peer.begin(), peer.end(), connected.peerAddr.bdAddr);
    raise(CYBLE_EVT_GAP_DEVICE_CONNECTED, &connected);
    CYBLE_CONN_HANDLE_T handle = connection_;
    raise(CYBLE_EVT_GATT_CONNECT_IND, &handle);
}

void Stack::on_disconnected(std::uint8_t reason) {
    CYBLE_CONN_HANDLE_T handle = connection_;
    raise(CYBLE_EVT_GATT_DISCONNECT_IND, &handle);
    raise(CYBLE_EVT_GAP_DEVICE_DISCONNECTED, &reason);
}

}  // namespace zy::sim::ble
