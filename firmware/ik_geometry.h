// The legs' geometry and the servo tick conversions of the inverse kinematics,
// in the one length unit of Leg_Parameter. The virtual board's physics model is
// built from these same figures, so the body it simulates is the one the
// kinematics computes for.
#ifndef ZY_IK_GEOMETRY_H
#define ZY_IK_GEOMETRY_H

#include <stdint.h>

#include "robot.h"

// Degrees per radian as the robot has always used it: 180 / 3.1416, not 180 / pi.
#define IK_DEGREES_PER_RADIAN (180.0 / 3.1416)
#define IK_MOUNT_OFFSET (7.644)       // horizontal, coxa axis to femur joint
#define IK_TILT_FACTOR (15.3485616)   // factor of the vertical tilt term
#define IK_FEMUR_LENGTH (17.335)      // femur joint to knee
#define IK_TIBIA_LENGTH (46.987)      // knee to foot

// Ticks from a joint angle in degrees: (coxa swing + 45) / 3, (femur elevation
// above the horizontal - 123) / -3, (knee's inner angle + 50) / 3.
#define IK_COXA_OFFSET (45.0)
#define IK_FEMUR_OFFSET (123.0)
#define IK_TIBIA_OFFSET (50.0)
#define IK_DEGREES_PER_TICK (3.0)

// Body offsets carried into each leg's own frame.
static const int8_t Leg_ParameterSign3[LEG_COUNT] = {1, 1, -1, -1};
static const int8_t Leg_ParameterSign4[LEG_COUNT] = {1, -1, 1, -1};

#endif
