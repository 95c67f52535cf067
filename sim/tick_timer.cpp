/*
 * Starts the tick timer and installs the handler on its interrupt line.
 */
#include "sim/tick_timer.h"

namespace zy::sim {

void TickTimer::start(TimePoint now) {
    static_assert(Timer1_INIT_COUNTER == 0u && Timer1_ONE_SHOT == 0u, "the counter starts at 0 and runs continuously");
    // A second start changes nothing, so the terminal count already due keeps its time.
    if (running_) return;
    running_ = true;
    next_terminal_count_ = now + kPeriod;
}

void InterruptLine::start(cyisraddress isr) {
    line_enabled_ = false;
    handler_ = isr;
    priority_ = Timer1_Int_INTC_PRIOR_NUMBER;
    line_enabled_ = true;
}

}  // namespace zy::sim
