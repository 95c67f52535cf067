// What must hold for the robot after any traffic from a central, checked between
// board runs by the coverage-guided targets and the soak bench.
//
// Positions: every pulse ends inside the 1.0..2.0 ms window (20..40 ticks).
// Poses and Set Joint write only window values, and the slew step moves a
// position one tick towards a target only when that target is inside the window.
// Targets are not bounded by the firmware: the kinematics keep them near the
// window (19..41 over each sequence's own course), but a central that switches
// between the two push sequences at their push steps moves a body shift without
// the leg's own step putting it back, and the targets follow it anywhere in
// int8_t. What keeps the pulses safe is that the slew step skips such targets,
// so the positions are the invariant; the range of the targets is recorded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "robot.h"

namespace zy::fuzz {

inline constexpr int kPositionLow = 20;
inline constexpr int kPositionHigh = 40;
inline constexpr int kBatteryHigh = 100;

// Why the robot's variables break the rules; nothing when they keep them.
inline std::optional<std::string> broken_robot_invariant() {
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        for (int joint = 0; joint < JOINT_COUNT; ++joint) {
            const int position = Servo_Position[leg][joint];
            if (position < kPositionLow || position > kPositionHigh)
                return "Servo_Position[" + std::to_string(leg) + "][" + std::to_string(joint) +
                       "] = " + std::to_string(position) + ", outside 20..40";
        }
    }
    if (BatteryLevel > kBatteryHigh) return "BatteryLevel = " + std::to_string(int{BatteryLevel}) + ", above 100";
    return std::nullopt;
}

// The lowest and highest slew target seen so far.
struct TargetRange {
    int low = INT8_MAX;
    int high = INT8_MIN;

    void sample() {
        for (const auto& leg : Servo_NewPosition) {
            for (const std::int8_t target : leg) {
                low = std::min<int>(low, target);
                high = std::max<int>(high, target);
            }
        }
    }
};

}  // namespace zy::fuzz
