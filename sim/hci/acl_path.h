// The controller's ACL data path: ACL packets from the host are checked against
// the buffer contract and reassembled into whole L2CAP PDUs for the radio, and
// what the radio brings is cut into ACL packets for the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/bytes.h"
#include "sim/hci/hci_defs.h"

namespace zy::sim::hci {

struct AclLimits {
    std::uint16_t buffer_length;   // host-to-controller fragment size
    std::uint16_t to_host_length;  // controller-to-host fragment size
    std::size_t max_l2cap_payload;
};

// An L2CAP PDU put together from the host's fragments: its basic header (Core
// v5.3, Vol 3, Part A, 3.1), then the payload.
struct L2capPdu {
    Bytes bytes;
    std::uint16_t cid() const { return get_le16(bytes, 2); }
    std::span<const std::uint8_t> payload() const { return std::span(bytes).subspan(4); }
};

class AclPath {
public:
    using Log = std::function<void(std::string_view)>;
    using Sink = std::function<void(std::span<const std::uint8_t> h4_packet)>;

    AclPath(AclLimits limits, Log log) : limits_(limits), log_(std::move(log)) {}

    // The reason to refuse an ACL packet that announces `length` data bytes.
    [[nodiscard]] std::optional<std::string> refuse_length(std::size_t length) const;
    // The reason to refuse a whole ACL packet from the host, type byte first:
    // a header that disagrees with its size, or a refused length.
    [[nodiscard]] std::optional<std::string> refuse_packet(std::span<const std::uint8_t> packet) const;

    // One fragment of the host's data; the PDU it completes, if it does.
    std::optional<L2capPdu> reassemble(PacketBoundary boundary, std::span<const std::uint8_t> fragment);
    // Forgets a PDU half received, as a new or ended link does.
    void drop_partial() { partial_ = {}; }

    // Hands `payload` for channel `cid` of connection `handle` to `to_host` as
    // ACL packets of at most the controller-to-host size.
    void send_to_host(std::uint16_t handle, std::uint16_t cid, std::span<const std::uint8_t> payload,
                      const Sink& to_host) const;

private:
    std::optional<L2capPdu> finish_if_complete();

    struct Partial {
        Bytes bytes;  // L2CAP basic header and payload so far
        bool active = false;
    };

    AclLimits limits_;
    Log log_;
    Partial partial_;
};

}  // namespace zy::sim::hci
