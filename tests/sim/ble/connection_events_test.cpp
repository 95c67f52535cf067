// A link with a connection interval: what the central sends reaches the robot
// at the connection's next event, and what the robot sends leaves at the event
// after it, on the grid of events that starts where the connection was made.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "main.h"
#include "sim/ble/gatt.h"
#include "tests/support/robot_link.h"

namespace zy::sim::ble {
namespace {

using central::ReceivedPdu;
using central::VirtualCentral;
using namespace std::chrono_literals;
using att::Opcode;

constexpr Cycles kInterval = 24 * kConnectionIntervalUnit;  // 30 ms

class ConnectionEvents : public ::testing::Test {
protected:
    void SetUp() override {
        central.keep_received();
        central.set_connection_interval(kInterval);
        ASSERT_TRUE(central.connect()) << "the robot never took the connection";
        anchor = central.connected_at();
    }

    // The k-th connection event after the connection.
    TimePoint event(int k) const { return anchor + k * kInterval; }
    // Runs pass by pass up to `until`, and returns the first moment that `done` held, if it did.
    std::optional<TimePoint> first_moment(TimePoint until, const std::function<bool()>& done) {
        while (board.now() < until) {
            if (done()) return board.now();
            board.run_passes(1);
        }
        return done() ? std::optional(board.now()) : std::nullopt;
    }

