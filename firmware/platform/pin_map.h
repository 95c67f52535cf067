// The thirteen output pins of the board and the chip pins (port.pin) that
// carry them. All are strong-drive digital outputs.
#ifndef ZY_PLATFORM_PIN_MAP_H
#define ZY_PLATFORM_PIN_MAP_H

#include <stdint.h>

enum PinId : uint8_t {
    PIN_L1C, PIN_L1F, PIN_L1T,
    PIN_L2C, PIN_L2F, PIN_L2T,
    PIN_L3C, PIN_L3F, PIN_L3T,
    PIN_L4C, PIN_L4F, PIN_L4T,
    PIN_LED_B,
    PIN_COUNT
};

struct PinAssignment {
    const char* name;
    uint8_t port;
    uint8_t pin;
};

// Indexed by PinId.
inline constexpr PinAssignment kPinMap[PIN_COUNT] = {
    {"L1C", 1, 5}, {"L1F", 3, 6}, {"L1T", 4, 0},
    {"L2C", 0, 7}, {"L2F", 0, 4}, {"L2T", 0, 5},
    {"L3C", 3, 4}, {"L3F", 3, 7}, {"L3T", 1, 4},
    {"L4C", 3, 5}, {"L4F", 1, 7}, {"L4T", 0, 6},
    {"LED_B", 1, 6},
};

#endif
