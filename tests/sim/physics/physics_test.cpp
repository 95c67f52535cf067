// The body on the floor: the model's geometry against the kinematics, the
// servos' reading of their pulses, and what the firmware's poses and sequences
// do to the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gait_report.h"
#include "ik.h"
#include "ik_geometry.h"
#include "sim/robot_state.h"
#include "tests/sim/physics/physical_robot.h"

namespace zy::sim::physics {
namespace {

using testing::PhysicalRobot;
using testing::seconds;

constexpr double kUnit = kMetresPerUnit;

// A foot's place in its leg's own frame, in the kinematics' units: (a, b) along
// the leg's two horizontal axes, w below the mount.
struct LegPoint {
    double a, b, w;
};

LegPoint in_leg_frame(const Physics& physics, int leg) {
    const Point foot = physics.feet()[leg];
    const auto [mx, my] = coxa_mount(leg);
    return {Leg_ParameterSign3[leg] * (foot[0] - mx) / kUnit, Leg_ParameterSign4[leg] * (foot[1] - my) / kUnit,
            (physics.body().z - foot[2]) / kUnit};
}

Physics model_in_pose(Gpio& gpio, const PoseTicks& pose) {
    PhysicsOptions options;
    options.initial_pose = pose;
    return Physics(gpio, kReset, options);
}

PoseTicks same_for_every_leg(LegTicks leg) { return {leg, leg, leg, leg}; }

// The height of the mount above the foot's centre for a femur and knee angle:
// the femur rises at its angle, the tibia runs back and down from the knee.
double mount_height(double femur_ticks, double tibia_ticks) {
    const double femur = joint_angle(Joint::Femur, femur_ticks);
    const double knee = joint_angle(Joint::Tibia, tibia_ticks);
    return (IK_TIBIA_LENGTH * std::sin(femur + knee) - IK_FEMUR_LENGTH * std::sin(femur)) * kUnit;
}

TEST(PhysicsModel, TickConversionsInvertTheKinematics) {
    struct Case {
        Joint joint;
        double ticks, degrees;  // the kinematics' degrees, 180 / 3.1416 a radian
    };
    for (const Case c : {Case{Joint::Coxa, 20, 15}, Case{Joint::Coxa, 30, 45}, Case{Joint::Coxa, 40, 75},
                         Case{Joint::Femur, 20, 63}, Case{Joint::Femur, 30, 33}, Case{Joint::Femur, 40, 3},
                         Case{Joint::Tibia, 20, 10}, Case{Joint::Tibia, 30, 40}, Case{Joint::Tibia, 40, 70}}) {
        EXPECT_NEAR(joint_angle(c.joint, c.ticks) * IK_DEGREES_PER_RADIAN, c.degrees, 1e-12);
        EXPECT_NEAR(joint_ticks(c.joint, joint_angle(c.joint, c.ticks)), c.ticks, 1e-12);
    }
}

// The kinematics' own worked example: the initial table's unrounded targets put
// every foot at (8, 8), 44 below its mount.
TEST(PhysicsModel, TheWorkedExamplesAnglesPutEveryFootWhereTheKinematicsAimed) {
    Clock clock;
    Gpio gpio(clock);
    const Physics physics = model_in_pose(gpio, same_for_every_leg({29.999965, 39.937267, 39.979363}));
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        const LegPoint p = in_leg_frame(physics, leg);
        EXPECT_NEAR(p.a, 8, 1e-3) << "leg " << leg;
        EXPECT_NEAR(p.b, 8, 1e-3) << "leg " << leg;
        EXPECT_NEAR(p.w, 44, 1e-3) << "leg " << leg;
    }
}

// Foot positions and body shifts of the sequences' range, through IK_Calc's
// truncated targets: each foot lands within what half a tick on each joint can
// move it. A mirrored leg or a wrong joint sign misses by many units. Left out:
// targets outside 20..40, which the slew step never follows; a foot behind its
// own mount (a or b below 1), which the kinematics' one-argument arctangent
// puts in the wrong quadrant; and a foot nearer the coxa axis than the femur
// joint, which the kinematics takes for one as far beyond the joint (it sees
// only the distance).
TEST(PhysicsModel, FeetFollowTheKinematicsOverTheSequencesInputs) {
    Clock clock;
    Gpio gpio(clock);
    int checked = 0;
    for (const int foot_x : {5, 8})
        for (const int foot_y : {5, 8})
            for (const int lift : {0, 5})
                for (const int shift_x : {-6, -3, 0, 3, 6})
                    for (const int shift_y : {-3, 0, 3}) {
                        for (auto& row : Leg_Parameter) {
                            row[Foot_X] = static_cast<std::int8_t>(foot_x);
                            row[Foot_Y] = static_cast<std::int8_t>(foot_y);
                            row[Foot_Lift] = static_cast<std::int8_t>(lift);
                            row[Body_ShiftX] = static_cast<std::int8_t>(shift_x);
                            row[Body_ShiftY] = static_cast<std::int8_t>(shift_y);
                        }
                        IK_Calc();
                        PoseTicks pose{};
                        for (int leg = 0; leg < LEG_COUNT; ++leg)
                            for (int j = 0; j < JOINT_COUNT; ++j) pose[leg][j] = Servo_NewPosition[leg][j] + 0.5;
                        const Physics physics = model_in_pose(gpio, pose);
                        for (int leg = 0; leg < LEG_COUNT; ++leg) {
                            const LegPoint p = in_leg_frame(physics, leg);
                            const double a = foot_x - shift_x * Leg_ParameterSign3[leg];
                            const double b = foot_y - shift_y * Leg_ParameterSign4[leg];
                            const auto& targets = Servo_NewPosition[leg];
                            const bool followed = std::all_of(std::begin(targets), std::end(targets),
                                                              [](std::int8_t t) { return t >= 20 && t <= 40; });
                            if (a < 1 || b < 1 || std::hypot(a, b) < IK_MOUNT_OFFSET + 1 || !followed) continue;
                            EXPECT_NEAR(p.a, a, 2.0) << "leg " << leg;
                            EXPECT_NEAR(p.b, b, 2.0) << "leg " << leg;
                            EXPECT_NEAR(p.w, 44 - lift, 2.0) << "leg " << leg;
                            ++checked;
                        }
                    }
    EXPECT_GT(checked, 2 * 2 * 2 * 5 * 3 * LEG_COUNT / 2);
}

TEST(PhysicsModel, TheMjcfNamesEveryJointFootAndServo) {
    Clock clock;
    Gpio gpio(clock);
    const Physics physics = model_in_pose(gpio, same_for_every_leg({30, 40, 40}));
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        EXPECT_NE(physics.mjcf().find("name=\"" + foot_name(leg) + "\""), std::string::npos);
        for (const Joint j : {Joint::Coxa, Joint::Femur, Joint::Tibia})
            EXPECT_NE(physics.mjcf().find("joint=\"" + joint_name(leg, j) + "\""), std::string::npos);
    }
    EXPECT_EQ(physics.warnings(), 0);
}

