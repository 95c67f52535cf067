/*
 * Splits each offset into a port and a register, keeps one output and one direction word per port,
 * and hands a Change back only when a write alters an output word.
 */
#include "sim/core/port_block.h"

namespace zy::sim::core {

std::uint32_t PortBlock::read(std::uint64_t offset) const {
    const std::uint64_t port = offset / kPortStride;
    if (port >= kPortCount) return 0;
    switch (offset % kPortStride) {
    case kOut:
    case kIn: return out_[port];
    case kDirection: return direction_[port];
    default: return 0;
    }
}

std::optional<PortBlock::Change> PortBlock::write(std::uint64_t offset, std::uint32_t value) {
    // Offset 0x104 gives port 1 and register 0x4, the set form; 0x500 gives port 5, past the last,
    // and is ignored.
    const std::uint64_t port = offset / kPortStride;
    if (port >= kPortCount) return std::nullopt;
    const std::uint32_t before = out_[port];
    std::uint32_t after = before;
    switch (offset % kPortStride) {
    case kOut: after = value; break;
    case kOutSet: after = before | value; break;
    case kOutClear: after = before & ~value; break;
    case kDirection: direction_[port] = value; return std::nullopt;
    default: return std::nullopt;
    }
    out_[port] = after;
    if (after == before) return std::nullopt;
    return Change{static_cast<std::uint8_t>(port), before, after};
}

}  // namespace zy::sim::core
