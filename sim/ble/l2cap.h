// L2CAP of the LE fixed channels (Core v5.3, Vol 3, Part A, 2.1): each payload
// goes to its protocol (ATT on CID 4, SMP on CID 6); the LE signalling channel
// (CID 5) supports no command and rejects each one.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ble.h"
#include "sim/ble/layers.h"
#include "sim/ble/link_layer.h"

namespace zy::sim::ble {

namespace signalling {
inline constexpr std::uint8_t kCommandReject = 0x01;
inline constexpr std::uint16_t kReasonNotUnderstood = 0x0000;
inline constexpr std::uint16_t kReasonMtuExceeded = 0x0001;
// The smallest signalling MTU of LE, which is all this side takes.
inline constexpr std::uint16_t kMtu = 23;
}  // namespace signalling

// One fixed channel of the connection, as the protocol bound to it sends: to the
// connected central, at once. It also names the connection, as the component's
// events do.
class FixedChannel {
public:
    FixedChannel(LinkLayer& link, std::uint16_t cid, const CYBLE_CONN_HANDLE_T& connection)
        : link_(link), cid_(cid), connection_(connection) {}

    void send(std::span<const std::uint8_t> payload) const { link_.send(cid_, payload); }
    bool open() const { return link_.connected(); }
    CYBLE_CONN_HANDLE_T connection() const { return connection_; }

private:
    LinkLayer& link_;
    std::uint16_t cid_;
    const CYBLE_CONN_HANDLE_T& connection_;
};

class L2cap final : public PayloadReceiver {
public:
    L2cap(PduReceiver& att, PduReceiver& smp, FixedChannel signalling)
        : att_(att), smp_(smp), signalling_(signalling) {}

    void on_payload(std::uint16_t cid, std::span<const std::uint8_t> payload) override;

private:
    void on_signalling(std::span<const std::uint8_t> packet);

    PduReceiver& att_;
    PduReceiver& smp_;
    FixedChannel signalling_;
};

}  // namespace zy::sim::ble