TEST(PulseDecoder, HoldsToWidthsFromHalfToTwoAndAHalfMilliseconds) {
    struct Case {
        int width_us;
        std::optional<double> ticks;
    };
    for (const Case c :
         {Case{1500, 30.0}, Case{1000, 20.0}, Case{2000, 40.0}, Case{1525, 30.5}, Case{500, 10.0}, Case{2500, 50.0},
          Case{499, std::nullopt}, Case{2501, std::nullopt}, Case{50, std::nullopt}, Case{0, std::nullopt}}) {
        PulseDecoder decoder;
        const TimePoint rise = kReset + std::chrono::milliseconds(20);
        decoder.on_edge(rise, true);
        decoder.on_edge(rise + std::chrono::microseconds(c.width_us), false);
        EXPECT_EQ(decoder.command_ticks(rise + std::chrono::milliseconds(3)), c.ticks) << c.width_us << " us";
    }
}

TEST(PulseDecoder, GoesLimpAFrameAndAQuarterAfterItsLastPulse) {
    PulseDecoder decoder;
    EXPECT_EQ(decoder.command_ticks(kReset), std::nullopt) << "no pulse yet";
    const TimePoint end = kReset + std::chrono::microseconds(1500);
    decoder.on_edge(kReset, true);
    decoder.on_edge(end, false);
    EXPECT_EQ(decoder.command_ticks(end + PulseDecoder::kHoldWithoutPulse), 30.0);
    EXPECT_EQ(decoder.command_ticks(end + PulseDecoder::kHoldWithoutPulse + Cycles{1}), std::nullopt);
    // A good pulse after a bad one is followed again.
    decoder.on_edge(end + std::chrono::milliseconds(20), true);
    decoder.on_edge(end + std::chrono::milliseconds(20) + std::chrono::microseconds(100), false);
    EXPECT_EQ(decoder.command_ticks(end + std::chrono::milliseconds(21)), std::nullopt);
    decoder.on_edge(end + std::chrono::milliseconds(40), true);
    decoder.on_edge(end + std::chrono::milliseconds(42), false);
    EXPECT_EQ(decoder.command_ticks(end + std::chrono::milliseconds(43)), 40.0);
}

