// What the debugger has asked the session to stop at, and how it talks: the
// part of a debugging session that goes with it from one process to another
// when execution goes back to a checkpoint (execution_history.h).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zy::sim::gdb {

// As the Z packets number them.
enum class WatchKind : std::uint8_t { Write = 2, Read = 3, Access = 4 };

struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    WatchKind kind;
    bool operator==(const Watchpoint&) const = default;
};

struct DebugSettings {
    std::set<std::uint32_t> breakpoints;  // software and hardware alike: the core stops before the instruction
    std::vector<Watchpoint> watchpoints;
    bool no_ack = false;  // QStartNoAckMode

    // One line of text, and back (nullopt for a line that is not one).
    std::string encode() const;
    static std::optional<DebugSettings> decode(std::string_view line);
    bool operator==(const DebugSettings&) const = default;
};

// The stop reply's reason for a watchpoint of this kind: "watch", "rwatch", "awatch".
std::string_view watch_reason(WatchKind kind);

}  // namespace zy::sim::gdb
