#include "sim/hci/acl_path.h"

#include <algorithm>
#include <utility>

namespace zy::sim::hci {

// The bound is the buffer size that Read Buffer Size and LE Read Buffer Size
// report (Core v5.3, Vol 4, Part E, 7.4.5, 7.8.2).
std::optional<std::string> AclPath::refuse_length(std::size_t length) const {
    if (length <= limits_.buffer_length) return std::nullopt;
    return "ACL packet announces " + std::to_string(length) + " bytes, more than the " +
           std::to_string(limits_.buffer_length) + "-byte buffers the controller offers";
}

std::optional<std::string> AclPath::refuse_packet(std::span<const std::uint8_t> packet) const {
    if (packet.size() < 5) return "ACL packet of " + std::to_string(packet.size()) + " bytes has no complete header";
    const std::size_t length = get_le16(packet, 3);
    if (packet.size() != 5 + length)
        return "ACL packet of " + std::to_string(packet.size()) + " bytes disagrees with its length field " +
               std::to_string(length);
    return refuse_length(length);
}

// Fragments of an L2CAP PDU by their packet boundary flag (Core v5.3, Vol 4, Part
// E, 5.4.2): a first fragment starts the PDU, continuations extend it; a complete
// PDU with the flag 0b11 is not allowed on an LE link.
std::optional<L2capPdu> AclPath::reassemble(PacketBoundary boundary, std::span<const std::uint8_t> fragment) {
    switch (boundary) {
    case PacketBoundary::FirstNonFlushable:
    case PacketBoundary::FirstFlushable:
        if (partial_.active) log_("incomplete L2CAP PDU dropped: the host started a new one");
        partial_.bytes.assign(fragment.begin(), fragment.end());
        partial_.active = true;
        break;
    case PacketBoundary::Continuation:
        if (!partial_.active) {
            log_("ACL continuation fragment without a start dropped");
            return std::nullopt;
        }
        partial_.bytes.insert(partial_.bytes.end(), fragment.begin(), fragment.end());
        break;
    case PacketBoundary::Complete:
        log_("ACL fragment with packet boundary 0b11, which hosts do not send, dropped");
        return std::nullopt;
    }
    return finish_if_complete();
}

// The L2CAP basic header gives the PDU's length and channel (Core v5.3, Vol 3,
// Part A, 3.1).
std::optional<L2capPdu> AclPath::finish_if_complete() {
    const Bytes& bytes = partial_.bytes;
    if (bytes.size() < 4) return std::nullopt;
    const std::size_t length = get_le16(bytes, 0);
    if (length > limits_.max_l2cap_payload) {
        log_("L2CAP PDU of " + std::to_string(length) + " bytes exceeds the " +
             std::to_string(limits_.max_l2cap_payload) + "-byte limit: dropped");
        // Its continuations find no start and are dropped one by one.
        partial_ = {};
        return std::nullopt;
    }
    if (bytes.size() < 4 + length) return std::nullopt;
    if (bytes.size() > 4 + length) {
        log_("ACL fragments carry " + std::to_string(bytes.size() - 4) + " bytes for an L2CAP PDU of " +
             std::to_string(length) + ": dropped");
        partial_ = {};
        return std::nullopt;
    }
    L2capPdu pdu{std::move(partial_.bytes)};
    partial_ = {};
    return pdu;
}

void AclPath::send_to_host(std::uint16_t handle, std::uint16_t cid, std::span<const std::uint8_t> payload,
                           const Sink& to_host) const {
    const Bytes pdu = ByteWriter().u16(static_cast<std::uint16_t>(payload.size())).u16(cid).bytes(payload).take();
    const std::span<const std::uint8_t> all(pdu);
    for (std::size_t offset = 0; offset < all.size(); offset += limits_.to_host_length) {
        const auto fragment = all.subspan(offset, std::min<std::size_t>(limits_.to_host_length, all.size() - offset));
        // From controller to host a PDU starts with an automatically flushable
        // fragment (Core v5.3, Vol 4, Part E, 5.4.2).
        const auto boundary = offset == 0 ? PacketBoundary::FirstFlushable : PacketBoundary::Continuation;
        const auto packet = ByteWriter()
                                .u8(static_cast<std::uint8_t>(H4Type::Acl))
                                .u16(acl_header(handle, boundary))
                                .u16(static_cast<std::uint16_t>(fragment.size()))
                                .bytes(fragment)
                                .take();
        to_host(packet);
    }
}

}  // namespace zy::sim::hci