TEST(ServoDrive, PushesBeyondItsDeadbandUpToStallTorqueAndSlowsWithSpeed) {
    const ServoDrive drive{};
    const ServoFigures& f = drive.figures;
    EXPECT_EQ(drive.torque(f.deadband_us, 0), 0.0) << "inside the deadband";
    EXPECT_EQ(drive.torque(-f.deadband_us, 0), 0.0);
    EXPECT_GT(drive.torque(f.deadband_us + 1, 0), 0.0);
    EXPECT_DOUBLE_EQ(drive.torque(f.deadband_us + f.full_drive_us / 2, 0), f.stall_torque / 2);
    EXPECT_DOUBLE_EQ(drive.torque(500, 0), f.stall_torque);
    EXPECT_DOUBLE_EQ(drive.torque(-500, 0), -f.stall_torque);
    EXPECT_NEAR(drive.torque(500, drive.no_load_speed()), 0.0, 1e-12) << "no torque left at no-load speed";
    EXPECT_NEAR(drive.no_load_speed() * f.seconds_per_60_degrees, std::numbers::pi / 3, 1e-12);
    EXPECT_DOUBLE_EQ(drive.torque(0, drive.no_load_speed()), -f.stall_torque) << "braking";
}

// Each servo follows the pulses of its own pin: twelve different positions reach
// twelve different joints, through the wiring of the pulse generator.
TEST(ServoWiring, EachJointFollowsThePulsesOfItsOwnPin) {
    BoardOptions quiet;
    quiet.ble.passes_before_stack_on = std::nullopt;  // no stand command when the stack comes up
    Board board(quiet);
    RobotCMD = CMD_IDLE;  // nothing but the pulse generator touches the positions
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int j = 0; j < JOINT_COUNT; ++j) Servo_Position[leg][j] = static_cast<std::uint8_t>(21 + leg * 3 + j);
    struct Recorder final : PinObserver {
        std::array<PulseDecoder, PIN_COUNT> pins;
        void on_edge(const PinEdge& e) override { pins[e.pin].on_edge(e.time, e.level); }
    } recorder;
    board.gpio().add_observer(recorder);
    board.run_for(std::chrono::milliseconds(45));
    board.gpio().remove_observer(recorder);
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int j = 0; j < JOINT_COUNT; ++j)
            EXPECT_EQ(recorder.pins[kServoPins[leg][j]].command_ticks(board.now()), 21.0 + leg * 3 + j)
                << "leg " << leg << " joint " << j;
}

// Attached to a board, the body stands in the pose that the servos hold at that
// moment, and every pass finds it stepped up to the board's time.
TEST(AttachedBody, StandsInTheBoardsPoseAndIsAtTheBoardsTimeAfterEveryPass) {
    BoardOptions quiet;
    quiet.ble.passes_before_stack_on = std::nullopt;
    Board board(quiet);
    RobotCMD = CMD_IDLE;
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int j = 0; j < JOINT_COUNT; ++j) Servo_Position[leg][j] = static_cast<std::uint8_t>(24 + leg * 3 + j);
    int passes = 0;
    bool behind = false;
    std::optional<AttachedBody> body;
    body.emplace(board, PhysicsOptions{}, [&] {
        ++passes;
        const Cycles lag = board.now() - body->physics().time();
        behind = behind || lag < Cycles{0} || lag >= PhysicsOptions{}.step;
    });
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (const Joint j : {Joint::Coxa, Joint::Femur, Joint::Tibia})
            EXPECT_NEAR(body->physics().joint_position_ticks(leg, j), 24 + leg * 3 + static_cast<int>(j), 1e-6)
                << "leg " << leg;
    const std::uint64_t passes_before = board.passes();
    board.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(static_cast<std::uint64_t>(passes), board.passes() - passes_before);
    EXPECT_FALSE(behind) << "a pass saw the body away from the board's time";
    EXPECT_GT(body->physics().steps(), 0u);
}

