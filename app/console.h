// The console: scenario steps typed on standard input while the robot runs,
// plus a few forms of its own for driving the robot by hand:
//
//   command walk        connect if need be, then write the command (names or 0..255)
//   joint femur 30      connect if need be, then set that joint of every leg (ticks 20..40)
//   help, quit          (end of input, Ctrl-D, quits too)
//   power-cycle         any scenario step, as in a script
//
// The lines come from io::LineInput (edited, with Tab completion, on a
// terminal); the board runs on, paced, while a line is awaited. A line that is
// no step is reported and the console goes on. Each result is told in words,
// or as the scenario log's JSON line with --console-json; a --log file takes
// the JSON lines either way. Each line is recorded as the console takes it
// (--record), and a replay's console takes the record's lines instead.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console_line.h"
#include "app/options.h"
#include "app/replay.h"
#include "app/scenario.h"
#include "app/scenario_player.h"
#include "app/simulation.h"
#include "app/standard_streams.h"
#include "io/line_input.h"

namespace zy::app {

// The console's own forms and the command names, for --help.
std::string console_help();

// Whether the run has a console: asked for, or standard input is a terminal
// and there is no script. Not while the program is in the background of the
// terminal on its standard input, which would stop it at the first touch: a
// note says so and the run goes on without.
bool console_starts(const Options& options, StandardStreams& progress);

class Console {
public:
    // Reads standard input on `io`. `json`: results as the log's JSON lines, not in words.
    // Throws std::runtime_error when standard input cannot be read.
    Console(boost::asio::io_context& io, Simulation& simulation, ScenarioLog& log, bool json);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Plays lines as they come until quit, the end of input, a stop signal, or
    // virtual time `until`. The outcome counts the steps as a script's would.
    ScenarioOutcome run(sim::TimePoint until);

private:
    class Share;  // the terminal, shared with the progress line's notes

    // The lines from standard input (each recorded with --record), or from the record a replay runs.
    std::optional<io::InputLine> next_line();
    bool line_or_end_waits();
    bool input_ended();
    std::string input_failure();  // why the input ended, when it failed

    void play(const io::InputLine& line);
    void print_help();
    void tell(std::string_view result_line);

    Simulation& simulation_;
    ScenarioLog& log_;
    StepPlayer player_;
    Replay* replaying_;                   // none unless the run replays a record
    std::optional<io::LineInput> input_;  // standard input, unless replaying
    std::unique_ptr<Share> share_;
    bool quit_ = false;
    int line_number_ = 0;
};

}  // namespace zy::app
