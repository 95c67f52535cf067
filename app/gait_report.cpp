/*
 * Measures how the simulated body moves while a motion command runs and writes the figures as
 * JSON. sample takes one physics step at a time, groups steps into stretches of one command and
 * splits a stretch into cycles at the table's step 1. Finished cycles and timeline moments wait in
 * spill files until end_stretch joins them to the stretch's figures in the report. File errors are
 * held back by write and thrown by close, so close has to be called to learn of them.
 */
#include "app/gait_report.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_names.h"
#include "io/json_array_file.h"
#include "io/spill_file.h"

namespace zy::app {
namespace {

using nlohmann::ordered_json;

// Spacing of the timeline's moments.
constexpr double kMomentSeconds = 0.020;
// Tilted further than this the robot has fallen over; back under the other it stands again.
constexpr double kFallenTilt = 60.0;
constexpr double kUprightTilt = 30.0;
constexpr double kGravity = 9.81;
// Under this net travel the cost of transport says nothing (it grows without bound).
constexpr double kLeastTravel = 0.001;

// Relies on the motion commands having consecutive numbers from CMD_DEMO1 to CMD_DEMO5.
bool is_motion(std::uint8_t command) { return command >= CMD_DEMO1 && command <= CMD_DEMO5; }

double seconds(sim::TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The scale sets the decimals: rounded(0.12345, 1e3) is 0.123.
double rounded(double v, double scale) { return std::round(v * scale) / scale; }

// The change of yaw from a to b, the short way round.
double turn(double a, double b) {
    // From 170 to -170 degrees the difference is -340, which becomes 20. A half turn keeps its
    // sign, as 180 and -180 both pass the loops unchanged.
    double d = b - a;
    while (d > 180) d -= 360;
    while (d < -180) d += 360;
    return d;
}

// Splits the net movement along the heading the cycle began with, not the heading it ended with.
// At a starting yaw of 90 degrees a move of 0.1 m along y is 0.1 forward and 0 sideways; positive
// sideways points to the heading plus 90 degrees.
ordered_json cycle_json(const GaitCycle& c) {
    const double dx = c.end.x - c.start.x;
    const double dy = c.end.y - c.start.y;
    const double heading = c.start.yaw * std::numbers::pi / 180;
    const double forward = dx * std::cos(heading) + dy * std::sin(heading);
    const double sideways = -dx * std::sin(heading) + dy * std::cos(heading);
    return {{"start_s", rounded(c.start_s, 1e3)},
            {"duration_s", rounded(c.end_s - c.start_s, 1e3)},
            {"travel_m", rounded(std::hypot(dx, dy), 1e6)},
            {"forward_m", rounded(forward, 1e6)},
            {"sideways_m", rounded(sideways, 1e6)},
            {"heading_deg", rounded(turn(c.start.yaw, c.end.yaw), 1e3)},
            {"height_m", rounded(c.samples ? c.height_sum / static_cast<double>(c.samples) : 0, 1e6)},
            {"lowest_m", rounded(c.lowest, 1e6)},
            {"worst_tilt_deg", rounded(c.worst_tilt, 1e3)},
            {"slip_m", rounded(c.slip, 1e6)}};
}

// Drops whole turns, also from negative phases: 1.25 becomes 0.25 and -0.25 becomes 0.75.
double turn_fraction(double phase) { return phase - std::floor(phase); }

// What locomotion studies measure: duty factor and footfall phases per leg,
// speed against the stroke's aim, cost of transport, falls.
void add_locomotion_json(const GaitRun& run, ordered_json& head) {
    const LocomotionTotals& l = run.locomotion;
    ordered_json duty = ordered_json::array();
    ordered_json phases = ordered_json::array();
    std::optional<double> leg0;
    // Leg 0 has to come first, since the other legs' phases are given relative to it. If it has no
    // footfall, after_leg0 stays null for every leg.
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        const ContactCounts& c = run.contact[leg];
        const std::uint64_t all = c.lifted_off + c.lifted_on + c.down_on + c.down_off;
        // The duty factor counts floor contact whether or not the table has the leg lifted, over
        // all steps of the stretch.
        duty.push_back(all ? rounded(static_cast<double>(c.lifted_on + c.down_on) / static_cast<double>(all), 1e3)
                           : 0.0);
        ordered_json phase = {
            {"leg", leg}, {"footfalls", l.footfalls[leg]}, {"phase", nullptr}, {"after_leg0", nullptr}};
        if (l.footfalls[leg] > 0) {
            // A circular mean: each footfall was added as a unit vector, and the angle of the sum
            // is the average. Phases 0.95 and 0.05 thus average to the cycle's start, where a
            // plain mean would give 0.5.
            const double p = turn_fraction(std::atan2(l.phase_sin[leg], l.phase_cos[leg]) / (2 * std::numbers::pi));
            if (leg == 0) leg0 = p;
            phase["phase"] = rounded(p, 1e3);
            if (leg0) phase["after_leg0"] = rounded(turn_fraction(p - *leg0), 1e3);
        }
        phases.push_back(phase);
    }
    // A stretch without measured time divides by 1, so its speeds and power come out as 0.
    const double seconds = l.seconds > 0 ? l.seconds : 1;
    const double forward_speed = l.forward / seconds;
    const double aimed_speed = l.aimed / seconds;
    // Straight from first to last pose: a walk that returns to its start has a distance near 0,
    // and its cost of transport is then null.
    const double distance = std::hypot(run.end_pose.x - run.start_pose.x, run.end_pose.y - run.start_pose.y);
    head["duty_factor"] = duty;
    head["footfall_phase"] = phases;
    head["speed"] = {
        {"forward_m_s", rounded(forward_speed, 1e6)},
        {"aimed_m_s", rounded(aimed_speed, 1e6)},
        {"of_aimed", std::abs(l.aimed) > 1e-9 ? ordered_json(rounded(l.forward / l.aimed, 1e3)) : nullptr}};
    // Energy over weight times distance has no unit: 2 J for 10 N over 0.5 m give 0.4.
    head["cost_of_transport"] = {{"energy_j", rounded(l.energy, 1e4)},
                                 {"mean_power_w", rounded(l.energy / seconds, 1e4)},
                                 {"distance_m", rounded(distance, 1e6)},
                                 {"value", distance >= kLeastTravel && run.weight_n > 0
                                               ? ordered_json(rounded(l.energy / (run.weight_n * distance), 1e3))
                                               : nullptr}};
    head["falls"] = {{"count", l.falls},
                     {"first_s", l.first_fall_s ? ordered_json(rounded(*l.first_fall_s, 1e3)) : nullptr}};
}

// A stretch's figures, up to its cycles and timeline: the object's text
// without its end, open for the cycles' array.
std::string stretch_head(const GaitRun& run) {
    const CycleTotals& totals = run.totals;
    // With no complete cycle the sums are 0, and dividing by 1 keeps the averages at 0.
    const double n = totals.complete ? static_cast<double>(totals.complete) : 1;
    ordered_json contact = ordered_json::array();
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        const ContactCounts& c = run.contact[leg];
        // Each share is taken of its own kind of step: 40 lifted steps with 30 off the floor give
        // 0.75, however many steps the leg was held down. No such steps give 0.
        const auto share = [&](std::uint64_t part, std::uint64_t whole) {
            return whole ? rounded(static_cast<double>(part) / static_cast<double>(whole), 1e3) : 0.0;
        };
        contact.push_back({{"leg", leg},
                           {"lifted_steps", c.lifted_off + c.lifted_on},
                           {"lifted_off_floor", share(c.lifted_off, c.lifted_off + c.lifted_on)},
                           {"down_steps", c.down_on + c.down_off},
                           {"down_on_floor", share(c.down_on, c.down_on + c.down_off)}});
    }
    ordered_json head = {{"command", run.command},
                         {"name", describe_command(run.command)},
                         {"start_s", rounded(run.start_s, 1e3)},
                         {"end_s", rounded(run.end_s, 1e3)},
                         {"fell", run.fell},
                         {"cycles_complete", totals.complete},
                         {"per_cycle",
                          {{"travel_m", rounded(totals.travel / n, 1e6)},
                           {"forward_m", rounded(totals.forward / n, 1e6)},
                           {"heading_deg", rounded(totals.heading / n, 1e3)},
                           {"height_m", rounded(totals.height / n, 1e6)},
                           {"slip_m", rounded(totals.slip / n, 1e6)}}},
                         {"worst_tilt_deg", totals.worst_tilt},
                         {"contact", contact}};
    add_locomotion_json(run, head);
    std::string text = head.dump();
    text.pop_back();  // the object's '}': its cycles and timeline follow
    // The bracket opened here is closed by end_stretch, which also appends the timeline and the
    // closing brace.
    return text + ",\"cycles\":[";
}

// An element of a JSON array, after the ones before it: the compact dump of an
// array is its elements' dumps joined by commas.
void append_element(io::SpillFile& array, const ordered_json& element) {
    // The comma depends on the file being empty, so clearing it after a stretch is what makes the
    // next array start without one.
    if (array.size() != 0) array.append(",");
    array.append(element.dump());
}

}  // namespace