TEST(Standing, RestsAtTheStandPosesHeightAndStaysUprightForAMinute) {
    PhysicalRobot robot;
    robot.run_for(seconds(1));
    ASSERT_EQ(RobotCMD, CMD_STAND);
    const double height = mount_height(Servo_Position[0][1], Servo_Position[0][2]) + kFootRadius;
    double lowest = 1, highest = 0, worst_tilt = 0;
    robot.run_for(seconds(60), [&] {
        lowest = std::min(lowest, robot.physics.body().z);
        highest = std::max(highest, robot.physics.body().z);
        worst_tilt = std::max(worst_tilt, robot.physics.tilt());
    });
    // Within 1 mm: the servos give way by up to their deadband, the feet sink a little into the floor.
    EXPECT_NEAR(lowest, height, 0.001);
    EXPECT_NEAR(highest, height, 0.001);
    EXPECT_LT(worst_tilt, 0.5);
    EXPECT_LT(robot.physics.travel(), 0.001);
    EXPECT_EQ(robot.physics.contacts(), (std::array{true, true, true, true}));
    EXPECT_EQ(robot.physics.warnings(), 0);
}

TEST(Relax, LeavesTheServosLimpAndTheBodySinksToTheFloor) {
    PhysicalRobot robot;
    robot.run_for(seconds(1));
    const double standing = robot.physics.body().z;
    RobotCMD = CMD_RELAX;
    robot.run_for(seconds(0.1));
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (const Joint j : {Joint::Coxa, Joint::Femur, Joint::Tibia}) EXPECT_TRUE(robot.physics.limp(leg, j));
    robot.run_for(seconds(15));
    EXPECT_LT(robot.physics.body().z, standing / 2);
    EXPECT_TRUE(robot.physics.body_touches_floor());
}

TEST(Fold, DrawsTheFeetInAndLowersTheBodyToTheFoldShape) {
    PhysicalRobot robot;
    robot.run_for(seconds(1));
    RobotCMD = CMD_FOLD;
    robot.run_for(seconds(3));
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (const Joint j : {Joint::Coxa, Joint::Femur, Joint::Tibia})
            EXPECT_NEAR(robot.physics.joint_position_ticks(leg, j), Servo_Position[leg][static_cast<int>(j)], 0.5);
    EXPECT_NEAR(robot.physics.body().z, mount_height(Servo_Position[0][1], Servo_Position[0][2]) + kFootRadius, 0.001);
    EXPECT_LT(robot.physics.tilt(), 0.5);
    EXPECT_FALSE(robot.physics.body_touches_floor());
}

struct Sequence {
    std::uint8_t command;
    double cycle_seconds;  // step periods of 10,001 passes of 50 us
    // Whether the table's lifted feet leave the floor. The roll's raised pose
    // does not: it turns femur and knee so that the foot goes 2.6 mm further
    // down, and the body tips off the other feet instead.
    bool lifts_clear;
};

class MotionSequence : public ::testing::TestWithParam<Sequence> {};

// Two cycles of a sequence from the stand: the body stays up, and a foot the
// table lifts is off the floor for a good part of its lift phases (or, for the
// roll, stays down). The figures are findings; they are recorded, not targets.
TEST_P(MotionSequence, KeepsTheBodyUpAndItsFeetFollowTheLiftPhases) {
    PhysicalRobot robot;
    app::GaitReport report;
    robot.after_pass = [&] { report.sample(robot.physics, RobotState::read(robot.board.gpio())); };
    robot.run_for(seconds(0.5));
    RobotCMD = GetParam().command;
    robot.run_for(seconds(2 * GetParam().cycle_seconds + 1));
    ASSERT_NE(report.stretch(), nullptr);
    const app::GaitRun& run = *report.stretch();
    ASSERT_EQ(run.command, GetParam().command);
    ASSERT_GE(run.totals.complete, 1u);
    EXPECT_FALSE(run.fell);
    EXPECT_LT(robot.physics.tilt(), 30.0);
    EXPECT_GT(robot.physics.body().z, 0.025);
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        const app::ContactCounts& c = run.contact[leg];
        const double down_off = static_cast<double>(c.down_off) / static_cast<double>(c.down_on + c.down_off);
        RecordProperty("leg" + std::to_string(leg) + "_down_off_floor", std::to_string(down_off));
        if (c.lifted_on + c.lifted_off == 0) continue;  // the sway lifts no foot
        const double lifted_off = static_cast<double>(c.lifted_off) / static_cast<double>(c.lifted_on + c.lifted_off);
        RecordProperty("leg" + std::to_string(leg) + "_lifted_off_floor", std::to_string(lifted_off));
        if (GetParam().lifts_clear) {
            EXPECT_GT(lifted_off, 0.3) << "leg " << leg << ", off the floor " << down_off << " while down";
        } else {
            EXPECT_LT(lifted_off, 0.15) << "leg " << leg << ", off the floor " << down_off << " while down";
        }
    }
    RecordProperty("travel_m", std::to_string(run.totals.travel / static_cast<double>(run.totals.complete)));
    RecordProperty("worst_tilt_deg", std::to_string(run.totals.worst_tilt));
}

