/*
 * Runs the virtual board together with what is attached to it: a BLE host link, a browser page, a
 * physics body and the recording outputs. The three advance methods move time either in slices
 * under the pacer or, when a record is replayed, straight from one recorded input to the next.
 * look_after_pass samples the robot after a pass, while observe tells and flushes what has
 * gathered once the board has stopped. Inputs made by the run itself go through note, which writes
 * them to a new record and checks them against a replayed one. A run finishes with note_end for
 * the record and close for the other outputs.
 */
#include "app/simulation.h"

#include <cstdio>
#include <stdexcept>

#include "app/command_names.h"
#include "app/duration.h"
#include "io/hci_pty.h"
#include "io/hci_tcp.h"
#include "io/rate_limited_log.h"
#include "sim/hci/host_session.h"

namespace zy::app {
namespace {

constexpr auto kFlushInterval = std::chrono::seconds(1);
// A condition that does not come true, for waits that end by time or passes alone. It is not
// sim::kNever, which is a point in time.
constexpr auto kNever = [] { return false; };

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
    // %g yields at most 13 characters, so the text needs no more than 32 of the 48; a speed of 2.5
    // reads "at 2.5 times real time".
    char text[48];
    std::snprintf(text, sizeof text, "at %g times real time", options.speed);
    return text;
}

// The live link and the replayed host both log through this, so their lines have the same form.
void hci_log(StandardStreams& streams, std::string_view line) { streams.print("zy-sim: hci: " + std::string(line)); }

}  // namespace

void warn_if_open(StandardStreams& streams, const io::TcpListener& port, const std::string& kind) {
    if (!port.loopback())
        streams.print_error("zy-sim: warning: the " + kind + " port " + port.address_text() +
                            " is open to the network: anyone who reaches it can drive the robot");
}

// The recorded host's session on the robot's radio, as the link would serve it:
// its lines through the same limit, what it answers dropped (nobody reads it).
class Simulation::ReplayedHost {
public:
    // The session's log callback holds `this`, so the object must stay where it was built;
    // replay_input therefore makes it on the heap.
    ReplayedHost(Simulation& simulation, const std::string& name)
        : name_(name),
          diagnostics_([&streams = simulation.streams_](std::string_view line) { hci_log(streams, line); },
                       "HCI host " + name),
          session_(simulation.board_.ble().radio(), simulation.board_.clock(),
                   simulation.btsnoop_ ? &*simulation.btsnoop_ : nullptr,
                   sim::hci::ControllerOptions{.log = [this](std::string_view line) { diagnostics_(line); }}, [] {}) {}

    void receive(std::span<const std::uint8_t> bytes) {
        // A session the bytes end is ended by the record's next input, as the link ended it.
        (void)session_.receive(bytes);
    }
    void drop_output() { (void)session_.take_output(); }
    void report_suppressed() { diagnostics_.report_suppressed(); }
    const std::string& name() const { return name_; }

private:
    // The order of these members matters: session_ logs through diagnostics_, which must be built
    // before it and destroyed after it.
    std::string name_;
    io::RateLimitedLog diagnostics_;
    sim::hci::HostSession session_;
};

