// The Cortex-M0's SysTick timer, counted in core cycles: its four registers
// as the core reads and writes them at a cycle, the wraps in between, and the
// exception request that a wrap raises while its interrupt is on.
#pragma once

#include <cstdint>

namespace zy::sim::core {

class SysTick {
public:
    // Registers, from the timer's base (memory_map.h).
    static constexpr std::uint32_t kControl = 0x0, kReload = 0x4, kValue = 0x8, kCalibration = 0xC;
    static constexpr std::uint32_t kEnable = 1u << 0, kInterrupt = 1u << 1, kClockSource = 1u << 2,
                                   kCountFlag = 1u << 16;
    static constexpr std::uint64_t kNever = UINT64_MAX;

    // Takes every wrap up to `now`: each sets COUNTFLAG and, with the
    // interrupt on, raises the exception request if none is pending.
    void settle(std::uint64_t now);
    // Both settle up to `now` first. Reading CTRL clears COUNTFLAG; unknown
    // offsets read as zero and ignore writes.
    std::uint32_t read(std::uint32_t offset, std::uint64_t now);
    void write(std::uint32_t offset, std::uint32_t value, std::uint64_t now);

    bool pending() const { return pending_; }
    // The wrap that raised the pending request.
    std::uint64_t pending_since() const { return pending_since_; }
    // The exception's entry takes the request.
    void take() { pending_ = false; }
    // The cycle of the next wrap, kNever when the counter is stopped.
    std::uint64_t next_wrap() const { return next_wrap_; }

private:
    // The wrap a full count after `cycle`.
    std::uint64_t wrap_after(std::uint64_t cycle) const;

    std::uint32_t control_ = 0;
    std::uint32_t reload_ = 0;
    std::uint64_t next_wrap_ = kNever;
    std::uint64_t pending_since_ = 0;
    bool pending_ = false;
};

}  // namespace zy::sim::core
