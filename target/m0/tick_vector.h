// The tick's vector. The core fetches its vectors from flash and cannot move the
// table, so the SysTick entry names the firmware's tick handler as the image
// links, and Timer1_Int_StartEx only checks that it is given that handler: the
// tick enters the handler straight from the vector, with no jump through RAM.
#ifndef ZY_TARGET_M0_TICK_VECTOR_H
#define ZY_TARGET_M0_TICK_VECTOR_H

#include "main.h"

extern "C" {
// Faults, unused interrupts and a handler the vector does not name stop here.
void Unexpected_Handler(void);
}

namespace zy::m0 {
inline constexpr void (*kTickVector)(void) = Timer1_Int_Handler;
}

#endif