// The body of the constructor depends on its order: ports, page and body, then output files, then
// the link that uses them. Virtual time is held for a host only in a live run with HCI on. At
// speed 0 that happens by default if there is neither a duration nor a scenario; at speed 1 it
// takes wait_for_host.
Simulation::Simulation(boost::asio::io_context& io, const Options& options, const StopSignals& signals,
                       StandardStreams& streams, const sim::Board::RunnerFactory& firmware, const RunSources& sources)
    : io_(io),
      options_(options),
      signals_(signals),
      streams_(streams),
      board_(sim::BoardOptions{.pass_duration = pass_duration(options)}, firmware),
      pacer_(board_, io, pacer_options(options)),
      notes_(board_),
      // As fast as possible, a plain run would be far along before a host could
      // attach; a host that comes to it finds it at its start instead.
      waiting_for_host_(!sources.replayed && options.hci &&
                        (options.wait_for_host || (options.speed == 0 && !options.duration && !has_scenario(options)))),
      pace_{.paused = false, .speed = options.speed},
      last_flush_(std::chrono::steady_clock::now()) {
    // The ports and the body first: when one cannot be had, the run ends before
    // any output file is made or emptied.
    if (sources.replayed) replaying_.emplace(*sources.replayed);
    // Opened early to claim the port, but handed to the link only further down, because the link
    // needs the recorder and the btsnoop writer.
    std::unique_ptr<io::HciTransport> transport;
    if (options.hci && !replaying_) {
        if (const auto* tcp = std::get_if<io::TcpEndpoint>(&*options.hci)) {
            auto listener = std::make_unique<io::HciTcpTransport>(io, *tcp);
            warn_if_open(streams_, listener->listener(), "HCI");
            transport = std::move(listener);
        } else {
            transport = std::make_unique<io::HciPtyTransport>(io, std::get<HciOverPty>(*options.hci).link);
        }
    }
    // A replay gets the page's logic without a server: recorded page messages are answered through
    // it, and no browser can connect.
    if (options.http && replaying_) {
        web_.emplace(board_);
    } else if (options.http) {
        web_.emplace(io, *options.http, io::StaticFiles(options.web_root), board_);
        warn_if_open(streams_, web_->server().listener(), "HTTP");
    }
    if (web_) {
        web_->set_connection_interval(connection_interval());
        // Goes through Simulation rather than straight to the board, so that a power cycle from
        // the page is noted as an input and told on the console.
        web_->set_power_cycle_hook([this] { power_cycle(); });
        web_->set_pace_hooks([this](const PaceRequest& request) { change_pace(request); }, [this] { return pace_; });
    }
    // The robot stands on the floor in the pose its servos hold at reset. The
    // notes (unless quiet), the trace and the gait report look at the robot on
    // every pass, central actions included.
    if (options.physics) {
        try {
            // With a body, look_after_pass is called through the body; without one, the board's
            // own pass listener calls it, and only if something wants the samples.
            body_.emplace(board_,
                          sim::physics::PhysicsOptions{.step = std::chrono::microseconds(options.physics_step_us),
                                                       .mass = options.mass,
                                                       .servo = options.servo,
                                                       .floor = options.floor},
                          [this] { look_after_pass(); });
        } catch (const std::runtime_error& e) {
            throw ExitError(ExitCode::PhysicsModel, e.what());  // MuJoCo refused the body's model
        }
        if (web_) web_->show_body_of(body_->physics());
    } else if (!streams_.quiet() || options.trace || options.replay_html) {
        board_.set_pass_listener([this] { look_after_pass(); });
    }
    // record_settings may be given only together with options.record, which is read here without a
    // check.
    if (sources.record_settings) {
        recorder_.emplace(*options.record, *sources.record_settings, board_.clock());
        if (web_) web_->record_to(&*recorder_);
    }
    if (options.btsnoop) {
        btsnoop_file_.emplace(*options.btsnoop, output_option(&Options::btsnoop).what);
        // The callback keeps a pointer into the optional, so the file must not be replaced while
        // the writer is in use. The VCD writer below is tied to its file in the same way.
        btsnoop_.emplace([file = &*btsnoop_file_](std::span<const std::uint8_t> bytes) { file->write(bytes); });
    }
    if (transport) {
        io::HciLinkOptions link;
        link.idle_timeout = options.hci_idle_timeout;
        link.controller.log = [this](std::string_view line) { hci_log(streams_, line); };
        if (recorder_) link.observer = &*recorder_;
        hci_.emplace(io, std::move(transport), board_.ble().radio(), board_.clock(), btsnoop_ ? &*btsnoop_ : nullptr,
                     link);
        // Two different holds: this one applies whenever the link says its host is waiting, the
        // next keeps virtual time from starting until the first host has connected.
        pacer_.hold_while([this] { return hci_->host_waiting(); });
        if (waiting_for_host_) pacer_.hold_time_until([this] { return hci_->host_connected(); });
    }
    if (options.vcd) {
        vcd_file_.emplace(*options.vcd, output_option(&Options::vcd).what);
        vcd_.emplace([file = &*vcd_file_](std::span<const std::uint8_t> bytes) { file->write(bytes); }, board_.gpio(),
                     board_.now(), "zy-sim " + std::string(program_version()));
    }
    if (options.gait_report) gait_.emplace(*options.gait_report);
    if (options.trace) trace_.emplace(*options.trace);
    if (options.replay_html) {
        // A logic_error, since the caller has to load the page whenever the option is set; no user
        // input leads here by itself.
        if (sources.replay_page == nullptr) throw std::logic_error("--replay-html without the page it inlines");
        replay_.emplace(*options.replay_html, output_option(&Options::replay_html).what, *sources.replay_page, board_,
                        physics(), options.script ? options.script->string() : std::string());
    }
    // Looks once before any pass has run, so that the notes, the trace and the replay page begin
    // with the robot's state at reset and not with the state after the first pass.
    look_after_pass();
}

