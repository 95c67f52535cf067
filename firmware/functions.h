// Initialisation, command dispatcher, servo pulse generator, LED and battery routines.
#ifndef ZY_FUNCTIONS_H
#define ZY_FUNCTIONS_H

#include <stdint.h>

void INITHandle(void);
void CMDHandle(void);
void ServoHandle(void);
void LEDHandle(uint8_t ledcolor);
void BATHandle(void);

#endif
