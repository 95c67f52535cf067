// The body on its floor, attached to a board as zy-sim --physics runs it: it
// stands in the pose that the board's servos hold when it is attached, and it
// is stepped up to the board's time after every pass, before anything else
// looks at that pass.
#pragma once

#include <functional>

#include "sim/board.h"
#include "sim/physics/physics.h"

namespace zy::sim::physics {

// `options` with the body standing in the pose that the board's servos hold now.
PhysicsOptions standing_on(const Board& board, PhysicsOptions options = {});

class AttachedBody {
public:
    // Stands on the floor as standing_on(board, options), and takes the board's
    // pass listener: `after_pass`, if any, is called after the body has been
    // stepped. `board` must outlive the body.
    AttachedBody(Board& board, PhysicsOptions options, std::function<void()> after_pass = {});
    ~AttachedBody();
    AttachedBody(const AttachedBody&) = delete;
    AttachedBody& operator=(const AttachedBody&) = delete;

    // Steps the body up to the board's time: a run can stop inside a tick,
    // before the pass that would.
    void catch_up() { physics_.advance_to(board_.now()); }

    Physics& physics() { return physics_; }
    const Physics& physics() const { return physics_; }

private:
    Board& board_;
    Physics physics_;
    std::function<void()> after_pass_;
};

}  // namespace zy::sim::physics
