// The leg kinematics written as the plain double formulas, one leg at a time,
// every math function called where the formula names it. It is the reference
// that IK_Calc's targets must equal bit for bit, on the host and on the chip.
#ifndef ZY_REFERENCE_KINEMATICS_IK_PLAIN_H
#define ZY_REFERENCE_KINEMATICS_IK_PLAIN_H

#include <stdint.h>

namespace zy::kinematics {

// Targets {coxa, femur, tibia} of leg `leg` (0..3) for its row of the leg
// parameter table.
struct LegTargets {
    int8_t coxa;
    int8_t femur;
    int8_t tibia;
};
LegTargets PlainLegTargets(uint8_t leg, const int8_t (&row)[7]);

// All four legs, as IK_Calc computes them: legParameter[4][7] in,
// newPosition[4][3] out. C linkage so that the cycle bench finds it by name.
extern "C" void IK_CalcPlain(const int8_t (*legParameter)[7], int8_t (*newPosition)[3]);

}  // namespace zy::kinematics

#endif
