// The board's one hex printer, held to the printf conversions that its callers'
// messages and reports were written with: "0x%0*x" for numbers of a fixed
// width, "%02x" a byte.
#include "sim/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zy::sim {
namespace {

std::string printf_number(std::uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

TEST(Hex, NumbersMatchPrintfAtEveryWidthTheirValueFits) {
    const std::uint64_t values[] = {0,      1,      0x9,    0xA,        0x40,       0xFF,
                                    0x200D, 0x0EFF, 0xFFFF, 0x10000000, 0xDEADBEEF, 0xFFFFFFFF};
    for (const std::uint64_t value : values) {
        for (int digits = 1; digits <= 16; ++digits) {
            if (digits < 16 && value >> (4 * digits) != 0) continue;  // printf would widen it
            EXPECT_EQ(hex_number(value, digits), printf_number(value, digits)) << value << " in " << digits;
        }
    }
}

TEST(Hex, BytesAreTwoLowerCaseDigitsEachInTheirOrder) {
    std::vector<std::uint8_t> every_byte;
    std::string printed;
    for (int b = 0; b < 256; ++b) {
        every_byte.push_back(static_cast<std::uint8_t>(b));
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        printed += digits;
    }
    EXPECT_EQ(hex_bytes(every_byte), printed);
    EXPECT_EQ(hex_bytes(std::vector<std::uint8_t>{0x5A, 0x79}), "5a79");
    EXPECT_EQ(hex_bytes(std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C}, " "), "0a 1b 2c") << "a separator between bytes";
    EXPECT_EQ(hex_bytes(std::vector<std::uint8_t>{0x0A}, " "), "0a") << "and none after the last";
    EXPECT_EQ(hex_bytes({}, " "), "");
}

}  // namespace
}  // namespace zy::sim
