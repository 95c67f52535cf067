// Hexadecimal text for the board's messages, reports and test output, in lower
// case throughout: numbers of a fixed width after "0x", and bytes as two digits
// each in their order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zy::sim {

namespace hex_detail {
inline constexpr char kDigits[] = "0123456789abcdef";
}  // namespace hex_detail

// "0x" and the `digits` lowest digits of `value`, zero-padded:
// hex_number(0x200D, 4) is "0x200d", hex_number(0x40, 3) is "0x040".
inline std::string hex_number(std::uint64_t value, int digits) {
    std::string text = "0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += hex_detail::kDigits[(value >> shift) & 0xF];
    return text;
}

// Each byte as two digits, `separator` between bytes: {0x5A, 0x79} is "5a79",
// with " " it is "5a 79".
inline std::string hex_bytes(std::span<const std::uint8_t> bytes, std::string_view separator = {}) {
    std::string text;
    text.reserve(bytes.size() * (2 + separator.size()));
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += separator;
        text += hex_detail::kDigits[byte >> 4];
        text += hex_detail::kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace zy::sim
