/*
 * Forms btsnoop bytes and passes them to the sink: the constructor sends a 16-byte file header,
 * then each record() call sends a 24-byte record header and the packet as one piece. Nothing is
 * buffered between calls, so records stand in the order of the calls.
 */
#include "sim/trace/btsnoop.h"

#include <vector>

#include "sim/h4.h"

namespace zy::sim::trace {
namespace {

constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kDatalinkH4 = 1002;
// btsnoop timestamps count microseconds from midnight, 1 January of year 0.
constexpr std::int64_t kYear0To1970Us = 0x00DCDDB30F2F8000;
constexpr std::uint32_t kFlagReceived = 0x1;  // controller to host
constexpr std::uint32_t kFlagCommandOrEvent = 0x2;

// Highest byte first, whatever the host's byte order: 1002 (0x3EA) becomes 00 00 03 EA.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

BtsnoopWriter::BtsnoopWriter(Sink sink, std::chrono::sys_time<std::chrono::microseconds> origin)
    : sink_(std::move(sink)), origin_us_(origin.time_since_epoch().count()) {
    std::vector<std::uint8_t> header{'b', 't', 's', 'n', 'o', 'o', 'p', '\0'};
    put32(header, kVersion);
    put32(header, kDatalinkH4);
    sink_(header);
}

void BtsnoopWriter::record(HciDirection direction, TimePoint time, std::span<const std::uint8_t> h4_packet) {
    std::uint32_t flags = direction == HciDirection::ControllerToHost ? kFlagReceived : 0;
    // The empty check must come first, because the type byte is read right after it. An event from
    // the controller gets flags 3, a command from the host 2.
    if (!h4_packet.empty() && (h4_packet[0] == static_cast<std::uint8_t>(H4Type::Command) ||
                               h4_packet[0] == static_cast<std::uint8_t>(H4Type::Event)))
        flags |= kFlagCommandOrEvent;
    const std::int64_t virtual_us = to_us(time);
    std::vector<std::uint8_t> out;
    // 24 is the record header: four 32-bit fields and one 64-bit timestamp.
    out.reserve(24 + h4_packet.size());
    const auto length = static_cast<std::uint32_t>(h4_packet.size());
    put32(out, length);  // original length
    put32(out, length);  // included length
    put32(out, flags);
    put32(out, 0);  // cumulative drops
    put64(out, static_cast<std::uint64_t>(kYear0To1970Us + origin_us_ + virtual_us));
    out.insert(out.end(), h4_packet.begin(), h4_packet.end());
    sink_(out);
}

}  // namespace zy::sim::trace
