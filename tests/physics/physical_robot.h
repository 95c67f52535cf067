// The firmware on its board with its body on the floor, stepped together.
#pragma once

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
    Board board;
    Physics physics{board.gpio(), board.now(), standing_start()};

    // Runs board and body for `duration`, looking at the body every `look`.
    template <typename Look>
    void run_for(Cycles duration, Look&& look, Cycles every = std::chrono::milliseconds(10)) {
        const TimePoint end = board.now() + duration;
        while (board.now() < end) {
            board.run_until(std::min(end, board.now() + every));
            physics.advance_to(board.now());
            look();
        }
    }
    void run_for(Cycles duration) {
        run_for(duration, [] {});
    }
};

}  // namespace zy::sim::physics::testing
