// One run of the virtual robot as zy-sim sets it up: the board with its
// recordings (VCD, state trace, btsnoop), the HCI link for outside hosts, and
// the pacer that runs the board against the wall clock and the program's
// io_context between slices. Scenarios drive it through advance() and board().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/gait_report.h"
#include "app/options.h"
#include "app/replay_html.h"
#include "app/robot_notes.h"
#include "app/standard_streams.h"
#include "app/state_trace.h"
#include "app/stop_signals.h"
#include "app/web_remote.h"
#include "io/hci_link.h"
#include "io/pacer.h"
#include "io/record_file.h"
#include "sim/board.h"
#include "sim/physics/attached_body.h"
#include "sim/trace/btsnoop.h"
#include "sim/trace/vcd.h"

namespace zy::app {

class Simulation {
public:
    // Opens every output and the HCI attachment, whose connections run on `io`
    // (which must outlive the simulation); throws std::runtime_error naming what
    // could not be opened and why. `firmware` runs the firmware on the board
    // (none: the host build's). `replay_page`: the page --replay-html inlines,
    // read before the run (it must outlive the simulation).
    Simulation(boost::asio::io_context& io, const Options& options, const StopSignals& signals,
               StandardStreams& streams, const sim::Board::RunnerFactory& firmware = nullptr,
               const ReplayPage* replay_page = nullptr);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Where to connect and what the robot is doing.
    void print_banner();

    // Runs the board, paced, until virtual time `until` (kNever: until stopped).
    // Returns false when a stop signal ended the wait first.
    bool advance(sim::TimePoint until);
    // The same, for `count` more main-loop passes.
    bool advance_passes(std::uint64_t count);
    // The same, up to `until` or until `ready` holds (looked at between slices),
    // whichever comes first: the board runs on while the console waits for a line.
    bool advance_until(sim::TimePoint until, const std::function<bool()>& ready);
    // Looks at the robot after the board has run outside advance() (a central's
    // action): the command shown, the progress line.
    void observe();

    // Switches the robot off and on (sim::Board::power_cycle), says so, and lets
    // the state trace start afresh. Virtual time runs on.
    void power_cycle();

    // Calls `flush` whenever the recordings are flushed, about once a second of wall time.
    void flush_with_recordings(std::function<void()> flush) { flush_also_ = std::move(flush); }

    // Ends the recordings, with every file complete; throws on a write error.
    void close();

    sim::Board& board() { return board_; }
    // The body on its floor (--physics), stepped up to the board's time after
    // every pass: its pose and contacts (view()) are those of the last pass.
    const sim::physics::Physics* physics() const { return body_ ? &body_->physics() : nullptr; }
    StandardStreams& streams() { return streams_; }
    // The replay being recorded (--replay-html), for the scenario's steps.
    ReplayRecorder* replay() { return replay_ ? &*replay_ : nullptr; }
    bool stopping() const { return signals_.received() != 0; }
    int stop_signal() const { return signals_.received(); }

private:
    // Paced rounds while `more_than_a_slice_left` holds, after the wait for the
    // first HCI host if time is held for it; false when a stop signal, or
    // `ready`, ended that wait, or a stop signal the run.
    bool run_paced_while(const std::function<bool()>& more_than_a_slice_left, const std::function<bool()>& ready);
    void flush_now_and_then();
    // The page's pause, step and speed; while paused the board stands still and
    // the io_context runs on, until `more_to_run` no longer holds.
    void change_pace(const PaceRequest& request);
    void hold_while_paused(const std::function<bool()>& more_to_run);
    void look_after_pass();

    boost::asio::io_context& io_;  // where the page's requests come while the run is paused
    const Options& options_;
    const StopSignals& signals_;
    StandardStreams& streams_;
    sim::Board board_;
    std::optional<io::RecordFile> btsnoop_file_;
    std::optional<sim::trace::BtsnoopWriter> btsnoop_;
    std::optional<io::HciLink> hci_;
    std::optional<io::RecordFile> vcd_file_;
    std::optional<sim::trace::VcdWriter> vcd_;
    std::optional<StateTrace> trace_;
    std::optional<sim::physics::AttachedBody> body_;
    std::optional<GaitReport> gait_;
    std::optional<ReplayRecorder> replay_;
    io::Pacer pacer_;
    std::optional<WebRemote> web_;  // the browser page, with --http
    RobotNotes notes_;
    bool waiting_for_host_;  // the pacer holds time for the first HCI host, whose coming is still to be told
    Pace pace_;              // as the page has set it
    std::chrono::steady_clock::time_point last_flush_;
    std::function<void()> flush_also_;
};

}  // namespace zy::app
