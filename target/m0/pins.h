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

// A pin's rising edge as data: the address of its port's OUT_SET, and its mask.
// The addresses are constants in flash; the masks sit in RAM, where the tick's
// frame start reads them with no flash wait state (one byte each).
inline constexpr std::array<uint32_t, PIN_COUNT> MakePinRiseAddresses()
{
    std::array<uint32_t, PIN_COUNT> addresses{};
    for (uint8_t pin = 0; pin < PIN_COUNT; pin++) {
        addresses[pin] = kGpioAddress + kPinMap[static_cast<PinId>(pin)].port * uint32_t{sizeof(GpioPort)} +
                         uint32_t{offsetof(GpioPort, OUT_SET)};
    }
    return addresses;
}

inline constexpr std::array<uint8_t, PIN_COUNT> MakePinRiseMasks()
{
    std::array<uint8_t, PIN_COUNT> masks{};
    for (uint8_t pin = 0; pin < PIN_COUNT; pin++) {
        masks[pin] = static_cast<uint8_t>(PinMask(static_cast<PinId>(pin)));
    }
    return masks;
}

static_assert([] {
    for (const PinAssignment& assignment : kPinMap) {
        if (assignment.pin >= 8u) return false;
    }
    return true;
}(), "every pin's mask fits the byte of its rise");

// Indexed by PinId; defined in pin_rises.cpp, which is compiled outside
// link-time optimisation (see pins_atomic.cpp).
extern const std::array<uint32_t, PIN_COUNT> kPinRiseAddresses;
extern std::array<uint8_t, PIN_COUNT> kPinRiseMasks;

}  // namespace zy::m0

#endif
