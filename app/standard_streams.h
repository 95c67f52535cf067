// zy-sim's standard output and standard error, shared by everything that
// writes to them. Human text (the banner, notes, errors and a scenario's
// failures) goes to standard error; results (a scenario's JSON lines when no
// file takes them) go to standard output, so that a pipe gets nothing else.
//
// The progress line: on a terminal, one line on standard error is rewritten in
// place a few times a second: virtual time, the speed against the wall clock,
// the robot's command and its link, clipped to the terminal's width. It is left
// out when standard error is no terminal, under TERM=dumb and under --quiet;
// lines printed meanwhile go above it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/virtual_time.h"

namespace zy::app {

// Another user of the terminal (the console's line editor): it steps aside for
// every line printed and comes back after it.
class TerminalShare {
public:
    virtual ~TerminalShare() = default;
    virtual void step_aside() = 0;
    virtual void come_back() = 0;
};

class StandardStreams {
public:
    using WallClock = std::chrono::steady_clock;

    // `quiet`: no progress line and no notes, errors only.
    explicit StandardStreams(bool quiet = false);
    ~StandardStreams() { clear_progress(); }
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    // Rewrites the progress line if it is time to.
    void update_progress(sim::TimePoint now, std::uint8_t command, const char* link);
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
    // From now on (until called with null) the terminal is shared: no live line.
    void share_terminal(TerminalShare* share) {
        clear_progress();
        share_ = share;
    }

    bool quiet() const { return quiet_; }

private:
    void show_on_stderr(const std::string& line);
    void clear_progress();
    // Hands standard output's buffer on, noting the first error.
    void hand_over();
    void note(bool written);

    bool quiet_;
    bool progress_enabled_;     // the progress line is shown
    bool results_on_terminal_;  // standard output is a terminal too: results show at once
    int write_error_ = 0;       // errno of the first failed write to standard output
    bool progress_shown_ = false;
    TerminalShare* share_ = nullptr;
    WallClock::time_point last_wall_;
    sim::TimePoint last_virtual_{};
};

// The columns of standard error's terminal (TIOCGWINSZ, else $COLUMNS, else 80).
int terminal_columns();

}  // namespace zy::app
