// Checkpoints of the whole run as forked processes: each a frozen copy of the
// program, stopped before an instruction, that waits for an order on its pipe
// and then forks a worker that runs on from there. The board being
// deterministic, the worker's run is the run again; it writes no output (what
// the checkpoint had open for writing is /dev/null in it), and it never runs
// past the leader, the process that runs ahead of all and writes the run's
// outputs: there it hands the debugger back.
//
// The leader keeps a checkpoint whenever the core stops for the debugger and
// every `interval` of virtual time while it runs, and lets go of old ones so
// that they lie the closer the nearer they are to the present.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/unique_fd.h"
#include "sim/gdb/execution_history.h"
#include "sim/virtual_time.h"

namespace zy::io {

struct CheckpointOptions {
    sim::Cycles interval = std::chrono::milliseconds(250);
    std::size_t kept = 48;  // at most
    // Around each fork (io_context::notify_fork): before, then in the process
    // that goes on, and in a worker before it runs.
    std::function<void()> before_fork, after_fork_in_parent, after_fork_in_worker;
    // The debugger's connection, which workers talk on (kept open for writing).
    std::function<int()> connection;
};

class CheckpointForks final : public sim::gdb::ExecutionHistory {
public:
    // `unavailable`: why the run cannot go back (an outside host drives it),
    // or empty.
    CheckpointForks(std::string unavailable, CheckpointOptions options);
    ~CheckpointForks() override;
    CheckpointForks(const CheckpointForks&) = delete;
    CheckpointForks& operator=(const CheckpointForks&) = delete;

    // Checkpoints from now on: the run's outputs are open, so that a worker
    // opens (and empties) none of them again.
    void arm() { armed_ = unavailable_.empty(); }

    std::string unavailable() const override { return unavailable_; }
    std::optional<sim::gdb::Order> checkpoint(std::uint64_t position, std::uint64_t cycle, bool now) override;
    bool behind_leader() const override { return role_ == Role::Worker; }
    bool at_frontier(std::uint64_t position) const override { return role_ == Role::Worker && position >= frontier_; }
    sim::gdb::Order rewind(const sim::gdb::Rewind& request) override;
    [[noreturn]] void hand_over(const sim::gdb::Order& order) override;
    [[noreturn]] void report_scan(const sim::gdb::ScanResult& result) override;
    void forget() override;
    std::string describe() const override;

private:
    enum class Role : std::uint8_t { Leader, Checkpoint, Worker };
    struct Held {
        std::uint64_t position;
        std::uint64_t cycle;
        pid_t pid;
        UniqueFd orders;  // the leader's end of the checkpoint's pipe
    };
    // What the leader gets done: an order for itself, or one given to a worker.
    struct Step {
        std::optional<sim::gdb::Order> here;
    };

    // The checkpoint's side: waits for orders; returns one in each worker.
    sim::gdb::Order wait_as_checkpoint(UniqueFd orders);
    void mute_outputs() const;
    void let_go_of_one();
    void dispatch(const Held& to, const sim::gdb::Order& order) const;
    Step coordinate(const sim::gdb::Rewind& request);
    // The next message from a worker: its kind and the rest of the line.
    std::pair<std::string, std::string> next_report() const;
    [[noreturn]] void tell_leader_and_end(const std::string& message) const;

    std::string unavailable_;
    CheckpointOptions options_;
    bool armed_ = false;
    Role role_ = Role::Leader;
    pid_t leader_ = 0;
    std::vector<Held> held_;  // by position; the leader's (a copy as of its fork in the others)
    UniqueFd reports_in_, reports_out_;
    std::uint64_t next_due_ = 0;         // cycle
    std::uint64_t leader_position_ = 0;  // while the leader waits for a worker
    std::uint64_t frontier_ = 0;         // a worker's: the leader's position
    std::uint64_t last_cycle_ = 0;
};

}  // namespace zy::io
