#include "sim/core/systick.h"

namespace zy::sim::core {

std::uint64_t SysTick::wrap_after(std::uint64_t cycle) const {
    // A reload of zero stops the counter at its next wrap.
    return reload_ == 0 ? kNever : cycle + reload_ + 1;
}

void SysTick::settle(std::uint64_t now) {
    while (next_wrap_ <= now) {
        control_ |= kCountFlag;
        if ((control_ & kInterrupt) && !pending_) {
            pending_ = true;
            pending_since_ = next_wrap_;
        }
        next_wrap_ = wrap_after(next_wrap_);
    }
}

std::uint32_t SysTick::read(std::uint32_t offset, std::uint64_t now) {
    settle(now);
    switch (offset) {
    case kControl: {
        const std::uint32_t control = control_;
        control_ &= ~kCountFlag;  // cleared by reading
        return control;
    }
    case kReload: return reload_;
    case kValue:
        if (next_wrap_ == kNever) return 0;
        return static_cast<std::uint32_t>((next_wrap_ - now) % (std::uint64_t{reload_} + 1));
    case kCalibration:
    default: return 0;
    }
}

void SysTick::write(std::uint32_t offset, std::uint32_t value, std::uint64_t now) {
    settle(now);
    switch (offset) {
    case kControl: {
        const bool was_running = control_ & kEnable;
        control_ = (control_ & kCountFlag) | (value & (kEnable | kInterrupt | kClockSource));
        const bool running = control_ & kEnable;
        // Started, the counter loads the reload value on its first clock;
        // stopped, it reads as zero.
        if (running && !was_running) next_wrap_ = wrap_after(now);
        if (!running) next_wrap_ = kNever;
        if (!(control_ & kInterrupt)) pending_ = false;
        break;
    }
    case kReload: reload_ = value & 0x00FFFFFFu; break;
    case kValue:
        // Any write clears the counter and the wrap flag.
        control_ &= ~kCountFlag;
        if (control_ & kEnable) next_wrap_ = wrap_after(now);
        break;
    default: break;
    }
}

}  // namespace zy::sim::core
