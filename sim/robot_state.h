// The robot's state as the firmware holds it, read between board runs: what
// traces record, and what tests compare before and after a central's action.
#pragma once

#include <array>
#include <cstdint>

#include "robot.h"
#include "sim/gpio.h"

namespace zy::sim {

struct RobotState {
    std::uint8_t command;
    std::uint8_t angle;
    std::uint8_t joint;
    std::uint16_t roll_timer;
    std::array<std::array<std::uint8_t, JOINT_COUNT>, LEG_COUNT> servo;
    std::array<std::array<std::int8_t, JOINT_COUNT>, LEG_COUNT> target;
    std::array<std::array<std::int8_t, LEG_PARAMETER_COUNT>, LEG_COUNT> legs;
    std::uint8_t demo_counter;
    std::uint16_t control_timer;
    std::uint16_t servo_timer;
    bool led;
    std::uint8_t battery;

    static RobotState read(const Gpio& gpio);

    // The same course of the robot: equal in everything but the pass counters and
    // the battery level, which move on every pass.
    bool same_course(const RobotState& other) const;
};

}  // namespace zy::sim