    Board board;
    VirtualCentral central{board};
    TimePoint anchor;
};

TEST_F(ConnectionEvents, AWriteReachesTheFirmwareAtTheNextEventAndItsResponseLeavesAtTheOneAfter) {
    board.run_until(event(1) + kInterval / 3);
    const TimePoint sent = board.now();
    ASSERT_NE(RobotCMD, CMD_FOLD);
    central.send(kCidAtt, Bytes{att::code(Opcode::WriteReq), 23, 0x00, CMD_FOLD});

    const std::optional<TimePoint> folded = first_moment(event(3), [] { return RobotCMD == CMD_FOLD; });
    ASSERT_TRUE(folded) << "the write never reached the firmware";
    EXPECT_GE(*folded, event(2)) << "taken " << to_us(*folded - sent) << " us after it was sent, before the event";
    EXPECT_LE(*folded, event(2) + 3 * board.options().pass_duration);
    EXPECT_TRUE(central.received().empty()) << "the response came with the write's own event";

    board.run_until(event(3) + kInterval / 2);
    ASSERT_EQ(central.received().size(), 1u);
    const ReceivedPdu& response = central.received()[0];
    EXPECT_EQ(response.payload, Bytes{att::code(Opcode::WriteRsp)});
    EXPECT_EQ(response.time, event(3)) << "the response left " << to_us(response.time - anchor) << " us in";
}

struct AnswerCase {
    const char* name;
    std::uint16_t cid;
    Bytes request;
    std::uint8_t answer_opcode;  // the first byte of what comes back
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class EveryAnswer : public ConnectionEvents, public ::testing::WithParamInterface<AnswerCase> {};

// Whatever the robot answers with leaves at the connection event after the
// one that carried the request, however the request fell between events.
TEST_P(EveryAnswer, LeavesAtTheEventAfterTheRequestsEvent) {
    const AnswerCase& c = GetParam();
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        // Just after an event, half way, and at the last pass before the next.
        const Cycles into[] = {board.options().pass_duration, kInterval / 2, kInterval - board.options().pass_duration};
        board.run_until(event(2 * k) + into[k - 1]);
        const std::size_t seen = central.received().size();
        central.send(c.cid, c.request);
        board.run_until(event(2 * k + 2) + kInterval / 2);
        ASSERT_EQ(central.received().size(), seen + 1);
        const ReceivedPdu& answer = central.received().back();
        EXPECT_EQ(answer.cid, c.cid);
        ASSERT_FALSE(answer.payload.empty());
        EXPECT_EQ(answer.payload[0], c.answer_opcode);
        EXPECT_EQ(answer.time, event(2 * k + 2)) << to_us(answer.time - anchor) << " us after the connection";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EveryAnswer,
    ::testing::Values(
        AnswerCase{"Read", kCidAtt, {att::code(Opcode::ReadReq), 3, 0}, att::code(Opcode::ReadRsp)},
        AnswerCase{"ReadNotPermitted", kCidAtt, {att::code(Opcode::ReadReq), 23, 0}, att::code(Opcode::ErrorRsp)},
        AnswerCase{"Mtu", kCidAtt, {att::code(Opcode::ExchangeMtuReq), 0xF7, 0}, att::code(Opcode::ExchangeMtuRsp)},
        AnswerCase{"PairingRefused",
                   kCidSmp,
                   {VirtualCentral::kPairingRequest.begin(), VirtualCentral::kPairingRequest.end()},
                   static_cast<std::uint8_t>(smp::Code::PairingFailed)},
        // An unknown signalling command: Command Reject (0x01).
        AnswerCase{"SignallingReject", kCidSignalling, {0xFF, 0x01, 0x00, 0x00}, 0x01}),
    ::testing::PrintToStringParamName());

// The central's waits reach over the events: a request at the longest interval still gets its answer.
TEST(LongestInterval, RequestsAreAnsweredAndTheConnectionEndsAtAnEvent) {
    Board board;
    VirtualCentral central(board);
    constexpr Cycles kLongest = kMaxConnectionInterval * kConnectionIntervalUnit;
    central.set_connection_interval(kLongest);
    ASSERT_TRUE(central.connect());
    const TimePoint anchor = central.connected_at();
    EXPECT_EQ(central.read(3).value(), (Bytes{'Z', 'y'}));
    EXPECT_TRUE(central.write(23, {CMD_STAND}).is(Opcode::WriteRsp));
    EXPECT_EQ(RobotCMD, CMD_STAND);
    // The read took events 1 and 2, the write 3 and 4.
    EXPECT_GE(board.now(), anchor + 4 * kLongest);
    EXPECT_LT(board.now(), anchor + 4 * kLongest + 3 * board.options().pass_duration);

    board.run_for(kLongest / 4);
    central.disconnect();
    EXPECT_FALSE(central.connected());
    EXPECT_FALSE(board.ble().connected());
    EXPECT_GE(board.now(), anchor + 5 * kLongest) << "the robot let go before the next event";
    EXPECT_LT(board.now(), anchor + 5 * kLongest + 3 * board.options().pass_duration);
}

// A central that goes away: the robot notices at the next event, not before.
TEST(LostCentral, IsNoticedAtTheNextEvent) {
    Board board;
    auto central = std::make_unique<VirtualCentral>(board);
    central->set_connection_interval(kInterval);
    ASSERT_TRUE(central->connect());
    const TimePoint anchor = central->connected_at();
    board.run_until(anchor + kInterval + kInterval / 2);
    central.reset();
    board.run_until(anchor + 2 * kInterval - board.options().pass_duration);
    EXPECT_TRUE(board.ble().connected());
    board.run_until(anchor + 2 * kInterval + board.options().pass_duration);
    EXPECT_FALSE(board.ble().connected());
}

// Without an interval nothing waits: the write is the firmware's at the next pass.
TEST(NoInterval, CarriesAtOnce) {
    Board board;
    VirtualCentral central(board);
    central.keep_received();
    ASSERT_TRUE(central.connect());
    board.run_passes(3);
    const TimePoint sent = board.now();
    central.send(kCidAtt, Bytes{att::code(Opcode::WriteReq), 23, 0x00, CMD_FOLD});
    board.run_passes(2);
    EXPECT_EQ(RobotCMD, CMD_FOLD);
    ASSERT_EQ(central.received().size(), 1u);
    EXPECT_LE(central.received()[0].time - sent, 2 * board.options().pass_duration);
}

}  // namespace
}  // namespace zy::sim::ble
