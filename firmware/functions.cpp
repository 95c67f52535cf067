#include "functions.h"

#include "ik.h"
#include "platform/ble.h"
#include "platform/ble_config.h"
#include "platform/hw.h"
#include "robot.h"

uint8_t BatteryLevel = 0;
// Word-aligned: the tick then reaches every cell from the one base it loads for
// ServoTimer too (at an offset of 2 the compiler added it anew for the last cell).
alignas(4) volatile uint8_t Servo_Position[LEG_COUNT][JOINT_COUNT] = {
    {30, 40, 40}, {30, 40, 40}, {30, 40, 40}, {30, 40, 40}};
uint16_t ServoTimer = 0;

#define SERVO_FRAME_TICKS (400u)   // 20 ms frame
#define SERVO_WINDOW_FIRST (20u)   // 1.0 ms
#define SERVO_WINDOW_LAST (40u)    // 2.0 ms
#define BATTERY_LEVEL_MAX (100u)
// The frame's end is tested in units of 16 ticks: 25 is an immediate compare,
// where 400 takes two instructions to load on every tick outside the window.
#define SERVO_FRAME_SHIFT (4u)
static_assert(SERVO_FRAME_TICKS % (1u << SERVO_FRAME_SHIFT) == 0u, "the frame is a whole number of units");

// Lowers the pin of one [leg][joint column] cell once the frame has reached its
// position. Written out cell by cell, in the visiting order, because the wiring of
// cells to pins is not regular and direct pin writes keep the tick short. tick:
// ServoHandle's count, ServoTimer's new value before it is narrowed.
#define SERVO_END_PULSE(leg, joint, pinWrite)            \
    if (Servo_Position[leg][joint] <= tick) {            \
        pinWrite(0);                                     \
    }

// Drives all twelve servo pins to one level, in pin-name order. The tick's frame
// start writes them in place: a call there would make every tick save registers.
#define SERVO_WRITE_ALL(value) \
    L1C_Write(value);          \
    L1F_Write(value);          \
    L1T_Write(value);          \
    L2C_Write(value);          \
    L2F_Write(value);          \
    L2T_Write(value);          \
    L3C_Write(value);          \
    L3F_Write(value);          \
    L3T_Write(value);          \
    L4C_Write(value);          \
    L4F_Write(value);          \
    L4T_Write(value);

static void Servo_WriteAll(uint8_t value) { SERVO_WRITE_ALL(value) }

static void Servo_SetPose(uint8_t coxa, uint8_t femur, uint8_t tibia)
{
    for (uint8_t leg = 0; leg < LEG_COUNT; leg++) {
        Servo_Position[leg][0] = coxa;
        Servo_Position[leg][1] = femur;
        Servo_Position[leg][2] = tibia;
    }
}

static void CMD_Idle(void) {}
static void CMD_Relax(void) { Servo_WriteAll(0); }
static void CMD_Stand(void) { Servo_SetPose(30, 40, 40); }
static void CMD_Fold(void) { Servo_SetPose(30, 20, 20); }

static void CMD_SetJoint(void)
{
    for (uint8_t leg = 0; leg < LEG_COUNT; leg++) {
        // A joint byte above 2 names no column (it is 4 at reset): nothing is written.
        if (ANGLE_CMD >= SERVO_WINDOW_FIRST && ANGLE_CMD <= SERVO_WINDOW_LAST && JOINT_CMD < JOINT_COUNT) {
            Servo_Position[leg][JOINT_CMD] = ANGLE_CMD;
        }
    }
}

typedef void (*CommandAction)(void);

static const CommandAction CMD_Table[12] = {
    CMD_Idle, CMD_Relax, CMD_Stand, CMD_SetJoint, CMD_Fold,
    Demo1, Demo2, Demo3, Demo4, Demo5, Demo6, Demo7,
};

void INITHandle(void)
{
    LEDHandle(0);
    RobotCMD = CMD_DEMO2;
    Servo_WriteAll(0);
}

void CMDHandle(void)
{
    uint8_t command = RobotCMD;
    if (command > CMD_DEMO7) {
        return;
    }
    CMD_Table[command]();
}

void ServoHandle(void)
{
    // Counted in a full register and stored in 16 bits: the window's tests and
    // compares take the count as it is, and only the frame end's test narrows it
    // (it is 65536 where ServoTimer wraps to 0, which is in neither range).
    const unsigned tick = ServoTimer + 1u;
    ServoTimer = (uint16_t)tick;
    // The window's ticks come first: they are the longest, and a test in front
    // of them would lengthen the worst tick.
    if (tick >= SERVO_WINDOW_FIRST && tick <= SERVO_WINDOW_LAST) {
        SERVO_END_PULSE(0, 0, L3T_Write)
        SERVO_END_PULSE(0, 1, L3C_Write)
        SERVO_END_PULSE(0, 2, L3F_Write)
        SERVO_END_PULSE(1, 0, L1F_Write)
        SERVO_END_PULSE(1, 1, L1C_Write)
        SERVO_END_PULSE(1, 2, L1T_Write)
        SERVO_END_PULSE(2, 0, L4T_Write)
        SERVO_END_PULSE(2, 1, L4C_Write)
        SERVO_END_PULSE(2, 2, L4F_Write)
        SERVO_END_PULSE(3, 0, L2T_Write)
        SERVO_END_PULSE(3, 1, L2C_Write)
        SERVO_END_PULSE(3, 2, L2F_Write)
    } else if (((tick & 0xFFFFu) >> SERVO_FRAME_SHIFT) >= (SERVO_FRAME_TICKS >> SERVO_FRAME_SHIFT)) {
        ServoTimer = 0;
        SERVO_WRITE_ALL(1)
    }
}

void LEDHandle(uint8_t ledcolor)
{
    if (ledcolor == 1u) {
        LED_B_Write(0);
    } else {
        LED_B_Write(1);
    }
}

void BATHandle(void)
{
    CYBLE_GATT_HANDLE_VALUE_PAIR_T locHandleValuePair;

    BatteryLevel++;
    if (BatteryLevel > BATTERY_LEVEL_MAX) {
        BatteryLevel = 0;
    }
    locHandleValuePair.attrHandle = cyBle_bass[0].batteryLevelHandle;
    locHandleValuePair.value.len = 1;
    locHandleValuePair.value.val = &BatteryLevel;
    CyBle_GattsWriteAttributeValue(&locHandleValuePair, 0, 0, CYBLE_GATT_DB_LOCALLY_INITIATED);
}
