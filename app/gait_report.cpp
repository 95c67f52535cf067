#include "app/gait_report.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_names.h"
#include "io/json_array_file.h"
#include "io/spill_file.h"

namespace zy::app {
namespace {

using nlohmann::ordered_json;

constexpr double kMomentSeconds = 0.020;
// Tilted further than this the robot has fallen over.
constexpr double kFallenTilt = 60.0;

bool is_motion(std::uint8_t command) { return command >= CMD_DEMO1 && command <= CMD_DEMO5; }

double seconds(sim::TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

double rounded(double v, double scale) { return std::round(v * scale) / scale; }

// The change of yaw from a to b, the short way round.
double turn(double a, double b) {
    double d = b - a;
    while (d > 180) d -= 360;
    while (d < -180) d += 360;
    return d;
}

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

// A stretch's figures, up to its cycles and timeline: the object's text
// without its end, open for the cycles' array.
std::string stretch_head(const GaitRun& run) {
    const CycleTotals& totals = run.totals;
    const double n = totals.complete ? static_cast<double>(totals.complete) : 1;
    ordered_json contact = ordered_json::array();
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        const ContactCounts& c = run.contact[leg];
        const auto share = [&](std::uint64_t part, std::uint64_t whole) {
            return whole ? rounded(static_cast<double>(part) / static_cast<double>(whole), 1e3) : 0.0;
        };
        contact.push_back({{"leg", leg},
                           {"lifted_steps", c.lifted_off + c.lifted_on},
                           {"lifted_off_floor", share(c.lifted_off, c.lifted_off + c.lifted_on)},
                           {"down_steps", c.down_on + c.down_off},
                           {"down_on_floor", share(c.down_on, c.down_on + c.down_off)}});
    }
    const ordered_json head = {{"command", run.command},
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
    std::string text = head.dump();
    text.pop_back();  // the object's '}': its cycles and timeline follow
    return text + ",\"cycles\":[";
}

// An element of a JSON array, after the ones before it: the compact dump of an
// array is its elements' dumps joined by commas.
void append_element(io::SpillFile& array, const ordered_json& element) {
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
    io::JsonArrayFile report;
    io::SpillFile cycles, timeline;
};

GaitReport::GaitReport() = default;
GaitReport::GaitReport(const std::filesystem::path& path) : file_(std::make_unique<File>(path)) {}
GaitReport::~GaitReport() = default;

template <typename Action>
void GaitReport::write(Action&& action) {
    if (!file_ || error_) return;
    try {
        action(*file_);
    } catch (...) {
        error_ = std::current_exception();
    }
}

unsigned GaitReport::lifted_legs(const sim::RobotState& state) {
    unsigned legs = 0;
    if (state.command == CMD_DEMO3) {
        // The roll stores its poses directly: the raised leg's femur target stands above the others'.
        int low = INT32_MAX;
        for (const auto& target : state.target) low = std::min(low, int{target[1]});
        for (int leg = 0; leg < LEG_COUNT; ++leg)
            if (state.target[leg][1] > low) legs |= 1u << leg;
        return legs;
    }
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        if (state.legs[leg][Foot_Lift] > 0) legs |= 1u << leg;
    return legs;
}

void GaitReport::complete_cycle() {
    if (!run_->cycle) return;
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
        append_element(file.timeline,
                       ordered_json{rounded(now, 1e3), rounded(pose.z, 1e6), rounded(tilt, 1e3), contacts, lifted});
    });
}

void GaitReport::end_stretch() {
    if (!run_) return;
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

void GaitReport::close() {
    end_stretch();
    write([](File& file) { file.report.close(); });
    file_.reset();
    if (error_) std::rethrow_exception(error_);
}

void GaitReport::sample(const sim::physics::Physics& physics, const sim::RobotState& state) {
    if (last_step_time_ == physics.time()) return;
    last_step_time_ = physics.time();
    const double now = seconds(physics.time());
    const sim::physics::BodyPose pose = physics.body();
    const auto feet = physics.feet();
    const auto contacts = physics.contacts();

    if (!is_motion(state.command)) {
        touchdown_ = {};
        end_stretch();  // a gap closes the stretch
        return;
    }
    if (!run_ || run_->command != state.command) {
        end_stretch();
        run_.emplace();
        run_->command = state.command;
        run_->start_s = now;
        next_moment_s_ = now;
    }
    GaitRun& run = *run_;
    run.end_s = now;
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
            if (touchdown_[leg]) slip += slid(leg);
            touchdown_[leg].reset();
        }
    }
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
        next_moment_s_ += kMomentSeconds;
    }
}

}  // namespace zy::app
