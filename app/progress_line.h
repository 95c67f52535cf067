// The console of a run. Human text (the banner, notes, errors and a scenario's
// failures) goes to standard error; results (a scenario's JSON lines when no
// file takes them) go to standard output, so that a pipe gets nothing else.
//
// On a terminal, one line on standard error is rewritten in place a few times
// a second: virtual time, the speed against the wall clock, the robot's
// command and its link, clipped to the terminal's width. It is left out when
// standard error is no terminal, under TERM=dumb and under --quiet; lines
// printed meanwhile go above it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/virtual_time.h"

namespace zy::app {

class ProgressLine {
public:
    using WallClock = std::chrono::steady_clock;

    // `quiet`: no progress line and no notes, errors only.
    explicit ProgressLine(bool quiet = false);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Rewrites the line if it is time to.
    void update(sim::TimePoint now, std::uint8_t command, const char* link);
    // A note of its own (the banner, what the robot does) above the progress line.
    void print(const std::string& line);
    // An error or a failure: shown under --quiet too.
    void print_error(const std::string& line);
    // One result line on standard output. A scenario has many: on a terminal it
    // shows at once; elsewhere it waits in the stream's buffer for flush().
    void print_result(std::string_view line);
    // Throws std::runtime_error("standard output: cannot write: <reason>") when
    // any result so far has not reached it. Results are printed from inside the
    // board's passes too, where a throw has nowhere to go: a write error waits
    // for this.
    void flush();

    bool quiet() const { return quiet_; }

private:
    void show_on_stderr(const std::string& line);
    void clear();
    // Hands standard output's buffer on, noting the first error.
    void hand_over();
    void note(bool written);

    bool quiet_;
    bool enabled_;              // the progress line is shown
    bool results_on_terminal_;  // standard output is a terminal too: results show at once
    int write_error_ = 0;       // errno of the first failed write to standard output
    bool shown_ = false;
    WallClock::time_point last_wall_;
    sim::TimePoint last_virtual_{};
};

// The columns of standard error's terminal (TIOCGWINSZ, else $COLUMNS, else 80).
int terminal_columns();

}  // namespace zy::app
