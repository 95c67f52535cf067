// HCI packets in btsnoop format with the H4 datalink (1002), as Wireshark,
// tshark and btmon read it. The writer only forms the bytes: each record goes
// to the sink in one piece, so a sink that writes each piece at once keeps the
// log complete up to the last packet however the program stops.
//
// Packets are stamped in virtual time from a fixed origin, so the same session
// gives the same file, byte for byte, on every run.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "sim/trace/sink.h"
#include "sim/virtual_time.h"

namespace zy::sim::trace {

enum class HciDirection : std::uint8_t { HostToController, ControllerToHost };

// The moment virtual time kReset is logged as, unless told otherwise:
// 2026-01-01 00:00:00 UTC.
inline constexpr std::chrono::sys_time<std::chrono::microseconds> kBtsnoopOrigin{std::chrono::seconds(1767225600)};

class BtsnoopWriter {
public:
    // Hands the file header to `sink` at once, then one whole record per packet.
    explicit BtsnoopWriter(Sink sink, std::chrono::sys_time<std::chrono::microseconds> origin = kBtsnoopOrigin);

    // One H4 packet, type byte first, at virtual time `time`.
    void record(HciDirection direction, TimePoint time, std::span<const std::uint8_t> h4_packet);

private:
    Sink sink_;
    std::int64_t origin_us_;  // microseconds since 1970
};

}  // namespace zy::sim::trace
