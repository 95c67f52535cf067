/*
 * Starts a simulated body in the pose a board's servos hold, then keeps it in step with that board
 * through the board's pass listener.
 */
#include "sim/physics/attached_body.h"

namespace zy::sim::physics {

PhysicsOptions standing_on(const Board& board, PhysicsOptions options) {
    const RobotState::Joints servo = board.robot_state().servo;
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint) options.initial_pose[leg][joint] = servo[leg][joint];
    return options;
}

AttachedBody::AttachedBody(Board& board, PhysicsOptions options, std::function<void()> after_pass)
    : board_(board),
      physics_(board.gpio(), board.now(), standing_on(board, options)),
      after_pass_(std::move(after_pass)) {
    board_.set_pass_listener([this] {
        catch_up();
        if (after_pass_) after_pass_();
    });
}

// The listener captures this, so it is cleared before the members go; a later pass would otherwise
// call into a destroyed body.
AttachedBody::~AttachedBody() { board_.set_pass_listener(nullptr); }

}  // namespace zy::sim::physics
