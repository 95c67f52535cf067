// Hardware components of the controller board that the firmware drives:
// the global interrupt enable, the 50 us tick timer with its interrupt line,
// and the thirteen output pins. Each board (virtual or chip) implements these.
#ifndef ZY_PLATFORM_HW_H
#define ZY_PLATFORM_HW_H

#include <stdint.h>

// Processor: enable interrupts globally.
void CyGlobalIntEnable(void);

// Tick timer Timer1 (settings in timer1_config.h, applied on the first start).
void Timer1_Start(void);
void Timer1_ClearInterrupt(uint32_t interruptMask);
#define Timer1_INTR_MASK_TC (1u)

// Interrupt line Timer1_Int: disable, install the handler, set the priority, enable.
typedef void (*cyisraddress)(void);
void Timer1_Int_StartEx(cyisraddress address);

// Output pins: 1 drives the pin high, 0 drives it low. Each write changes only
// its own pin and is atomic with respect to the tick interrupt.
void L1C_Write(uint8_t value);
void L1F_Write(uint8_t value);
void L1T_Write(uint8_t value);
void L2C_Write(uint8_t value);
void L2F_Write(uint8_t value);
void L2T_Write(uint8_t value);
void L3C_Write(uint8_t value);
void L3F_Write(uint8_t value);
void L3T_Write(uint8_t value);
void L4C_Write(uint8_t value);
void L4F_Write(uint8_t value);
void L4T_Write(uint8_t value);
void LED_B_Write(uint8_t value);

#endif
