// The tick timer Timer1 and its interrupt line Timer1_Int, with the processor's
// global interrupt enable: what decides when the tick handler runs.
#pragma once

#include <cstdint>

#include "platform/hw.h"
#include "platform/timer1_config.h"
#include "sim/clock.h"

namespace zy::sim {

class TickTimer {
public:
    // Counts of the counter clock per terminal count, in cycles of the 48 MHz clock.
    static_assert(Timer1_HFCLK_HZ == 48'000'000u, "virtual time counts cycles of the 48 MHz clock");
    static constexpr Cycles kPeriod{std::int64_t{Timer1_PERIOD} * Clock_1_DIVIDER * Timer1_PRESCALER};

    void start(TimePoint now);
    bool running() const { return running_; }
    TimePoint next_terminal_count() const { return next_terminal_count_; }  // kNever until started
    // The counter reached its period: the terminal-count interrupt is requested.
    // (Both run on every tick, so they are inline.)
    void terminal_count() {
        requested_ = true;
        ++terminal_counts_;
        next_terminal_count_ += kPeriod;
    }
    void clear_interrupt(std::uint32_t mask) {
        if (mask & Timer1_INTR_MASK_TC) requested_ = false;
    }
    bool interrupt_requested() const { return requested_; }
    std::uint64_t terminal_counts() const { return terminal_counts_; }

private:
    bool running_ = false;
    bool requested_ = false;
    TimePoint next_terminal_count_ = kNever;
    std::uint64_t terminal_counts_ = 0;
};

class InterruptLine {
public:
    void enable_globally() { global_enable_ = true; }
    // Timer1_Int_StartEx: disable the line, install the handler, set the priority, enable.
    void start(cyisraddress isr);
    bool can_take() const { return global_enable_ && line_enabled_ && handler_ != nullptr; }
    cyisraddress handler() const { return handler_; }
    std::uint8_t priority() const { return priority_; }
    bool globally_enabled() const { return global_enable_; }
    bool line_enabled() const { return line_enabled_; }

private:
    bool global_enable_ = false;
    bool line_enabled_ = false;
    cyisraddress handler_ = nullptr;
    std::uint8_t priority_ = 0;
};

}  // namespace zy::sim
