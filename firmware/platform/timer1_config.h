// Settings of the tick timer component Timer1 and its interrupt line, as the
// board design fixes them. Every board derives its tick from these values.
#ifndef ZY_PLATFORM_TIMER1_CONFIG_H
#define ZY_PLATFORM_TIMER1_CONFIG_H

#include <stdint.h>

#define Timer1_HFCLK_HZ (48000000u)       // high-frequency clock (internal main oscillator)
#define Clock_1_DIVIDER (1u)              // peripheral clock divider feeding Timer1
#define Timer1_PRESCALER (1u)
#define Timer1_PERIOD (2400u)             // counts per terminal count: 50 us at 48 MHz
#define Timer1_COMPARE (1u)               // compare event raises no interrupt
#define Timer1_INIT_COUNTER (0u)
#define Timer1_ONE_SHOT (0u)              // continuous, counting up
#define Timer1_Int_INTC_PRIOR_NUMBER (3u) // lowest of the four levels 0..3

#endif
