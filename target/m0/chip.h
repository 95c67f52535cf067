// Registers of the robot's Cortex-M0 part that the platform layer uses: the
// core's SysTick timer and system handler priorities (ARMv6-M), and the output
// port block. Only the fields used here are named.
#ifndef ZY_TARGET_M0_CHIP_H
#define ZY_TARGET_M0_CHIP_H

#include <stdint.h>

namespace zy::m0 {

// Core clock: the high-frequency clock drives the core and the SysTick counter.
inline constexpr uint32_t kCoreClockHz = 48000000u;

// SysTick (ARMv6-M system timer): a 24-bit down counter that reloads from
// RELOAD on reaching zero, so it wraps every RELOAD + 1 clocks.
struct SysTickRegisters {
    volatile uint32_t CTRL;   // control and status
    volatile uint32_t RELOAD; // reload value
    volatile uint32_t VALUE;  // current value; any write clears it
    volatile uint32_t CALIB;
};
inline constexpr uint32_t kSysTickAddress = 0xE000E010u;
inline constexpr uint32_t kSysTickEnable = 1u << 0;
inline constexpr uint32_t kSysTickInterrupt = 1u << 1;     // wrap raises the SysTick exception
inline constexpr uint32_t kSysTickCoreClock = 1u << 2;     // count the core clock
inline constexpr uint32_t kSysTickMaxReload = 0x00FFFFFFu;

// System handler priority register 3: SysTick's priority is its top byte. The
// part implements the two top bits of each priority byte: levels 0..3.
inline constexpr uint32_t kShpr3Address = 0xE000ED20u;
inline constexpr uint32_t kPriorityBits = 2u;
inline constexpr uint32_t kSysTickPriorityShift = 24u;

// Output port block: one 256-byte record per port. Writing ones to OUT_SET or
// OUT_CLR drives exactly those pins high or low in one bus write, so a pin write
// never reads, and never puts back, the levels of the port's other pins.
struct GpioPort {
    volatile uint32_t OUT;     // output levels, one bit per pin
    volatile uint32_t OUT_SET; // write: ones go high
    volatile uint32_t OUT_CLR; // write: ones go low
    volatile uint32_t IN;      // pin levels as read back
    volatile uint32_t DIR;     // 1: the pin is a strong-drive output
    uint32_t reserved[59];
};
static_assert(sizeof(GpioPort) == 0x100u, "ports are 256 bytes apart");
inline constexpr uint32_t kGpioAddress = 0x40040000u;
inline constexpr uint8_t kGpioPortCount = 5u;

inline SysTickRegisters& SysTick() { return *reinterpret_cast<SysTickRegisters*>(kSysTickAddress); }
inline volatile uint32_t& Shpr3() { return *reinterpret_cast<volatile uint32_t*>(kShpr3Address); }
inline GpioPort& Gpio(uint8_t port)
{
    return *reinterpret_cast<GpioPort*>(kGpioAddress + port * sizeof(GpioPort));
}

}  // namespace zy::m0

#endif