Simulation::~Simulation() = default;

void Simulation::look_after_pass() {
    if (!streams_.quiet()) notes_.after_pass();
    if (replay_) replay_->after_pass();
    // This runs on each pass, so the robot's state is put together only if the trace or the gait
    // report will use it.
    if (!trace_ && !gait_) return;
    const sim::RobotState state = board_.robot_state();
    // A run with a gait report must have a body: body_ is read here without a check, unlike for
    // the trace, which accepts a null view.
    if (gait_) gait_->sample(body_->physics(), state);
    std::optional<sim::physics::BodyView> body;
    if (body_ && trace_) body = body_->physics().view();
    if (trace_) trace_->sample(board_.passes(), board_.now(), state, body ? &*body : nullptr);
}

void Simulation::print_banner() {
    if (replaying_) {
        const RunRecord& record = replaying_->record();
        streams_.print("zy-sim: replaying " + options_.replay->string() + ": " + std::to_string(record.inputs.size()) +
                       " inputs" +
                       (record.inputs.empty() ? std::string() : " up to " + format_seconds(record.inputs.back().time)) +
                       ", as fast as the machine allows, no host attached");
        if (record.cut)
            streams_.print("zy-sim: replay: the record is " + *record.cut + ": it replays up to its last whole input");
        if (options_.until) streams_.print("zy-sim: replay: stops at " + format_seconds(*options_.until));
    }
    // The page's address first: the line a person running zy-sim looks for.
    if (web_ && !replaying_) {
        streams_.print("zy-sim: browser page at " + web_->url());
        if (!web_->server().files().root_exists())
            streams_.print("zy-sim: web: no page files at " + options_.web_root.string() + " (every page is 404)");
    }
    std::string pace =
        "zy-sim: the robot on its virtual board, " + std::to_string(options_.pass_us) + " us main-loop passes";
    if (!replaying_) pace += ", " + describe_pace(options_);
    if (options_.duration) pace += ", for " + format_seconds(*options_.duration) + " of virtual time";
    streams_.print(pace);
    if (hci_)
        streams_.print("zy-sim: BLE hosts attach at " + hci_->where());
    else if (!replaying_)
        streams_.print("zy-sim: no BLE host can attach (--hci off)");
    if (body_)
        streams_.print("zy-sim: the body stands on a floor (MuJoCo), " + std::to_string(options_.physics_step_us) +
                       " us physics steps");
    // Goes through the options by pointer to member, so a new output needs only its table entry to
    // be announced; an entry with an empty `recording` text is passed over.
    for (const OutputOption& output : kOutputOptions)
        if (const auto& file = options_.*output.member; file && !output.recording.empty())
            streams_.print("zy-sim: recording " + std::string(output.recording) + " to " + io::display_name(*file));
    if (waiting_for_host_) streams_.print("zy-sim: virtual time waits at 0 for the first BLE host to attach");
    streams_.print("zy-sim: robot: command " + describe_command(notes_.command()) + ", " + notes_.link());
    observe();
}

void Simulation::observe() {
    // The body comes first, so that the page, told below that the board has stopped, finds it
    // brought up to the board's time.
    if (body_) body_->catch_up();
    // The board may have stopped between passes.
    notes_.look();
    // Notes are printed here, between runs of the board, and also go to the replay page, so that
    // both show the same text.
    notes_.tell([this](const std::string& note) {
        streams_.print(note);
        if (replay_) replay_->note(note);
    });
    if (web_) web_->board_stopped();
    streams_.update_progress(board_.now(), notes_.command(), notes_.link());
    flush_now_and_then();
}

