#include "app/simulation.h"

#include <cstdio>

#include "app/command_names.h"
#include "app/duration.h"
#include "io/hci_pty.h"
#include "io/hci_tcp.h"

namespace zy::app {
namespace {

constexpr auto kFlushInterval = std::chrono::seconds(1);

sim::Cycles pass_duration(const Options& options) { return std::chrono::microseconds(options.pass_us); }

io::PacerOptions pacer_options(const Options& options) {
    io::PacerOptions r;
    r.speed = options.speed;
    // A run as fast as possible takes longer slices: each slice costs two switches
    // of the firmware's fiber, and with 1 ms slices they took two thirds of the time.
    // It looks at its outside connections once a millisecond of wall time rather
    // than at every slice (a few microseconds each), which cost a tenth of the run.
    if (options.speed == 0) {
        r.slice = std::chrono::milliseconds(10);
        r.unpaced_poll_interval = std::chrono::milliseconds(1);
    }
    return r;
}

std::string describe_pace(const Options& options) {
    if (options.speed == 0) return "as fast as the machine allows";
    if (options.speed == 1) return "in real time";
    char text[48];
    std::snprintf(text, sizeof text, "at %g times real time", options.speed);
    return text;
}

// One text per state of the link, so that a change shows as a different pointer.
const char* describe_link(const sim::ble::Stack& ble) {
    switch (ble.gap_state()) {
    case sim::ble::GapState::Starting: return "BLE stack starting";
    case sim::ble::GapState::Connected: return "a central is connected";
    case sim::ble::GapState::Disconnected:
        // Between a disconnection (or the fast advertising's timeout) and the
        // stack's next events, advertising has been asked for but not started.
        if (!ble.start_pending()) return "not advertising";
        break;
    case sim::ble::GapState::Advertising: break;
    }
    return ble.advertising_type() == CYBLE_ADVERTISING_FAST ? "advertising (fast)" : "advertising (slow)";
}

// Advertising that ended by its last timeout (slow after fast) stays off until
// the next disconnection or reset; with nobody connected, only a reset is left.
bool advertising_stopped_for_good(const sim::ble::Stack& ble) {
    return ble.gap_state() == sim::ble::GapState::Disconnected && !ble.start_pending() &&
           ble.advertising_type() == CYBLE_ADVERTISING_SLOW;
}

// `kind` "HCI", "HTTP": a port that others than this machine reach lets them drive the robot.
void warn_if_open(ProgressLine& progress, const io::TcpListener& port, const std::string& kind) {
    if (!port.loopback())
        progress.print_error("zy-sim: warning: the " + kind + " port " + port.address_text() +
                             " is open to the network: anyone who reaches it can drive the robot");
}

}  // namespace

Simulation::Simulation(boost::asio::io_context& io, const Options& options, const StopSignals& signals,
                       ProgressLine& progress, const sim::Board::RunnerFactory& firmware)
    : io_(io),
      options_(options),
      signals_(signals),
      progress_(progress),
      board_(sim::BoardOptions{.pass_duration = pass_duration(options)}, firmware),
      pacer_(board_, io, pacer_options(options)),
      shown_command_(board_.robot_state().command),
      shown_link_(describe_link(board_.ble())),
      // As fast as possible, a plain run would be far along before a host could
      // attach; a host that comes to it finds it at its start instead.
      waiting_for_host_(options.hci &&
                        (options.wait_for_host || (options.speed == 0 && !options.duration && !options.script))),
      last_flush_(std::chrono::steady_clock::now()) {
    if (options.btsnoop) {
        btsnoop_file_.emplace(*options.btsnoop, "btsnoop");
        btsnoop_.emplace([file = &*btsnoop_file_](std::span<const std::uint8_t> bytes) { file->write(bytes); });
    }
    if (options.hci) {
        io::HciLinkOptions link;
        link.idle_timeout = options.hci_idle_timeout;
        link.controller.log = [this](std::string_view line) { progress_.print("zy-sim: hci: " + std::string(line)); };
        std::unique_ptr<io::HciTransport> transport;
        if (const auto* tcp = std::get_if<io::TcpEndpoint>(&*options.hci)) {
            auto listener = std::make_unique<io::HciTcpTransport>(io, *tcp);
            warn_if_open(progress_, listener->listener(), "HCI");
            transport = std::move(listener);
        } else {
            transport = std::make_unique<io::HciPtyTransport>(io, std::get<HciOverPty>(*options.hci).link);
        }
        hci_.emplace(io, std::move(transport), board_.ble().radio(), board_.clock(), btsnoop_ ? &*btsnoop_ : nullptr,
                     link);
        pacer_.hold_while([this] { return hci_->host_waiting(); });
    }
    if (options.vcd) {
        vcd_file_.emplace(*options.vcd, "vcd");
        vcd_.emplace([file = &*vcd_file_](std::span<const std::uint8_t> bytes) { file->write(bytes); }, board_.gpio(),
                     board_.now(), "zy-sim " + std::string(program_version()));
    }
    if (options.physics) {
        // The robot stands on the floor in the pose its servos hold at reset.
        sim::physics::PhysicsOptions physics{.step = std::chrono::microseconds(options.physics_step_us)};
        for (int leg = 0; leg < LEG_COUNT; ++leg)
            for (int joint = 0; joint < JOINT_COUNT; ++joint)
                physics.initial_pose[leg][joint] = board_.robot_state().servo[leg][joint];
        physics_.emplace(board_.gpio(), board_.now(), physics);
    }
    if (options.gait_report) {
        gait_file_.emplace(*options.gait_report, "gait report");
        gait_.emplace();
    }
    if (options.http) {
        web_.emplace(io, *options.http, io::StaticFiles(options.web_root), board_);
        warn_if_open(progress_, web_->server().listener(), "HTTP");
        web_->set_power_cycle_hook([this] { power_cycle(); });
        if (physics_) web_->show_body_of(*physics_);
    }
    // The trace looks at the robot on every pass, central actions included.
    if (options.trace) trace_.emplace(*options.trace);
    if (trace_ || physics_) {
        look_after_pass();
        board_.set_pass_listener([this] { look_after_pass(); });
    }
}

void Simulation::look_after_pass() {
    if (physics_) physics_->advance_to(board_.now());
    if (!trace_ && !gait_) return;
    const sim::RobotState state = board_.robot_state();
    if (gait_) gait_->sample(*physics_, state);
    std::optional<sim::physics::BodyView> body;
    if (physics_ && trace_) body = physics_->view();
    if (trace_) trace_->sample(board_.passes(), board_.now(), state, body ? &*body : nullptr);
}

Simulation::~Simulation() = default;

void Simulation::print_banner() {
    // The page's address first: the line a person running zy-sim looks for.
    if (web_) {
        progress_.print("zy-sim: browser page at " + web_->url());
        if (!web_->server().files().root_exists())
            progress_.print("zy-sim: web: no page files at " + options_.web_root.string() + " (every page is 404)");
    }
    std::string pace = "zy-sim: the robot on its virtual board, " + std::to_string(options_.pass_us) +
                       " us main-loop passes, " + describe_pace(options_);
    if (options_.duration) pace += ", for " + format_seconds(*options_.duration) + " of virtual time";
    progress_.print(pace);
    if (hci_)
        progress_.print("zy-sim: BLE hosts attach at " + hci_->where());
    else
        progress_.print("zy-sim: no BLE host can attach (--hci off)");
    if (physics_)
        progress_.print("zy-sim: the body stands on a floor (MuJoCo), " + std::to_string(options_.physics_step_us) +
                        " us physics steps");
    for (const auto& [file, what] :
         {std::pair{options_.vcd, "pins (VCD)"}, std::pair{options_.trace, "state trace"},
          std::pair{options_.btsnoop, "HCI traffic (btsnoop)"}, std::pair{options_.gait_report, "gait report"}})
        if (file) progress_.print("zy-sim: recording " + std::string(what) + " to " + io::display_name(*file));
    if (waiting_for_host_) progress_.print("zy-sim: virtual time waits at 0 for the first BLE host to attach");
    progress_.print("zy-sim: robot: command " + describe_command(shown_command_) + ", " + std::string(shown_link_));
    observe();
}

void Simulation::observe() {
    // A run can stop inside a tick, before the pass that would step the body up to the board's time.
    if (physics_) physics_->advance_to(board_.now());
    if (const std::uint8_t command = board_.robot_state().command; command != shown_command_) {
        shown_command_ = command;
        progress_.print("zy-sim: " + format_seconds(board_.now()) + ": command " + describe_command(shown_command_));
    }
    if (const char* link = describe_link(board_.ble()); link != shown_link_) {
        shown_link_ = link;
        progress_.print("zy-sim: " + format_seconds(board_.now()) + ": " + link);
    }
    const bool advertising_stopped = advertising_stopped_for_good(board_.ble());
    if (advertising_stopped && !told_advertising_stopped_)
        progress_.print("zy-sim: " + format_seconds(board_.now()) +
                        ": advertising stopped: the robot accepts no connection until it is power-cycled "
                        "(the console's or a scenario's step power-cycle)");
    told_advertising_stopped_ = advertising_stopped;
    if (web_) web_->board_stopped();
    progress_.update(board_.now(), shown_command_, shown_link_);
    flush_now_and_then();
}

void Simulation::power_cycle() {
    progress_.print("zy-sim: " + format_seconds(board_.now()) + ": power-cycled: the robot starts again");
    if (trace_) trace_->start_afresh();
    board_.power_cycle();
    observe();
}

void Simulation::flush_now_and_then() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush_ < kFlushInterval) return;
    last_flush_ = now;
    if (vcd_) vcd_->flush();
    if (trace_) trace_->flush();
    if (flush_also_) flush_also_();
}

