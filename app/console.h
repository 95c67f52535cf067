// The console: scenario steps typed on standard input while the robot runs,
// plus a few forms of its own for driving the robot by hand:
//
//   command walk        connect if need be, then write the command (names or 0..255)
//   joint femur 30      connect if need be, then set that joint of every leg (ticks 20..40)
//   power-cycle         any scenario step, as in a script
//   help, quit          (end of input, Ctrl-D, quits too)
//
// On a terminal the line is edited with GNU Readline (history included), in its
// callback mode, so the board runs on between keystrokes; elsewhere lines are
// read as they come. Either way the input is read on the run's io_context, and
// the board runs on, paced, while a line is awaited. A line that is no step is
// reported and the console goes on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scenario.h"
#include "app/scenario_player.h"
#include "app/simulation.h"

namespace zy::app {

// The console's own forms and the command names, for --help and `help`.
std::string console_help();

// What a typed line asks for: nothing (blank, a comment), steps to play, help,
// or the end. Throws std::invalid_argument with the reason for a line that is none.
struct ConsoleLine {
    enum class Kind { Nothing, Steps, Help, Quit } kind = Kind::Nothing;
    std::vector<Step> steps;
};
// `connected`: whether the console's central is connected, so that a named form needs no connect first.
ConsoleLine parse_console_line(const std::string& line, int number, bool connected);

class Console {
public:
    // Reads standard input on `io`, with line editing when it is a terminal.
    Console(boost::asio::io_context& io, Simulation& simulation, ScenarioLog& log);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Plays lines as they come until quit, the end of input, a stop signal, or
    // virtual time `until`. The outcome counts the steps as a script's would.
    ScenarioOutcome run(sim::TimePoint until);

    // Whether standard input is a terminal: a run without a script then has the console.
    static bool input_is_terminal();
    // Whether the console edits lines: standard input is a terminal, and so is
    // standard output or standard error, for the prompt and the echo.
    static bool edits_lines();

private:
    class Editor;  // the line editor on a terminal

    void read_more();
    void take_bytes(std::size_t count);
    void play(const std::string& line);

    Simulation& simulation_;
    ScenarioLog& log_;
    StepPlayer player_;
    boost::asio::posix::stream_descriptor input_;
    std::unique_ptr<Editor> editor_;
    std::vector<char> buffer_;
    std::string partial_;  // bytes of a line not yet ended
    std::deque<std::string> lines_;
    bool input_ended_ = false;
    bool quit_ = false;
    int line_number_ = 0;
};

}  // namespace zy::app
