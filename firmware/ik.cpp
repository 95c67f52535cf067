#include "ik.h"

#include <math.h>
#include <stdint.h>

#include "ik_geometry.h"
#include "robot.h"

int8_t Leg_Parameter[LEG_COUNT][LEG_PARAMETER_COUNT] = {
    {8, 8, 0, 0, 0, 44, 0},
    {8, 8, 0, 0, 0, 44, 0},
    {8, 8, 0, 0, 0, 44, 0},
    {8, 8, 0, 0, 0, 44, 0},
};
int8_t Servo_NewPosition[LEG_COUNT][JOINT_COUNT] = {
    {30, 40, 40}, {30, 40, 40}, {30, 40, 40}, {30, 40, 40}};
uint8_t Demo_Counter = 0;
uint16_t Control_Timer = 0;
uint16_t Servo_Timer = 0;

/* ---- Inverse kinematics ---- */

static const double IK_K = IK_DEGREES_PER_RADIAN;
static const double IK_R = IK_MOUNT_OFFSET;
static const double IK_H = IK_TILT_FACTOR;
static const double IK_A = IK_FEMUR_LENGTH;
static const double IK_A2 = IK_FEMUR_LENGTH * IK_FEMUR_LENGTH;
static const double IK_B2 = IK_TIBIA_LENGTH * IK_TIBIA_LENGTH;
static const double IK_A2_PLUS_B2 = (IK_FEMUR_LENGTH * IK_FEMUR_LENGTH) + (IK_TIBIA_LENGTH * IK_TIBIA_LENGTH);
static const double IK_2AB = 2.0 * IK_FEMUR_LENGTH * IK_TIBIA_LENGTH;

// Truncates toward zero to a signed 32-bit integer and keeps its low byte.
// Written out because a cast of NaN or of an out-of-range double is undefined in C++: values beyond
// the range saturate to the integer at their sign's end, as the chip's conversion routine does; any NaN
// to the largest (stored as -1), where that routine would take a negative NaN to the smallest.
static int8_t IK_TargetByte(double value)
{
    int32_t whole;
    if (isnan(value) || value >= 2147483648.0) {
        whole = INT32_MAX;
    } else if (value <= -2147483649.0) {
        whole = INT32_MIN;
    } else {
        whole = (int32_t)value;
    }
    int lowByte = (int)((uint32_t)whole & 0xFFu);
    return (int8_t)(lowByte < 128 ? lowByte : lowByte - 256);
}

void IK_Calc(void)
{
    double Temp_Double[3];  // coxa angle in radians, reach, vertical distance

    for (uint8_t ll = 0; ll < LEG_COUNT; ll++) {
        const int8_t* P = Leg_Parameter[ll];
        const int swapped = (ll == 1u || ll == 2u);

        const double a = (double)((int)P[Foot_X] - (int)P[Body_ShiftX] * Leg_ParameterSign3[ll]);
        const double b = (double)((int)P[Foot_Y] - (int)P[Body_ShiftY] * Leg_ParameterSign4[ll]);

        Temp_Double[0] = atan(swapped ? a / b : b / a);
        const double thetaDegrees = Temp_Double[0] * IK_K;
        Servo_NewPosition[ll][0] = IK_TargetByte((thetaDegrees + IK_COXA_OFFSET) / IK_DEGREES_PER_TICK);

        // Leg_Tilt 0, the only tilt the sequences use: cos 0 and sin 0 are exactly
        // 1 and 0, so the tilted mount offset is R itself, the vertical tilt term
        // adds +0 to a difference of integers (never -0) and subtracting t = +0
        // leaves the femur angle as it is. The shortcut skips those exact steps.
        const int level = (P[Leg_Tilt] == 0);
        const double t = (double)P[Leg_Tilt];
        const double tiltedR = level ? IK_R : cos(t) * IK_R;
        const double m = tiltedR * cos(Temp_Double[0]);
        const double n = tiltedR * sin(Temp_Double[0]);
        const double u = (swapped ? b : a) - m;
        const double v = (swapped ? a : b) - n;
        const double drop = (double)P[Body_Height] - (double)P[Foot_Lift];
        Temp_Double[2] = level ? drop : drop + (sin(t) * IK_H);
        const double w = Temp_Double[2];
        Temp_Double[1] = sqrt(((u * u) + (v * v)) + (w * w));
        const double L = Temp_Double[1];
        const double LL = L * L;

        const double femurAngle = (acos(((LL + IK_A2) - IK_B2) / ((L + L) * IK_A)) * IK_K) - (asin(w / L) * IK_K);
        const double femurDegrees = level ? femurAngle : femurAngle - t;
        Servo_NewPosition[ll][1] = IK_TargetByte((femurDegrees - IK_FEMUR_OFFSET) / (-IK_DEGREES_PER_TICK));

        const double kneeDegrees = acos((IK_A2_PLUS_B2 - LL) / IK_2AB) * IK_K;
        Servo_NewPosition[ll][2] = IK_TargetByte((kneeDegrees + IK_TIBIA_OFFSET) / IK_DEGREES_PER_TICK);
    }
}

