// Switching the robot off and on: the firmware starts again exactly as on a new
// board, shifted to the moment of the switch; whoever was connected loses the
// link, an HCI host hears of it, and advertising starts over.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "robot.h"
#include "sim/board.h"
#include "sim/central/virtual_central.h"
#include "sim/hci/controller.h"
#include "sim/hci/hci_defs.h"
#include "sim/robot_state.h"
#include "tests/support/board_testing.h"
#include "tests/support/hci_packets.h"

namespace zy::sim {
namespace {

using namespace std::chrono_literals;
using ble::GapState;
using central::VirtualCentral;
using testing::PinRecorder;

// What the robot did from a start-up on, with times counted from that start-up.
struct Course {
    std::vector<std::pair<Cycles, RobotState>> states;  // after every pass
    std::vector<std::pair<Cycles, PinEdge>> edges;
    std::vector<std::pair<Cycles, GapState>> link;  // each change of the GAP state
};

// `passes` passes of the board from now, which is its start-up at `start`.
Course record(Board& board, TimePoint start, std::uint64_t passes) {
    Course course;
    PinRecorder pins(board);
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
        board.run_passes(1);
        course.states.emplace_back(board.now() - start, RobotState::read(board.gpio()));
        if (course.link.empty() || course.link.back().second != board.ble().gap_state())
            course.link.emplace_back(board.now() - start, board.ble().gap_state());
    }
    for (const PinEdge& edge : pins.edges) course.edges.emplace_back(edge.time - start, edge);
    return course;
}

void expect_same_course(const Course& fresh, const Course& again) {
    ASSERT_EQ(fresh.states.size(), again.states.size());
    for (std::size_t i = 0; i < fresh.states.size(); ++i) {
        ASSERT_EQ(fresh.states[i].first, again.states[i].first) << "pass " << i;
        ASSERT_TRUE(fresh.states[i].second == again.states[i].second) << "pass " << i;
    }
    ASSERT_EQ(fresh.edges.size(), again.edges.size());
    for (std::size_t i = 0; i < fresh.edges.size(); ++i) {
        EXPECT_EQ(fresh.edges[i].first, again.edges[i].first) << "edge " << i;
        EXPECT_EQ(fresh.edges[i].second.pin, again.edges[i].second.pin) << "edge " << i;
        EXPECT_EQ(fresh.edges[i].second.level, again.edges[i].second.level) << "edge " << i;
    }
    EXPECT_EQ(fresh.link, again.link);
}

// Enough passes for the first servo frames, the stack coming up and advertising.
constexpr std::uint64_t kPasses = 2000;
// Passes that are no whole number of ticks: a power cycle falls between two
// ticks, and a timer left running would tick out of step with the new start-up.
constexpr BoardOptions kOddPasses{.pass_duration = Cycles{3000}};

Course fresh_course() {
    Board board(kOddPasses);
    return record(board, board.now(), kPasses);
}

TEST(PowerCycle, StartsTheFirmwareAgainAsANewBoardWouldShiftedToTheSwitch) {
    const Course fresh = fresh_course();
    ASSERT_FALSE(fresh.edges.empty());

    Board board(kOddPasses);
    {
        VirtualCentral central(board);
        ASSERT_TRUE(central.connect());
        central.write(23, {CMD_DEMO4});
        board.run_for(700ms);  // walking: the servos and pins far from their reset
    }
    board.run_passes(1);
    ASSERT_NE((board.now() - kReset) % TickTimer::kPeriod, Cycles{0}) << "between two ticks";
    ASSERT_NE(RobotCMD, CMD_DEMO2);
    board.power_cycle();
    const TimePoint start = board.now();
    EXPECT_EQ(board.passes(), 0u);
    EXPECT_EQ(RobotCMD, CMD_DEMO2) << "the reset command, as at a start-up";
    EXPECT_EQ(board.ble().gap_state(), GapState::Starting);
    expect_same_course(fresh, record(board, start, kPasses));
    EXPECT_EQ(RobotCMD, CMD_STAND);
    EXPECT_TRUE(board.ble().advertising_on_air());
}

TEST(PowerCycle, PinsFallToTheirResetLevelsAtTheSwitch) {
    Board board;
    // Into the first servo frame, while its pulses are high.
    ASSERT_TRUE(board.run_until([&] { return board.gpio().level(PIN_L1C); }, 1000));
    PinRecorder pins(board);
    const TimePoint at = board.now();
    board.power_cycle();
    for (std::uint8_t pin = 0; pin < PIN_COUNT; ++pin)
        EXPECT_EQ(board.gpio().level(static_cast<PinId>(pin)), Gpio::reset_level(static_cast<PinId>(pin)));
    ASSERT_FALSE(pins.edges.empty());
    for (const PinEdge& edge : pins.edges) {
        EXPECT_EQ(edge.time, at);
        EXPECT_EQ(edge.level, Gpio::reset_level(edge.pin));
    }
}

TEST(PowerCycle, TheConnectedCentralLosesItsLinkAndCanConnectAgain) {
    Board board;
    VirtualCentral central(board);
    ASSERT_TRUE(central.connect());
    central.write(23, {CMD_DEMO4});
    board.run_for(100ms);
    board.power_cycle();
    EXPECT_FALSE(central.connected());
    EXPECT_EQ(central.disconnect_reason(), ble::kReasonConnectionTimeout);
    EXPECT_EQ(board.ble().gap_state(), GapState::Starting);
    ASSERT_TRUE(central.connect()) << "the robot advertises again once its stack is on";
    EXPECT_EQ(RobotCMD, CMD_STAND);
    EXPECT_EQ(central.write(23, {CMD_FOLD}).opcode(), 0x13) << "a Write Response from the new stack";
}

TEST(PowerCycle, AnHciHostHearsOfTheLostConnection) {
    using namespace zy::test::hci;
    Board board;
    board.run_passes(10);
    std::vector<Bytes> events;
    hci::Controller controller(board.ble().radio(),
                               [&](std::span<const std::uint8_t> p) { events.emplace_back(p.begin(), p.end()); });
    ASSERT_FALSE(controller.receive(reset_command()));
    const ble::BdAddr robot = board.ble().address();
    // scan interval and window 60 ms and 30 ms, no filter, a public peer: the robot
    Bytes create{0x60, 0x00, 0x30, 0x00, 0x00, 0x00};
    for (const std::uint8_t byte : robot) create.push_back(byte);
    // own address public, interval 30..50 ms, latency 0, supervision timeout 5 s, event lengths 0
    const Bytes rest{0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00};
    for (const std::uint8_t byte : rest) create.push_back(byte);
    ASSERT_FALSE(controller.receive(command(hci::op::kLeCreateConnection, create)));
    ASSERT_TRUE(board.run_until([&] { return board.ble().connected(); }, 10'000));
    events.clear();

    board.power_cycle();
    ASSERT_EQ(events.size(), 1u);
    const Bytes& event = events[0];
    ASSERT_EQ(event.size(), 7u);
    EXPECT_EQ(event[0], 0x04) << "H4: an event";
    EXPECT_EQ(event[1], hci::evt::kDisconnectionComplete);
    EXPECT_EQ(event[3], 0x00) << "status: success";
    EXPECT_EQ(event[6], ble::kReasonConnectionTimeout) << "reason";
}

TEST(PowerCycle, AdvertisingThatStoppedForGoodStartsAgain) {
    // Long passes: three minutes of advertising in few of them.
    Board board(BoardOptions{.pass_duration = Cycles{48'000}});
    board.run_for(181s);  // 30 s fast, 150 s slow, then silence
    ASSERT_EQ(board.ble().gap_state(), GapState::Disconnected);
    ASSERT_FALSE(board.ble().advertising_on_air());
    board.power_cycle();
    board.run_passes(10);
    EXPECT_TRUE(board.ble().advertising_on_air());
    EXPECT_EQ(board.ble().advertising_type(), CYBLE_ADVERTISING_FAST);
}

}  // namespace
}  // namespace zy::sim