// The report's document, and the cycles and timeline of the stretch under way
// on disk until it ends and they join its figures there.
struct GaitReport::File {
    explicit File(const std::filesystem::path& path)
        : report(path, "gait report", "{\"commands\":[", "]}\n"),
          cycles(report.spill_file()),
          timeline(report.spill_file()) {}
    // Must stay declared before the spill files, which are made from it during construction.
    io::JsonArrayFile report;
    io::SpillFile cycles, timeline;
};

// Without a path there is no file: the figures are still gathered, but write does nothing.
GaitReport::GaitReport() = default;
GaitReport::GaitReport(const std::filesystem::path& path) : file_(std::make_unique<File>(path)) {}
GaitReport::~GaitReport() = default;

// Runs an action on the files and keeps the first exception instead of letting it out into the
// simulation step. From then on further writes are skipped, because the document is already
// incomplete.
template <typename Action>
void GaitReport::write(Action&& action) {
    if (!file_ || error_) return;
    try {
        action(*file_);
    } catch (...) {
        error_ = std::current_exception();
    }
}

// Returns the legs the firmware means to have raised, as bits with leg 0 lowest; whether they left
// the floor is a separate matter.
unsigned GaitReport::lifted_legs(const sim::RobotState& state) {
    unsigned legs = 0;
    if (state.command == CMD_DEMO3) {
        // The roll stores its poses directly: the raised leg's femur target stands above the others'.
        int low = INT32_MAX;
        // The lowest femur target is the reference. With one leg 2 at 620 and the others at 500
        // the result is 4; with all equal no leg counts as lifted.
        for (const auto& target : state.target) low = std::min(low, int{target[1]});
        for (int leg = 0; leg < LEG_COUNT; ++leg)
            if (state.target[leg][1] > low) legs |= 1u << leg;
        return legs;
    }
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        if (state.legs[leg][Foot_Lift] > 0) legs |= 1u << leg;
    return legs;
}

