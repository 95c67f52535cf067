/*
 * Turns the debugger's settings into one line of space-separated decimal words and back, each list
 * led by its count so that decoding knows where it ends, and names watchpoint kinds for stop
 * replies.
 */
#include "sim/gdb/debug_settings.h"

#include <sstream>

namespace zy::sim::gdb {

// One breakpoint at 4096 and a 4-byte write watch at 536870912, with acknowledgements on, give
// "ack 1 b 1 4096 w 1 536870912 4 2".
std::string DebugSettings::encode() const {
    std::ostringstream line;
    line << "ack " << (no_ack ? 0 : 1) << " b " << breakpoints.size();
    for (const std::uint32_t address : breakpoints) line << ' ' << address;
    line << " w " << watchpoints.size();
    for (const Watchpoint& watch : watchpoints)
        line << ' ' << watch.address << ' ' << watch.length << ' ' << static_cast<int>(watch.kind);
    return line.str();
}

std::optional<DebugSettings> DebugSettings::decode(std::string_view line) {
    std::istringstream words{std::string(line)};
    DebugSettings settings;
    std::string word;
    int ack = 0;
    std::size_t count = 0;
    if (!(words >> word >> ack) || word != "ack") return std::nullopt;
    // The line holds whether acknowledgements are on, the inverse of the field.
    settings.no_ack = ack == 0;
    if (!(words >> word >> count) || word != "b") return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t address = 0;
        if (!(words >> address)) return std::nullopt;
        settings.breakpoints.insert(address);
    }
    if (!(words >> word >> count) || word != "w") return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        Watchpoint watch{};
        int kind = 0;
        // The range check comes before the cast, so that no value outside WatchKind gets in.
        if (!(words >> watch.address >> watch.length >> kind) || kind < 2 || kind > 4) return std::nullopt;
        watch.kind = static_cast<WatchKind>(kind);
        settings.watchpoints.push_back(watch);
    }
    return settings;
}

std::string_view watch_reason(WatchKind kind) {
    switch (kind) {
    case WatchKind::Write: return "watch";
    case WatchKind::Read: return "rwatch";
    case WatchKind::Access: return "awatch";
    }
    return "awatch";
}

}  // namespace zy::sim::gdb
