// The part's output port block: per port an output register with its set and
// clear forms, the input register (which reads the outputs back: nothing
// drives the pins from outside) and the direction register.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/core/memory_map.h"

namespace zy::sim::core {

class PortBlock {
public:
    // Registers, from each port's base.
    static constexpr std::uint32_t kOut = 0x0, kOutSet = 0x4, kOutClear = 0x8, kIn = 0xC, kDirection = 0x10;

    // A write that changed a port's output levels.
    struct Change {
        std::uint8_t port;
        std::uint32_t before, after;
    };

    // `offset` from the block's base; what lies outside the ports' registers
    // reads as zero and ignores writes.
    std::uint32_t read(std::uint64_t offset) const;
    std::optional<Change> write(std::uint64_t offset, std::uint32_t value);

private:
    std::array<std::uint32_t, kPortCount> out_{};
    std::array<std::uint32_t, kPortCount> direction_{};
};

}  // namespace zy::sim::core
