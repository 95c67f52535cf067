// What the robot's BLE link is doing, read from the board's stack: the one
// reading that zy-sim's notes and the page's frames both show.
#pragma once

#include <cstdint>

#include "sim/ble/stack.h"

namespace zy::sim {

enum class LinkState : std::uint8_t {
    Starting,         // the stack is not up yet
    AdvertisingFast,  // the first advertising after a start-up or a disconnection
    AdvertisingSlow,  // after the fast advertising has timed out
    // Asked for (after a disconnection, or fast after slow), to start with the
    // stack's next events.
    AdvertisingFastDue,
    AdvertisingSlowDue,
    Connected,  // a central is connected
    Idle,       // not advertising, and a start of advertising may still come
    // Not advertising, and no start will come: the slow advertising ended by its
    // last timeout with nobody connected; only a reset brings it back.
    AdvertisingOver,
};

LinkState link_state(const ble::Stack& ble);

}  // namespace zy::sim
