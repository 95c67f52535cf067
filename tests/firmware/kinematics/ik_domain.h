// IK_Calc compared with the plain formulas over the leg inputs the robot can
// reach: Leg_Tilt 0, Body_Height 44, any Foot_Lift, and every pair of planar
// coordinates a = Foot_X - Body_ShiftX * sign3, b = Foot_Y - Body_ShiftY * sign4
// that a leg can hold, in both quotient orders (b / a on legs 0 and 3, a / b on
// legs 1 and 2). A coordinate with sign +1 spans -255..255, one with sign -1
// spans -256..254 (-128 + -128 and 127 + 127).
#ifndef ZY_TESTS_KINEMATICS_IK_DOMAIN_H
#define ZY_TESTS_KINEMATICS_IK_DOMAIN_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reference/kinematics/ik_plain.h"

namespace zy::kinematics {

inline constexpr int kCoordinateMin = -256;
inline constexpr int kCoordinateMax = 255;
inline constexpr std::int8_t kSequenceHeight = 44;
// Planar points that the legs of one quotient order can hold: the union of
// [-255, 255]^2 and [-256, 254]^2, and of the two mixed rectangles.
inline constexpr std::uint64_t kReachablePointsPerOrder = 511 * 511 * 2 - 510 * 510;

using LegRow = std::array<std::int8_t, 7>;

enum class Quotient { Direct, Swapped };

// A Leg_Parameter row that gives leg `leg` the planar coordinates a and b
// through its foot coordinates and body shifts; none if the leg cannot.
std::optional<LegRow> RowFor(std::uint8_t leg, int a, int b, std::int8_t lift, std::int8_t height, std::int8_t tilt);

struct Mismatch {
    std::uint8_t leg;
    LegRow row;
    LegTargets ik;     // what IK_Calc stored
    LegTargets plain;  // what the plain formulas give
    std::string describe() const;
};

struct SweepResult {
    std::uint64_t legs = 0;  // leg evaluations compared
    std::uint64_t mismatch_count = 0;
    std::vector<Mismatch> first_mismatches;  // up to a handful
};

// Rows in, IK_Calc's targets of all four legs compared with the plain formulas'.
// Calls IK_Calc once per four rows (a short last batch is padded with rest rows).
class LegComparer {
public:
    void add(std::uint8_t leg, const LegRow& row);
    // On a leg of that order that can hold (a, b); false if none can.
    bool add(Quotient order, int a, int b, std::int8_t lift, std::int8_t height, std::int8_t tilt);
    SweepResult finish();

private:
    void run();
    std::array<LegRow, 4> rows_{};
    std::array<bool, 4> filled_{};
    SweepResult result_;
};

// Every a in [a_first, a_last], every b in -256..255 and every lift that
// `lifts(a, b)` lists, Leg_Tilt 0 and Body_Height 44, in both quotient orders
// wherever a leg of that order can hold (a, b).
SweepResult SweepLevelDomain(int a_first, int a_last,
                             const std::function<std::span<const std::int8_t>(int a, int b)>& lifts);

}  // namespace zy::kinematics

#endif
