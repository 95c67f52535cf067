// IK_Calc's targets equal the plain double formulas' bit for bit: the quick
// form of the exhaustive comparison (bench/kinematics runs every Foot_Lift),
// and the tilted and other-height inputs that take IK_Calc's general branch.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "ik_domain.h"

namespace zy::kinematics {
namespace {

void ExpectIdentical(const SweepResult& result, std::uint64_t expected_legs) {
    EXPECT_EQ(result.legs, expected_legs);
    EXPECT_EQ(result.mismatch_count, 0u);
    for (const Mismatch& mismatch : result.first_mismatches) ADD_FAILURE() << mismatch.describe();
}

// Every planar point at one lift: those the sequences use (0 and 5), the ends
// of the byte, and values around the reach limits of the 44 height.
class EveryPlanarPoint : public ::testing::TestWithParam<std::int8_t> {};

TEST_P(EveryPlanarPoint, BothQuotientOrders) {
    const std::int8_t lift[1] = {GetParam()};
    const auto result =
        SweepLevelDomain(kCoordinateMin, kCoordinateMax, [&](int, int) { return std::span<const std::int8_t>(lift); });
    ExpectIdentical(result, kReachablePointsPerOrder * 2);
}

std::string LiftName(const ::testing::TestParamInfo<std::int8_t>& param) {
    return param.param < 0 ? "Minus" + std::to_string(-param.param) : std::to_string(param.param);
}

INSTANTIATE_TEST_SUITE_P(AtLift, EveryPlanarPoint, ::testing::Values(0, 5, -128, 127, -21, 14, 15, 44), LiftName);

// Every Foot_Lift, on a planar grid through both axes and the ends.
TEST(LevelDomain, EveryLiftOnAPlanarGrid) {
    std::array<std::int8_t, 256> every_lift{};
    for (std::size_t index = 0; index < every_lift.size(); ++index)
        every_lift[index] = static_cast<std::int8_t>(static_cast<int>(index) - 128);
    const auto on_grid = [](int coordinate) { return coordinate % 17 == 0 || coordinate <= -255 || coordinate >= 254; };
    const auto result = SweepLevelDomain(kCoordinateMin, kCoordinateMax, [&](int a, int b) {
        return on_grid(a) && on_grid(b) ? std::span<const std::int8_t>(every_lift) : std::span<const std::int8_t>();
    });
    // A leg holds (a, b) when both coordinates span -255..255 or both -256..254.
    const auto held = [](int a, int b) {
        const auto within = [](int c, int low, int high) { return c >= low && c <= high; };
        return (within(a, -255, 255) && within(b, -255, 255)) || (within(a, -256, 254) && within(b, -256, 254));
    };
    std::uint64_t held_points = 0;
    for (int a = kCoordinateMin; a <= kCoordinateMax; ++a)
        for (int b = kCoordinateMin; b <= kCoordinateMax; ++b) held_points += on_grid(a) && on_grid(b) && held(a, b);
    EXPECT_GT(held_points, 900u);
    // Both quotient orders, every lift.
    ExpectIdentical(result, held_points * 2 * every_lift.size());
}

// Leg_Tilt other than 0 and other heights take the general formulas: every
// tilt, over planar points near the feet's working area and heights around 44.
TEST(GeneralBranch, EveryTiltAtSeveralHeights) {
    LegComparer comparer;
    std::uint64_t expected = 0;
    for (int tilt = -128; tilt <= 127; ++tilt) {
        for (const std::int8_t height : {std::int8_t{20}, std::int8_t{44}, std::int8_t{60}, std::int8_t{-44}}) {
            for (int a = -24; a <= 24; a += 4) {
                for (int b = -24; b <= 24; b += 6) {
                    const auto lift = static_cast<std::int8_t>((a + b) % 7);
                    for (const Quotient order : {Quotient::Direct, Quotient::Swapped}) {
                        EXPECT_TRUE(comparer.add(order, a, b, lift, height, static_cast<std::int8_t>(tilt)));
                        ++expected;
                    }
                }
            }
        }
    }
    ExpectIdentical(comparer.finish(), expected);
}

// The reference itself: the plain formulas give the targets worked out for
// the robot's known cases.
struct KnownCase {
    std::uint8_t leg;
    std::int8_t row[7];
    LegTargets targets;
};

constexpr KnownCase kKnownCases[] = {
    {0, {8, 8, 0, 0, 0, 44, 0}, {29, 39, 39}},  // the rest table, every leg alike
    {3, {8, 8, 0, 0, 0, 44, 0}, {29, 39, 39}},   {2, {8, 8, 5, 0, 0, 44, 0}, {29, 33, 34}},  // feet lifted
    {0, {8, 8, 0, 3, 0, 44, 0}, {34, 40, 39}},                                               // body shifted along X
    {1, {8, 8, 0, 3, 0, 44, 0}, {25, 40, 39}},   {2, {8, 8, 0, 3, 0, 44, 0}, {32, 39, 40}},
    {3, {8, 8, 0, 3, 0, 44, 0}, {27, 39, 40}},   {1, {5, 8, 0, 0, 0, 44, 0}, {25, 40, 39}},  // swapped quotient
    {0, {0, 8, 0, 0, 0, 44, 0}, {44, 41, 39}},                                               // infinite quotient
    {0, {0, -8, 0, 0, 0, 44, 0}, {-14, 41, 39}}, {0, {-8, 8, 0, 0, 0, 44, 0}, {0, 37, 44}},
    {0, {0, 0, 0, 0, 0, 44, 0}, {-1, -1, -1}},   // NaN from 0 / 0
    {0, {8, 8, 0, 0, 0, 100, 0}, {29, -1, -1}},  // out of reach
    {0, {8, 8, 0, 0, 0, 30, 0}, {29, 14, 20}},
};

TEST(PlainFormulas, GiveTheKnownTargets) {
    for (const KnownCase& known : kKnownCases) {
        const LegTargets targets = PlainLegTargets(known.leg, known.row);
        EXPECT_EQ(targets.coxa, known.targets.coxa) << "leg " << int{known.leg} << " row lift " << int{known.row[2]};
        EXPECT_EQ(targets.femur, known.targets.femur) << "leg " << int{known.leg};
        EXPECT_EQ(targets.tibia, known.targets.tibia) << "leg " << int{known.leg};
    }
}

TEST(RowFor, GivesThePlanarCoordinatesWhereTheLegCanHoldThem) {
    const int sign3[4] = {1, 1, -1, -1};
    const int sign4[4] = {1, -1, 1, -1};
    const auto holds = [](int coordinate, int sign) {
        return sign > 0 ? coordinate >= -255 && coordinate <= 255 : coordinate >= -256 && coordinate <= 254;
    };
    for (std::uint8_t leg = 0; leg < 4; ++leg) {
        for (const int a : {-256, -255, -129, -128, 0, 127, 128, 254, 255}) {
            for (const int b : {-256, -255, -1, 0, 200, 254, 255}) {
                const auto row = RowFor(leg, a, b, 5, 44, 0);
                ASSERT_EQ(row.has_value(), holds(a, sign3[leg]) && holds(b, sign4[leg]))
                    << "leg " << int{leg} << " a " << a << " b " << b;
                if (!row) continue;
                EXPECT_EQ((*row)[0] - (*row)[3] * sign3[leg], a);
                EXPECT_EQ((*row)[1] - (*row)[4] * sign4[leg], b);
                EXPECT_EQ((*row)[2], 5);
                EXPECT_EQ((*row)[5], 44);
            }
        }
    }
}

}  // namespace
}  // namespace zy::kinematics
