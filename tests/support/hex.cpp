/*
 * Turns each byte into two lowercase digits, high nibble first; the separator precedes every byte
 * but the first.
 */
#include "tests/support/hex.h"

namespace zy::test {

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

}  // namespace zy::test