void Simulation::power_cycle() {
    // Before the board restarts, so the record holds the input ahead of its effects. In a replay
    // this call is also what takes the recorded power cycle; replay_input treats one that it meets
    // itself as a divergence.
    note(InputKind::PowerCycle);
    streams_.print("zy-sim: " + format_seconds(board_.now()) + ": power-cycled: the robot starts again");
    if (trace_) trace_->start_afresh();
    board_.power_cycle();
    observe();
}

// Setting the speed again, though unchanged, makes the pacer count from where the board stands
// now, so wall time spent before this call is not caught up.
void Simulation::take_up_wall_clock() { pacer_.set_speed(pace_.speed); }

void Simulation::change_pace(const PaceRequest& request) {
    switch (request.kind) {
    case PaceRequest::Kind::Pause: pace_.paused = true; break;
    case PaceRequest::Kind::Resume:
        pace_.paused = false;
        pacer_.set_speed(pace_.speed);  // from where the board stands: the pause is not made up
        break;
    case PaceRequest::Kind::Step:
        pace_.paused = true;
        // Runs the board directly, since the pacer's callback is sitting in hold_while_paused; the
        // run stays paused after the frame.
        board_.run_for(kStepFrame);
        observe();
        break;
    case PaceRequest::Kind::Speed:
        // Does not touch `paused`: a speed chosen during a pause takes effect once the run
        // resumes.
        pace_.speed = request.speed;
        pacer_.set_speed(request.speed);
        break;
    }
}

void Simulation::hold_while_paused(const std::function<bool()>& more_to_run) {
    // Often enough for the page's state frames and a stop signal.
    constexpr auto kLook = std::chrono::milliseconds(30);
    // Resume and step requests arrive as handlers on io_, so the pause could not end unless the
    // loop ran them. more_to_run is asked again each time because a step moves the board, perhaps
    // as far as the wait's end.
    while (pace_.paused && !stopping() && more_to_run()) {
        io_.run_one_for(kLook);
        observe();
    }
}

void Simulation::flush_now_and_then() {
    const auto now = std::chrono::steady_clock::now();
    // Measured in wall time, so a run at full speed, which calls this very often, still flushes at
    // most once a second.
    if (now - last_flush_ < kFlushInterval) return;
    last_flush_ = now;
    if (vcd_) vcd_->flush();
    if (trace_) trace_->flush();
    if (recorder_) recorder_->note_progress();
    if (flush_also_) flush_also_();
}

// Runs under the pacer while more than a slice is left and leaves the remainder to the caller, who
// can then end on the exact time or pass. False means that a stop came or that virtual time is
// still held for a host.
bool Simulation::run_paced_while(const std::function<bool()>& more_than_a_slice_left,
                                 const std::function<bool()>& ready) {
    pacer_.run_until([&] {
        // The host's coming runs on the io_context; a stop signal ends the wait too.
        if (pacer_.time_held()) return stopping() || ready();
        // Reached only once time is no longer held; clearing the flag makes the message appear a
        // single time.
        if (waiting_for_host_) {
            waiting_for_host_ = false;
            streams_.print("zy-sim: " + format_seconds(board_.now()) + ": the first BLE host has attached: time runs");
        }
        observe();
        hold_while_paused(more_than_a_slice_left);
        return stopping() || !more_than_a_slice_left();
    });
    if (stopping()) note_stop();
    return !stopping() && !pacer_.time_held();
}

void Simulation::note_stop() {
    // Waits may be tried again after a stop, and each would come here; the flag keeps the record
    // to one Stopped entry.
    if (stop_noted_ || !recorder_) return;
    stop_noted_ = true;
    recorder_->write(InputKind::Stopped, std::to_string(signals_.received()));
}

// Recording and replaying are independent, so a replay can itself be recorded. When replaying, the
// record must have this same input next.
void Simulation::note(InputKind kind, std::string_view data) {
    if (recorder_) recorder_->write(kind, data);
    if (replaying_) replaying_->expect(kind, data, board_.now());
}

