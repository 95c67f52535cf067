#include "sim/hci/h4_framer.h"

#include <cstdio>

#include "sim/hci/hci_defs.h"

namespace zy::sim::hci {
namespace {

struct Header {
    std::size_t header_size;  // type byte included
    std::size_t length_offset;
    std::size_t length_bytes;
};

std::optional<Header> header_of(std::uint8_t type) {
    switch (static_cast<H4Type>(type)) {
    case H4Type::Command: return Header{4, 3, 1};
    case H4Type::Acl: return Header{5, 3, 2};
    case H4Type::Event: return Header{3, 2, 1};
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> H4Framer::feed(std::span<const std::uint8_t> bytes, const PacketHandler& handler) {
    if (broken_) return broken_;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::size_t start = 0;
    while (start < buffer_.size()) {
        const auto header = header_of(buffer_[start]);
        if (!header) {
            char text[96];
            std::snprintf(text, sizeof text, "unknown H4 packet type 0x%02X at the start of a packet", buffer_[start]);
            broken_ = text;
            break;
        }
        const std::size_t available = buffer_.size() - start;
        if (available < header->header_size) break;
        std::size_t length = buffer_[start + header->length_offset];
        if (header->length_bytes == 2) length |= static_cast<std::size_t>(buffer_[start + header->length_offset + 1]) << 8;
        if (static_cast<H4Type>(buffer_[start]) == H4Type::Acl && length > max_acl_payload_) {
            broken_ = "ACL packet announces " + std::to_string(length) + " bytes, more than the " +
                      std::to_string(max_acl_payload_) + "-byte buffers the controller offers";
            break;
        }
        const std::size_t total = header->header_size + length;
        if (available < total) break;
        if (auto stop = handler(std::span(buffer_).subspan(start, total))) {
            broken_ = std::move(stop);
            break;
        }
        start += total;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
    return broken_;
}

}  // namespace zy::sim::hci
