// The tick timer Timer1 and its interrupt line on the core's SysTick, and the
// global interrupt enable. SysTick counts the core clock, which is the
// high-frequency clock Timer1 is fed from, so one tick is the same number of
// clocks as Timer1's period through its divider and prescaler.
#include "chip.h"
#include "tick_vector.h"
#include "platform/hw.h"
#include "platform/timer1_config.h"

namespace zy::m0 {
namespace {

static_assert(Timer1_HFCLK_HZ == kCoreClockHz, "SysTick counts the clock that feeds Timer1");
static_assert(Timer1_ONE_SHOT == 0u, "SysTick only runs continuously");
static_assert(Timer1_INIT_COUNTER == 0u, "starting SysTick clears its counter");

inline constexpr uint32_t kClocksPerTick = Timer1_PERIOD * Clock_1_DIVIDER * Timer1_PRESCALER;
static_assert(kClocksPerTick - 1u <= kSysTickMaxReload, "one tick fits the 24-bit counter");

static_assert(Timer1_Int_INTC_PRIOR_NUMBER < (1u << kPriorityBits), "a priority level the part has");
inline constexpr uint32_t kSysTickPriority = Timer1_Int_INTC_PRIOR_NUMBER << (8u - kPriorityBits);

bool timerInitialised = false;

}  // namespace
}  // namespace zy::m0

using namespace zy::m0;

void CyGlobalIntEnable(void) { __asm volatile("cpsie i" ::: "memory"); }

void Timer1_Start(void)
{
    SysTickRegisters& timer = SysTick();
    if (!timerInitialised) {
        timer.CTRL = 0u;
        timer.RELOAD = kClocksPerTick - 1u;
        timer.VALUE = 0u;
        timerInitialised = true;
    }
    timer.CTRL = timer.CTRL | kSysTickCoreClock | kSysTickEnable;
}

// SysTick's request is an exception that leaves the pending state as it is
// taken, so there is nothing left to clear and a tick that falls due during the
// handler is kept. (The wrap flag in CTRL is a polling status that nothing reads.)
void Timer1_ClearInterrupt(uint32_t interruptMask) { (void)interruptMask; }

void Timer1_Int_StartEx(cyisraddress address)
{
    SysTickRegisters& timer = SysTick();
    timer.CTRL = timer.CTRL & ~kSysTickInterrupt;
    if (address != kTickVector) {
        Unexpected_Handler();
    }
    Shpr3() = (Shpr3() & ~(0xFFu << kSysTickPriorityShift)) | (kSysTickPriority << kSysTickPriorityShift);
    timer.CTRL = timer.CTRL | kSysTickInterrupt;
}
