/*
 * Connects gdb to the emulated core: it opens the port, sets up checkpoints for going back and
 * answers the monitor commands "time" and "state". The constructor listens and prints the address,
 * attach starts the session once core and board exist, and run_ended passes the exit code on. The
 * port and the checkpoints are shared with the session, which refers to both.
 */
#include "app/debugger.h"

#include <csignal>
#include <string>

#include "app/duration.h"
#include "app/robot_json.h"
#include "app/simulation.h"

namespace zy::app {
namespace {

// At 48000000 cycles of a 48 MHz clock the text starts "virtual time 1.000000s (cycle 48000000)".
// A pass count of UINT64_MAX means that none has begun, which differs from 0 passes done.
std::string describe_time(const sim::core::CortexM0& core, const sim::Board& board) {
    const auto cycles = static_cast<std::int64_t>(core.cycles());
    // Before the start-up's first yield no pass has begun.
    const std::string pass =
        board.passes() == UINT64_MAX ? "before the first pass" : std::to_string(board.passes()) + " passes done";
    return "virtual time " + format_seconds(sim::Cycles{cycles}) + " (cycle " + std::to_string(cycles) + "), " + pass +
           ", " + std::to_string(board.ticks_taken()) + " ticks\n";
}

// The robot's variables by the state trace's keys, with the firmware's names.
std::string describe_state(const sim::Board& board) {
    // One copy serves all fields, so the printed values belong to the same moment.
    const sim::RobotState state = board.robot_state();
    std::string text;
    sim::for_each_robot_field([&](const auto& field) {
        std::string source;
        // The choice is made at compile time because a field that is not read from a variable need
        // not have a source name.
        if constexpr (sim::kFromVariable<std::remove_cvref_t<decltype(field)>>) {
            source = field.source.name;
        } else {
            source = "pin";
        }
        text += std::string(field.name) + " (" + source + ") = " + robot_field_json(state.*field.member).dump() + "\n";
    });
    return text;
}

}  // namespace

// The first reason that applies is the one given: with both HCI and the page on, the text names
// HCI.
std::string why_no_going_back(const Options& options) {
    // A replay's hosts, page and console are its record's.
    if (options.replay) return {};
    if (options.hci) return "a BLE host may attach over HCI and drive the run (--hci off lets it go back)";
    if (options.http) return "the page may drive the run (--http)";
    if (reads_console(options)) return "typed steps drive the run (--console)";
    return {};
}

// options.gdb must be set, as it is dereferenced here. asio requires notify_fork before a fork and
// again in parent and child, or its internal descriptors would be shared between the processes.
// The hooks keep a reference to io and a pointer to this object, so io must outlive it and it must
// stay at its address.
Debugger::Debugger(boost::asio::io_context& io, const Options& options, StandardStreams& streams)
    : streams_(streams),
      port_(io, *options.gdb),
      history_(why_no_going_back(options),
               io::CheckpointOptions{
                   .before_fork = [&io] { io.notify_fork(boost::asio::io_context::fork_prepare); },
                   .after_fork_in_parent = [&io] { io.notify_fork(boost::asio::io_context::fork_parent); },
                   .after_fork_in_worker = [&io] { io.notify_fork(boost::asio::io_context::fork_child); },
                   .connection = [this] { return port_.connection(); },
               }) {
    warn_if_open(streams_, port_.listener(), "GDB");
    const std::string where = port_.listener().address_text() + ":" + std::to_string(port_.listener().port());
    streams_.print("zy-sim: gdb: the core waits at its reset vector for gdb at " + where +
                   " (gdb-multiarch FILE.elf -ex 'target remote " + where + "')");
    const std::string reason = history_.unavailable();
    if (!reason.empty()) streams_.print("zy-sim: gdb: no going back in this run: " + reason);
}

// The monitor commands hold references to core and board, so both must outlive the session. A
// second call replaces the session.
void Debugger::attach(sim::core::EmulatedFirmware& firmware, sim::Board& board) {
    sim::core::CortexM0& core = firmware.core();
    std::vector<sim::gdb::MonitorCommand> monitor{
        {"time", "virtual time, the pass and the ticks so far", [&core, &board] { return describe_time(core, board); }},
        {"state", "the robot's variables", [&board] { return describe_state(board); }},
    };
    session_.emplace(core, port_, std::move(monitor), &history_);
    // resumed_ is looked up at each resume, so on_resume may be set before or after attach.
    session_->on_resume([this] {
        if (resumed_) resumed_();
    });
    session_->on_kill([this] {
        streams_.print("zy-sim: gdb killed the run");
        // As a SIGTERM would: the run ends at its next round, every file complete.
        std::raise(SIGTERM);
    });
}

void Debugger::run_ended(int exit_code) {
    // Before attach there is no session and nobody to tell.
    if (session_) session_->run_ended(exit_code);
}

}  // namespace zy::app
