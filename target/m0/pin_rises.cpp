// The table of the pins' rising edges that pins_atomic.cpp's writes read. This
// file stays outside link-time optimisation, so the firmware's code sees the
// table as data and cannot fold it back into constants.
#include "pins.h"

namespace zy::m0 {

const PinRise kPinRises[PIN_COUNT] = {
    MakePinRise(PIN_L1C), MakePinRise(PIN_L1F), MakePinRise(PIN_L1T),
    MakePinRise(PIN_L2C), MakePinRise(PIN_L2F), MakePinRise(PIN_L2T),
    MakePinRise(PIN_L3C), MakePinRise(PIN_L3F), MakePinRise(PIN_L3T),
    MakePinRise(PIN_L4C), MakePinRise(PIN_L4F), MakePinRise(PIN_L4T),
    MakePinRise(PIN_LED_B),
};

}  // namespace zy::m0
