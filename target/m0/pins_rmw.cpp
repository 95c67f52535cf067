// The naive pin write, for the cycle bench only: every write calls one helper
// that reads the port's output register, changes the pin's bit and writes the
// register back. It costs a call per pin, and a tick interrupt between the read
// and the write-back would have its own pin changes undone, so the firmware
// image never uses it.
#include "pins.h"

#include "platform/hw.h"

namespace zy::m0 {

// In RAM beside the tick's code that calls it, as the set/clear stores are.
__attribute__((noinline, section(".ramfunc.Port_WriteBit"))) static void Port_WriteBit(GpioPort& port, uint32_t mask, uint8_t value)
{
    const uint32_t others = port.OUT & ~mask;
    port.OUT = others | (value != 0u ? mask : 0u);
}

template <PinId pin>
inline void DrivePin(uint8_t value)
{
    Port_WriteBit(PinPort(pin), PinMask(pin), value);
}

}  // namespace zy::m0

#include "pin_writes.inc"
