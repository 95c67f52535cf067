// Entry point, BLE event callback and tick interrupt handler.
#ifndef ZY_MAIN_H
#define ZY_MAIN_H

#include <stdint.h>

void Stack_Handler(uint32_t eventCode, void* eventParam);
void Timer1_Int_Handler(void);

#endif