bool Simulation::wait_for_first_host(const std::function<bool()>& ready) {
    // The host's coming runs on the io_context; a stop signal interrupts the wait
    // within a fraction of a second.
    constexpr auto kLook = std::chrono::milliseconds(100);
    while (waiting_for_host_ && !hci_->host_connected()) {
        if (stopping() || ready()) return false;
        io_.run_one_for(kLook);
    }
    if (waiting_for_host_)
        progress_.print("zy-sim: " + format_seconds(board_.now()) + ": the first BLE host has attached: time runs");
    waiting_for_host_ = false;
    return true;
}

bool Simulation::run_paced_while(const std::function<bool()>& more_than_a_slice_left) {
    if (!wait_for_first_host([] { return false; })) return !stopping();
    pacer_.run_until([&] {
        observe();
        return stopping() || !more_than_a_slice_left();
    });
    return !stopping();
}

bool Simulation::advance(sim::TimePoint until) {
    const sim::Cycles slice = pacer_.options().slice;
    if (!run_paced_while([&] { return until - board_.now() > slice; })) return false;
    // The rest, less than a slice, exactly up to `until`.
    board_.run_until(until);
    observe();
    return true;
}

bool Simulation::advance_passes(std::uint64_t count) {
    const std::uint64_t target = board_.passes() + count;
    const std::uint64_t passes_per_slice = static_cast<std::uint64_t>(
        (pacer_.options().slice + pass_duration(options_) - sim::Cycles{1}) / pass_duration(options_));
    if (!run_paced_while([&] { return board_.passes() + passes_per_slice < target; })) return false;
    if (board_.passes() < target) board_.run_passes(target - board_.passes());
    observe();
    return true;
}

bool Simulation::advance_until(sim::TimePoint until, const std::function<bool()>& ready) {
    if (!wait_for_first_host(ready)) return !stopping();
    const sim::Cycles slice = pacer_.options().slice;
    if (!run_paced_while([&] { return !ready() && until - board_.now() > slice; })) return false;
    if (!ready()) board_.run_until(until);
    observe();
    return true;
}

void Simulation::close() {
    if (vcd_) vcd_->close(board_.now());
    if (trace_) trace_->flush();
    if (gait_) {
        gait_file_->write_line(gait_->json());
        gait_file_->flush();
    }
}

}  // namespace zy::app
