// Motion sequences, servo slew step and leg inverse kinematics.
#ifndef ZY_IK_H
#define ZY_IK_H

#include <stdint.h>

#include "robot.h"

void IK_Calc(void);
void Servo_Set(void);

void Demo1(void);
void Demo2(void);
void Demo3(void);
void Demo4(void);
void Demo5(void);
void Demo6(void);
void Demo7(void);

// The leg's lengths and the tick conversion of IK_Calc, for tools that draw the
// robot. A joint's angle in degrees is offset + ticks x degreesPerTick.
typedef struct {
    double mountOffset;                    // coxa axis to femur joint, level mount
    double tiltFactor;                     // factor of the vertical tilt term
    double femurLength;
    double tibiaLength;
    double degreesPerRadian;               // as IK_Calc converts
    double angleOffset[JOINT_COUNT];       // degrees at 0 ticks: coxa, femur, tibia
    double degreesPerTick[JOINT_COUNT];
} IK_GEOMETRY_T;

IK_GEOMETRY_T IK_Geometry(void);
// The joint angle in degrees that a servo position in ticks stands for: the
// inverse of the conversion that turns IK_Calc's angles into targets.
double IK_JointDegrees(uint8_t joint, double ticks);

#endif
