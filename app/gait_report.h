// How the body moves under each motion command, from the physics model: for
// every cycle of a sequence's table its travel, heading change, height, worst
// tilt and the feet's slip, and for every leg how its foot's contact with the
// floor follows the lift phases of the table. Written as JSON at the end of the
// run (zy-sim --gait-report).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "robot.h"
#include "sim/physics/physics.h"
#include "sim/robot_state.h"

namespace zy::app {

struct GaitCycle {
    double start_s = 0, end_s = 0;
    sim::physics::BodyPose start{}, end{};
    double height_sum = 0, lowest = 1e9, worst_tilt = 0;
    double slip = 0;  // metres: each foot's distance along the floor from where it came down to where it lifted
    std::uint64_t samples = 0;
};

// Counts of physics steps, by what the table asks of a leg and where its foot is.
struct ContactCounts {
    std::uint64_t lifted_off = 0, lifted_on = 0, down_on = 0, down_off = 0;
};

// One stretch of one command.
struct GaitRun {
    std::uint8_t command = 0;
    double start_s = 0, end_s = 0;
    std::vector<GaitCycle> cycles;  // complete and the one under way
    std::array<ContactCounts, LEG_COUNT> contact{};
    bool fell = false;
    // Every 20 ms: time, height, tilt, contacts and lifts as bits (leg 0 lowest).
    struct Moment {
        double t, z, tilt;
        unsigned contacts, lifted;
    };
    std::vector<Moment> timeline;
};

class GaitReport {
public:
    // Looks at the body after a board pass; counts only new physics steps.
    void sample(const sim::physics::Physics& physics, const sim::RobotState& state);
    const std::vector<GaitRun>& runs() const { return runs_; }
    // The report as JSON text.
    std::string json() const;

    // The legs whose feet the current table holds up.
    static unsigned lifted_legs(const sim::RobotState& state);

private:
    std::vector<GaitRun> runs_;
    std::optional<sim::TimePoint> last_step_time_;
    // Where each foot on the floor came down (or stood when its cycle began):
    // how far it is from there when it lifts is its slip.
    std::array<std::optional<sim::physics::Point>, LEG_COUNT> touchdown_{};
    std::uint8_t last_counter_ = 0;
    double next_moment_s_ = 0;
};

}  // namespace zy::app
