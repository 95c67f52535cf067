#include "sim/link_state.h"

namespace zy::sim {

LinkState link_state(const ble::Stack& ble) {
    const bool fast = ble.advertising_type() == CYBLE_ADVERTISING_FAST;
    switch (ble.gap_state()) {
    case ble::GapState::Starting: return LinkState::Starting;
    case ble::GapState::Advertising: return fast ? LinkState::AdvertisingFast : LinkState::AdvertisingSlow;
    case ble::GapState::Connected: return LinkState::Connected;
    case ble::GapState::Disconnected: break;
    }
    if (ble.start_pending()) return fast ? LinkState::AdvertisingFastDue : LinkState::AdvertisingSlowDue;
    // Slow advertising that has timed out stays off until the next disconnection
    // or reset; with nobody connected, only a reset is left.
    return fast ? LinkState::Idle : LinkState::AdvertisingOver;
}

}  // namespace zy::sim