void Simulation::note_end(int status) {
    if (recorder_) recorder_->write(InputKind::Ended, std::to_string(status));
    if (!replaying_) return;
    const RunRecord& record = replaying_->record();
    const sim::TimePoint now = board_.now();
    // A replay cut short by --until has not reached the record's end, so there is nothing to
    // compare.
    if (options_.until && now >= *options_.until) return;
    if (record.cut) {
        streams_.print("zy-sim: replay: the record is " + *record.cut + ": replayed up to " + format_seconds(now));
        return;
    }
    const RecordedInput* end = replaying_->next(now);
    // A recorded stop is taken where the replay stops; its end follows it.
    if (end && end->kind == InputKind::Stopped && end->time == now) {
        replaying_->take();
        end = replaying_->next(now);
    }
    // The end must come at exactly the recorded time. The lines below read `end` without a check
    // and so count on diverged() not returning.
    if (!end || end->kind != InputKind::Ended || end->time != now)
        replaying_->diverged(
            "the run ended" + std::string(end ? ", where the record has " + std::string(input_kind_name(end->kind)) +
                                                    " at " + format_seconds(end->time)
                                              : ""),
            now);
    replaying_->take();
    streams_.print("zy-sim: replay: the recorded run ended here too, with exit status " + end->data);
}

void Simulation::drop_replayed_host_output() {
    if (replayed_host_) replayed_host_->drop_output();
}

bool Simulation::replay_input(const RecordedInput& input) {
    const sim::TimePoint now = board_.now();
    // The board cannot go back, so an input from its past means that this run took a different
    // course from the recorded one.
    if (input.time < now)
        replaying_->diverged("the board has passed the record's " + std::string(input_kind_name(input.kind)) + " at " +
                                 format_seconds(input.time),
                             now);
    // The limit is exclusive for inputs: with --until at 2 s, an input recorded at 2 s is not
    // carried out, but the board still runs up to 2 s.
    if (options_.until && input.time >= *options_.until) {
        board_.run_until(*options_.until);
        replay_stopped_ = true;
        return false;
    }
    board_.run_until(input.time);
    drop_replayed_host_output();
    // The record's stop and end are taken where the run ends (note_end).
    if (input.kind == InputKind::Stopped || input.kind == InputKind::Ended) {
        replay_stopped_ = true;
        return false;
    }
    // Taken before it is carried out: what it leads to (a page's power cycle) is checked against what follows.
    replaying_->take();
    switch (input.kind) {
    case InputKind::HostArrived:
        hci_log(streams_, "HCI host " + input.data + " connected (replayed)");
        replayed_host_ = std::make_unique<ReplayedHost>(*this, input.data);
        break;
    case InputKind::HostSent:
        // With no host attached, the next statement would use a null pointer; diverged() has to
        // end the replay before that.
        if (!replayed_host_) replaying_->diverged("bytes came from an HCI host that is not attached", now);
        replayed_host_->receive(std::span(reinterpret_cast<const std::uint8_t*>(input.data.data()), input.data.size()));
        break;
    case InputKind::HostLeft:
        if (!replayed_host_) replaying_->diverged("an HCI host that is not attached left", now);
        // Before the disconnect message, so that the count of held-back lines appears while the
        // host is still being talked about.
        replayed_host_->report_suppressed();
        hci_log(streams_, "HCI host " + replayed_host_->name() + " disconnected: " + input.data + " (replayed)");
        replayed_host_.reset();
        break;
    case InputKind::PageMessage:
        if (!web_) replaying_->diverged("a page's message came to a run without the page", now);
        (void)web_->answer(input.data);
        break;
    case InputKind::PageLeft:
        if (web_) web_->last_client_left();
        break;
    // Needs nothing more: bringing the board to this input's time, done above, was its whole
    // effect.
    case InputKind::Reached:
    case InputKind::Stopped:
    case InputKind::Ended: break;
    // These are made by the run itself and taken when it notes them. Meeting one here means that
    // the run did not make it when the record says it should.
    case InputKind::ConsoleOpened:
    case InputKind::ConsoleLine:
    case InputKind::ConsoleLineCut:
    case InputKind::ConsoleEnded:
    case InputKind::ScenarioStep:
    case InputKind::PowerCycle:
        replaying_->diverged("the record's " + std::string(input_kind_name(input.kind)) + " was not taken",
                             board_.now());
    }
    // Host bytes and page messages may have produced new answers since the last drop.
    drop_replayed_host_output();
    observe();
    return true;
}

