// CMDHandle: what each command code does in one pass.
#include "firmware_test.h"

namespace zy::unit {
namespace {

// Distinct in-window positions that no pose or joint write leaves as they are.
constexpr JointTable kMixedPositions = {{{21, 22, 23}, {24, 25, 26}, {27, 28, 29}, {31, 32, 33}}};

// A state in which every command shows what it does within one pass: the angle
// and joint select column 1, and a sequence reaches both its step and its slew
// step on the next call (step 2 of its table, since step 1 is done).
void prepare_observable_state(int code) {
    sim::restore_firmware_state();
    reset_fake_platform();
    set_positions(kMixedPositions);
    set_targets(pose({35, 35, 35}));
    ANGLE_CMD = 33;
    JOINT_CMD = 1;
    Demo_Counter = 1;
    Control_Timer = 10'000;
    Servo_Timer = 100;
    RobotCMD = static_cast<std::uint8_t>(code);
}

const std::vector<PinWrite> kAllServoPinsLow = {
    {PIN_L1C, 0}, {PIN_L1F, 0}, {PIN_L1T, 0}, {PIN_L2C, 0}, {PIN_L2F, 0}, {PIN_L2T, 0},
    {PIN_L3C, 0}, {PIN_L3F, 0}, {PIN_L3T, 0}, {PIN_L4C, 0}, {PIN_L4F, 0}, {PIN_L4T, 0},
};

struct CommandCase {
    const char* action;
    Routine effect;  // what the pass must do to the robot state; nullptr: nothing
    bool relaxes;    // drives the twelve servo pins low
};

CommandCase command_case(int code) {
    switch (code) {
    case CMD_IDLE: return {"idle", nullptr, false};
    case CMD_RELAX: return {"relax", nullptr, true};
    case CMD_STAND: return {"stand", [] { set_positions(kStandPose); }, false};
    case CMD_SET_JOINT:
        return {"set joint",
                [] {
                    for (auto& leg : Servo_Position) leg[1] = 33;
                },
                false};
    case CMD_FOLD: return {"fold", [] { set_positions(pose({30, 20, 20})); }, false};
    case CMD_DEMO1: return {"Demo1", Demo1, false};
    case CMD_DEMO2: return {"Demo2", Demo2, false};
    case CMD_DEMO3: return {"Demo3", Demo3, false};
    case CMD_DEMO4: return {"Demo4", Demo4, false};
    case CMD_DEMO5: return {"Demo5", Demo5, false};
    case CMD_DEMO6: return {"Demo6: nothing", nullptr, false};
    case CMD_DEMO7: return {"Demo7: nothing", nullptr, false};
    default: return {"no command", nullptr, false};
    }
}

FirmwareSnapshot state_after(int code, Routine effect) {
    prepare_observable_state(code);
    if (effect != nullptr) effect();
    return FirmwareSnapshot{};
}

class DispatcherTest : public FirmwareTest {};

TEST_F(DispatcherTest, EveryCodeDoesWhatItsTableEntrySays) {
    for (int code = 0; code <= 255; ++code) {
        const CommandCase expected = command_case(code);
        SCOPED_TRACE(::testing::Message() << "code " << code << " (" << expected.action << ")");
        const FirmwareSnapshot wanted = state_after(code, expected.effect);

        prepare_observable_state(code);
        CMDHandle();

        // RobotCMD is in both snapshots: the command stays in force.
        EXPECT_EQ(wanted.changed(), Names{});
        EXPECT_EQ(fake_platform().pin_writes, expected.relaxes ? kAllServoPinsLow : std::vector<PinWrite>{});
        EXPECT_TRUE(fake_platform().ble_untouched());
    }
}

// The comparison above names the sequence only if each one leaves its own mark.
TEST_F(DispatcherTest, TheFiveMovingSequencesLeaveDifferentStates) {
    const Routine sequences[] = {Demo1, Demo2, Demo3, Demo4, Demo5};
    const FirmwareSnapshot start = state_after(CMD_IDLE, nullptr);
    std::vector<FirmwareSnapshot> results;
    for (Routine sequence : sequences) results.push_back(state_after(CMD_IDLE, sequence));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_NE(results[i].differences(start), Names{}) << "Demo" << i + 1;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(results[i].differences(results[j]), Names{}) << "Demo" << i + 1 << " and Demo" << j + 1;
    }
}

struct JointCase {
    int angle;
    int joint;
    bool writes;
};

TEST_F(DispatcherTest, SetJointWritesTheSelectedColumnOfEveryLegForAnglesInTheWindow) {
    const JointCase cases[] = {
        {19, 1, false},
        {20, 1, true},
        {40, 1, true},
        {41, 1, false},
        {0, 1, false},
        {255, 1, false},
        {37, 0, true},
        {24, 2, true},
        {20, 0, true},
        {40, 2, true},
        // No such column: nothing at all is written (the joint byte also sets
        // the roll period, so these arrive in normal use).
        {30, 3, false},
        {30, 4, false},
        {20, 27, false},
        {40, 255, false},
    };
    for (const JointCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle << ", joint " << c.joint);
        prepare_observable_state(CMD_SET_JOINT);
        ANGLE_CMD = static_cast<std::uint8_t>(c.angle);
        JOINT_CMD = static_cast<std::uint8_t>(c.joint);
        JointTable expected = kMixedPositions;
        if (c.writes)
            for (auto& leg : expected) leg[static_cast<std::size_t>(c.joint)] = c.angle;
        const FirmwareSnapshot before;

        CMDHandle();

        EXPECT_EQ(positions(), expected);
        EXPECT_EQ(before.changed(), c.writes ? Names{"Servo_Position"} : Names{});
    }
}

