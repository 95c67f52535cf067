/*
 * Turns each leg's row of seven parameters into three joint targets: theta from the horizontal
 * offsets, then the femur and knee angles by the law of cosines. TargetByte narrows each result to
 * a byte.
 */
#include "reference/kinematics/ik_plain.h"

#include <math.h>

namespace zy::kinematics {
namespace {

const int kSign3[4] = {1, 1, -1, -1};
const int kSign4[4] = {1, -1, 1, -1};

const double K = 180.0 / 3.1416;
const double R = 7.644;
const double H = 15.3485616;
const double A = 17.335;
const double A2 = 17.335 * 17.335;
const double B2 = 46.987 * 46.987;
const double A2_PLUS_B2 = (17.335 * 17.335) + (46.987 * 46.987);
const double TWO_AB = 2.0 * 17.335 * 46.987;

// Truncation toward zero to a signed 32-bit integer, NaN and too-large values
// saturating to the largest and too-small ones to the smallest, then the low byte.
int8_t TargetByte(double value) {
    int32_t whole;
    // Tested before the cast, which is undefined for NaN or values out of range. NaN ends as -1,
    // and 200.0 wraps to -56.
    if (isnan(value) || value >= 2147483648.0) {
        whole = INT32_MAX;
    } else if (value <= -2147483649.0) {
        whole = INT32_MIN;
    } else {
        whole = (int32_t)value;
    }
    return (int8_t)(uint8_t)((uint32_t)whole & 0xFFu);
}

}  // namespace

LegTargets PlainLegTargets(uint8_t leg, const int8_t (&row)[7]) {
    const bool swapped = leg == 1u || leg == 2u;
    const double a = (double)(row[0] - row[3] * kSign3[leg]);
    const double b = (double)(row[1] - row[4] * kSign4[leg]);
    // A zero divisor gives an infinite ratio and so a quarter turn; 0/0 gives NaN, which carries
    // into all three targets.
    const double theta = atan(swapped ? a / b : b / a);
    const double t = (double)row[6];
    const double m = (cos(t) * R) * cos(theta);
    const double n = (cos(t) * R) * sin(theta);
    // Legs 1 and 2 swap the offsets here as in the ratio above, so theta and the offsets keep to
    // the same axes.
    const double u = (swapped ? b : a) - m;
    const double v = (swapped ? a : b) - n;
    const double w = ((double)row[5] - (double)row[2]) + (sin(t) * H);
    const double L = sqrt(((u * u) + (v * v)) + (w * w));
    const double femur = ((acos((((L * L) + A2) - B2) / ((L + L) * A)) * K) - (asin(w / L) * K)) - t;
    // Beyond a reach of 17.335 + 46.987 = 64.322 the argument falls below -1, acos gives NaN and
    // the target becomes -1.
    const double knee = acos((A2_PLUS_B2 - (L * L)) / TWO_AB) * K;
    // A knee of 90 degrees gives (90 + 50) / 3 = 46.67, cut to 46.
    return {TargetByte(((theta * K) + 45.0) / 3.0), TargetByte((femur - 123.0) / -3.0),
            TargetByte((knee + 50.0) / 3.0)};
}

extern "C" void IK_CalcPlain(const int8_t (*legParameter)[7], int8_t (*newPosition)[3]) {
    for (uint8_t leg = 0; leg < 4u; leg++) {
        const LegTargets targets = PlainLegTargets(leg, legParameter[leg]);
        newPosition[leg][0] = targets.coxa;
        newPosition[leg][1] = targets.femur;
        newPosition[leg][2] = targets.tibia;
    }
}

}  // namespace zy::kinematics
