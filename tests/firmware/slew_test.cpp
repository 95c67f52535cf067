// Servo_Set: one tick per call towards each in-window target.
#include "firmware_test.h"

namespace zy::unit {
namespace {

struct SlewCase {
    int position;
    int target;
    int after;  // position after one call
};

// Twelve cases, one per servo: every bound of the window from both sides.
constexpr std::array<SlewCase, 12> kSlewCases = {{
    {30, 30, 30},  // on target
    {40, 20, 39},  // down
    {20, 40, 21},  // up
    {39, 40, 40},  // upper bound lies inside the window
    {21, 20, 20},  // lower bound lies inside the window
    {30, 19, 30},  // just below the window
    {30, 41, 30},  // just above it
    {30, -1, 30},  // negative targets are outside too
    {20, -128, 20},
    {40, 127, 40},
    {25, 30, 26},
    {35, 30, 34},
}};

class SlewTest : public FirmwareTest {};

TEST_F(SlewTest, EveryServoStepsOnItsOwnWhereverItsCaseSits) {
    // Rotating the cases through the twelve cells puts each case on every servo
    // beside every other case.
    for (std::size_t shift = 0; shift < kSlewCases.size(); ++shift) {
        JointTable start{}, target{}, expected{};
        for (std::size_t cell = 0; cell < kSlewCases.size(); ++cell) {
            const SlewCase& c = kSlewCases[(cell + shift) % kSlewCases.size()];
            start[cell / JOINT_COUNT][cell % JOINT_COUNT] = c.position;
            target[cell / JOINT_COUNT][cell % JOINT_COUNT] = c.target;
            expected[cell / JOINT_COUNT][cell % JOINT_COUNT] = c.after;
        }
        set_positions(start);
        set_targets(target);
        const FirmwareSnapshot before;

        Servo_Set();

        EXPECT_EQ(positions(), expected) << "cases shifted by " << shift;
        EXPECT_EQ(targets(), target);
        EXPECT_EQ(before.changed(), Names{"Servo_Position"});
    }
    EXPECT_TRUE(fake_platform().pin_writes.empty());
    EXPECT_TRUE(fake_platform().ble_untouched());
}

TEST_F(SlewTest, FullTravelTakesTwentyCallsEachWay) {
    struct Travel {
        int from;
        int to;
    };
    for (const Travel travel : {Travel{40, 20}, Travel{20, 40}}) {
        set_positions(pose({travel.from, travel.from, travel.from}));
        set_targets(pose({travel.to, travel.to, travel.to}));
        const int direction = travel.to > travel.from ? 1 : -1;
        for (int call = 1; call <= 21; ++call) {
            Servo_Set();
            const int expected = call <= 20 ? travel.from + direction * call : travel.to;
            ASSERT_EQ(positions(), pose({expected, expected, expected})) << "call " << call << " from " << travel.from;
        }
    }
}

TEST_F(SlewTest, ATargetLeavingTheWindowFreezesTheJointUntilItReturns) {
    set_positions(kStandPose);
    set_targets(pose({30, 20, 20}));
    run(Servo_Set, 5);
    ASSERT_EQ(positions(), pose({30, 35, 35}));

    // Only the femur of leg 2 loses its target; everything else ramps on.
    Servo_NewPosition[2][1] = 41;
    run(Servo_Set, 3);
    JointTable expected = pose({30, 32, 32});
    expected[2][1] = 35;
    EXPECT_EQ(positions(), expected);

    Servo_NewPosition[2][1] = 20;
    Servo_Set();
    expected = pose({30, 31, 31});
    expected[2][1] = 34;
    EXPECT_EQ(positions(), expected);
}

}  // namespace
}  // namespace zy::unit
