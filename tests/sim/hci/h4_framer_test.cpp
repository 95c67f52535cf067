// Splitting an H4 byte stream into packets, however the stream is cut.
#include "sim/hci/h4_framer.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/bytes.h"
#include "sim/hci/controller.h"
#include "tests/support/fake_radio.h"

namespace zy::sim::hci {
namespace {

// Four packets back to back, 4 + 12 + 7 + 12 = 35 bytes. The length sits in a different place by
// type: the fourth byte of a command, the third of an event, and two bytes, low one first, in an
// ACL header, where 0x07 0x00 announces seven payload bytes.
const Bytes kStream{
    0x01, 0x03, 0x0C, 0x00,                                         // Reset
    0x02, 0x40, 0x00, 0x07, 0x00, 0x03, 0x00, 0x04, 0x00,           // ACL: MTU request
    0x02, 0x05, 0x02,                                               //
    0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00,                       // an event (host side of the stream)
    0x01, 0x01, 0x0C, 0x08, 1,    2,    3,    4,    5,    6, 7, 8,  // Set Event Mask
};
// The expected split, at offsets 4, 16 and 23. It copies from kStream, so it must stay below it in
// this file: initialization follows the order of definition.
const std::vector<Bytes> kPackets{{kStream.begin(), kStream.begin() + 4},
                                  {kStream.begin() + 4, kStream.begin() + 16},
                                  {kStream.begin() + 16, kStream.begin() + 23},
                                  {kStream.begin() + 23, kStream.end()}};

// The framer in front of the controller whose ACL buffers bound the stream, as
// a host link puts them.
struct FramedController {
    // The default of 27 leaves room for the seven-byte ACL payload in kStream.
    explicit FramedController(std::uint16_t acl_buffer_length = 27)
        : controller(
              radio, [](std::span<const std::uint8_t>) {}, options(acl_buffer_length)) {}

    // Static because it runs while the controller member is still being constructed.
    static ControllerOptions options(std::uint16_t acl_buffer_length) {
        ControllerOptions o;
        o.acl_buffer_length = acl_buffer_length;
        return o;
    }
    // The returned framer's callback holds this object's address, so the object must outlive the
    // framer and stay where it is.
    H4Framer framer() const {
        return H4Framer([this](std::size_t length) { return controller.refuse_acl_length(length); });
    }

