/*
 * Translates between the page's JSON messages and the simulated board. Outward, hello_frame
 * describes what stays fixed for the run, and state_frame turns a snapshot of the board, the
 * central and the pace into one message. Inward, answer checks a message's shape and passes it by
 * its type to a handler, which acts through the page's central or through the hooks that the owner
 * has set. A message that is malformed or out of range gets an "error" frame; a request that is
 * understood but cannot be carried out gets a "result" frame with "ok" false.
 */
#include "app/web_remote.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

#include "app/body_json.h"
#include "app/command_names.h"
#include "app/options.h"
#include "app/robot_json.h"
#include "sim/ble/att.h"
#include "sim/servo_wiring.h"

namespace zy::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace ble = sim::ble;

// Joints above this the robot reads as no joint (though the joint roll takes
// any value as its period factor); angles outside sim::kFirstPosition..kLastPosition it ignores.
constexpr int kJointLast = JOINT_COUNT - 1;

// The speed is measured over this much wall time.
constexpr auto kSpeedWindow = std::chrono::seconds(1);

// The link as the page names it.
const char* link_name(sim::LinkState link) {
    switch (link) {
    case sim::LinkState::Starting: return "starting";
    case sim::LinkState::AdvertisingFast:
    case sim::LinkState::AdvertisingSlow: return "advertising";
    case sim::LinkState::Connected: return "connected";
    // A robot due to advertise again is not advertising yet, so the page sees it as idle, the same
    // as one whose advertising is over.
    case sim::LinkState::AdvertisingFastDue:
    case sim::LinkState::AdvertisingSlowDue:
    case sim::LinkState::Idle:
    case sim::LinkState::AdvertisingOver: break;
    }
    return "idle";
}

// Builds one inner array per leg, with joints in index order. The converter gets the joint's index
// beside the value, since ticks convert differently from joint to joint.
template <typename Cells, typename Convert>
ordered_json per_leg(const Cells& cells, Convert convert) {
    ordered_json legs = ordered_json::array();
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        ordered_json joints = ordered_json::array();
        for (int joint = 0; joint < JOINT_COUNT; ++joint) joints.push_back(convert(joint, cells[leg][joint]));
        legs.push_back(std::move(joints));
    }
    return legs;
}

// Degrees through the kinematics' own conversion; a target the slew step does
// not follow (outside 20..40) still converts, as the number it is.
ordered_json degrees(int joint, int ticks) { return sim::joint_degrees(static_cast<std::size_t>(joint), ticks); }

// "ok" is true exactly when no error is given, and the "error" key is present only when "ok" is
// false. Handlers can thus pass on a central's failure as it is: an empty one reads as success.
std::string result(std::string_view request, const std::optional<std::string>& error = std::nullopt) {
    ordered_json r = {{"type", "result"}, {"request", request}, {"ok", !error}};
    if (error) r["error"] = *error;
    return r.dump();
}

std::string error_frame(std::string_view message) {
    return ordered_json{{"type", "error"}, {"message", message}}.dump();
}

// A byte field of a request: nothing when absent; an error text when it is no byte.
struct ByteField {
    std::optional<int> value;
    std::optional<std::string> error;
};

// A field that is present but null, a string or a fraction is an error, not an absent field; even
// 5.0 is refused, because it parses as a floating-point number.
ByteField byte_field(const json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end()) return {};
    // The range is tested on 64 bits before the value is narrowed to int, so a number such as
    // 4294967301 is refused and cannot wrap round to 5.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 255)
        return {std::nullopt, std::string("\"") + name + "\" must be a whole number from 0 to 255 (one byte)"};
    return {it->get<int>(), std::nullopt};
}

// A length of the physics model in the kinematics' units, without the float
// dust of the division (0.03 m is 30, not 29.999999999999996).
double model_units(double metres) {
    // Rounds to nine decimals: 29.999999999999996 times 1e9 rounds to 30000000000, which divides
    // back to exactly 30.
    constexpr double kNanounits = 1e9;
    return std::round(metres / sim::physics::kMetresPerUnit * kNanounits) / kNanounits;
}

// The body the physics model builds, which the page draws.
ordered_json body_description() {
    namespace physics = sim::physics;
    ordered_json mounts = ordered_json::array();
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        const auto [x, y] = physics::coxa_mount(leg);
        mounts.push_back({model_units(x), model_units(y)});
    }
    ordered_json half_size = ordered_json::array();
    for (const double half : physics::kBodyHalfSize) half_size.push_back(model_units(half));
    // The scale itself goes out unrounded, beside lengths that are already in model units, so a
    // reader can turn them back into metres.
    return {{"metres_per_unit", physics::kMetresPerUnit},
            {"mounts", mounts},
            {"half_size", half_size},
            {"foot_radius", model_units(physics::kFootRadius)}};
}