// Adds the current cycle to the stretch's totals and writes it out. Only sample calls this, when
// the next cycle begins, so the part-cycle at a stretch's end stays out of the totals.
void GaitReport::complete_cycle() {
    if (!run_->cycle) return;
    const GaitCycle& cycle = *run_->cycle;
    LocomotionTotals& locomotion = run_->locomotion;
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        // A leg without a footfall adds no phase, and a cycle of no length would divide by zero.
        if (!cycle.footfall_s[leg] || cycle.end_s <= cycle.start_s) continue;
        // In a cycle from 2.0 s to 3.0 s a footfall at 2.25 s has phase 0.25, which adds 1 to the
        // sine sum and about 0 to the cosine sum.
        const double phase = (*cycle.footfall_s[leg] - cycle.start_s) / (cycle.end_s - cycle.start_s);
        locomotion.phase_sin[leg] += std::sin(2 * std::numbers::pi * phase);
        locomotion.phase_cos[leg] += std::cos(2 * std::numbers::pi * phase);
        ++locomotion.footfalls[leg];
    }
    // The totals add the rounded figures from the JSON, so the averages agree with the cycles as
    // listed.
    const ordered_json c = cycle_json(*run_->cycle);
    CycleTotals& totals = run_->totals;
    ++totals.complete;
    totals.travel += c["travel_m"].get<double>();
    totals.forward += c["forward_m"].get<double>();
    totals.heading += c["heading_deg"].get<double>();
    totals.height += c["height_m"].get<double>();
    totals.worst_tilt = std::max(totals.worst_tilt, c["worst_tilt_deg"].get<double>());
    totals.slip += c["slip_m"].get<double>();
    write([&](File& file) { append_element(file.cycles, c); });
}