/* ---- Slew step ---- */

#define SERVO_WINDOW_FIRST (20)
#define SERVO_WINDOW_LAST (40)

void Servo_Set(void)
{
    for (uint8_t leg = 0; leg < LEG_COUNT; leg++) {
        for (uint8_t joint = 0; joint < JOINT_COUNT; joint++) {
            const int8_t target = Servo_NewPosition[leg][joint];
            const int8_t position = (int8_t)Servo_Position[leg][joint];
            if (target > SERVO_WINDOW_LAST || target < SERVO_WINDOW_FIRST) {
                continue;
            }
            if (position > target) {
                Servo_Position[leg][joint] = (uint8_t)(position - 1);
            } else if (position < target) {
                Servo_Position[leg][joint] = (uint8_t)(position + 1);
            }
        }
    }
}

/* ---- Sequence pacing ---- */

#define DEMO_STEP_THRESHOLD (10000u)  // a step every 10,001 passes
#define DEMO_SLEW_THRESHOLD (100u)    // a slew step every 101 passes

// Counts one pass; returns 1 when the step period has run out, after moving on to
// the next step number.
static uint8_t Demo_StepDue(uint16_t threshold)
{
    Control_Timer++;
    Servo_Timer++;
    if (Control_Timer > threshold) {
        Control_Timer = 0;
        Demo_Counter++;
        return 1;
    }
    return 0;
}

static void Demo_SlewDue(void)
{
    if (Servo_Timer > DEMO_SLEW_THRESHOLD) {
        Servo_Timer = 0;
        Servo_Set();
    }
}

/* ---- Step tables of the kinematic sequences ---- */

#define KEEP INT8_MIN  // cell not written in this step

#define LEGS_ALL (0x0Fu)
#define LEGS_0_3 (0x09u)
#define LEGS_1_2 (0x06u)
#define LEG(n) ((uint8_t)(1u << (n)))

typedef struct {
    uint8_t legs;  // legs that receive the values below
    int8_t footX;
    int8_t footY;
    int8_t footLift;
    int8_t shiftX;
    int8_t shiftY;
    int8_t shiftXAdd[LEG_COUNT];  // push steps: added to each leg's Body_ShiftX
} Demo_Step;

static void Demo_SetCell(uint8_t leg, uint8_t column, int8_t value)
{
    if (value != KEEP) {
        Leg_Parameter[leg][column] = value;
    }
}

static void Demo_ApplyStep(const Demo_Step* step)
{
    for (uint8_t leg = 0; leg < LEG_COUNT; leg++) {
        if (step->legs & LEG(leg)) {
            Demo_SetCell(leg, Foot_X, step->footX);
            Demo_SetCell(leg, Foot_Y, step->footY);
            Demo_SetCell(leg, Foot_Lift, step->footLift);
            Demo_SetCell(leg, Body_ShiftX, step->shiftX);
            Demo_SetCell(leg, Body_ShiftY, step->shiftY);
        }
        Leg_Parameter[leg][Body_ShiftX] = (int8_t)(Leg_Parameter[leg][Body_ShiftX] + step->shiftXAdd[leg]);
    }
}

// One pass of a kinematic sequence; ikOnIdle: whether idle step numbers still
// recompute the targets.
static void Demo_KinematicPass(const Demo_Step* table, uint8_t stepCount, uint8_t ikOnIdle)
{
    if (Demo_StepDue(DEMO_STEP_THRESHOLD)) {
        if (Demo_Counter >= 1u && Demo_Counter <= stepCount) {
            Demo_ApplyStep(&table[Demo_Counter - 1u]);
            if (Demo_Counter == stepCount) {
                Demo_Counter = 0;
            }
            IK_Calc();
        } else if (ikOnIdle) {
            IK_Calc();
        }
    }
    Demo_SlewDue();
}

