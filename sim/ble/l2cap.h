// L2CAP of the LE fixed channels: each payload goes to its protocol (ATT on
// CID 4, SMP on CID 6); the LE signalling channel (CID 5) supports no command
// and rejects each one.
#pragma once

#include <cstdint>
#include <span>

#include "sim/ble/att_server.h"
#include "sim/ble/layers.h"
#include "sim/ble/smp.h"

namespace zy::sim::ble {

namespace signalling {
inline constexpr std::uint8_t kCommandReject = 0x01;
inline constexpr std::uint16_t kReasonNotUnderstood = 0x0000;
inline constexpr std::uint16_t kReasonMtuExceeded = 0x0001;
// The smallest signalling MTU of LE, which is all this side takes.
inline constexpr std::uint16_t kMtu = 23;
}  // namespace signalling

class L2cap {
public:
    L2cap(AttServer& att, Smp& smp, L2capChannel& channel) : att_(att), smp_(smp), channel_(channel) {}

    void on_payload(std::uint16_t cid, std::span<const std::uint8_t> payload);

private:
    void on_signalling(std::span<const std::uint8_t> packet);

    AttServer& att_;
    Smp& smp_;
    L2capChannel& channel_;
};

}  // namespace zy::sim::ble
