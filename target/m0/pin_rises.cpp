// The table of the pins' rising edges that pins_atomic.cpp's writes read. This
// file stays outside link-time optimisation, so the firmware's code sees the
// table as data and cannot fold it back into constants.
#include "pins.h"

namespace zy::m0 {

constexpr std::array<PinRise, PIN_COUNT> kPinRises = MakePinRises();

}  // namespace zy::m0
