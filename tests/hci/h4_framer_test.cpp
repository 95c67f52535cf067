// Splitting an H4 byte stream into packets, however the stream is cut.
#include "sim/hci/h4_framer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zy::sim::hci {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each packet carries its own length: the ACL header's 0x07, 0x00 is little-endian 7, so that
// packet takes 1 + 4 + 7 = 12 bytes, offsets 4 to 16. The whole stream is 35 bytes.
const Bytes kStream{
    0x01, 0x03, 0x0C, 0x00,                                // Reset
    0x02, 0x40, 0x00, 0x07, 0x00, 0x03, 0x00, 0x04, 0x00,  // ACL: MTU request
    0x02, 0x05, 0x02,                                      //
    0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00,              // an event (host side of the stream)
    0x01, 0x01, 0x0C, 0x08, 1, 2, 3, 4, 5, 6, 7, 8,        // Set Event Mask
};
// Built from iterators into kStream, so it must stay defined after it; the offsets change with any
// edit to the bytes above.
const std::vector<Bytes> kPackets{{kStream.begin(), kStream.begin() + 4},
                                  {kStream.begin() + 4, kStream.begin() + 16},
                                  {kStream.begin() + 16, kStream.begin() + 23},
                                  {kStream.begin() + 23, kStream.end()}};

class H4FramerCuts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(H4FramerCuts, GivesTheSamePacketsWhereverTheStreamIsCut) {
    H4Framer framer(27);
    std::vector<Bytes> packets;
    const auto collect = [&](std::span<const std::uint8_t> p) -> std::optional<std::string> {
        // The bytes are copied because the comparison comes only after the last feed.
        packets.emplace_back(p.begin(), p.end());
        return std::nullopt;
    };
    const std::size_t chunk = GetParam();
    for (std::size_t at = 0; at < kStream.size(); at += chunk) {
        // The min keeps the last piece inside the stream: with chunks of 13 the pieces are 13, 13
        // and 9 bytes.
        const auto piece = std::span(kStream).subspan(at, std::min(chunk, kStream.size() - at));
        EXPECT_FALSE(framer.feed(piece, collect));
    }
    EXPECT_EQ(packets, kPackets);
    // The stream ends on a packet boundary, so nothing may be left buffered.
    EXPECT_EQ(framer.pending(), 0u);
}

// Size 1 splits every header, 13 ends the first piece nine bytes into the ACL packet, and 64 gives
// all four packets in one feed.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, H4FramerCuts, ::testing::Values(1, 2, 3, 5, 7, 13, 64));

TEST(H4Framer, UnknownPacketTypeBreaksTheStreamForGood) {
    H4Framer framer(27);
    int packets = 0;
    const auto count = [&](std::span<const std::uint8_t>) -> std::optional<std::string> {
        ++packets;
        return std::nullopt;
    };
    // A whole Reset, the unknown type 0x07, then another well-formed Reset that must not be
    // delivered.
    const Bytes garbage{0x01, 0x03, 0x0C, 0x00, 0x07, 0x01, 0x03, 0x0C, 0x00};
    const auto broken = framer.feed(garbage, count);
    ASSERT_TRUE(broken);
    EXPECT_NE(broken->find("0x07"), std::string::npos) << *broken;
    EXPECT_EQ(packets, 1);
    EXPECT_TRUE(framer.feed(Bytes{0x01, 0x03, 0x0C, 0x00}, count)) << "a lost frame boundary is not found again";
    EXPECT_EQ(packets, 1);
}

TEST(H4Framer, OversizedAclIsRefusedAtItsHeader) {
    H4Framer framer(27);
    const auto never = [](std::span<const std::uint8_t>) -> std::optional<std::string> {
        ADD_FAILURE() << "no packet expected";
        return std::nullopt;
    };
    // Only the header is fed, so the refusal cannot depend on data arriving: length 0xFFFF is
    // 65535, against a limit of 27.
    const auto broken = framer.feed(Bytes{0x02, 0x40, 0x00, 0xFF, 0xFF}, never);
    ASSERT_TRUE(broken);
    EXPECT_NE(broken->find("65535"), std::string::npos) << *broken;
}

TEST(H4Framer, HandlerReasonStopsTheStream) {
    H4Framer framer(27);
    int packets = 0;
    const auto refuse = [&](std::span<const std::uint8_t>) -> std::optional<std::string> {
        ++packets;
        return "refused";
    };
    // The handler's reason comes back unchanged, and the three packets after the first never reach
    // it.
    EXPECT_EQ(framer.feed(kStream, refuse), "refused");
    EXPECT_EQ(packets, 1);
}

}  // namespace
}  // namespace zy::sim::hci
