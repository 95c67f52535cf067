/*
 * Copies the firmware's global variables and the LED pin's level into one value, so that a moment
 * of the run can be compared or reported after the firmware has moved on. A command code is put
 * into words separately, from the number alone.
 */
#include "app/robot_state.h"

namespace zy::app {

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
    s.led = gpio.level(PIN_LED_B);
    s.battery = BatteryLevel;
    return s;
}

// control_timer, servo_timer and battery take no part: two states that differ in nothing else are
// on the same course.
bool RobotState::same_course(const RobotState& o) const {
    return command == o.command && angle == o.angle && joint == o.joint && roll_timer == o.roll_timer &&
           servo == o.servo && target == o.target && legs == o.legs && demo_counter == o.demo_counter && led == o.led;
}

std::string describe_command(std::uint8_t command) {
    // The position in the table is the command code, so the order matters: 8 gives "8 walk (demo
    // 4)", and 12, past the end, gives the "no such command" text.
    static constexpr const char* kNames[] = {
        "idle", "relax", "stand", "set joint", "fold", "sway (demo 1)", "leg lifts (demo 2)",
        "joint roll (demo 3)", "walk (demo 4)", "walk the other way (demo 5)", "demo 6 (holds still)",
        "demo 7 (holds still)",
    };
    const std::string code = std::to_string(command);
    return command < std::size(kNames) ? code + " " + kNames[command] : code + " (no such command: holds still)";
}

}  // namespace zy::app
