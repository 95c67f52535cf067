// The connection parameters a host asks for in LE Create Connection and LE
// Connection Update (Core v5.3, Vol 4, Part E, 7.8.12, 7.8.18).
#pragma once

#include <cstdint>

#include "sim/ble/link.h"

namespace zy::sim::hci {

struct ConnectionParameters {
    std::uint16_t interval_min;  // 1.25 ms units
    std::uint16_t interval_max;
    std::uint16_t latency;              // connection events the peripheral may skip
    std::uint16_t supervision_timeout;  // 10 ms units
};

// The ranges of both commands, and the link layer's rule that the supervision
// timeout exceed (1 + latency) x interval x 2 (Core v5.3, Vol 6, Part B, 4.5.2),
// judged on the longest interval the host allows.
constexpr bool valid_connection_parameters(const ConnectionParameters& p) {
    if (p.interval_min < ble::kMinConnectionInterval || p.interval_max > ble::kMaxConnectionInterval ||
        p.interval_min > p.interval_max)
        return false;
    if (p.latency > 0x01F3 || p.supervision_timeout < 0x000A || p.supervision_timeout > 0x0C80) return false;
    // In 0.25 ms: the timeout is 40 of them a unit, the interval 5.
    return p.supervision_timeout * 10 * 4 > (1 + p.latency) * p.interval_max * 5 * 2;
}

}  // namespace zy::sim::hci
