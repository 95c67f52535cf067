// The firmware's pin writes: one store of the pin's mask to its port's set or
// clear register. A single bus write cannot be split by the tick interrupt, and
// it leaves the port's other pins alone.
//
// A rise reads its register's address and mask from kPinRiseAddresses and
// kPinRiseMasks, tables the compiler cannot see into. The tick's frame start
// raises all twelve servo pins in a row: as constants, their four port
// addresses and five masks would be held in registers that the interrupt frame
// does not save, and every tick would then save and restore them. From the
// tables each rise needs two loads and no register beyond r0-r3; the masks'
// table is in RAM, so that only the address load waits on flash. A fall stores
// constants: the window's falls are each behind their own test, where the
// compiler loads them afresh anyway.
#include "pins.h"

#include "platform/hw.h"

namespace zy::m0 {

template <PinId pin>
inline void DrivePin(uint8_t value)
{
    if (value != 0u) {
        *reinterpret_cast<volatile uint32_t*>(kPinRiseAddresses[pin]) = kPinRiseMasks[pin];
    } else {
        PinPort(pin).OUT_CLR = PinMask(pin);
    }
}

}  // namespace zy::m0

#include "pin_writes.inc"