// Rounds to three decimals, so 12.34567 becomes 12.346.
double millidegrees(double degrees) {
    constexpr double kPerDegree = 1e3;
    const double r = std::round(degrees * kPerDegree) / kPerDegree;
    // A small negative angle such as -0.0004 rounds to minus zero, which compares equal to 0 but
    // would be written as -0.0; this returns plain zero for it.
    return r == 0 ? 0.0 : r;
}

// What a frame shows beside a field of the robot's state, right after it.
struct Companion {
    // The name of the robot field that this follows. It must match the name in the field table
    // exactly: with no match, the addition is silently left out of the frame.
    std::string_view after;
    void (*add)(ordered_json& frame, const StateSnapshot& s);
};

void add_command_name(ordered_json& frame, const StateSnapshot& s) {
    frame["command_name"] = command_name(s.robot.command);
}

// After the joints' ticks: their degrees, then the pulses measured on their pins.
void add_degrees_and_pulses(ordered_json& frame, const StateSnapshot& s) {
    frame["servo_deg"] = per_leg(s.robot.servo, degrees);
    frame["target_deg"] = per_leg(s.robot.target, degrees);
    frame["pulse_us"] = s.pulse_us;
}

constexpr std::array kCompanions{Companion{"command", add_command_name}, Companion{"target", add_degrees_and_pulses}};

}  // namespace

// Keys appear in the order in which they are added here, since ordered_json keeps it.
std::string state_frame(const StateSnapshot& s) {
    ordered_json frame = {
        {"type", "state"},
        {"pass", s.pass},
        {"time_us", sim::to_us(s.time)},
        {"speed", s.speed},
    };
    // The field table decides which fields the page gets and in what order. The return inside the
    // lambda skips one field only, and with it any companion tied to that field.
    sim::for_each_robot_field([&](const auto& field) {
        if (field.on_page == sim::OnPage::No) return;
        frame[field.name] = robot_field_json(s.robot.*field.member);
        for (const Companion& companion : kCompanions)
            if (companion.after == field.name) companion.add(frame, s);
    });
    frame["link"] = link_name(s.link);
    frame["central"] = s.central_connected ? "connected" : "disconnected";
    // The last three parts depend on how the run was set up. Without them the keys are absent, not
    // null, so a reader has to test for their presence.
    if (s.body) add_body(frame, *s.body);
    if (s.legs_deg) frame["legs_deg"] = per_leg(*s.legs_deg, [](int, double d) { return millidegrees(d); });
    if (s.pace) frame["pace"] = {{"paused", s.pace->paused}, {"speed", s.pace->speed}};
    return frame.dump();
}

std::string hello_frame() {
    ordered_json commands = ordered_json::array();
    // The counter is one byte, so the loop can end only while kCommandCount is at most 255.
    for (std::uint8_t code = 0; code < kCommandCount; ++code)
        commands.push_back({{"code", code}, {"name", command_name(code)}});
    // Channels are listed leg by leg and joint by joint, the same order as pulse_us in a state
    // frame, so an index into one is an index into the other.
    ordered_json channels = ordered_json::array();
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint)
            channels.push_back(
                {{"leg", leg}, {"joint", sim::kJointNames[joint]}, {"pin", kPinMap[sim::kServoPins[leg][joint]].name}});
    ordered_json angle_offsets = ordered_json::array();
    ordered_json degrees_per_tick = ordered_json::array();
    // The two arrays run in parallel: entry i of each belongs to the same conversion.
    for (const sim::TickConversion& conversion : sim::kTickConversions) {
        angle_offsets.push_back(conversion.offset_degrees);
        degrees_per_tick.push_back(conversion.degrees_per_tick);
    }
    const ordered_json geometry = {
        {"mount_offset", IK_MOUNT_OFFSET},
        {"tilt_factor", IK_TILT_FACTOR},
        {"femur_length", IK_FEMUR_LENGTH},
        {"tibia_length", IK_TIBIA_LENGTH},
        {"degrees_per_radian", IK_DEGREES_PER_RADIAN},
        {"angle_offset_deg", angle_offsets},
        {"degrees_per_tick", degrees_per_tick},
    };
    // The ranges include both ends and match the limits that command() applies to requests without
    // "force".
    const ordered_json hello = {
        {"type", "hello"},
        {"version", kWebProtocolVersion},
        {"program", version_line()},
        {"commands", commands},
        {"joints", sim::kJointNames},
        {"legs", LEG_COUNT},
        {"channels", channels},
        {"geometry", geometry},
        {"body", body_description()},
        {"ranges", {{"angle", {sim::kFirstPosition, sim::kLastPosition}}, {"joint", {0, kJointLast}}}},
    };
    return hello.dump();
}