// Plays the inputs that lie before `until`, then runs the board exactly up to it. ready() is asked
// before and after each run to an input, not during one. False means the replay itself is over.
bool Simulation::replay_until(sim::TimePoint until, const std::function<bool()>& ready) {
    for (;;) {
        if (ready()) return true;
        const RecordedInput* next = replaying_->next(board_.now());
        if (!next) {
            // The record has no more: a cut record ends here.
            replay_stopped_ = true;
            return false;
        }
        // An input due exactly at `until` stays in the record for the next call: waiting to 3 s
        // leaves one recorded at 3 s untaken.
        if (next->time >= until) break;
        if (next->time > board_.now()) {
            // Capped by --until: with the next input at 5 s and the limit at 3 s, the board runs
            // to 3 s, and replay_input then ends the replay there.
            board_.run_until(std::min(next->time, options_.until.value_or(sim::kNever)));
            drop_replayed_host_output();
            if (ready()) return true;
        }
        if (!replay_input(*next)) return false;
    }
    // Strictly greater: a wait that ends exactly on the limit is completed and returns true; the
    // replay stops with whatever follows.
    if (options_.until && until > *options_.until) {
        board_.run_until(*options_.until);
        replay_stopped_ = true;
        observe();
        return false;
    }
    board_.run_until(until);
    drop_replayed_host_output();
    observe();
    return true;
}

bool Simulation::replay_passes(std::uint64_t target) {
    while (board_.passes() < target) {
        const RecordedInput* next = replaying_->next(board_.now());
        if (!next) {
            replay_stopped_ = true;
            return false;
        }
        const sim::TimePoint due = std::min(next->time, options_.until.value_or(sim::kNever));
        // Ends at the input's time or after the remaining passes, whichever comes first, so the
        // target is not overrun.
        board_.run_until([&] { return board_.now() >= due; }, target - board_.passes());
        drop_replayed_host_output();
        // With the target reached, an input that is due by now is left for the next call.
        if (board_.passes() >= target) break;
        if (!replay_input(*next)) return false;
    }
    observe();
    return true;
}

bool Simulation::advance(sim::TimePoint until) {
    if (replaying_) return replay_until(until, kNever);
    const sim::Cycles slice = pacer_.options().slice;
    // With 25 ms to go and a 10 ms slice, the paced part goes on at 25 and 15 ms left and ends at
    // 5 ms, which a whole slice would overshoot.
    if (!run_paced_while([&] { return until - board_.now() > slice; }, kNever)) return false;
    // The rest, less than a slice, exactly up to `until`.
    board_.run_until(until);
    observe();
    return true;
}

bool Simulation::advance_passes(std::uint64_t count) {
    const std::uint64_t target = board_.passes() + count;
    if (replaying_) return replay_passes(target);
    // Rounded up to whole passes: a 10 ms slice with 3 ms passes counts as 4. Rounding down to 3
    // could let the last slice run past the target.
    const std::uint64_t passes_per_slice = static_cast<std::uint64_t>(
        (pacer_.options().slice + pass_duration(options_) - sim::Cycles{1}) / pass_duration(options_));
    if (!run_paced_while([&] { return board_.passes() + passes_per_slice < target; }, kNever)) return false;
    // The check keeps the unsigned subtraction from wrapping round if the board already stands at
    // or past the target.
    if (board_.passes() < target) board_.run_passes(target - board_.passes());
    observe();
    return true;
}

// True says only that no stop or end of replay came in between: either ready() held or `until` was
// reached, so a caller who needs to know which must ask ready() again.
bool Simulation::advance_until(sim::TimePoint until, const std::function<bool()>& ready) {
    if (replaying_) return replay_until(until, ready);
    const sim::Cycles slice = pacer_.options().slice;
    // A false result need not be a stop: ready() can also end the wait while time is still held
    // for the first host, and then the board is left at its time.
    if (!run_paced_while([&] { return !ready() && until - board_.now() > slice; }, ready)) return !stopping();
    // Up to a slice may remain, and it runs in one go: if ready() comes true within it, the board
    // still goes on to `until`.
    if (!ready()) board_.run_until(until);
    observe();
    return true;
}

// Comes after the last advance, since the VCD ends at the board's present time and the replay page
// is told whether a stop ended the run.
void Simulation::close() {
    if (vcd_) vcd_->close(board_.now());
    if (trace_) trace_->flush();
    if (gait_) gait_->close();
    if (replay_) replay_->close(stopping());
}

}  // namespace zy::app
