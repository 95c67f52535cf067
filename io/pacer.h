// Runs the virtual board against the wall clock, with the program's outside
// connections (HCI hosts, web clients) on one io_context that it runs between
// slices of virtual time. Everything happens on the calling thread: the board
// is stopped at a pass boundary whenever a handler runs.
//
// Pacing. With a speed of 1 the board keeps pace with the wall clock, so a host's
// timeouts mean what they say; a speed of N runs N times faster, and 0 as fast
// as the machine allows. Whatever the speed, while any peer reports that it is
// waiting on the board (an HCI host scanning, initiating, or within its quiet
// window after its last packet), the board runs no faster than the wall clock:
// a waiting host sees the robot's advertising timeouts, step periods and
// answers in its own time, and virtual time cannot run away between a request
// and the next one. A board that falls behind the wall clock catches up by at
// most `max_lag`; the rest is dropped rather than run in a burst.
//
// Held time. Until a given condition first holds (the first host has attached),
// virtual time stands still: a round only runs the io_context, waiting in it
// for a handler, and the board does not run at all.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "sim/virtual_time.h"

namespace zy::sim {
class Board;
}

namespace zy::io {

namespace asio = boost::asio;

struct PacerOptions {
    double speed = 1.0;                                // virtual seconds per wall second; 0: unlimited
    sim::Cycles slice = std::chrono::milliseconds(1);  // virtual time run between two turns of the io_context
    std::chrono::milliseconds max_lag{100};
    // While the board runs unpaced, the io_context is looked at no more often than
    // this (wall time): each look is a system call, and a fast slice takes a few
    // microseconds. 0: at every step.
    std::chrono::microseconds unpaced_poll_interval{0};
};

class Pacer {
public:
    using WallClock = std::chrono::steady_clock;

    // `io` must outlive the pacer, which keeps it from running out of work.
    Pacer(sim::Board& board, asio::io_context& io, PacerOptions options);

    // While `waiting` holds, a peer waits on the board: it is held to the wall clock.
    void hold_while(std::function<bool()> waiting) { peers_.push_back(std::move(waiting)); }
    // Virtual time stands still until `released` first holds (looked at in every
    // round); from then on the board runs as paced, whatever `released` says later.
    void hold_time_until(std::function<bool()> released) { release_ = std::move(released); }
    // Virtual time stands still at this moment (hold_time_until): looks at the release.
    bool time_held();

    // One round: run the handlers that are ready, then the board for what the
    // pacing allows (at most one slice), or, when the board is ahead of the wall
    // clock, wait in the io_context until a handler runs or the next slice falls due.
    // While time is held: wait in the io_context until a handler runs, a fraction
    // of a second at most.
    void step();
    // Rounds until `done` holds (checked after every round) or stop() is called.
    void run_until(const std::function<bool()>& done);
    // Safe from a signal handler.
    void stop() { stop_requested_ = true; }
    // A new pace (0: unlimited), kept from where the board stands now: time the
    // board did not run meanwhile (a pause) is not made up.
    void set_speed(double speed);

    bool paced() const;  // the board is held to the wall clock at this moment
    const PacerOptions& options() const { return options_; }

private:
    double effective_speed() const;
    void run_ready_handlers();

    sim::Board& board_;
    asio::io_context& io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_io_waiting_;
    PacerOptions options_;
    std::vector<std::function<bool()>> peers_;
    std::function<bool()> release_;  // of held time; empty once released
    std::atomic<bool> stop_requested_{false};
    // Anchor of the pacing: this wall time corresponds to this virtual time.
    WallClock::time_point anchor_wall_;
    sim::TimePoint anchor_virtual_;
    double anchor_speed_ = -1;
    WallClock::time_point last_unpaced_poll_{};
};

}  // namespace zy::io
