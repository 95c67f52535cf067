// The twelve servos as the wiring and the kinematics see them: which pin drives
// each joint of each leg, the joints' names, and the joint angle that a servo
// position stands for.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "ik_geometry.h"
#include "platform/pin_map.h"
#include "robot.h"

namespace zy::sim {

inline constexpr std::array<std::string_view, JOINT_COUNT> kJointNames{"coxa", "femur", "tibia"};

// The pin that drives each servo, [leg][coxa, femur, tibia]: the wiring is not
// regular (leg 0's coxa is on L3T).
inline constexpr std::array<std::array<PinId, JOINT_COUNT>, LEG_COUNT> kServoPins{{
    {PIN_L3T, PIN_L3C, PIN_L3F},
    {PIN_L1F, PIN_L1C, PIN_L1T},
    {PIN_L4T, PIN_L4C, PIN_L4F},
    {PIN_L2T, PIN_L2C, PIN_L2F},
}};

// The servo positions, in ticks of the pulse window, that the firmware acts on
// (1.0 to 2.0 ms); a joint set or angle outside them it ignores.
inline constexpr int kFirstPosition = 20;
inline constexpr int kLastPosition = 40;

// A joint's angle in degrees as the kinematics measures it (the coxa's swing,
// the femur's elevation above the horizontal, the knee's inner angle) is
// offset + ticks x degrees_per_tick: the inverse of the kinematics' conversion
// of angles into servo ticks, in which a larger femur angle gives fewer ticks.
struct TickConversion {
    double offset_degrees;
    double degrees_per_tick;
};
inline constexpr std::array<TickConversion, JOINT_COUNT> kTickConversions{{
    {-IK_COXA_OFFSET, IK_DEGREES_PER_TICK},
    {IK_FEMUR_OFFSET, -IK_DEGREES_PER_TICK},
    {-IK_TIBIA_OFFSET, IK_DEGREES_PER_TICK},
}};

constexpr double joint_degrees(std::size_t joint, double ticks) {
    return kTickConversions[joint].offset_degrees + ticks * kTickConversions[joint].degrees_per_tick;
}
constexpr double joint_ticks(std::size_t joint, double degrees) {
    return (degrees - kTickConversions[joint].offset_degrees) / kTickConversions[joint].degrees_per_tick;
}

}  // namespace zy::sim
