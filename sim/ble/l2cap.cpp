#include "sim/ble/l2cap.h"

#include "sim/ble/link.h"
#include "sim/bytes.h"

namespace zy::sim::ble {

void L2cap::on_payload(std::uint16_t cid, std::span<const std::uint8_t> payload) {
    switch (cid) {
    case kCidAtt: return att_.on_pdu(payload);
    case kCidSmp: return smp_.on_pdu(payload);
    case kCidSignalling: return on_signalling(payload);
    default: return;  // no other channel is open
    }
}

void L2cap::on_signalling(std::span<const std::uint8_t> packet) {
    // Code, identifier, length (Core v5.3, Vol 3, Part A, 4). Identifier 0 is
    // never valid, and a rejection is never rejected: both are dropped.
    if (packet.size() < 4) return;
    const std::uint8_t code = packet[0];
    const std::uint8_t identifier = packet[1];
    if (identifier == 0 || code == signalling::kCommandReject) return;
    // Command Reject (Core v5.3, Vol 3, Part A, 4.1): a signalling MTU that was
    // exceeded carries the MTU as its data.
    Bytes reject{signalling::kCommandReject, identifier};
    if (packet.size() > signalling::kMtu) {
        put_le16(reject, 4);
        put_le16(reject, signalling::kReasonMtuExceeded);
        put_le16(reject, signalling::kMtu);
    } else {
        put_le16(reject, 2);
        put_le16(reject, signalling::kReasonNotUnderstood);
    }
    signalling_.send(reject);
}

}  // namespace zy::sim::ble
