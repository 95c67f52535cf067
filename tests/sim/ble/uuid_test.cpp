/*
 * Checks that 16-bit UUIDs and their 128-bit forms compare equal, that parsing refuses lengths
 * around two and sixteen bytes, and that the text reverses the byte order.
 */
#include "sim/ble/uuid.h"

#include <gtest/gtest.h>

namespace zy::sim::ble {
namespace {

// Least significant byte first: the 16-bit value sits at indexes 12 and 13, so 0x0F, 0x18 reads as
// 0x180F.
const std::array<std::uint8_t, 16> kBatteryIn128{0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                                 0x00, 0x10, 0x00, 0x00, 0x0F, 0x18, 0x00, 0x00};

TEST(Uuid, SixteenBitUuidsEqualTheirFormInTheBaseUuid) {
    EXPECT_EQ(Uuid::from16(0x180F), Uuid::from128(kBatteryIn128));
    EXPECT_FALSE(Uuid::from16(0x180F) == Uuid::from16(0x1810));
    std::array<std::uint8_t, 16> other = kBatteryIn128;
    other[0] ^= 1;
    EXPECT_FALSE(Uuid::from16(0x180F) == Uuid::from128(other));
}

TEST(Uuid, FromPduFieldsOfTwoOrSixteenBytesOnly) {
    // Seventeen bytes, the rest zero, so that the longest span tried stays inside the array.
    const std::uint8_t bytes[17] = {0x0F, 0x18};
    EXPECT_EQ(Uuid::from_bytes(std::span(bytes, 2))->value16(), 0x180F);
    EXPECT_FALSE(Uuid::from_bytes(std::span(bytes, 16))->is16());
    for (const std::size_t size : {0u, 1u, 3u, 15u, 17u})
        EXPECT_FALSE(Uuid::from_bytes(std::span(bytes, size))) << size;
}

TEST(Uuid, Text) {
    EXPECT_EQ(Uuid::from16(0xA6E3).to_string(), "0xA6E3");
    EXPECT_EQ(Uuid::from128(kBatteryIn128).to_string(), "0000180F-0000-1000-8000-00805F9B34FB");
}

}  // namespace
}  // namespace zy::sim::ble