void GaitReport::add_moment(double now, const sim::physics::BodyPose& pose, double tilt, unsigned contacts,
                            unsigned lifted) {
    // Time, height, tilt, contacts and lifts as bits (leg 0 lowest).
    write([&](File& file) {
        // The bit masks are written as plain numbers: contacts of 5 means legs 0 and 2 are on the
        // floor.
        append_element(file.timeline,
                       ordered_json{rounded(now, 1e3), rounded(pose.z, 1e6), rounded(tilt, 1e3), contacts, lifted});
    });
}

// Adds one physics step to the stretch's locomotion totals by comparing it with last_step_. Needs
// run_ to be set.
void GaitReport::add_locomotion(double now, const sim::physics::Physics& physics, const sim::physics::BodyPose& pose,
                                const std::array<sim::physics::Point, LEG_COUNT>& feet,
                                const std::array<bool, LEG_COUNT>& contacts, unsigned lifted) {
    GaitRun& run = *run_;
    LocomotionTotals& l = run.locomotion;
    run.end_pose = pose;
    const double tilt = physics.tilt();
    // Two limits keep a wobble from counting twice: tilts of 61, 45 and 61 degrees are one fall,
    // and only after dropping below 30 can another be counted.
    if (tilt > kFallenTilt && !l.down) {
        l.down = true;
        ++l.falls;
        if (!l.first_fall_s) l.first_fall_s = now;
    } else if (tilt < kUprightTilt) {
        l.down = false;
    }
    // The first step of a stretch has nothing to be compared with, so it adds neither time nor
    // energy nor distance.
    if (!last_step_) return;
    const LastStep& last = *last_step_;
    const double dt = now - last.time_s;
    l.seconds += dt;
    l.energy += physics.servo_power() * dt;
    // Uses the heading at the previous step, so forward movement follows the body through a curve,
    // unlike a cycle's forward figure.
    const double heading = last.pose.yaw * std::numbers::pi / 180;
    const double cos_h = std::cos(heading), sin_h = std::sin(heading);
    const double dx = pose.x - last.pose.x, dy = pose.y - last.pose.y;
    l.forward += dx * cos_h + dy * sin_h;
    // The feet that the table holds down and that stood on the floor through the step push the body.
    double stroke = 0;
    int pushing = 0;
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        if (((lifted >> leg) & 1u) || !contacts[leg] || !last.contacts[leg]) continue;
        // The foot's movement relative to the body, along the heading. If the body advances 2 mm
        // over a foot that stays put, this is -2 mm; if the foot slips back 1 mm while the body
        // advances 1 mm, it is -2 mm as well.
        stroke += (feet[leg][0] - last.feet[leg][0] - dx) * cos_h + (feet[leg][1] - last.feet[leg][1] - dy) * sin_h;
        ++pushing;
    }
    // The sign is turned because pushing feet move backwards under the body. The mean over the
    // feet is one estimate of the intended advance; with no foot pushing, nothing is added.
    if (pushing > 0) l.aimed -= stroke / pushing;
    // Only a leg's first touchdown in a cycle is kept, so a bouncing foot does not shift its
    // phase.
    if (run.cycle)
        for (int leg = 0; leg < LEG_COUNT; ++leg)
            if (contacts[leg] && !last.contacts[leg] && !run.cycle->footfall_s[leg]) run.cycle->footfall_s[leg] = now;
}

void GaitReport::end_stretch() {
    // Cleared even when no stretch is open, so the next one does not measure time or movement
    // across the gap.
    last_step_.reset();
    if (!run_) return;
    // Has to run before run_ is reset, as the action reads it. The spill files are cleared even
    // when a single-step stretch is dropped, or its moments would turn up in the next one.
    write([&](File& file) {
        // A stretch of a single step has no figures.
        if (run_->end_s > run_->start_s) {
            io::SpillFile& element = file.report.element();
            element.append(stretch_head(*run_));
            element.append(file.cycles);
            element.append("],\"timeline\":[");
            element.append(file.timeline);
            element.append("]}");
            file.report.add_element();
        }
        file.cycles.clear();
        file.timeline.clear();
    });
    run_.reset();
}

