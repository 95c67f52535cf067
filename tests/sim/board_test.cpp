// The firmware's start-up and main loop on the virtual board: reset state,
// tick timing, stepping, and the initial values restored for every board.
#include <gtest/gtest.h>

#include "main.h"
#include "robot.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

using testing::at_tick;
using testing::kFrameTicks;
using testing::kTick;
using testing::PinRecorder;
using testing::without_stack;

// Takes the array by reference to keep its 4 by 3 bounds, and as volatile so that the firmware's
// own variable can be passed. All four legs share one pose.
void expect_pose_everywhere(const volatile std::uint8_t (&positions)[4][3]) {
    for (int leg = 0; leg < 4; ++leg) {
        EXPECT_EQ(positions[leg][0], 30) << "leg " << leg;
        EXPECT_EQ(positions[leg][1], 40) << "leg " << leg;
        EXPECT_EQ(positions[leg][2], 40) << "leg " << leg;
    }
}

TEST(BoardStartUp, ResetStateIsTheStandPoseWithCommandSix) {
    Board board;
    expect_pose_everywhere(Servo_Position);
    for (int leg = 0; leg < 4; ++leg) {
        EXPECT_EQ(Servo_NewPosition[leg][0], 30);
        EXPECT_EQ(Servo_NewPosition[leg][1], 40);
        EXPECT_EQ(Servo_NewPosition[leg][2], 40);
    }
    EXPECT_EQ(RobotCMD, CMD_DEMO2);
    EXPECT_EQ(ANGLE_CMD, 30);
    EXPECT_EQ(JOINT_CMD, 4);
    EXPECT_EQ(RollTimer, 10000);
    // Constructing a Board runs the start-up but no pass of the loop, and the virtual clock stays
    // at reset.
    EXPECT_EQ(board.passes(), 0u);
    EXPECT_EQ(board.now(), kReset);
}

TEST(BoardStartUp, OutputsAndTickAreSetUpBeforeTheLoop) {
    Board board;
    // Relies on the servo pins having consecutive ids from L1C to L4T.
    for (std::uint8_t pin = PIN_L1C; pin <= PIN_L4T; ++pin)
        EXPECT_FALSE(board.gpio().level(static_cast<PinId>(pin))) << kPinMap[pin].name;
    EXPECT_TRUE(board.gpio().level(PIN_LED_B));

    EXPECT_TRUE(board.interrupts().globally_enabled());
    EXPECT_TRUE(board.interrupts().line_enabled());
    EXPECT_EQ(board.interrupts().priority(), 3);
    EXPECT_EQ(board.interrupts().handler(), &Timer1_Int_Handler);
    ASSERT_TRUE(board.timer().running());
    // 2400 counts of the 48 MHz clock: 50 us.
    EXPECT_EQ(board.timer().next_terminal_count(), kReset + std::chrono::microseconds(50));
}

TEST(BoardStartUp, NoTickIsTakenBeforeTheHandlerIsInstalled) {
    TickTimer timer;
    InterruptLine line;
    line.enable_globally();
    timer.start(kReset);
    timer.terminal_count();
    // The request waits in the timer. Enabling interrupts globally does not open the line by
    // itself; it also needs a handler before it can take one.
    EXPECT_TRUE(timer.interrupt_requested());
    EXPECT_FALSE(line.can_take());
    line.start(&Timer1_Int_Handler);
    EXPECT_TRUE(line.can_take());
}

