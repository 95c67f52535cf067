#include "sim/hci/h4_framer.h"

#include "sim/hci/hci_defs.h"
#include "sim/hex.h"

namespace zy::sim::hci {
namespace {

// Where each packet type keeps the length of what follows its header (Core v5.3,
// Vol 4, Part E, 5.4): one byte for commands and events, two for ACL data.
struct Header {
    std::size_t size;  // type byte included
    std::size_t length_at;
    bool wide_length;
};

std::optional<Header> header_of(std::uint8_t type) {
    switch (static_cast<H4Type>(type)) {
    case H4Type::Command: return Header{4, 3, false};
    case H4Type::Acl: return Header{5, 3, true};
    case H4Type::Event: return Header{3, 2, false};
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> H4Framer::feed(std::span<const std::uint8_t> bytes, const PacketHandler& handler) {
    if (broken_) return broken_;
    append(buffer_, bytes);
    std::size_t start = 0;
    while (start < buffer_.size()) {
        const auto packet = std::span<const std::uint8_t>(buffer_).subspan(start);
        const auto header = header_of(packet[0]);
        if (!header) {
            broken_ = "unknown H4 packet type " + hex_number(packet[0], 2) + " at the start of a packet";
            break;
        }
        if (packet.size() < header->size) break;
        const std::size_t length =
            header->wide_length ? get_le16(packet, header->length_at) : packet[header->length_at];
        if (static_cast<H4Type>(packet[0]) == H4Type::Acl) {
            if (auto refused = refuse_acl_(length)) {
                broken_ = std::move(refused);
                break;
            }
        }
        const std::size_t total = header->size + length;
        if (packet.size() < total) break;
        if (auto stop = handler(packet.first(total))) {
            broken_ = std::move(stop);
            break;
        }
        start += total;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
    return broken_;
}

}  // namespace zy::sim::hci
