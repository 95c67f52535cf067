// The robot's run-time state: one set of global variables with static initial
// values. Each is defined in the module named beside it.
#ifndef ZY_ROBOT_H
#define ZY_ROBOT_H

#include <stdint.h>

#include "platform/ble.h"

// Command codes of RobotCMD.
enum {
    CMD_IDLE = 0,
    CMD_RELAX = 1,
    CMD_STAND = 2,
    CMD_SET_JOINT = 3,
    CMD_FOLD = 4,
    CMD_DEMO1 = 5,
    CMD_DEMO2 = 6,
    CMD_DEMO3 = 7,
    CMD_DEMO4 = 8,
    CMD_DEMO5 = 9,
    CMD_DEMO6 = 10,
    CMD_DEMO7 = 11,
};

// Attribute handles of the robot control service values.
#define ROBOT_COMMAND_HANDLE (23u)
#define ROBOT_ANGLE_HANDLE (25u)
#define ROBOT_JOINT_HANDLE (27u)

// Leg_Parameter columns.
enum {
    Foot_X = 0,
    Foot_Y = 1,
    Foot_Lift = 2,
    Body_ShiftX = 3,
    Body_ShiftY = 4,
    Body_Height = 5,
    Leg_Tilt = 6,
};

#define LEG_COUNT (4)
#define JOINT_COUNT (3)
#define LEG_PARAMETER_COUNT (7)

// main
extern uint8_t RobotCMD;
extern uint8_t ANGLE_CMD;
extern uint8_t JOINT_CMD;
extern uint16_t RollTimer;
extern CYBLE_CONN_HANDLE_T connectionHandle;

// functions
extern uint8_t BatteryLevel;
extern volatile uint8_t Servo_Position[LEG_COUNT][JOINT_COUNT]; // read by the tick interrupt
extern uint16_t ServoTimer;

// ik
extern int8_t Leg_Parameter[LEG_COUNT][LEG_PARAMETER_COUNT];
extern int8_t Servo_NewPosition[LEG_COUNT][JOINT_COUNT];
extern uint8_t Demo_Counter;
extern uint16_t Control_Timer;
extern uint16_t Servo_Timer;

#endif
