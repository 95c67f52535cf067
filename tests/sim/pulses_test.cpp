// Servo pulses on the pins as the whole firmware produces them on the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "robot.h"
#include "sim/pulse_meter.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

using testing::at_tick;
using testing::kFrameTicks;
using testing::kTick;
using testing::PinRecorder;
using testing::without_stack;

struct Cell {
    int leg;
    int joint;
    PinId pin;
};

// The board's wiring of array cells to pins, in the order the pulse generator visits them.
constexpr std::array<Cell, 12> kWiring = {{
    {0, 0, PIN_L3T},
    {0, 1, PIN_L3C},
    {0, 2, PIN_L3F},
    {1, 0, PIN_L1F},
    {1, 1, PIN_L1C},
    {1, 2, PIN_L1T},
    {2, 0, PIN_L4T},
    {2, 1, PIN_L4C},
    {2, 2, PIN_L4F},
    {3, 0, PIN_L2T},
    {3, 1, PIN_L2C},
    {3, 2, PIN_L2F},
}};

// A board that holds its positions: the idle command, no sequence slews them,
// and no stack comes up to replace the command.
class PulseTest : public ::testing::Test {
protected:
    explicit PulseTest(BoardOptions options = {}) : board_(without_stack(options)), pins_(board_) {
        RobotCMD = CMD_IDLE;
    }

    void set_all(std::uint8_t position) {
        for (const Cell& cell : kWiring) Servo_Position[cell.leg][cell.joint] = position;
    }

    // High time of the pulse that starts at the frame start `frame`, in ticks.
    std::int64_t pulse_ticks(PinId pin, std::int64_t frame) const {
        const TimePoint rise = at_tick(frame * kFrameTicks);
        const auto edges = pins_.of(pin);
        const auto up =
            std::find_if(edges.begin(), edges.end(), [&](const PinEdge& e) { return e.level && e.time == rise; });
        if (up == edges.end() || up + 1 == edges.end()) return -1;
        return ((up + 1)->time - rise) / kTick;
    }

    Board board_;
    PinRecorder pins_;
};

TEST_F(PulseTest, EveryCellDrivesItsWiredPinWithItsPositionInTicks) {
    // Distinct positions 21..32 tell every cell's pulse apart.
    for (std::size_t i = 0; i < kWiring.size(); ++i)
        Servo_Position[kWiring[i].leg][kWiring[i].joint] = static_cast<std::uint8_t>(21 + i);
    board_.run_until(at_tick(3 * kFrameTicks + 100));
    for (std::size_t i = 0; i < kWiring.size(); ++i) {
        SCOPED_TRACE(kPinMap[kWiring[i].pin].name);
        EXPECT_EQ(pulse_ticks(kWiring[i].pin, 1), static_cast<std::int64_t>(21 + i));
        EXPECT_EQ(pulse_ticks(kWiring[i].pin, 2), static_cast<std::int64_t>(21 + i));
    }
}

// The meter that the page and scenarios read the servos' pulses from.
TEST_F(PulseTest, ThePulseMeterGivesEachPinsLastCompletePulse) {
    PulseMeter meter(board_.gpio());
    for (std::size_t i = 0; i < kWiring.size(); ++i)
        Servo_Position[kWiring[i].leg][kWiring[i].joint] = static_cast<std::uint8_t>(21 + i);
    board_.run_until(at_tick(2 * kFrameTicks + 100));
    for (std::size_t i = 0; i < kWiring.size(); ++i) {
        SCOPED_TRACE(kPinMap[kWiring[i].pin].name);
        ASSERT_TRUE(meter.last_width(kWiring[i].pin));
        EXPECT_EQ(*meter.last_width(kWiring[i].pin), static_cast<std::int64_t>(21 + i) * kTick);
    }
    Servo_Position[kWiring[0].leg][kWiring[0].joint] = 35;
    board_.run_until(at_tick(3 * kFrameTicks + 100));
    EXPECT_EQ(*meter.last_width(kWiring[0].pin), 35 * kTick) << "the last pulse, not the first";
}

