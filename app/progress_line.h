// One line on the terminal, rewritten in place a few times a second: virtual
// time, the speed against the wall clock, the robot's command and its link. Shown only when
// standard output is a terminal; lines printed meanwhile go above it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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

class ProgressLine {
public:
    using WallClock = std::chrono::steady_clock;

    ProgressLine();
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Rewrites the line if it is time to.
    void update(sim::TimePoint now, std::uint8_t command, const char* link);
    // Prints a line of its own above the progress line.
    void print(const std::string& line);
    // The same for one of many lines (a scenario's results): on a terminal it
    // shows at once; elsewhere it waits in the stream's buffer for flush().
    void print_buffered(const std::string& line);
    // Throws std::runtime_error("standard output: cannot write: <reason>") when
    // anything printed so far has not reached it. Lines are printed from inside
    // the board's passes too, where a throw has nowhere to go: a write error
    // waits for this.
    void flush();
    // From now on (until called with null) the terminal is shared: no live line.
    void share_terminal(TerminalShare* share) {
        clear();
        share_ = share;
    }

private:
    void clear();
    // Hands the stream's buffer on, noting the first error.
    void hand_over();
    void note(bool written);

    bool enabled_;
    int write_error_ = 0;  // errno of the first failed write
    bool shown_ = false;
    TerminalShare* share_ = nullptr;
    WallClock::time_point last_wall_;
    sim::TimePoint last_virtual_{};
};

}  // namespace zy::app
