// One run of the virtual robot as zy-sim sets it up: the board with its
// recordings (VCD, state trace, btsnoop), the HCI link for outside hosts, and
// the pacer that runs the board against the wall clock and the program's
// io_context between slices. Scenarios drive it through advance() and board().
//
// With --record it writes every input from outside the board to a record as the
// board takes it; replaying a record (--replay) it opens no port and runs the
// board as fast as it can, handing it the record's inputs at their moments:
// the same board, the same outputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/gait_report.h"
#include "app/options.h"
#include "app/replay.h"
#include "app/replay_html.h"
#include "app/robot_notes.h"
#include "app/standard_streams.h"
#include "app/state_trace.h"
#include "app/stop_signals.h"
#include "app/web_remote.h"
#include "io/hci_link.h"
#include "io/pacer.h"
#include "io/record_file.h"
#include "io/tcp_listen.h"
#include "sim/board.h"
#include "sim/physics/attached_body.h"
#include "sim/trace/btsnoop.h"
#include "sim/trace/vcd.h"

namespace zy::app {

// `kind` "HCI", "HTTP", "GDB": a port that others than this machine reach lets them drive the robot.
void warn_if_open(StandardStreams& streams, const io::TcpListener& port, const std::string& kind);

// What a run reads before it starts, beside its options.
struct RunSources {
    const ReplayPage* replay_page = nullptr;       // the page --replay-html inlines
    const RunSettings* record_settings = nullptr;  // --record: the record's header
    const RunRecord* replayed = nullptr;           // --replay: the record
};

class Simulation {
public:
    // Opens every output and the HCI attachment, whose connections run on `io`
    // (which must outlive the simulation); throws std::runtime_error naming what
    // could not be opened and why. `firmware` runs the firmware on the board
    // (none: the host build's). `sources`: what the run read before it started.
    Simulation(boost::asio::io_context& io, const Options& options, const StopSignals& signals,
               StandardStreams& streams, const sim::Board::RunnerFactory& firmware = nullptr,
               const RunSources& sources = {});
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

    // The board stood still outside the pacer (a debugger held the core): the
    // pacing goes on from where it stands, making up none of that wall time.
    void take_up_wall_clock();

    // Switches the robot off and on (sim::Board::power_cycle), says so, and lets
    // the state trace start afresh. Virtual time runs on.
    void power_cycle();

    // Calls `flush` whenever the recordings are flushed, about once a second of wall time.
    void flush_with_recordings(std::function<void()> flush) { flush_also_ = std::move(flush); }

    // An input that the run takes by itself, from no host or page: a console's
    // line, its opening and its end, a scenario's step, a power cycle. Written
    // to the record with --record; in a replay, checked against the record (a
    // replay that has left the recorded run's course ends with ExitError).
    void note(InputKind kind, std::string_view data = {});
    // The run has ended with this exit status: written to the record; in a
    // replay, held to the record's end (a note when the record was cut off).
    void note_end(int status);
    // The record being replayed (--replay), or none.
    Replay* replaying() { return replaying_ ? &*replaying_ : nullptr; }

    // Ends the recordings, with every file complete; throws on a write error.
    void close();

    sim::Board& board() { return board_; }
    // The in-process centrals' connection interval (--connection-interval); none: their link carries at once.
    std::optional<sim::Cycles> connection_interval() const { return app::connection_interval(options_); }
    // The body on its floor (--physics), stepped up to the board's time after
    // every pass: its pose and contacts (view()) are those of the last pass.
    const sim::physics::Physics* physics() const { return body_ ? &body_->physics() : nullptr; }
    StandardStreams& streams() { return streams_; }
    // The replay being recorded (--replay-html), for the scenario's steps.
    ReplayRecorder* replay() { return replay_ ? &*replay_ : nullptr; }
    // A stop signal has come, or a replay has come to the record's stop, its
    // last input or --until.
    bool stopping() const { return replaying_ ? replay_stopped_ : signals_.received() != 0; }
    // The signal that stopped the run; 0 in a replay.
    int stop_signal() const { return replaying_ ? 0 : signals_.received(); }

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
    void note_stop();

    // The replay's rounds: the record's inputs, each at its moment, while the
    // board is short of `until` and `ready` does not hold; the rest up to
    // `until`. False when the record's stop, its last input or --until came first.
    bool replay_until(sim::TimePoint until, const std::function<bool()>& ready);
    // The same towards `target` passes.
    bool replay_passes(std::uint64_t target);
    // Runs the board up to the input's moment, then hands it the input; false
    // when the replay stops there (the record's stop or end, --until).
    bool replay_input(const RecordedInput& input);
    void drop_replayed_host_output();

    boost::asio::io_context& io_;  // where the page's requests come while the run is paused
    const Options& options_;
    const StopSignals& signals_;
    StandardStreams& streams_;
    sim::Board board_;
    std::optional<io::RecordFile> btsnoop_file_;
    std::optional<sim::trace::BtsnoopWriter> btsnoop_;
    std::optional<RecordWriter> recorder_;  // --record
    std::optional<io::HciLink> hci_;
    // --replay: the recorded HCI host's session, fed from the record.
    class ReplayedHost;
    std::unique_ptr<ReplayedHost> replayed_host_;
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
    bool stop_noted_ = false;  // the stop signal is in the record
    std::optional<Replay> replaying_;
    bool replay_stopped_ = false;
};

}  // namespace zy::app