TEST_F(DispatcherTest, SetJointAtResetWritesNothing) {
    RobotCMD = CMD_SET_JOINT;  // with the reset angle 30 and joint 4
    const FirmwareSnapshot before;
    CMDHandle();
    EXPECT_EQ(before.changed(), Names{});
}

TEST_F(DispatcherTest, SetJointFollowsNewAnglesAndJointsAndKeepsColumnsNoLongerSelected) {
    set_positions(kMixedPositions);
    RobotCMD = CMD_SET_JOINT;
    ANGLE_CMD = 25;
    JOINT_CMD = 0;
    CMDHandle();
    ANGLE_CMD = 38;
    CMDHandle();
    JOINT_CMD = 2;
    ANGLE_CMD = 35;
    CMDHandle();
    EXPECT_EQ(positions(), (JointTable{{{38, 22, 35}, {38, 25, 35}, {38, 28, 35}, {38, 32, 35}}}));
}

// A walking sequence stopped by the stand pose and selected again: its counters
// and targets wait, and the servos slew from the pose back to the old targets.
TEST_F(DispatcherTest, ASequenceInterruptedByAPoseResumesWhereItStood) {
    RobotCMD = CMD_DEMO4;
    run(CMDHandle, 2 * 10'001 + 2'500);  // steps 1 and 2, targets reached
    const int counter = Demo_Counter;
    const int step_timer = Control_Timer;
    const int slew_timer = Servo_Timer;
    const JointTable old_targets = targets();
    const LegTable old_parameters = leg_parameters();
    ASSERT_EQ(counter, 2);
    ASSERT_EQ(positions(), old_targets);
    for (const auto& leg : old_targets)
        for (int target : leg) ASSERT_TRUE(target >= 20 && target <= 40) << target;
    ASSERT_NE(old_targets, kStandPose);

    RobotCMD = CMD_STAND;
    run(CMDHandle, 777);
    EXPECT_EQ(positions(), kStandPose);
    EXPECT_EQ(Demo_Counter, counter);
    EXPECT_EQ(Control_Timer, step_timer);
    EXPECT_EQ(Servo_Timer, slew_timer);
    EXPECT_EQ(targets(), old_targets);

    RobotCMD = CMD_DEMO4;
    const int passes_to_slew = 101 - slew_timer;
    run(CMDHandle, passes_to_slew - 1);
    EXPECT_EQ(positions(), kStandPose) << "before the first slew step";
    CMDHandle();
    JointTable one_tick = kStandPose;
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint)
            one_tick[leg][joint] +=
                (old_targets[leg][joint] > one_tick[leg][joint]) - (old_targets[leg][joint] < one_tick[leg][joint]);
    EXPECT_EQ(positions(), one_tick) << "one tick towards the old targets";

    const int passes_to_step = 10'001 - step_timer;
    run(CMDHandle, passes_to_step - passes_to_slew - 1);
    EXPECT_EQ(positions(), old_targets);
    EXPECT_EQ(leg_parameters(), old_parameters);
    EXPECT_EQ(Demo_Counter, counter);
    CMDHandle();  // step 3: the push
    EXPECT_EQ(Demo_Counter, 3);
    EXPECT_EQ(Leg_Parameter[0][Body_ShiftX], -3);
    EXPECT_EQ(Leg_Parameter[1][Body_ShiftX], 3);
    EXPECT_EQ(Leg_Parameter[2][Body_ShiftX], 3);
    EXPECT_EQ(Leg_Parameter[3][Body_ShiftX], -3);
}

}  // namespace
}  // namespace zy::unit
