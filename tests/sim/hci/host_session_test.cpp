// One host's session as bytes: the same H4 bytes from the host give the same
// bytes back and the same btsnoop log, byte for byte, on every run.
#include "sim/hci/host_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/board.h"
#include "tests/support/fake_radio.h"
#include "tests/support/hci_packets.h"

namespace zy::sim::hci {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes kResetCommand = test::hci::reset_command();
const Bytes kResetComplete = test::hci::reset_complete();
// Set Event Mask: everything, the LE Meta event (bit 61) included
const Bytes kSetEventMask{0x01, 0x01, 0x0C, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F};
// LE Set Scan Parameters: active, interval and window 10 ms, public address, no white list
const Bytes kScanParameters{0x01, 0x0B, 0x20, 0x07, 0x01, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00};
const Bytes kScanEnable{0x01, 0x0C, 0x20, 0x02, 0x01, 0x00};  // LE Set Scan Enable: on, duplicates reported

struct Recorded {
    Bytes to_host;
    Bytes btsnoop;
};

// A host resets the controller, unmasks the LE events and scans the robot actively for `scan` of virtual time,
// the bytes arriving in pieces of `piece` bytes.
Recorded scripted_scan(Cycles scan, std::size_t piece) {
    Recorded out;
    Board board;
    board.run_passes(10);  // the stack is on and advertising
    trace::BtsnoopWriter btsnoop(
        [&](std::span<const std::uint8_t> b) { out.btsnoop.insert(out.btsnoop.end(), b.begin(), b.end()); });
    int ready_calls = 0;
    HostSession session(board.ble().radio(), board.clock(), &btsnoop, {}, [&] { ++ready_calls; });
    Bytes stream;
    for (const Bytes* command : {&kResetCommand, &kSetEventMask, &kScanParameters, &kScanEnable})
        stream.insert(stream.end(), command->begin(), command->end());
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const auto bytes = std::span(stream).subspan(at, std::min(piece, stream.size() - at));
        EXPECT_FALSE(session.receive(bytes).has_value());
    }
    EXPECT_EQ(session.packets_from_host(), 4u);
    EXPECT_TRUE(session.waiting_on_radio()) << "a scanning host waits on the robot";
    board.run_for(scan);
    EXPECT_GT(ready_calls, 0);
    out.to_host = session.take_output();
    EXPECT_EQ(session.output_size(), 0u) << "taken";
    return out;
}

TEST(HostSession, AScriptedScanGivesTheSameBytesAndTheSameBtsnoopLogEveryRun) {
    const Recorded first = scripted_scan(300ms, 64);
    const Recorded again = scripted_scan(300ms, 1);
    ASSERT_GE(first.to_host.size(), kResetComplete.size());
    EXPECT_EQ(Bytes(first.to_host.begin(), first.to_host.begin() + 7), kResetComplete);
    const Bytes advertising_report{0x04, 0x3E};
    EXPECT_NE(std::search(first.to_host.begin() + 7, first.to_host.end(), advertising_report.begin(),
                          advertising_report.end()),
              first.to_host.end())
        << "the robot's advertising reached the host";
    EXPECT_EQ(first.to_host, again.to_host);
    EXPECT_EQ(first.btsnoop, again.btsnoop);
}

TEST(HostSession, BrokenFramingEndsTheSessionWithTheReason) {
    testing::FakeRadio radio;
    Clock clock;
    HostSession session(radio, clock, nullptr, {}, {});
    const auto ended = session.receive(Bytes{0x07});
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->starts_with("bad input from the host: unknown H4 packet type 0x07")) << *ended;
    EXPECT_EQ(session.packets_from_host(), 0u);
}

}  // namespace
}  // namespace zy::sim::hci
