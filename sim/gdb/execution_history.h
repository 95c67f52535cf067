// Going back in the run: checkpoints of the whole board along the way, and
// re-running forwards from one of them, which the board's determinism makes
// the same run. A position is the count of instructions the core has been
// about to run since the session began; the session works in positions, the
// history in whatever holds the checkpoints (io/ forks the process).
//
// One process runs ahead of all others (the leader, where the run's outputs
// are written); going back hands the debugger to a process started from a
// checkpoint, which runs at most up to the leader's position and hands the
// debugger back there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sim/gdb/debug_settings.h"

namespace zy::sim::gdb {

// What a process is told to do when the debugger's control comes to it.
struct Order {
    enum class Kind : std::uint8_t {
        GoTo,    // run quietly to `position`, stop there and answer `reply`
        Scan,    // run quietly to `position`, noting the last stop the settings make; report it
        Resume,  // run on from here (`step`: one instruction): a process behind reached the leader
        Detach,  // the debugger has let go: run on without it
        Kill,    // the debugger has ended the run
    };
    Kind kind = Kind::Resume;
    std::uint64_t position = 0;
    std::string reply;
    bool step = false;
    DebugSettings settings;

    static Order go_to(std::uint64_t position, std::string reply, DebugSettings settings) {
        return {Kind::GoTo, position, std::move(reply), false, std::move(settings)};
    }
    static Order scan(std::uint64_t end, DebugSettings settings) {
        return {Kind::Scan, end, {}, false, std::move(settings)};
    }
    static Order resume(bool step, DebugSettings settings) { return {Kind::Resume, 0, {}, step, std::move(settings)}; }
    // Detach or Kill.
    static Order end_of_session(Kind kind) { return {kind, 0, {}, false, {}}; }

    std::string encode() const;
    static std::optional<Order> decode(std::string_view line);
};

// A request to go back from `from`: one instruction, or to the last stop before it.
struct Rewind {
    bool step = false;
    std::uint64_t from = 0;
    DebugSettings settings;
};

// The stop that a scan found last, or none.
struct ScanResult {
    std::optional<std::uint64_t> position;
    std::string reply;
};

class ExecutionHistory {
public:
    virtual ~ExecutionHistory() = default;
    // Why going back is not at hand here; empty when it is.
    virtual std::string unavailable() const = 0;
    // Keeps a checkpoint at `position` when one is due by `cycle`, or at once
    // when `now`. Returns nothing here; in a process that a rewind later
    // starts from this checkpoint, the order it brings.
    virtual std::optional<Order> checkpoint(std::uint64_t position, std::uint64_t cycle, bool now) = 0;
    // Whether this process started from a checkpoint, behind the leader.
    virtual bool behind_leader() const = 0;
    // Whether this process is behind the leader and must hand the debugger to
    // it before running the instruction at `position`.
    virtual bool at_frontier(std::uint64_t position) const = 0;
    // Goes back: returns in this process the order it gets when control comes
    // back to it; a process behind the leader ends instead.
    virtual Order rewind(const Rewind& request) = 0;
    // From a process behind the leader: the leader carries out `order`
    // (Resume, Detach, Kill) and this process ends.
    [[noreturn]] virtual void hand_over(const Order& order) = 0;
    // From a scanning process: the leader gets `result` and this process ends.
    [[noreturn]] virtual void report_scan(const ScanResult& result) = 0;
    // The debugger has gone for good: the checkpoints are no longer needed.
    virtual void forget() = 0;
    // The checkpoints, for `monitor checkpoints`.
    virtual std::string describe() const = 0;
};

}  // namespace zy::sim::gdb
