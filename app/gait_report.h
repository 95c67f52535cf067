// How the body moves under each motion command, from the physics model: for
// every cycle of a sequence's table its travel, heading change, height, worst
// tilt and the feet's slip, and for every leg how its foot's contact with the
// floor follows the lift phases of the table. Written as JSON as the run goes
// (zy-sim --gait-report): each stretch of a command reaches the file when it
// ends, and memory stays the same however long the run.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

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
    std::array<std::optional<double>, LEG_COUNT> footfall_s{};  // each foot's first touchdown in the cycle
};

// Counts of physics steps, by what the table asks of a leg and where its foot is.
struct ContactCounts {
    std::uint64_t lifted_off = 0, lifted_on = 0, down_on = 0, down_off = 0;
};

// The complete cycles of a stretch summed up, as the report rounds each.
struct CycleTotals {
    std::size_t complete = 0;
    double travel = 0, forward = 0, heading = 0, height = 0, worst_tilt = 0, slip = 0;
};

// What locomotion studies measure of a stretch, summed as it goes.
struct LocomotionTotals {
    double forward = 0;  // metres the body went along its heading, step by step
    // Metres the stance feet's stroke under the body asked for: what the body
    // would have gone along its heading had no foot slipped.
    double aimed = 0;
    double energy = 0;  // joules the servos spent (servo_power over time)
    double seconds = 0;
    std::size_t falls = 0;  // each time the body tipped past the fallen tilt
    std::optional<double> first_fall_s;
    bool down = false;  // tipped over, not yet back upright
    // Each leg's footfalls as phases of their cycles, summed as unit vectors.
    std::array<double, LEG_COUNT> phase_sin{}, phase_cos{};
    std::array<std::size_t, LEG_COUNT> footfalls{};
};

// One stretch of one command: what it keeps while it lasts.
struct GaitRun {
    std::uint8_t command = 0;
    double start_s = 0, end_s = 0;
    std::optional<GaitCycle> cycle;  // the one under way: it is complete when the next begins
    CycleTotals totals;
    std::array<ContactCounts, LEG_COUNT> contact{};
    bool fell = false;
    LocomotionTotals locomotion;
    sim::physics::BodyPose start_pose{}, end_pose{};
    double weight_n = 0;  // the robot's weight, for the cost of transport
};

class GaitReport {
public:
    // The figures of the stretch under way only.
    GaitReport();
    // Also the report, written to `path` as the run goes ("-": standard
    // output); throws std::runtime_error if the file cannot be created.
    explicit GaitReport(const std::filesystem::path& path);
    GaitReport(const GaitReport&) = delete;
    GaitReport& operator=(const GaitReport&) = delete;
    ~GaitReport();

    // Looks at the body after a board pass; counts only new physics steps.
    // Runs inside the board's passes, where a throw has nowhere to go: a
    // write error waits for close().
    void sample(const sim::physics::Physics& physics, const sim::RobotState& state);
    // The stretch of a motion command under way, if one is.
    const GaitRun* stretch() const { return run_ ? &*run_ : nullptr; }
    // Ends the stretch under way and the report; throws the first write error.
    void close();

    // The legs whose feet the current table holds up.
    static unsigned lifted_legs(const sim::RobotState& state);

private:
    struct File;  // the report's text, on its way to the file
    void end_stretch();
    void complete_cycle();
    void add_moment(double now, const sim::physics::BodyPose& pose, double tilt, unsigned contacts, unsigned lifted);
    // Runs `action` on the file, unless there is none or a write has failed;
    // keeps the first error.
    template <typename Action>
    void write(Action&& action);

    std::unique_ptr<File> file_;
    std::exception_ptr error_;  // the first write error; nothing more is written after it
    std::optional<GaitRun> run_;
    std::optional<sim::TimePoint> last_step_time_;
    // Where each foot on the floor came down (or stood when its cycle began):
    // how far it is from there when it lifts is its slip.
    std::array<std::optional<sim::physics::Point>, LEG_COUNT> touchdown_{};
    // The step before this one, for the figures that go step by step.
    struct LastStep {
        double time_s;
        sim::physics::BodyPose pose;
        std::array<sim::physics::Point, LEG_COUNT> feet;
        std::array<bool, LEG_COUNT> contacts;
    };
    std::optional<LastStep> last_step_;
    void add_locomotion(double now, const sim::physics::Physics& physics, const sim::physics::BodyPose& pose,
                        const std::array<sim::physics::Point, LEG_COUNT>& feet,
                        const std::array<bool, LEG_COUNT>& contacts, unsigned lifted);
    std::uint8_t last_counter_ = 0;
    double next_moment_s_ = 0;
};

}  // namespace zy::app
