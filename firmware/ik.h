// Motion sequences, servo slew step and leg inverse kinematics.
#ifndef ZY_IK_H
#define ZY_IK_H

void IK_Calc(void);
void Servo_Set(void);

void Demo1(void);
void Demo2(void);
void Demo3(void);
void Demo4(void);
void Demo5(void);
void Demo6(void);
void Demo7(void);

#endif
