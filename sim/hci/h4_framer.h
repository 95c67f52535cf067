// Splits an H4 byte stream (a socket, a UART) into whole HCI packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zy::sim::hci {

class H4Framer {
public:
    // Returns the reason to stop following the stream, if there is one.
    using PacketHandler = std::function<std::optional<std::string>(std::span<const std::uint8_t> packet)>;

    // ACL packets announcing more than `max_acl_payload` bytes are refused at
    // their header, before their bytes are waited for.
    explicit H4Framer(std::size_t max_acl_payload) : max_acl_payload_(max_acl_payload) {}

    // Takes the next bytes of the stream and hands each completed packet (type
    // byte first) to `handler`. A broken stream (an unknown packet type, an
    // oversized ACL packet) or the handler's reason stops it for good.
    std::optional<std::string> feed(std::span<const std::uint8_t> bytes, const PacketHandler& handler);

    // Bytes of an unfinished packet held back.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::optional<std::string> broken_;
    std::size_t max_acl_payload_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace zy::sim::hci
