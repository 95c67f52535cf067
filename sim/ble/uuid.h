// A Bluetooth UUID in its 16-bit or 128-bit form, bytes as on the air (least
// significant first). Two UUIDs are equal when their 128-bit forms are.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/bytes.h"

namespace zy::sim::ble {

class Uuid {
public:
    static constexpr Uuid from16(std::uint16_t value) {
        Uuid uuid;
        uuid.size_ = 2;
        uuid.bytes_[0] = static_cast<std::uint8_t>(value);
        uuid.bytes_[1] = static_cast<std::uint8_t>(value >> 8);
        return uuid;
    }
    static Uuid from128(std::span<const std::uint8_t, 16> bytes) {
        Uuid uuid;
        uuid.size_ = 16;
        std::copy(bytes.begin(), bytes.end(), uuid.bytes_.begin());
        return uuid;
    }
    // From a PDU field of 2 or 16 bytes; nothing for any other length.
    static std::optional<Uuid> from_bytes(std::span<const std::uint8_t> bytes) {
        if (bytes.size() == 2) return from16(get_le16(bytes, 0));
        if (bytes.size() == 16) return from128(bytes.first<16>());
        return std::nullopt;
    }

    bool is16() const { return size_ == 2; }
    std::uint16_t value16() const { return get_le16(bytes_, 0); }
    std::span<const std::uint8_t> bytes() const { return std::span(bytes_).first(size_); }
    // The 128-bit form: a 16-bit UUID sits in the Bluetooth base UUID.
    std::array<std::uint8_t, 16> as128() const;
    // "0x180F", or the usual dashed form for 128-bit UUIDs.
    std::string to_string() const;

    friend bool operator==(const Uuid& a, const Uuid& b) { return a.as128() == b.as128(); }

private:
    constexpr Uuid() = default;
    std::array<std::uint8_t, 16> bytes_{};
    std::uint8_t size_ = 2;
};

}  // namespace zy::sim::ble
