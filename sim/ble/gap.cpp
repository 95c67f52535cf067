/*
 * Moves the peripheral between its states through events: a call or a link report posts or raises
 * a component event, and on_event changes state_ when that event is handled. One event code marks
 * both the start and the end of advertising, and start_pending_ tells the two apart. Starting is
 * refused until the stack-on event has set the state to Disconnected. Advertising parameters reach
 * the link layer through the global cyBle records.
 */
#include "sim/ble/gap.h"

#include <algorithm>

namespace zy::sim::ble {

CYBLE_API_RESULT_T Gap::start_advertisement(std::uint8_t interval_type) {
    if (interval_type > CYBLE_ADVERTISING_CUSTOM) return CYBLE_ERROR_INVALID_PARAMETER;
    if (state_ != GapState::Disconnected || start_pending_) return CYBLE_ERROR_INVALID_STATE;
    // Custom advertising skips this copy and runs with what the records already hold.
    if (interval_type != CYBLE_ADVERTISING_CUSTOM) {
        const CYBLE_GAPP_ADV_SETTING_T& setting = cyBle_advSettings[interval_type];
        cyBle_discoveryParam.advIntvMin = setting.advIntvMin;
        cyBle_discoveryParam.advIntvMax = setting.advIntvMax;
        cyBle_discoveryModeInfo.advTo = setting.advTo;
    }
    type_ = interval_type;
    link_.start_advertising(cyBle_discoveryModeInfo);
    // state_ stays Disconnected until the posted event is handled, so this flag is what refuses a
    // second start in between.
    start_pending_ = true;
    events_.post(CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP);
    return CYBLE_ERROR_OK;
}

void Gap::on_advertising_timeout() { events_.raise(CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP, nullptr); }

// Empty slots match no address. With four peers known, a fifth takes slot 0, and a handle that
// held index 0 then names the new peer.
std::uint8_t Gap::device_index(const BdAddr& peer) {
    const auto known = std::find(devices_.begin(), devices_.end(), peer);
    if (known != devices_.end()) return static_cast<std::uint8_t>(known - devices_.begin());
    // A new peer takes the next slot, in turn.
    const std::size_t slot = next_device_slot_;
    devices_[slot] = peer;
    next_device_slot_ = (slot + 1) % kDeviceSlots;
    return static_cast<std::uint8_t>(slot);
}

void Gap::on_connected(const BdAddr& peer, std::uint8_t peer_type) {
    connection_ = CYBLE_CONN_HANDLE_T{device_index(peer), 0};
    CYBLE_GAP_CONNECTED_PARAM_T connected{0, 1, {{}, peer_type}};
    std::copy(peer.begin(), peer.end(), connected.peerAddr.bdAddr);
    events_.raise(CYBLE_EVT_GAP_DEVICE_CONNECTED, &connected);
    CYBLE_CONN_HANDLE_T handle = connection_;
    events_.raise(CYBLE_EVT_GATT_CONNECT_IND, &handle);
}

// The GATT event goes out while state_ is still Connected, so a start from its handler is refused.
void Gap::on_disconnected(std::uint8_t reason) {
    CYBLE_CONN_HANDLE_T handle = connection_;
    events_.raise(CYBLE_EVT_GATT_DISCONNECT_IND, &handle);
    events_.raise(CYBLE_EVT_GAP_DEVICE_DISCONNECTED, &reason);
}

bool Gap::on_event(std::uint32_t code, void* /*param*/) {
    switch (code) {
    case CYBLE_EVT_STACK_ON: on_stack_on(); break;
    case CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP: on_advertisement_start_stop(); break;
    case CYBLE_EVT_GAP_DEVICE_CONNECTED: state_ = GapState::Connected; break;
    // Disconnected before the application hears of it, so that it can start
    // advertising from its callback.
    case CYBLE_EVT_GAP_DEVICE_DISCONNECTED: state_ = GapState::Disconnected; break;
    default: break;
    }
    return false;
}

void Gap::on_stack_on() {
    // An address stored in the chip's flash wins when it is a valid public one.
    const bool stored_valid =
        stored_address_ && std::any_of(stored_address_->begin(), stored_address_->end(), [](auto b) { return b != 0; });
    BdAddr address;
    std::copy(std::begin(cyBle_deviceAddress.bdAddr), std::end(cyBle_deviceAddress.bdAddr), address.begin());
    // The address type comes from the record, whichever address is used.
    link_.set_address(stored_valid ? *stored_address_ : address, cyBle_deviceAddress.type);
    state_ = GapState::Disconnected;
}

void Gap::on_advertisement_start_stop() {
    if (start_pending_) {
        start_pending_ = false;
        // A connection made before this event was handled keeps its Connected state.
        if (state_ == GapState::Disconnected) state_ = GapState::Advertising;
        return;
    }
    if (state_ != GapState::Advertising) return;
    // Advertising has ended by its timeout: fast gives way to slow, slow to silence.
    state_ = GapState::Disconnected;
    // The state had to be Disconnected first, or this start would be refused. It sets type_ to
    // slow, so the next timeout starts nothing.
    if (type_ == CYBLE_ADVERTISING_FAST) start_advertisement(CYBLE_ADVERTISING_SLOW);
}

}  // namespace zy::sim::ble