// The open stretch is written before the document gets its end. The files are let go before the
// kept error is thrown, so they are released on failure too.
void GaitReport::close() {
    end_stretch();
    write([](File& file) { file.report.close(); });
    file_.reset();
    if (error_) std::rethrow_exception(error_);
}

void GaitReport::sample(const sim::physics::Physics& physics, const sim::RobotState& state) {
    // Repeated calls at the same virtual time are ignored, so each physics step is counted once.
    if (last_step_time_ == physics.time()) return;
    last_step_time_ = physics.time();
    const double now = seconds(physics.time());
    const sim::physics::BodyPose pose = physics.body();
    const auto feet = physics.feet();
    const auto contacts = physics.contacts();

    if (!is_motion(state.command)) {
        // Touchdown points are forgotten, so movement during the gap does not count as slip.
        touchdown_ = {};
        end_stretch();  // a gap closes the stretch
        return;
    }
    // A change straight from one motion to another also ends the stretch, without a gap between
    // them.
    if (!run_ || run_->command != state.command) {
        end_stretch();
        run_.emplace();
        run_->command = state.command;
        run_->start_s = now;
        run_->start_pose = pose;
        run_->end_pose = pose;
        run_->weight_n = physics.mass() * kGravity;
        // Makes the first step of the stretch a timeline moment.
        next_moment_s_ = now;
    }
    GaitRun& run = *run_;
    run.end_s = now;
    // Distance over the floor from where the foot touched down; call it only for a leg whose
    // touchdown_ is set.
    const auto slid = [&](int leg) {
        return std::hypot(feet[leg][0] - (*touchdown_[leg])[0], feet[leg][1] - (*touchdown_[leg])[1]);
    };
    // A cycle starts with the table's step 1; the feet on the floor then start their slip afresh.
    if (state.demo_counter == 1 && last_counter_ != 1) {
        for (int leg = 0; leg < LEG_COUNT; ++leg) {
            if (!touchdown_[leg]) continue;
            if (run.cycle) run.cycle->slip += slid(leg);
            touchdown_[leg] = feet[leg];
        }
        complete_cycle();
        run.cycle = GaitCycle{now, now, pose, pose};
    }
    last_counter_ = state.demo_counter;
    run.fell = run.fell || physics.tilt() > kFallenTilt;

    const unsigned lifted = lifted_legs(state);
    unsigned on = 0;
    double slip = 0;
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        const bool up = (lifted >> leg) & 1u;
        ContactCounts& counts = run.contact[leg];
        if (contacts[leg]) {
            on |= 1u << leg;
            ++(up ? counts.lifted_on : counts.down_on);
            if (!touchdown_[leg]) touchdown_[leg] = feet[leg];
        } else {
            ++(up ? counts.lifted_off : counts.down_off);
            // Slip is added when the foot leaves the floor, as the straight distance since
            // touchdown.
            if (touchdown_[leg]) slip += slid(leg);
            touchdown_[leg].reset();
        }
    }
    // Steps before the stretch's first cycle count towards contacts and timeline but belong to no
    // cycle.
    if (run.cycle) {
        GaitCycle& cycle = *run.cycle;
        cycle.end_s = now;
        cycle.end = pose;
        cycle.height_sum += pose.z;
        cycle.lowest = std::min(cycle.lowest, pose.z);
        cycle.worst_tilt = std::max(cycle.worst_tilt, physics.tilt());
        cycle.slip += slip;
        ++cycle.samples;
    }
    if (now >= next_moment_s_) {
        add_moment(now, pose, physics.tilt(), on, lifted);
        // Advances from the planned time, not from now, so late steps do not make the spacing
        // drift.
        next_moment_s_ += kMomentSeconds;
    }
    add_locomotion(now, physics, pose, feet, contacts, lifted);
    // Replaced only after add_locomotion, which still needs the step before this one.
    last_step_ = LastStep{now, pose, feet, contacts};
}

}  // namespace zy::app