TEST(BoardStepping, PassesAndTimeMoveAsAsked) {
    // A pass of 4800 cycles spans two 2400-cycle ticks, so three passes take six, the sixth
    // falling due just as the third pass ends.
    Board board(without_stack({.pass_duration = Cycles{4800}}));
    board.run_passes(3);
    EXPECT_EQ(board.passes(), 3u);
    EXPECT_EQ(board.now(), kReset + 3 * Cycles{4800});
    EXPECT_EQ(board.ticks_taken(), 6u);

    // 100000 / 4800 is 20.8, so the run stops after pass 21, at cycle 100800.
    board.run_until(kReset + Cycles{100'000});
    EXPECT_EQ(board.now(), kReset + 21 * Cycles{4800});  // first pass boundary at or after the time

    const bool reached = board.run_until([] { return Control_Timer == 40; }, 1000);
    EXPECT_TRUE(reached);
    EXPECT_EQ(board.passes(), 40u);
    // A condition that never holds ends the run at the pass limit and returns false: 40 passes and
    // 5 more.
    EXPECT_FALSE(board.run_until([] { return false; }, 5));
    EXPECT_EQ(board.passes(), 45u);
}

TEST(BoardStepping, WithoutTheStackCommandSixRunsItsLegLiftsOnItsOwn) {
    Board board(without_stack());
    // Checks both sides of the boundary: 10000 passes only count, and the next one takes the step.
    board.run_passes(10'000);
    EXPECT_EQ(Demo_Counter, 0);
    EXPECT_EQ(Control_Timer, 10'000);
    board.run_passes(1);  // the leg-lift cycle's first step
    EXPECT_EQ(Demo_Counter, 1);
    EXPECT_EQ(Leg_Parameter[0][Foot_X], 5);
    EXPECT_EQ(Leg_Parameter[3][Foot_X], 5);
    EXPECT_EQ(Leg_Parameter[1][Foot_X], 8);
    EXPECT_EQ(RobotCMD, CMD_DEMO2);
}

TEST(BoardStepping, TheStackComingUpReplacesCommandSixByTheStandPose) {
    BoardOptions options;
    options.ble.passes_before_stack_on = 5;
    Board board(options);
    std::vector<std::uint8_t> commands;
    for (int pass = 0; pass < 8; ++pass) {
        // Sampled before each pass, so entry i is the command after i passes. Entry 5 is still 6
        // and entry 6 is 2: the sixth pass makes the change.
        commands.push_back(RobotCMD);
        board.run_passes(1);
    }
    EXPECT_EQ(commands, (std::vector<std::uint8_t>{6, 6, 6, 6, 6, 6, 2, 2}));
    EXPECT_EQ(Control_Timer, 5);  // the leg-lift sequence only counted meanwhile
    expect_pose_everywhere(Servo_Position);
}

TEST(BoardState, EveryBoardStartsFromTheInitialValues) {
    {
        // The inner scope destroys the first board before the second is built, since two cannot
        // exist at once.
        Board first(without_stack());
        first.run_passes(20'500);
        RobotCMD = CMD_RELAX;
        ANGLE_CMD = 33;
        Leg_Parameter[2][Body_ShiftX] = 9;
        Servo_Position[1][2] = 21;
        // Without a counter that has moved, the check for zero below would prove nothing.
        ASSERT_NE(Demo_Counter, 0);
    }
    Board second;
    EXPECT_EQ(RobotCMD, CMD_DEMO2);  // set again by the start-up
    EXPECT_EQ(ANGLE_CMD, 30);
    EXPECT_EQ(Leg_Parameter[2][Body_ShiftX], 0);
    EXPECT_EQ(Demo_Counter, 0);
    EXPECT_EQ(Control_Timer, 0);
    EXPECT_EQ(ServoTimer, 0);
    expect_pose_everywhere(Servo_Position);
}

TEST(BoardState, OnlyOneBoardRunsAtATime) {
    Board board;
    EXPECT_THROW(Board{}, std::logic_error);
    EXPECT_EQ(&Board::current(), &board);
}

TEST(TickTiming, FirstPulseStartsOnTheFourHundredthTick) {
    Board board;
    // Attached after the start-up, so edges made there are not among those counted.
    PinRecorder pins(board);
    board.run_until(at_tick(kFrameTicks - 1));
    EXPECT_TRUE(pins.edges.empty());
    board.run_until(at_tick(kFrameTicks));
    // Ends the test here on a wrong count, as the loop below indexes twelve entries.
    ASSERT_EQ(pins.edges.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(pins.edges[i].time, at_tick(kFrameTicks));
        EXPECT_EQ(pins.edges[i].pin, static_cast<PinId>(PIN_L1C + i));  // raised in pin-name order
        EXPECT_TRUE(pins.edges[i].level);
    }
}

TEST(TickTiming, ATickDueWhileTheHandlerRunsIsTakenWhenItReturns) {
    // A handler that keeps the CPU for 3000 cycles, longer than the 2400-cycle
    // tick: each tick is taken as soon as the previous handler run ends.
    const Cycles handler{3000};
    Board board(BoardOptions{.tick_handler_duration = handler});
    PinRecorder pins(board);
    // The first tick is due one period after reset, and each later one starts when the handler run
    // before it returns. For 400 ticks that is 2400 + 399 * 3000 = 1199400 cycles, against 960000
    // when on time.
    const TimePoint frame_start = kReset + kTick + (kFrameTicks - 1) * handler;
    board.run_until(frame_start + Cycles{1});
    ASSERT_FALSE(pins.edges.empty());
    EXPECT_EQ(pins.edges.front().time, frame_start);
    // Five terminal counts pass during four handler runs, and the surplus is not made up later.
    EXPECT_GT(board.timer().terminal_counts(), board.ticks_taken());
}

TEST(TickTiming, AShortHandlerKeepsEveryTickOnTime) {
    // A run of 1000 cycles ends well before the next tick at 2400, so no tick waits or is lost.
    Board board(BoardOptions{.tick_handler_duration = Cycles{1000}});
    PinRecorder pins(board);
    board.run_until(at_tick(kFrameTicks));
    ASSERT_FALSE(pins.edges.empty());
    EXPECT_EQ(pins.edges.front().time, at_tick(kFrameTicks));
    EXPECT_EQ(board.ticks_taken(), board.timer().terminal_counts());
}

TEST(Pins, AWriteChangesOnlyItsOwnPin) {
    Board board;
    PinRecorder pins(board);
    board.gpio().write(PIN_L3T, 1);  // shares port 1 with LED_B, L1C and L4F
    // LED_B is high after the start-up, so the first 0 makes an edge and the second does not.
    board.gpio().write(PIN_LED_B, 0);
    board.gpio().write(PIN_LED_B, 0);  // no change, no edge
    ASSERT_EQ(pins.edges.size(), 2u);
    EXPECT_EQ(pins.edges[0].pin, PIN_L3T);
    EXPECT_EQ(pins.edges[1].pin, PIN_LED_B);
    EXPECT_TRUE(board.gpio().level(PIN_L3T));
    EXPECT_FALSE(board.gpio().level(PIN_L1C));
    EXPECT_FALSE(board.gpio().level(PIN_L4F));
}

}  // namespace
}  // namespace zy::sim
