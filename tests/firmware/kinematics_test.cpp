// IK_Calc: Leg_Parameter in, twelve targets out, bit for bit.
#include "firmware_test.h"

namespace zy::unit {
namespace {

constexpr JointTable kRestTargets = pose({29, 39, 39});

// Rows of the table other than the rest row, by leg.
LegTable with_legs(std::initializer_list<std::pair<int, LegRow>> rows) {
    LegTable table = all_legs(kRestRow);
    for (const auto& [leg, row] : rows) table[leg] = row;
    return table;
}

JointTable with_targets(std::initializer_list<std::pair<int, std::array<int, 3>>> rows) {
    JointTable table = kRestTargets;
    for (const auto& [leg, row] : rows) table[leg] = row;
    return table;
}

struct KinematicsCase {
    const char* name;
    LegTable parameters;
    JointTable expected;
};

void PrintTo(const KinematicsCase& c, std::ostream* os) { *os << c.name; }

// A result no leg can produce (finite results lie in -92..114, NaN stores -1):
// any cell still holding it after a call was not written.
constexpr int kUnwritten = 127;

const KinematicsCase kCases[] = {
    // Coxa 29.999965 and femur 39.937267, tibia 39.979363, all truncated. With
    // 180/pi as degrees per radian the coxa would be exactly 30; with rounding
    // all three would be 30, 40, 40.
    {"RestTable", all_legs(kRestRow), kRestTargets},
    {"FeetLifted", all_legs({8, 8, 5, 0, 0, 44, 0}), pose({29, 33, 34})},
    // The sign tables mirror the body shifts leg by leg.
    {"BodyShiftedAlongX", all_legs({8, 8, 0, 3, 0, 44, 0}), {{{34, 40, 39}, {25, 40, 39}, {32, 39, 40}, {27, 39, 40}}}},
    {"BodyShiftedAlongY",
     all_legs({8, 8, 0, 0, -3, 44, 0}),
     {{{32, 39, 40}, {34, 40, 39}, {27, 39, 40}, {25, 40, 39}}}},
    // Legs 1 and 2 take the swapped quotient.
    {"FeetMovedAlongX", all_legs({5, 8, 0, 0, 0, 44, 0}), {{{34, 40, 39}, {25, 40, 39}, {25, 40, 39}, {34, 40, 39}}}},
    // A zero denominator: atan(+inf) is pi/2, the coxa 44.99993 stores 44
    // (exactly 45 with 180/pi); -inf gives -14.99993, truncated toward zero.
    {"PositiveInfiniteQuotientOnLeg0", with_legs({{0, {0, 8, 0, 0, 0, 44, 0}}}), with_targets({{0, {44, 41, 39}}})},
    {"NegativeInfiniteQuotientOnLeg0", with_legs({{0, {0, -8, 0, 0, 0, 44, 0}}}), with_targets({{0, {-14, 41, 39}}})},
    {"ZeroQuotientOnLeg0", with_legs({{0, {8, 0, 0, 0, 0, 44, 0}}}), with_targets({{0, {15, 41, 39}}})},
    {"InfiniteSwappedQuotientOnLeg1", with_legs({{1, {8, 0, 0, 0, 0, 44, 0}}}), with_targets({{1, {44, 41, 39}}})},
    {"InfiniteQuotientOnEveryLeg",
     with_legs({{0, {0, 8, 0, 0, 0, 44, 0}},
                {1, {8, 0, 0, 0, 0, 44, 0}},
                {2, {8, 0, 0, 0, 0, 44, 0}},
                {3, {0, 8, 0, 0, 0, 44, 0}}}),
     pose({44, 41, 39})},
    // q = -1: coxa 0.000035.
    {"QuotientMinusOneOnLeg0", with_legs({{0, {-8, 8, 0, 0, 0, 44, 0}}}), with_targets({{0, {0, 37, 44}}})},
    // a = b = 0: NaN from the quotient on, every target of the leg stores -1.
    {"FootOnTheCoxaAxisOfEveryLeg", all_legs({0, 0, 0, 0, 0, 44, 0}), pose({-1, -1, -1})},
    {"FootOnTheCoxaAxisThroughBodyShifts", with_legs({{1, {3, -3, 0, 3, 3, 44, 0}}, {3, {3, 3, 0, -3, -3, 44, 0}}}),
     with_targets({{1, {-1, -1, -1}}, {3, {-1, -1, -1}}})},
    // Out of reach: the acos arguments leave [-1, 1]; the coxa is still computed.
    {"FootTooFar", all_legs({8, 8, 0, 0, 0, 100, 0}), pose({29, -1, -1})},
    {"FootTooNear", all_legs({8, 8, 0, 0, 0, 20, 0}), pose({29, -1, -1})},
    // In reach, but the femur target lies outside the servo window.
    {"FootNearButReachable", all_legs({8, 8, 0, 0, 0, 30, 0}), pose({29, 14, 20})},
    // Leg_Tilt, which no sequence changes: it shortens the mount offset (cos),
    // adds a vertical term (sin), both with the tilt in radians, and is taken
    // off the femur angle in degrees. Worked out from the formulas step by step;
    // every value that the tilt changes lies at least 0.01 from a whole number.
    {"TiltedMounts",
     with_legs({{0, {8, 8, 0, 0, 0, 44, 1}},
                {1, {8, 8, 0, 0, 0, 44, -1}},
                {2, {5, 8, 0, 3, -3, 44, 1}},
                {3, {8, 8, 0, 0, 0, 44, 127}}}),
     {{{29, 53, 56}, {29, 18, 24}, {27, 53, 56}, {29, 97, 60}}}},
    {"MoreTiltedMounts",
     with_legs({{0, {8, 8, 0, 0, 0, 44, -128}},
                {1, {8, 8, 0, 0, 0, 44, 3}},
                {2, {8, 8, 0, 0, 0, 44, 6}},
                {3, {8, 5, 5, -3, 3, 44, -2}}}),
     {{{29, -19, 31}, {29, 41, 46}, {29, 36, 35}, {34, -1, -1}}}},
    // a = b = 255 in full integer arithmetic (at 8 bits they would wrap to -1,
    // a foot well within reach).
    {"ShiftsBeyondEightBits", with_legs({{0, {127, 127, 0, -128, -128, 44, 0}}}), with_targets({{0, {29, -1, -1}}})},
};

class KinematicsTest : public FirmwareTest, public ::testing::WithParamInterface<KinematicsCase> {};

TEST_P(KinematicsTest, GivesTheTargetsOfEveryLegAndTouchesNothingElse) {
    const KinematicsCase& c = GetParam();
    set_leg_parameters(c.parameters);
    set_targets(pose({kUnwritten, kUnwritten, kUnwritten}));
    const FirmwareSnapshot before;

    IK_Calc();

    EXPECT_EQ(targets(), c.expected);
    EXPECT_EQ(before.changed(), Names{"Servo_NewPosition"});
    EXPECT_TRUE(fake_platform().pin_writes.empty());
    EXPECT_TRUE(fake_platform().ble_untouched());

    IK_Calc();
    EXPECT_EQ(targets(), c.expected) << "a second call on the same table";
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, KinematicsTest, ::testing::ValuesIn(kCases), CaseName{});

}  // namespace
}  // namespace zy::unit
