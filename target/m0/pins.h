// Where the thirteen output pins sit in the port block, from the board's pin map.
#ifndef ZY_TARGET_M0_PINS_H
#define ZY_TARGET_M0_PINS_H

#include <stdint.h>

#include "chip.h"
#include "platform/pin_map.h"

namespace zy::m0 {

inline constexpr uint32_t PinMask(PinId pin) { return 1u << kPinMap[pin].pin; }
inline GpioPort& PinPort(PinId pin) { return Gpio(kPinMap[pin].port); }

static_assert([] {
    for (const PinAssignment& assignment : kPinMap) {
        if (assignment.port >= kGpioPortCount || assignment.pin >= 32u) return false;
    }
    return true;
}(), "every pin of the pin map exists in the port block");

}  // namespace zy::m0

#endif
