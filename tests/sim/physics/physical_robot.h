// The firmware on its board with its body on the floor, attached to each other
// as zy-sim --physics attaches them.
#pragma once

#include <functional>

#include "robot.h"
#include "sim/board.h"
#include "sim/physics/attached_body.h"

namespace zy::sim::physics::testing {

struct PhysicalRobot {
    Board board;
    AttachedBody body{board, {}, [this] {
                          if (after_pass) after_pass();
                      }};
    Physics& physics = body.physics();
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