TEST_F(PulseTest, WindowEndsGiveOneAndTwoMillisecondsEveryTwentyMilliseconds) {
    for (const std::uint8_t position : std::array<std::uint8_t, 3>{20, 30, 40}) {
        SCOPED_TRACE(static_cast<int>(position));
        set_all(position);
        pins_.edges.clear();
        const std::int64_t frame = board_.now().time_since_epoch() / kTick / kFrameTicks + 1;
        board_.run_until(at_tick((frame + 2) * kFrameTicks + 50));
        for (const Cell& cell : kWiring) {
            const auto edges = pins_.of(cell.pin);
            ASSERT_EQ(edges.size(), 6u);
            for (std::size_t k = 0; k < edges.size(); k += 2) {
                EXPECT_EQ(edges[k].time, at_tick((frame + static_cast<std::int64_t>(k / 2)) * kFrameTicks));
                EXPECT_EQ(edges[k + 1].time - edges[k].time, position * kTick);
            }
        }
    }
}

TEST_F(PulseTest, EqualPositionsFallOnOneTickInVisitingOrder) {
    set_all(30);
    board_.run_until(at_tick(kFrameTicks + 35));
    std::vector<PinEdge> falls;
    for (const PinEdge& edge : pins_.edges)
        if (!edge.level) falls.push_back(edge);
    ASSERT_EQ(falls.size(), 12u);
    for (std::size_t i = 0; i < falls.size(); ++i) {
        EXPECT_EQ(falls[i].time, at_tick(kFrameTicks + 30));
        EXPECT_EQ(falls[i].pin, kWiring[i].pin);
    }
}

TEST_F(PulseTest, APositionChangedInTheWindowEndsOrStretchesThatPulse) {
    set_all(30);
    Servo_Position[0][0] = 35;  // L3T
    Servo_Position[1][0] = 35;  // L1F
    board_.run_until(at_tick(kFrameTicks + 32));
    Servo_Position[0][0] = 25;  // already passed: ends at the next tick
    Servo_Position[1][0] = 38;  // still high: lengthened
    board_.run_until(at_tick(2 * kFrameTicks + 50));
    EXPECT_EQ(pulse_ticks(PIN_L3T, 1), 33);
    EXPECT_EQ(pulse_ticks(PIN_L1F, 1), 38);
    EXPECT_EQ(pulse_ticks(PIN_L3T, 2), 25);
    EXPECT_EQ(pulse_ticks(PIN_L3C, 1), 30);
}

class RelaxTest : public PulseTest {
protected:
    static constexpr Cycles kPass{8160};  // 170 us: frame starts fall inside passes
    RelaxTest() : PulseTest(BoardOptions{.pass_duration = kPass}) { RobotCMD = CMD_RELAX; }
};

TEST_F(RelaxTest, PinsStillRiseAtEveryFrameStartAndFallAtTheNextDispatcherPass) {
    board_.run_until(at_tick(4 * kFrameTicks + 100));
    for (const Cell& cell : kWiring) {
        SCOPED_TRACE(kPinMap[cell.pin].name);
        const auto edges = pins_.of(cell.pin);
        ASSERT_EQ(edges.size(), 8u);
        for (std::size_t k = 0; k < edges.size(); k += 2) {
            const TimePoint rise = at_tick(static_cast<std::int64_t>(k / 2 + 1) * kFrameTicks);
            const auto pass_end = (rise.time_since_epoch() + kPass - Cycles{1}) / kPass * kPass;
            EXPECT_TRUE(edges[k].level);
            EXPECT_EQ(edges[k].time, rise);
            EXPECT_FALSE(edges[k + 1].level);
            EXPECT_EQ(edges[k + 1].time.time_since_epoch(), pass_end);
        }
    }
    // The positions are untouched: the next other command gives full pulses again.
    RobotCMD = CMD_IDLE;
    board_.run_until(at_tick(6 * kFrameTicks + 100));
    EXPECT_EQ(pulse_ticks(PIN_L3C, 5), 40);
}

}  // namespace
}  // namespace zy::sim
