// The remote protocol's framing and what goes from one process to another
// when the run goes back: bytes in, events out, and lines that read back as
// they were written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/gdb/debug_settings.h"
#include "sim/gdb/execution_history.h"
#include "sim/gdb/rsp_framing.h"

namespace zy::sim::gdb {
namespace {

// Drives RspDecoder the way a connection would, one byte at a time, and keeps the events it
// yields, so a test sees what a whole byte string means. The framing tests compare those events
// with tables and send frame_packet's output back through the decoder, which ties the two
// directions together. The remaining tests put debug settings and orders through encode and
// decode, and check that malformed text gives std::nullopt instead of a half-filled value.
std::vector<RspEvent> decode_all(std::string_view bytes) {
    RspDecoder decoder;
    std::vector<RspEvent> events;
    for (const char byte : bytes)
        if (auto event = decoder.feed(byte)) events.push_back(std::move(*event));
    return events;
}

// The kinds cover every event in order, while payloads holds an entry for Packet events alone; a
// bad checksum or an interrupt therefore adds to the first list and not to the second.
struct FramingCase {
    const char* name;
    std::string bytes;
    std::vector<RspEvent::Kind> kinds;
    std::vector<std::string> payloads;  // of the packets, in order
};

TEST(RspDecoder, ReadsPacketsAcknowledgementsAndTheInterruptByte) {
    // The two digits after '#' are the sum of the bytes between '$' and '#', modulo 256. For "qC"
    // that is 0x71 + 0x43 = 0xB4, and for "a\x03" it is 0x61 + 0x03 = 0x64.
    const std::vector<FramingCase> cases{
        {"one packet", "$g#67", {RspEvent::Kind::Packet}, {"g"}},
        {"acknowledgements dropped", "+$?#3f+", {RspEvent::Kind::Packet}, {"?"}},
        {"upper-case checksum digits", "$qC#B4", {RspEvent::Kind::Packet}, {"qC"}},
        {"a wrong checksum", "$g#68", {RspEvent::Kind::BadChecksum}, {}},
        {"a checksum that is no hex", "$g#6x", {RspEvent::Kind::BadChecksum}, {}},
        {"the interrupt byte between packets",
         std::string("\x03", 1) + "$c#63",
         {RspEvent::Kind::Interrupt, RspEvent::Kind::Packet},
         {"c"}},
        // '}' escapes the next byte, which is XORed with 0x20; the sum is over the escaped bytes.
        {"an escaped '#'", "$X}\x03#" + std::string("d8"), {RspEvent::Kind::Packet}, {"X#"}},
        {"0x03 inside a packet is payload", std::string("$a\x03#64"), {RspEvent::Kind::Packet}, {"a\x03"}},
    };
    for (const FramingCase& c : cases) {
        const std::vector<RspEvent> events = decode_all(c.bytes);
        // This stops the test on a mismatch, because the loop below indexes c.kinds with the
        // positions of events.
        ASSERT_EQ(events.size(), c.kinds.size()) << c.name;
        std::vector<std::string> payloads;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, c.kinds[i]) << c.name;
            if (events[i].kind == RspEvent::Kind::Packet) payloads.push_back(events[i].payload);
        }
        EXPECT_EQ(payloads, c.payloads) << c.name;
    }
}

TEST(RspFraming, FramesWithTheChecksumAndEscapesWhatTheFramingUses) {
    // 'O' is 0x4f and 'K' is 0x4b, which add up to 0x9a. An empty payload sums to 00 and is still
    // a complete frame.
    EXPECT_EQ(frame_packet("OK"), "$OK#9a");
    EXPECT_EQ(frame_packet(""), "$#00");
    // '$', '#', '}' and '*' go escaped, and the frame decodes to the payload again.
    const std::string awkward = "a$b#c}d*e";
    const std::string framed = frame_packet(awkward);
    // The search starts at 1 to pass the opening '$'. The first '$' or '#' after it must be the
    // one before the two checksum digits, at size - 3; an unescaped one in the payload would be
    // found earlier.
    EXPECT_EQ(framed.find_first_of("$#", 1), framed.size() - 3) << framed;
    const std::vector<RspEvent> events = decode_all(framed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RspEvent::Kind::Packet);
    EXPECT_EQ(events[0].payload, awkward);
}

TEST(RspFraming, HexBothWays) {
    // The length 3 is needed because the first byte is NUL, where a plain C string would end.
    EXPECT_EQ(to_hex(std::string("\x00\x7f\xff", 3)), "007fff");
    EXPECT_EQ(from_hex("007fFF"), std::string("\x00\x7f\xff", 3));
    EXPECT_EQ(from_hex("abc"), std::nullopt);
    EXPECT_EQ(from_hex("zz"), std::nullopt);
    EXPECT_EQ(parse_hex_number("20000010"), 0x20000010u);
    EXPECT_EQ(parse_hex_number(""), std::nullopt);
    // The whole text must be hex digits: a number followed by a comma is refused, not read as
    // 0x12.
    EXPECT_EQ(parse_hex_number("12,4"), std::nullopt);
}

TEST(DebugSettings, ALineReadsBackAsWritten) {
    DebugSettings settings;
    settings.breakpoints = {0x600, 0x37c};
    settings.watchpoints = {{0x20000010, 1, WatchKind::Write}, {0x20000020, 4, WatchKind::Access}};
    settings.no_ack = true;
    EXPECT_EQ(DebugSettings::decode(settings.encode()), settings);
    // Default settings must survive the trip too, with both lists empty.
    EXPECT_EQ(DebugSettings::decode(DebugSettings{}.encode()), DebugSettings{});
    EXPECT_EQ(DebugSettings::decode("ack 1 b 2 7"), std::nullopt);           // a breakpoint short
    EXPECT_EQ(DebugSettings::decode("ack 1 b 0 w 1 16 1 9"), std::nullopt);  // no such watch kind
}

TEST(Order, ALineReadsBackAsWritten) {
    DebugSettings settings;
    settings.breakpoints = {0x600};
    const std::vector<Order> orders{
        Order::go_to(843539, "T05watch:20000010;", settings),
        Order::scan(900000, settings),
        Order::resume(true, settings),
        Order::end_of_session(Order::Kind::Kill),
    };
    for (const Order& order : orders) {
        const std::optional<Order> back = Order::decode(order.encode());
        // Decoding has to succeed before the fields are compared, since back is dereferenced
        // below.
        ASSERT_TRUE(back) << order.encode();
        EXPECT_EQ(back->kind, order.kind);
        EXPECT_EQ(back->position, order.position);
        EXPECT_EQ(back->reply, order.reply);
        EXPECT_EQ(back->step, order.step);
        EXPECT_EQ(back->settings, order.settings);
    }
    EXPECT_EQ(Order::decode("9\t0\t0\t\tack 1 b 0 w 0"), std::nullopt);
}

}  // namespace
}  // namespace zy::sim::gdb