// Body sway: to and fro along the second axis, then along the first.
static const Demo_Step Demo1_Table[8] = {
    {LEGS_ALL, KEEP, KEEP, KEEP, KEEP, -3, {0, 0, 0, 0}},
    {LEGS_ALL, KEEP, KEEP, KEEP, KEEP, 0, {0, 0, 0, 0}},
    {LEGS_ALL, KEEP, KEEP, KEEP, KEEP, 3, {0, 0, 0, 0}},
    {LEGS_ALL, KEEP, KEEP, KEEP, KEEP, 0, {0, 0, 0, 0}},
    {LEGS_ALL, KEEP, KEEP, KEEP, 3, KEEP, {0, 0, 0, 0}},
    {LEGS_ALL, KEEP, KEEP, KEEP, 0, KEEP, {0, 0, 0, 0}},
    {LEGS_ALL, KEEP, KEEP, KEEP, -3, KEEP, {0, 0, 0, 0}},
    {LEGS_ALL, KEEP, KEEP, KEEP, 0, KEEP, {0, 0, 0, 0}},
};

// Leg lifts in two pairs, half a cycle apart.
static const Demo_Step Demo2_Table[6] = {
    {LEGS_0_3, 5, 8, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {LEGS_1_2, 5, 8, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {LEGS_0_3, 8, 8, 5, KEEP, KEEP, {0, 0, 0, 0}},
    {LEGS_1_2, 8, 5, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {LEGS_0_3, 8, 5, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {LEGS_1_2, 8, 8, 5, KEEP, KEEP, {0, 0, 0, 0}},
};

// Walking, one leg at a time in the order 1, 0, 3, 2, with two pushes a cycle.
static const Demo_Step Demo4_Table[10] = {
    {LEG(1), 8, 8, 5, 0, KEEP, {0, 0, 0, 0}},
    {LEG(1), 8, 5, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {0, KEEP, KEEP, KEEP, KEEP, KEEP, {-3, 3, 3, -3}},
    {LEG(0), 8, 8, 5, 0, KEEP, {0, 0, 0, 0}},
    {LEG(0), 5, 8, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {LEG(3), 8, 8, 5, 0, KEEP, {0, 0, 0, 0}},
    {LEG(3), 8, 5, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {0, KEEP, KEEP, KEEP, KEEP, KEEP, {-3, 3, 3, -3}},
    {LEG(2), 8, 8, 5, 0, KEEP, {0, 0, 0, 0}},
    {LEG(2), 5, 8, 0, KEEP, KEEP, {0, 0, 0, 0}},
};

// The mirror image of Demo4: walks the other way.
static const Demo_Step Demo5_Table[10] = {
    {LEG(1), 8, 8, 5, 0, KEEP, {0, 0, 0, 0}},
    {LEG(1), 5, 8, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {0, KEEP, KEEP, KEEP, KEEP, KEEP, {3, -3, -3, 3}},
    {LEG(0), 8, 8, 5, 0, KEEP, {0, 0, 0, 0}},
    {LEG(0), 8, 5, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {LEG(3), 8, 8, 5, 0, KEEP, {0, 0, 0, 0}},
    {LEG(3), 5, 8, 0, KEEP, KEEP, {0, 0, 0, 0}},
    {0, KEEP, KEEP, KEEP, KEEP, KEEP, {3, -3, -3, 3}},
    {LEG(2), 8, 8, 5, 0, KEEP, {0, 0, 0, 0}},
    {LEG(2), 8, 5, 0, KEEP, KEEP, {0, 0, 0, 0}},
};

void Demo1(void) { Demo_KinematicPass(Demo1_Table, 8, 1); }
void Demo2(void) { Demo_KinematicPass(Demo2_Table, 6, 0); }
void Demo4(void) { Demo_KinematicPass(Demo4_Table, 10, 0); }
void Demo5(void) { Demo_KinematicPass(Demo5_Table, 10, 0); }

/* ---- Joint roll ---- */

static void Demo3_SetPose(uint8_t leg, int8_t coxa, int8_t femur, int8_t tibia)
{
    Servo_NewPosition[leg][0] = coxa;
    Servo_NewPosition[leg][1] = femur;
    Servo_NewPosition[leg][2] = tibia;
}

// Legs raised by the roll steps 1 to 4.
static const uint8_t Demo3_RaisedLeg[4] = {3, 1, 0, 2};

void Demo3(void)
{
    if (Demo_StepDue(RollTimer)) {
        for (uint8_t leg = 0; leg < LEG_COUNT; leg++) {
            Demo3_SetPose(leg, 30, 20, 20);
        }
        if (Demo_Counter >= 1u && Demo_Counter <= 4u) {
            Demo3_SetPose(Demo3_RaisedLeg[Demo_Counter - 1u], 30, 25, 25);
            if (Demo_Counter == 4u) {
                Demo_Counter = 0;
            }
        }
    }
    Demo_SlewDue();
}

void Demo6(void) {}
void Demo7(void) {}