WebRemote::WebRemote(boost::asio::io_context& io, const io::HttpEndpoint& endpoint, io::StaticFiles files,
                     sim::Board& board, io::WsLimits limits, std::size_t max_clients)
    : board_(board),
      central_(board, kCentralAddress),
      pulses_(board.gpio()),
      server_(io, endpoint, std::move(files), *this, limits, max_clients) {}

void WebRemote::board_stopped() {
    if (server_.state_due()) server_.offer_state(state_frame(snapshot()));
}

// Everything starts as zero or empty, so the speed, the central and the pace hold those defaults
// until the caller fills them. With a null physics, the body and the leg angles stay empty and the
// frame leaves them out.
StateSnapshot board_snapshot(sim::Board& board, const sim::PulseMeter& pulses, const sim::physics::Physics* physics) {
    StateSnapshot s{};
    s.pass = board.passes();
    s.time = board.now();
    s.robot = board.robot_state();
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint) {
            const std::optional<sim::Cycles> width = pulses.last_width(sim::kServoPins[leg][joint]);
            // The array is flat: with three joints per leg, leg 2 and joint 1 go to entry 7. A pin
            // without a measured width gives 0.
            s.pulse_us[leg * JOINT_COUNT + joint] = width ? static_cast<std::uint32_t>(sim::to_us(*width)) : 0;
        }
    s.link = sim::link_state(board.ble());
    if (physics != nullptr) {
        s.body = physics->view();
        auto& legs = s.legs_deg.emplace();
        for (int leg = 0; leg < LEG_COUNT; ++leg)
            for (int joint = 0; joint < JOINT_COUNT; ++joint)
                legs[leg][joint] =
                    sim::joint_degrees(static_cast<std::size_t>(joint),
                                       physics->joint_position_ticks(leg, static_cast<sim::physics::Joint>(joint)));
    }
    return s;
}

// Not a plain read: each call also adds a sample to the speed measurement.
StateSnapshot WebRemote::snapshot() {
    StateSnapshot s = board_snapshot(board_, pulses_, physics_);
    s.speed = measured_speed(std::chrono::steady_clock::now());
    s.central_connected = central_.connected();
    if (read_pace_) s.pace = read_pace_();
    return s;
}

// Divides the virtual time passed since the oldest kept sample by the wall time passed since then.
// If the board moved on 2 s while the wall clock moved 1 s, the figure is 2.
double WebRemote::measured_speed(std::chrono::steady_clock::time_point now) {
    pace_.emplace_back(now, board_.now());
    // Keep one sample at least a window old, so the figure spans the window.
    while (pace_.size() > 2 && now - pace_[1].first >= kSpeedWindow) pace_.pop_front();
    const auto& [wall, virtual_time] = pace_.front();
    const std::chrono::duration<double> wall_span = now - wall;
    // On the first call the only sample is the one just added, so the span is zero; this reports 0
    // and avoids the division.
    if (wall_span.count() <= 0) return 0;
    return std::chrono::duration<double>(board_.now() - virtual_time).count() / wall_span.count();
}

std::string WebRemote::refusal(std::string_view reason) { return error_frame(reason); }

void WebRemote::last_client_left() {
    // No page is left to drive the robot: a connection kept now would only
    // keep every other central from it.
    if (central_.connected()) central_.disconnect();
}

std::string WebRemote::answer(std::string_view message) {
    // Parsing without exceptions turns bad text into a discarded value. The checks below build on
    // one another: find needs an object, and get_ref throws unless the type is a string.
    const json request = json::parse(message, nullptr, false);
    if (request.is_discarded()) return error_frame("malformed JSON: the message is no JSON text");
    if (!request.is_object()) return error_frame("a message must be a JSON object with a \"type\"");
    const auto type = request.find("type");
    if (type == request.end() || !type->is_string()) return error_frame("a message must have a \"type\" string");
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "command") return command(request);
    if (name == "connect") return connect();
    if (name == "disconnect") return disconnect();
    if (name == "power-cycle") return power_cycle();
    if (name == "pause" || name == "resume" || name == "step" || name == "speed") return pace(name, request);
    return error_frame("unknown message type \"" + name +
                       "\": the server takes command, connect, disconnect, power-cycle, pause, resume, step and speed");
}