INSTANTIATE_TEST_SUITE_P(EachTable, MotionSequence,
                         ::testing::Values(Sequence{CMD_DEMO1, 4.0, true}, Sequence{CMD_DEMO2, 3.0, true},
                                           Sequence{CMD_DEMO3, 2.0, false}, Sequence{CMD_DEMO4, 5.0, true},
                                           Sequence{CMD_DEMO5, 5.0, true}),
                         [](const auto& test) { return "command_" + std::to_string(test.param.command); });

TEST(Determinism, TheSameRunGivesTheSameBodyStepForStep) {
    std::vector<BodyPose> poses[2];
    for (auto& run : poses) {
        PhysicalRobot robot;
        robot.run_for(seconds(0.5));
        RobotCMD = CMD_DEMO4;
        robot.run_for(seconds(3), [&] { run.push_back(robot.physics.body()); });
    }
    ASSERT_EQ(poses[0].size(), poses[1].size());
    for (std::size_t i = 0; i < poses[0].size(); ++i) {
        EXPECT_EQ(poses[0][i].x, poses[1][i].x);
        EXPECT_EQ(poses[0][i].z, poses[1][i].z);
        EXPECT_EQ(poses[0][i].yaw, poses[1][i].yaw);
    }
}

// The physics takes each pin edge at its own time, so when it is stepped makes
// no difference: after every pass, or once every 10 ms, the body is the same.
TEST(Determinism, StepsInLockStepWithVirtualTimeHoweverOftenTheyAreTaken) {
    std::vector<BodyPose> every_pass;
    {
        PhysicalRobot robot;
        RobotCMD = CMD_DEMO2;
        robot.run_for(
            seconds(2),
            [&] {
                // A run can stop inside a tick, before the pass that would step the body to its time.
                robot.physics.advance_to(robot.board.now());
                every_pass.push_back(robot.physics.body());
            },
            std::chrono::milliseconds(10));
    }
    std::vector<BodyPose> in_slices;
    {
        Board board;
        Physics physics(board.gpio(), board.now(), standing_on(board));
        RobotCMD = CMD_DEMO2;
        const TimePoint end = board.now() + seconds(2);
        while (board.now() < end) {
            board.run_until(std::min(end, board.now() + std::chrono::milliseconds(10)));
            physics.advance_to(board.now());
            in_slices.push_back(physics.body());
        }
    }
    ASSERT_EQ(every_pass.size(), in_slices.size());
    for (std::size_t i = 0; i < every_pass.size(); ++i) {
        EXPECT_EQ(every_pass[i].z, in_slices[i].z) << i;
        EXPECT_EQ(every_pass[i].yaw, in_slices[i].yaw) << i;
    }
}

class FinerSteps : public ::testing::TestWithParam<int> {};

// The stand holds its height at finer steps too: the default is not what keeps it up.
TEST_P(FinerSteps, StandAtTheSameHeight) {
    Board board;
    AttachedBody body(board, {.step = std::chrono::microseconds(GetParam())});
    const Physics& physics = body.physics();
    board.run_for(seconds(5));
    EXPECT_NEAR(physics.body().z, mount_height(Servo_Position[0][1], Servo_Position[0][2]) + kFootRadius, 0.001);
    EXPECT_LT(physics.tilt(), 0.5);
    EXPECT_EQ(physics.warnings(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, FinerSteps, ::testing::Values(500, 250, 100),
                         [](const auto& test) { return std::to_string(test.param) + "us"; });

}  // namespace
}  // namespace zy::sim::physics
