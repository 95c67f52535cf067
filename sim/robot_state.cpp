/*
 * Copies the firmware's global variables and the LED pin's level into a plain value, so that two
 * moments can be compared after the firmware has moved on.
 */
#include "sim/robot_state.h"

namespace zy::sim {

RobotState RobotState::read(const sim::Gpio& gpio) {
    RobotState s{};
    s.command = RobotCMD;
    s.angle = ANGLE_CMD;
    s.joint = JOINT_CMD;
    s.roll_timer = RollTimer;
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        for (int joint = 0; joint < JOINT_COUNT; ++joint) {
            s.servo[leg][joint] = Servo_Position[leg][joint];
            s.target[leg][joint] = Servo_NewPosition[leg][joint];
        }
        for (int column = 0; column < LEG_PARAMETER_COUNT; ++column) s.legs[leg][column] = Leg_Parameter[leg][column];
    }
    s.demo_counter = Demo_Counter;
    s.control_timer = Control_Timer;
    s.servo_timer = Servo_Timer;
    // The LED is read from the pin itself, so it shows the level driven and not a firmware
    // variable.
    s.led = gpio.level(PIN_LED_B);
    s.battery = BatteryLevel;
    return s;
}

bool RobotState::same_course(const RobotState& o) const {
    return command == o.command && angle == o.angle && joint == o.joint && roll_timer == o.roll_timer &&
           servo == o.servo && target == o.target && legs == o.legs && demo_counter == o.demo_counter && led == o.led;
}

}  // namespace zy::sim
