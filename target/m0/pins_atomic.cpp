// The firmware's pin writes: one store of the pin's mask to its port's set or
// clear register. A single bus write cannot be split by the tick interrupt, and
// it leaves the port's other pins alone.
#include "pins.h"

#include "platform/hw.h"

namespace zy::m0 {

template <PinId pin>
inline void DrivePin(uint8_t value)
{
    if (value != 0u) {
        const PinRise& rise = kPinRises[pin];
        *reinterpret_cast<volatile uint32_t*>(rise.outSet) = rise.mask;
    } else {
        PinPort(pin).OUT_CLR = PinMask(pin);
    }
}

}  // namespace zy::m0

#include "pin_writes.inc"
