// The robot's body on a floor, stepped in MuJoCo in lock step with the board's
// virtual time. Its servos are driven by nothing but the board's pin edges: each
// servo's circuit measures the pulses on its pin (servo.h). It reads no file and
// no clock: the same edges give the same motion, step for step.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/gpio.h"
#include "sim/physics/robot_model.h"
#include "sim/physics/servo.h"
#include "sim/virtual_time.h"

namespace zy::sim::physics {

// Where the body is: its centre in metres from where it started over the floor
// (z: height above the floor), its attitude in degrees (roll about x, pitch
// about y, yaw about z, applied yaw first).
struct BodyPose {
    double x = 0, y = 0, z = 0;
    double roll = 0, pitch = 0, yaw = 0;
};

using Point = std::array<double, 3>;

// What a viewer or a trace shows of the body after a board pass.
struct BodyView {
    BodyPose body;
    std::array<bool, LEG_COUNT> contacts{};  // each foot on the floor
};

struct PhysicsOptions {
    Cycles step = std::chrono::microseconds(1000);
    // The joints' positions when the run starts, in ticks: the robot stands on
    // the floor in this pose, its feet just touching.
    PoseTicks initial_pose{};
    MassFigures mass{};
    ServoFigures servo{};
    FloorFigures floor{};
};

class Physics final : public PinObserver {
public:
    // Starts at `start`, watching the servo pins of `gpio`; throws
    // std::runtime_error if MuJoCo refuses the model.
    Physics(Gpio& gpio, TimePoint start, const PhysicsOptions& options);
    ~Physics() override;
    Physics(const Physics&) = delete;
    Physics& operator=(const Physics&) = delete;

    void on_edge(const PinEdge& edge) override;

    // Steps the body up to `now`: every whole step that ends by then, each under
    // the pulses that had ended by its start.
    void advance_to(TimePoint now);

    TimePoint time() const { return time_; }
    std::uint64_t steps() const { return steps_; }
    BodyPose body() const;
    BodyView view() const { return {body(), contacts()}; }
    std::array<bool, LEG_COUNT> contacts() const;
    bool body_touches_floor() const;
    // Angle between the body's up and the world's, degrees.
    double tilt() const;
    // Horizontal distance of the body from where it started, metres.
    double travel() const;
    // Each foot's centre in the world, metres.
    std::array<Point, LEG_COUNT> feet() const;
    // A joint's angle, as the pulse width in ticks that asks for it.
    double joint_position_ticks(int leg, Joint joint) const;
    bool limp(int leg, Joint joint) const;
    // The whole robot's mass, kg.
    double mass() const;
    // The servos' mechanical power, watts: each motor's torque times its joint's
    // speed, summed as magnitudes (a servo spends what it brakes, too).
    double servo_power() const;
    // MuJoCo's count of its warnings (an unstable step, too many contacts).
    int warnings() const;

    // The MJCF text this model was built from.
    const std::string& mjcf() const { return mjcf_; }

private:
    struct Mujoco;

    void step();
    void place_on_floor(const PoseTicks& pose);

    Gpio& gpio_;
    PhysicsOptions options_;
    std::string mjcf_;
    std::unique_ptr<Mujoco> mujoco_;
    std::array<std::array<PulseDecoder, JOINT_COUNT>, LEG_COUNT> decoders_{};
    std::array<std::array<bool, JOINT_COUNT>, LEG_COUNT> limp_{};
    ServoDrive drive_;
    std::array<std::uint8_t, PIN_COUNT> pin_servo_{};  // leg * JOINT_COUNT + joint, or kNoServo
    std::vector<PinEdge> pending_;                     // edges not yet taken in, in time order
    TimePoint time_;
    std::uint64_t steps_ = 0;
    std::array<double, 2> start_xy_{};
};

}  // namespace zy::sim::physics
