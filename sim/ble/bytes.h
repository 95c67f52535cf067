// Little-endian fields of BLE PDUs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zy::sim::ble {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t get_le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline void put_le16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace zy::sim::ble