// All checks come before the first write, so a request with one bad field changes nothing on the
// robot. Each of the three fields may be left out, but not all of them.
std::string WebRemote::command(const json& request) {
    const ByteField code = byte_field(request, "code");
    const ByteField angle = byte_field(request, "angle");
    const ByteField joint = byte_field(request, "joint");
    for (const ByteField* field : {&code, &angle, &joint})
        if (field->error) return error_frame(*field->error);
    if (!code.value && !angle.value && !joint.value)
        return error_frame("a command needs \"code\", \"angle\" or \"joint\"");
    const auto force = request.find("force");
    if (force != request.end() && !force->is_boolean()) return error_frame("\"force\" must be true or false");
    // "force" lifts only the range checks of this block. A code of 300 is still refused above,
    // because it does not fit in the one byte that is written.
    if (force == request.end() || !force->get<bool>()) {
        if (code.value && *code.value >= kCommandCount)
            return error_frame("code " + std::to_string(*code.value) + " is no command: the robot holds still on it (" +
                               "codes 0 to " + std::to_string(kCommandCount - 1) + "; \"force\":true sends it anyway)");
        if (angle.value && (*angle.value < sim::kFirstPosition || *angle.value > sim::kLastPosition))
            return error_frame("angle " + std::to_string(*angle.value) +
                               " is outside 20 to 40: the robot ignores it (" + "\"force\":true sends it anyway)");
        if (joint.value && *joint.value > kJointLast)
            return error_frame("joint " + std::to_string(*joint.value) + " is no joint (0 coxa, 1 femur, 2 tibia): " +
                               "the robot sets nothing with it (\"force\":true sends it anyway)");
    }
    // Tested after the fields, so a faulty request gets its error frame whether or not the central
    // is connected.
    if (!central_.connected()) return result("command", "the page's central is not connected: send connect first");
    // Angle and joint before the command, so that a joint-set command finds them.
    const std::array<std::pair<std::uint16_t, const ByteField*>, 3> writes{
        {{ROBOT_ANGLE_HANDLE, &angle}, {ROBOT_JOINT_HANDLE, &joint}, {ROBOT_COMMAND_HANDLE, &code}}};
    // Stops at the first write that fails, without undoing the earlier ones: if the joint's write
    // fails, the angle has already been sent but the command has not.
    for (const auto& [handle, field] : writes) {
        if (!field->value) continue;
        // The cast loses nothing, since byte_field let through only 0 to 255.
        const CentralResult written = central_.write(handle, {static_cast<std::uint8_t>(*field->value)});
        // A failure carries its own text and is passed on as it is. An error is a code, reported
        // with the handle and by its name, or by outcome_text when it has no name.
        if (written.failure) return result("command", written.failure);
        if (written.error)
            return result("command",
                          "write to handle " + std::to_string(handle) + ": " +
                              (written.error_name != nullptr ? written.error_name : outcome_text(written.error)));
    }
    return result("command");
}

std::string WebRemote::connect() {
    // A robot still starting, or about to advertise again, advertises within
    // moments and the central waits for it; a robot that will not advertise is
    // no reason to wait the whole connect timeout.
    const sim::ble::Stack& stack = board_.ble();
    const ble::GapState gap = stack.gap_state();
    // When the page's own central is already connected this test is passed over, and
    // central_.connect() decides the answer.
    if (!central_.connected() && gap != ble::GapState::Advertising && gap != ble::GapState::Starting &&
        !stack.start_pending())
        return result("connect",
                      "the robot is not advertising (a central is connected, or its advertising has timed out)");
    return result("connect", central_.connect().failure);
}

std::string WebRemote::disconnect() { return result("disconnect", central_.disconnect().failure); }

// Every name but the first three counts as a speed request, so the caller must pass only the four
// names that answer() lets through.
std::string WebRemote::pace(const std::string& name, const json& request) {
    PaceRequest change{.kind = name == "pause"    ? PaceRequest::Kind::Pause
                               : name == "resume" ? PaceRequest::Kind::Resume
                               : name == "step"   ? PaceRequest::Kind::Step
                                                  : PaceRequest::Kind::Speed};
    // Only a speed request has its "speed" read; in the other three it is ignored.
    if (change.kind == PaceRequest::Kind::Speed) {
        const auto speed = request.find("speed");
        // Presence and type are tested first, because get would throw on a value that is no
        // number. Zero is let through on its own, as it lies below kMinSpeed.
        const bool valid =
            speed != request.end() && speed->is_number() &&
            (speed->get<double>() == 0 || (speed->get<double>() >= kMinSpeed && speed->get<double>() <= kMaxSpeed));
        if (!valid)
            return error_frame(
                "\"speed\" must be 0 (as fast as the machine allows) or virtual seconds per wall "
                "second from 0.000001 to 1000000");
        change.speed = speed->get<double>();
    }
    // Calling an empty std::function would throw, so a run without the hook answers with a failed
    // result. A bad speed has been refused before this point, hook or no hook.
    if (!change_pace_) return result(name, "this zy-sim cannot pause, step or set the speed of its run");
    change_pace_(change);
    return result(name);
}

std::string WebRemote::power_cycle() {
    if (!power_cycle_) return result("power-cycle", "this zy-sim cannot power-cycle the robot");
    // The hook runs before the reply is made, so "ok" tells the page that the call has returned.
    power_cycle_();
    return result("power-cycle");
}

}  // namespace zy::app