    // Declared before controller because members are constructed in that order and the
    // controller's constructor is handed the radio.
    testing::FakeRadio radio;
    Controller controller;
};

class H4FramerCuts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(H4FramerCuts, GivesTheSamePacketsWhereverTheStreamIsCut) {
    const FramedController behind;
    H4Framer framer = behind.framer();
    std::vector<Bytes> packets;
    const auto collect = [&](std::span<const std::uint8_t> p) -> std::optional<std::string> {
        packets.emplace_back(p.begin(), p.end());
        return std::nullopt;
    };
    const std::size_t chunk = GetParam();
    for (std::size_t at = 0; at < kStream.size(); at += chunk) {
        // The last piece may be short: with chunks of 13 the third starts at 26 and has 9 bytes
        // left. Asking subspan for more than remains is undefined.
        const auto piece = std::span(kStream).subspan(at, std::min(chunk, kStream.size() - at));
        EXPECT_FALSE(framer.feed(piece, collect));
    }
    EXPECT_EQ(packets, kPackets);
    // Nothing may stay buffered once the last packet is complete.
    EXPECT_EQ(framer.pending(), 0u);
}

// Chunks of 1 cut at every offset, 2 cuts between the two ACL length bytes (offset 8), 5 leaves
// the ACL type byte alone at the end of a piece, and 64 exceeds the stream, so one call carries
// all four packets.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, H4FramerCuts, ::testing::Values(1, 2, 3, 5, 7, 13, 64));

TEST(H4Framer, UnknownPacketTypeBreaksTheStreamForGood) {
    const FramedController behind;
    H4Framer framer = behind.framer();
    int packets = 0;
    const auto count = [&](std::span<const std::uint8_t>) -> std::optional<std::string> {
        ++packets;
        return std::nullopt;
    };
    // A whole Reset, the unknown type 0x07, then another whole Reset that must not be delivered.
    const Bytes garbage{0x01, 0x03, 0x0C, 0x00, 0x07, 0x01, 0x03, 0x0C, 0x00};
    const auto broken = framer.feed(garbage, count);
    ASSERT_TRUE(broken);
    EXPECT_NE(broken->find("0x07"), std::string::npos) << *broken;
    EXPECT_EQ(packets, 1);
    EXPECT_TRUE(framer.feed(Bytes{0x01, 0x03, 0x0C, 0x00}, count)) << "a lost frame boundary is not found again";
    EXPECT_EQ(packets, 1);
}

TEST(H4Framer, OversizedAclIsRefusedAtItsHeader) {
    const FramedController behind;
    H4Framer framer = behind.framer();
    const auto never = [](std::span<const std::uint8_t>) -> std::optional<std::string> {
        ADD_FAILURE() << "no packet expected";
        return std::nullopt;
    };
    // Only the five header bytes are fed, with length 0xFFFF, so the refusal cannot depend on any
    // payload arriving.
    const auto broken = framer.feed(Bytes{0x02, 0x40, 0x00, 0xFF, 0xFF}, never);
    ASSERT_TRUE(broken);
    EXPECT_NE(broken->find("65535"), std::string::npos) << *broken;
}

TEST(H4Framer, HandlerReasonStopsTheStream) {
    const FramedController behind;
    H4Framer framer = behind.framer();
    int packets = 0;
    const auto refuse = [&](std::span<const std::uint8_t>) -> std::optional<std::string> {
        ++packets;
        return "refused";
    };
    // One call carries four packets, so a count of one shows the handler is not called again after
    // giving a reason, and that reason comes back from feed unchanged.
    EXPECT_EQ(framer.feed(kStream, refuse), "refused");
    EXPECT_EQ(packets, 1);
}

// The ACL bound has one owner, the controller: whatever buffer size it offers,
// the framer stops at the header of a packet one byte over it, for the reason
// the controller gives for that packet whole, and passes a packet that fits.
class AclBound : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(AclBound, FramerAndControllerRefuseTheSameLengthForTheSameReason) {
    const std::uint16_t buffer = GetParam();
    FramedController behind(buffer);
    // Builds a whole ACL packet: five header bytes, then as many payload bytes as the header
    // announces.
    const auto acl = [](std::size_t length) {
        return ByteWriter().u8(0x02).u16(0x0040).u16(static_cast<std::uint16_t>(length)).bytes(Bytes(length)).take();
    };
    const Bytes fits = acl(buffer);
    const Bytes over = acl(buffer + 1u);

    EXPECT_FALSE(behind.controller.receive(fits));  // for no link: dropped with a log line
    const auto refused = behind.controller.receive(over);
    // Without a reason here, the comparison with the framer's result below could pass with both
    // empty.
    ASSERT_TRUE(refused);

    H4Framer stream = behind.framer();
    std::vector<Bytes> passed;
    const auto collect = [&](std::span<const std::uint8_t> p) -> std::optional<std::string> {
        passed.emplace_back(p.begin(), p.end());
        return std::nullopt;
    };
    EXPECT_FALSE(stream.feed(fits, collect));
    EXPECT_EQ(passed, std::vector<Bytes>{fits});
    // The same framer continues right after a complete packet, so these five bytes are read as a
    // new header. For a buffer of 27 they announce 28.
    EXPECT_EQ(stream.feed(std::span(over).first(5), collect), refused);
    EXPECT_EQ(passed.size(), 1u) << "the oversized packet is not handed on";
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, AclBound, ::testing::Values(27, 251));

}  // namespace
}  // namespace zy::sim::hci
