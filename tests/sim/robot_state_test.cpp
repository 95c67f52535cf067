// The robot's state as the board reads it from the firmware: every field from
// its own variable (or pin), and the course that a trace follows.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "robot.h"
#include "sim/board.h"
#include "sim/robot_state.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

using testing::without_stack;

TEST(RobotState, EveryFieldComesFromItsOwnVariable) {
    // The board comes first because its construction already runs the firmware's start-up, which
    // sets RobotCMD; values stored before it could be overwritten. Nothing advances the board
    // between the assignments and the snapshot, so no firmware step can alter them either.
    Board board(without_stack());
    // A value of its own in every variable, so that two fields swapped show.
    RobotCMD = 11;
    ANGLE_CMD = 22;
    JOINT_CMD = 2;
    // The three timers get values above 255, so a field that kept just the low byte would fail.
    RollTimer = 4444;
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        for (int joint = 0; joint < JOINT_COUNT; ++joint) {
            // With three joints to a leg, leg 2 joint 1 gets 21 + 6 + 1 = 28 here and -1 - 6 - 1 =
            // -8 in the target array. The opposite signs tell the two arrays apart, and the
            // running index exposes swapped legs and joints.
            Servo_Position[leg][joint] = static_cast<std::uint8_t>(21 + leg * JOINT_COUNT + joint);
            Servo_NewPosition[leg][joint] = static_cast<std::int8_t>(-1 - leg * JOINT_COUNT - joint);
        }
        // The values must stay within int8_t, at most 127, because the expectation below is
        // computed in int and would not match a wrapped one.
        for (int column = 0; column < LEG_PARAMETER_COUNT; ++column)
            Leg_Parameter[leg][column] = static_cast<std::int8_t>(50 + leg * LEG_PARAMETER_COUNT + column);
    }
    Demo_Counter = 33;
    Control_Timer = 5555;
    Servo_Timer = 6666;
    BatteryLevel = 77;

    const RobotState state = board.robot_state();
    EXPECT_EQ(state.command, 11);
    EXPECT_EQ(state.angle, 22);
    EXPECT_EQ(state.joint, 2);
    EXPECT_EQ(state.roll_timer, 4444);
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        for (int joint = 0; joint < JOINT_COUNT; ++joint) {
            EXPECT_EQ(state.servo[leg][joint], 21 + leg * JOINT_COUNT + joint) << leg << " " << joint;
            EXPECT_EQ(state.target[leg][joint], -1 - leg * JOINT_COUNT - joint) << leg << " " << joint;
        }
        for (int column = 0; column < LEG_PARAMETER_COUNT; ++column)
            EXPECT_EQ(state.legs[leg][column], 50 + leg * LEG_PARAMETER_COUNT + column) << leg << " " << column;
    }
    EXPECT_EQ(state.demo_counter, 33);
    EXPECT_EQ(state.control_timer, 5555);
    EXPECT_EQ(state.servo_timer, 6666);
    EXPECT_EQ(state.battery, 77);
}

TEST(RobotState, TheLedIsItsPinsLevel) {
    Board board(without_stack());
    // Both levels are tried on one board, so a field stuck at either value fails one of the
    // rounds.
    for (const bool level : {false, true}) {
        board.gpio().write(PIN_LED_B, level ? 1 : 0);
        EXPECT_EQ(board.robot_state().led, level);
    }
}

// Each case changes one field of a copied state; `same_course` is the answer expected of the
// comparison, and `name` becomes the test's suffix, so it must be unique and made of letters,
// digits or underscores.
struct CourseCase {
    const char* name;
    std::function<void(RobotState&)> change;
    bool same_course;
};

class RobotStateCourse : public ::testing::TestWithParam<CourseCase> {};

// The pass counters and the battery move on every pass: a trace that wrote a
// line for them would write one on every pass.
TEST_P(RobotStateCourse, OnlyTheRobotsOwnDoingsChangeItsCourse) {
    Board board(without_stack());
    const RobotState before = board.robot_state();
    RobotState after = before;
    GetParam().change(after);
    // The comparison is asked from both sides, since it has to be symmetric.
    EXPECT_EQ(before.same_course(after), GetParam().same_course);
    EXPECT_EQ(after.same_course(before), GetParam().same_course);
    // Full equality must still notice the change. Without this, the cases that expect the same
    // course would pass even if their change did nothing.
    EXPECT_FALSE(before == after);
}

// Nine fields belong to the course and three do not. The leg parameter case touches the last
// column, so a comparison that stopped one column short would fail.
INSTANTIATE_TEST_SUITE_P(
    Fields, RobotStateCourse,
    ::testing::Values(CourseCase{"Command", [](RobotState& s) { ++s.command; }, false},
                      CourseCase{"Angle", [](RobotState& s) { ++s.angle; }, false},
                      CourseCase{"Joint", [](RobotState& s) { ++s.joint; }, false},
                      CourseCase{"RollTimer", [](RobotState& s) { ++s.roll_timer; }, false},
                      CourseCase{"OneServo", [](RobotState& s) { ++s.servo[3][2]; }, false},
                      CourseCase{"OneTarget", [](RobotState& s) { ++s.target[2][1]; }, false},
                      CourseCase{"OneLegParameter", [](RobotState& s) { ++s.legs[1][LEG_PARAMETER_COUNT - 1]; }, false},
                      CourseCase{"DemoCounter", [](RobotState& s) { ++s.demo_counter; }, false},
                      CourseCase{"Led", [](RobotState& s) { s.led = !s.led; }, false},
                      CourseCase{"ControlTimer", [](RobotState& s) { ++s.control_timer; }, true},
                      CourseCase{"ServoTimer", [](RobotState& s) { ++s.servo_timer; }, true},
                      CourseCase{"Battery", [](RobotState& s) { ++s.battery; }, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zy::sim
