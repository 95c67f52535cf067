// Splits an H4 byte stream (a socket, a UART) into whole HCI packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/bytes.h"

namespace zy::sim::hci {

class H4Framer {
public:
    // Returns the reason to stop following the stream, if there is one.
    using PacketHandler = std::function<std::optional<std::string>(std::span<const std::uint8_t> packet)>;
    // The reason to refuse an ACL packet that announces this many data bytes:
    // the receiving controller's buffer contract (Controller::refuse_acl_length).
    using AclLengthCheck = std::function<std::optional<std::string>(std::size_t length)>;

    // ACL packets are put to `refuse_acl` at their header, so that an oversized
    // one stops the stream before its bytes are waited for.
    explicit H4Framer(AclLengthCheck refuse_acl) : refuse_acl_(std::move(refuse_acl)) {}

    // Takes the next bytes of the stream and hands each completed packet (type
    // byte first) to `handler`. A broken stream (an unknown packet type, a
    // refused ACL header) or the handler's reason stops it for good.
    std::optional<std::string> feed(std::span<const std::uint8_t> bytes, const PacketHandler& handler);

    // Bytes of an unfinished packet held back.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::optional<std::string> broken_;
    AclLengthCheck refuse_acl_;
    Bytes buffer_;
};

}  // namespace zy::sim::hci
