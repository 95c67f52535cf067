// The tables of the pins' rising edges that pins_atomic.cpp's writes read. This
// file stays outside link-time optimisation, so the firmware's code sees the
// tables as data and cannot fold them back into constants.
#include "pins.h"

namespace zy::m0 {

constexpr std::array<uint32_t, PIN_COUNT> kPinRiseAddresses = MakePinRiseAddresses();
// Never written: not const only so that it is placed in RAM.
std::array<uint8_t, PIN_COUNT> kPinRiseMasks = MakePinRiseMasks();

}  // namespace zy::m0
