/*
 * Follows the simulated body through the demo motions and sums up each stretch of one command as
 * JSON. sample opens a run when a motion command begins and a cycle when the demo counter arrives
 * at 1, then adds contacts, slip, height and tilt to the current ones; touchdown_ holds the place
 * from which the slip of each foot on the floor is measured. Samples must come in order of time,
 * since each is compared with what the last one left. json reads what was gathered and averages
 * over complete cycles.
 */
#include "app/gait_report.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/body_json.h"
#include "app/command_names.h"

namespace zy::app {
namespace {

using nlohmann::ordered_json;

// The least virtual time between planned timeline entries; samples in between still count toward
// contacts and cycles.
constexpr double kMomentSeconds = 0.020;
// Tilted further than this the robot has fallen over.
constexpr double kFallenTilt = 60.0;

// Relies on the codes from CMD_DEMO1 to CMD_DEMO5 being consecutive.
bool is_motion(std::uint8_t command) { return command >= CMD_DEMO1 && command <= CMD_DEMO5; }

double seconds(sim::TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The change of yaw from a to b, the short way round.
double turn(double a, double b) {
    // From 170 to -170 degrees the difference starts at -340 and becomes 20.
    double d = b - a;
    while (d > 180) d -= 360;
    while (d < -180) d += 360;
    return d;
}

ordered_json cycle_json(const GaitCycle& c) {
    const double dx = c.end.x - c.start.x;
    const double dy = c.end.y - c.start.y;
    // The yaw at the start of the cycle turns the floor displacement into the robot's own axes. At
    // a yaw of 90 degrees a move along +y is all forward, and one along -x is all sideways and
    // positive.
    const double heading = c.start.yaw * std::numbers::pi / 180;
    const double forward = dx * std::cos(heading) + dy * std::sin(heading);
    const double sideways = -dx * std::sin(heading) + dy * std::cos(heading);
    const auto r = [](double v, double scale) { return std::round(v * scale) / scale; };
    return {{"start_s", r(c.start_s, 1e3)},
            {"duration_s", r(c.end_s - c.start_s, 1e3)},
            {"travel_m", r(std::hypot(dx, dy), 1e6)},
            {"forward_m", r(forward, 1e6)},
            {"sideways_m", r(sideways, 1e6)},
            {"heading_deg", r(turn(c.start.yaw, c.end.yaw), 1e3)},
            {"height_m", r(c.samples ? c.height_sum / static_cast<double>(c.samples) : 0, 1e6)},
            {"lowest_m", r(c.lowest, 1e6)},
            {"worst_tilt_deg", r(c.worst_tilt, 1e3)},
            {"slip_m", r(c.slip, 1e6)}};
}

}  // namespace

// Bit n of the result stands for leg n. It tells what the firmware's state asks for, not whether
// the foot has left the floor; sample compares the two.
unsigned GaitReport::lifted_legs(const sim::RobotState& state) {
    unsigned legs = 0;
    if (state.command == CMD_DEMO3) {
        // The roll stores its poses directly: the raised leg's femur target stands above the others'.
        int low = INT32_MAX;
        // With femur targets of 25, 25, 25 and 40 only the last leg's bit is set; with four equal
        // targets none is.
        for (const auto& target : state.target) low = std::min(low, int{target[1]});
        for (int leg = 0; leg < LEG_COUNT; ++leg)
            if (state.target[leg][1] > low) legs |= 1u << leg;
        return legs;
    }
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        if (state.legs[leg][Foot_Lift] > 0) legs |= 1u << leg;
    return legs;
}

void GaitReport::sample(const sim::physics::Physics& physics, const sim::RobotState& state) {
    // A call without a new physics step is dropped, as counting a step twice would skew the shares
    // and averages.
    if (last_step_time_ == physics.time()) return;
    last_step_time_ = physics.time();
    const double now = seconds(physics.time());
    const sim::physics::BodyPose pose = physics.body();
    const auto feet = physics.feet();
    const auto contacts = physics.contacts();

    if (!is_motion(state.command)) {
        // Forgetting the touchdowns keeps feet that move between two demos from adding to the
        // slip.
        touchdown_ = {};
        // The empty run with command 0 is a separator: the same command then starts a new run
        // after a pause. The test on the last run keeps a long pause from adding more than one.
        if (!runs_.empty() && runs_.back().command != 0) runs_.push_back({});  // a gap closes the stretch
        return;
    }
    if (runs_.empty() || runs_.back().command != state.command) {
        runs_.push_back({state.command, now, now, {}, {}, false, {}});
        next_moment_s_ = now;
    }
    GaitRun& run = runs_.back();
    run.end_s = now;
    // Straight distance along the floor from the touchdown to the foot's present place. It
    // dereferences the touchdown, so the leg must have one.
    const auto slid = [&](int leg) {
        return std::hypot(feet[leg][0] - (*touchdown_[leg])[0], feet[leg][1] - (*touchdown_[leg])[1]);
    };
    // A cycle starts with the table's step 1; the feet on the floor then start their slip afresh.
    if (state.demo_counter == 1 && last_counter_ != 1) {
        for (int leg = 0; leg < LEG_COUNT; ++leg) {
            if (!touchdown_[leg]) continue;
            // A foot that stays down across the boundary gives its slide so far to the ending
            // cycle and is measured afresh from here, so no slide counts twice. A run's first
            // cycle has none before it to charge.
            if (!run.cycles.empty()) run.cycles.back().slip += slid(leg);
            touchdown_[leg] = feet[leg];
        }
        run.cycles.push_back({now, now, pose, pose});
    }
    // The counter may stay at 1 over several samples; remembering it lets only the first of them
    // open a cycle.
    last_counter_ = state.demo_counter;
    // Once set this stays set for the run, even if the robot comes upright again.
    run.fell = run.fell || physics.tilt() > kFallenTilt;

    const unsigned lifted = lifted_legs(state);
    unsigned on = 0;
    double slip = 0;
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        const bool up = (lifted >> leg) & 1u;
        // One of the four counts goes up for each leg, so together they make the number of samples
        // in the run.
        ContactCounts& counts = run.contact[leg];
        if (contacts[leg]) {
            on |= 1u << leg;
            ++(up ? counts.lifted_on : counts.down_on);
            if (!touchdown_[leg]) touchdown_[leg] = feet[leg];
        } else {
            ++(up ? counts.lifted_off : counts.down_off);
            // Slip is added when contact ends, as the distance between landing and now, so a slide
            // out and back does not show.
            if (touchdown_[leg]) slip += slid(leg);
            touchdown_[leg].reset();
        }
    }
    // Samples before a run's first step 1 belong to no cycle, though they count for contacts and
    // the timeline.
    if (!run.cycles.empty()) {
        GaitCycle& cycle = run.cycles.back();
        cycle.end_s = now;
        cycle.end = pose;
        cycle.height_sum += pose.z;
        cycle.lowest = std::min(cycle.lowest, pose.z);
        cycle.worst_tilt = std::max(cycle.worst_tilt, physics.tilt());
        cycle.slip += slip;
        ++cycle.samples;
    }
    if (now >= next_moment_s_) {
        run.timeline.push_back({now, pose.z, physics.tilt(), on, lifted});
        // Adding to the planned time and not to now keeps a late sample from shifting the later
        // ones.
        next_moment_s_ += kMomentSeconds;
    }
}

std::string GaitReport::json() const {
    ordered_json commands = ordered_json::array();
    for (const GaitRun& run : runs_) {
        // Passes over the separators and the runs seen in a single sample, whose start and end are
        // equal.
        if (run.command == 0 || run.end_s <= run.start_s) continue;
        // Only complete cycles count: the last one ends where the next begins.
        const std::size_t complete = run.cycles.empty() ? 0 : run.cycles.size() - 1;
        ordered_json cycles = ordered_json::array();
        double travel = 0, forward = 0, heading = 0, height = 0, tilt = 0, slip = 0;
        for (std::size_t i = 0; i < complete; ++i) {
            // The averages are built from the rounded values of this JSON, so they agree with the
            // cycles listed.
            const ordered_json c = cycle_json(run.cycles[i]);
            travel += c["travel_m"].get<double>();
            forward += c["forward_m"].get<double>();
            heading += c["heading_deg"].get<double>();
            height += c["height_m"].get<double>();
            // Only complete cycles enter this maximum, while fell covers the whole run; a fall in
            // the last, unfinished cycle may show in fell alone.
            tilt = std::max(tilt, c["worst_tilt_deg"].get<double>());
            slip += c["slip_m"].get<double>();
            cycles.push_back(c);
        }
        // Without a complete cycle the sums are zero, and dividing by 1 reports zeros instead of
        // NaN.
        const double n = complete ? static_cast<double>(complete) : 1;
        const auto r = [](double v, double scale) { return std::round(v * scale) / scale; };
        ordered_json contact = ordered_json::array();
        for (int leg = 0; leg < LEG_COUNT; ++leg) {
            const ContactCounts& c = run.contact[leg];
            // A leg that was never lifted, or never down, has a whole of 0 and gets a share of 0.
            const auto share = [&](std::uint64_t part, std::uint64_t whole) {
                return whole ? r(static_cast<double>(part) / static_cast<double>(whole), 1e3) : 0.0;
            };
            contact.push_back({{"leg", leg},
                               {"lifted_steps", c.lifted_off + c.lifted_on},
                               {"lifted_off_floor", share(c.lifted_off, c.lifted_off + c.lifted_on)},
                               {"down_steps", c.down_on + c.down_off},
                               {"down_on_floor", share(c.down_on, c.down_on + c.down_off)}});
        }
        ordered_json timeline = ordered_json::array();
        // Each moment is a bare array of time, height, tilt, contact mask and lifted mask, with
        // bit n for leg n.
        for (const GaitRun::Moment& m : run.timeline)
            timeline.push_back({r(m.t, 1e3), r(m.z, 1e6), r(m.tilt, 1e3), m.contacts, m.lifted});
        commands.push_back({{"command", run.command},
                            {"name", describe_command(run.command)},
                            {"start_s", r(run.start_s, 1e3)},
                            {"end_s", r(run.end_s, 1e3)},
                            {"fell", run.fell},
                            {"cycles_complete", complete},
                            {"per_cycle",
                             {{"travel_m", r(travel / n, 1e6)},
                              {"forward_m", r(forward / n, 1e6)},
                              {"heading_deg", r(heading / n, 1e3)},
                              {"height_m", r(height / n, 1e6)},
                              {"slip_m", r(slip / n, 1e6)}}},
                            {"worst_tilt_deg", tilt},
                            {"contact", contact},
                            {"cycles", cycles},
                            {"timeline", timeline}});
    }
    return ordered_json{{"commands", commands}}.dump();
}

}  // namespace zy::app
