// The firmware on its board with its body on the floor, stepped together after
// every pass, as zy-sim --physics runs them.
#pragma once

#include <functional>

#include "robot.h"
#include "sim/board.h"
#include "sim/physics/physics.h"

namespace zy::sim::physics::testing {

// The servos' positions of the moment, as a starting pose.
inline PoseTicks current_pose() {
    PoseTicks pose{};
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int j = 0; j < JOINT_COUNT; ++j) pose[leg][j] = Servo_Position[leg][j];
    return pose;
}

inline PhysicsOptions standing_start() {
    PhysicsOptions options;
    options.initial_pose = current_pose();
    return options;
}

struct PhysicalRobot {
    PhysicalRobot() {
        board.set_pass_listener([this] {
            physics.advance_to(board.now());
            if (after_pass) after_pass();
        });
    }

    Board board;
    Physics physics{board.gpio(), board.now(), standing_start()};
    std::function<void()> after_pass;

    // Runs for `duration`, calling `look` every `every`.
    void run_for(Cycles duration, const std::function<void()>& look = {},
                 Cycles every = std::chrono::milliseconds(100)) {
        const TimePoint end = board.now() + duration;
        while (board.now() < end) {
            board.run_until(std::min(end, board.now() + every));
            if (look) look();
        }
    }
};

inline Cycles seconds(double s) { return std::chrono::duration_cast<Cycles>(std::chrono::duration<double>(s)); }

}  // namespace zy::sim::physics::testing
