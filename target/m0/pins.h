// Where the thirteen output pins sit in the port block, from the board's pin map.
#ifndef ZY_TARGET_M0_PINS_H
#define ZY_TARGET_M0_PINS_H

#include <stddef.h>
#include <stdint.h>

#include <array>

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

// A pin's rising edge as data: the address of its port's OUT_SET and its mask.
struct PinRise {
    uint32_t outSet;
    uint32_t mask;
};

inline constexpr std::array<PinRise, PIN_COUNT> MakePinRises()
{
    std::array<PinRise, PIN_COUNT> rises{};
    for (uint8_t pin = 0; pin < PIN_COUNT; pin++) {
        const PinId id = static_cast<PinId>(pin);
        rises[pin] = {kGpioAddress + kPinMap[id].port * uint32_t{sizeof(GpioPort)} +
                          uint32_t{offsetof(GpioPort, OUT_SET)},
                      PinMask(id)};
    }
    return rises;
}

// Indexed by PinId; defined in pin_rises.cpp, which is compiled outside
// link-time optimisation (see pins_atomic.cpp).
extern const std::array<PinRise, PIN_COUNT> kPinRises;

}  // namespace zy::m0

#endif
