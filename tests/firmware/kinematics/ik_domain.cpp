/*
 * Turns wanted planar coordinates into Leg_Parameter rows, gathers them into batches of up to four
 * legs, and compares what IK_Calc stores with PlainLegTargets. Each batch overwrites the global
 * Leg_Parameter and lets IK_Calc rewrite Servo_NewPosition, so callers that need those arrays must
 * save them. Rows wait in the comparer until a leg's slot is needed again or finish() flushes
 * them.
 */
#include "ik_domain.h"

#include <algorithm>
#include <cstdio>

#include "ik.h"
#include "robot.h"

namespace zy::kinematics {
namespace {

constexpr int kSign3[4] = {1, 1, -1, -1};
constexpr int kSign4[4] = {1, -1, 1, -1};
constexpr std::size_t kKeptMismatches = 8;

// Row 0 serves Direct, row 1 Swapped. The two legs in a row have opposite signs on both axes, so
// one may hold an edge point the other cannot: (-256, -256) fits leg 3 but not leg 0.
constexpr std::uint8_t kLegsByOrder[2][2] = {{0, 3}, {1, 2}};

// A foot coordinate and a body shift whose combination is `coordinate`
// (coordinate = foot - shift * sign), if the two bytes can make it.
std::optional<std::pair<std::int8_t, std::int8_t>> Split(int coordinate, int sign) {
    // The foot takes as much as a byte holds and the shift carries the rest. For 200 with sign -1,
    // foot is 127 and shift (127 - 200) * -1 = 73; -256 with sign 1 would need shift 128, so there
    // is none.
    const int foot = std::clamp(coordinate, -128, 127);
    const int shift = (foot - coordinate) * sign;
    if (shift < -128 || shift > 127) return std::nullopt;
    return std::pair{static_cast<std::int8_t>(foot), static_cast<std::int8_t>(shift)};
}

bool operator!=(const LegTargets& x, const LegTargets& y) {
    return x.coxa != y.coxa || x.femur != y.femur || x.tibia != y.tibia;
}

}  // namespace

std::optional<LegRow> RowFor(std::uint8_t leg, int a, int b, std::int8_t lift, std::int8_t height, std::int8_t tilt) {
    const auto x = Split(a, kSign3[leg]);
    const auto y = Split(b, kSign4[leg]);
    if (!x || !y) return std::nullopt;
    return LegRow{x->first, y->first, lift, x->second, y->second, height, tilt};
}

std::string Mismatch::describe() const {
    char text[160];
    std::snprintf(text, sizeof text,
                  "leg %d row {%d, %d, %d, %d, %d, %d, %d}: IK_Calc {%d, %d, %d}, plain {%d, %d, %d}", leg, row[0],
                  row[1], row[2], row[3], row[4], row[5], row[6], ik.coxa, ik.femur, ik.tibia, plain.coxa, plain.femur,
                  plain.tibia);
    return text;
}

void LegComparer::add(std::uint8_t leg, const LegRow& row) {
    // A waiting row for this leg must be compared before it is overwritten, even if other slots
    // are still empty.
    if (filled_[leg]) run();
    rows_[leg] = row;
    filled_[leg] = true;
}

bool LegComparer::add(Quotient order, int a, int b, std::int8_t lift, std::int8_t height, std::int8_t tilt) {
    // A free leg first, so that every IK_Calc call compares four legs.
    std::optional<std::uint8_t> chosen;
    std::optional<LegRow> chosen_row;
    for (const std::uint8_t leg : kLegsByOrder[order == Quotient::Swapped ? 1 : 0]) {
        const auto row = RowFor(leg, a, b, lift, height, tilt);
        // The first leg that fits wins unless its slot is taken and the other's is free. With both
        // taken the first stays, and add() flushes the batch.
        if (row && (!chosen || (filled_[*chosen] && !filled_[leg]))) {
            chosen = leg;
            chosen_row = row;
        }
    }
    if (!chosen) return false;
    add(*chosen, *chosen_row);
    return true;
}

void LegComparer::run() {
    for (std::uint8_t leg = 0; leg < LEG_COUNT; ++leg) {
        // IK_Calc works on all four legs, so empty slots get a rest row; the loop below leaves
        // them out of the counts.
        if (!filled_[leg]) rows_[leg] = {8, 8, 0, 0, 0, kSequenceHeight, 0};
        std::copy(rows_[leg].begin(), rows_[leg].end(), Leg_Parameter[leg]);
    }
    IK_Calc();
    for (std::uint8_t leg = 0; leg < LEG_COUNT; ++leg) {
        if (!filled_[leg]) continue;
        const LegTargets ik{Servo_NewPosition[leg][0], Servo_NewPosition[leg][1], Servo_NewPosition[leg][2]};
        const std::int8_t(&row)[7] = Leg_Parameter[leg];
        const LegTargets plain = PlainLegTargets(leg, row);
        ++result_.legs;
        if (ik != plain) {
            ++result_.mismatch_count;
            // Only the stored examples are capped; mismatch_count keeps counting.
            if (result_.first_mismatches.size() < kKeptMismatches)
                result_.first_mismatches.push_back({leg, rows_[leg], ik, plain});
        }
        filled_[leg] = false;
    }
}

SweepResult LegComparer::finish() {
    // Without this flush a partly filled last batch would go uncompared. The counts remain in
    // result_ after the move, so use one comparer per sweep.
    if (std::find(filled_.begin(), filled_.end(), true) != filled_.end()) run();
    return std::move(result_);
}

SweepResult SweepLevelDomain(int a_first, int a_last,
                             const std::function<std::span<const std::int8_t>(int a, int b)>& lifts) {
    LegComparer comparer;
    for (int a = a_first; a <= a_last; ++a) {
        for (int b = kCoordinateMin; b <= kCoordinateMax; ++b) {
            for (const std::int8_t lift : lifts(a, b)) {
                // A false return is ignored: points no leg of that order can hold are skipped and
                // do not add to legs.
                comparer.add(Quotient::Direct, a, b, lift, kSequenceHeight, 0);
                comparer.add(Quotient::Swapped, a, b, lift, kSequenceHeight, 0);
            }
        }
    }
    return comparer.finish();
}

}  // namespace zy::kinematics
