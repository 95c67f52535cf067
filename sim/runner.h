// Runs a virtual board against the wall clock, servicing outside I/O (HCI
// hosts, web clients) between slices of virtual time. Everything happens on the
// calling thread: the board is stopped at a pass boundary whenever I/O runs.
//
// Pacing. With a speed of 1 the board keeps pace with the wall clock, so a host's
// timeouts mean what they say; a speed of N runs N times faster, and 0 as fast
// as the machine allows. Whatever the speed, while any source reports that a
// peer is waiting on the board (an HCI host scanning, initiating, or within its
// quiet window after its last packet), the board runs no faster than the wall
// clock: a waiting host sees the robot's advertising timeouts, step periods and
// answers in its own time, and virtual time cannot run away between a request
// and the next one. A board that falls behind the wall clock catches up by at
// most `max_lag`; the rest is dropped rather than run in a burst.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "sim/virtual_time.h"

namespace zy::sim {

class Board;

class IoSource {
public:
    virtual ~IoSource() = default;
    // Descriptors whose readiness should wake a sleeping runner.
    virtual void watch(std::vector<pollfd>& fds) { (void)fds; }
    // Handle whatever is ready now, without blocking.
    virtual void service() = 0;
    // A peer waits on the board, so virtual time must not run ahead of the wall clock.
    virtual bool peer_waiting() const { return false; }
};

struct RunnerOptions {
    double speed = 1.0;                              // virtual seconds per wall second; 0: unlimited
    Cycles slice = std::chrono::milliseconds(1);     // virtual time run between two I/O services
    std::chrono::milliseconds max_lag{100};
};

class Runner {
public:
    using WallClock = std::chrono::steady_clock;

    Runner(Board& board, RunnerOptions options);

    void add(IoSource& source) { sources_.push_back(&source); }

    // One round: service I/O, then run the board for what the pacing allows (at
    // most one slice), sleeping in poll() for I/O when the board must wait.
    void step();
    // Rounds until `done` holds (checked after every round) or stop() is called.
    void run_until(const std::function<bool()>& done);
    // Safe from a signal handler.
    void stop() { stop_requested_ = true; }

    bool paced() const;  // the board is held to the wall clock at this moment
    const RunnerOptions& options() const { return options_; }

private:
    double effective_speed() const;
    void service_all();
    void sleep_for(WallClock::duration timeout);

    Board& board_;
    RunnerOptions options_;
    std::vector<IoSource*> sources_;
    std::atomic<bool> stop_requested_{false};
    // Anchor of the pacing: this wall time corresponds to this virtual time.
    WallClock::time_point anchor_wall_;
    TimePoint anchor_virtual_;
    double anchor_speed_ = -1;
};

}  // namespace zy::sim
