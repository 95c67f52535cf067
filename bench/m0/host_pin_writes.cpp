// The platform that tick_store_check.py runs the host build of the firmware on:
// every pin write is recorded, in order, as its pin and value; the tick timer,
// the interrupt enable and the BLE operations do nothing.
#include <stddef.h>
#include <stdint.h>

#include "platform/ble.h"
#include "platform/hw.h"
#include "platform/pin_map.h"

extern "C" {
// Read and emptied by the check through ctypes.
uint8_t zy_pin_writes[1024][2];
size_t zy_pin_write_count = 0;
}

static void Record(PinId pin, uint8_t value) {
    if (zy_pin_write_count < sizeof zy_pin_writes / sizeof zy_pin_writes[0]) {
        zy_pin_writes[zy_pin_write_count][0] = pin;
        zy_pin_writes[zy_pin_write_count][1] = value;
    }
    zy_pin_write_count++;
}

#define ZY_RECORDED_PIN_WRITE(name) \
    void name##_Write(uint8_t value) { Record(PIN_##name, value); }
ZY_RECORDED_PIN_WRITE(L1C)
ZY_RECORDED_PIN_WRITE(L1F)
ZY_RECORDED_PIN_WRITE(L1T)
ZY_RECORDED_PIN_WRITE(L2C)
ZY_RECORDED_PIN_WRITE(L2F)
ZY_RECORDED_PIN_WRITE(L2T)
ZY_RECORDED_PIN_WRITE(L3C)
ZY_RECORDED_PIN_WRITE(L3F)
ZY_RECORDED_PIN_WRITE(L3T)
ZY_RECORDED_PIN_WRITE(L4C)
ZY_RECORDED_PIN_WRITE(L4F)
ZY_RECORDED_PIN_WRITE(L4T)
ZY_RECORDED_PIN_WRITE(LED_B)
#undef ZY_RECORDED_PIN_WRITE

void CyGlobalIntEnable(void) {}
void Timer1_Start(void) {}
void Timer1_ClearInterrupt(uint32_t) {}
void Timer1_Int_StartEx(cyisraddress) {}

CYBLE_API_RESULT_T CyBle_Start(CYBLE_CALLBACK_T) { return CYBLE_ERROR_OK; }
void CyBle_ProcessEvents(void) {}
CYBLE_API_RESULT_T CyBle_GappStartAdvertisement(uint8_t) { return CYBLE_ERROR_OK; }
CYBLE_API_RESULT_T CyBle_GattsWriteRsp(CYBLE_CONN_HANDLE_T) { return CYBLE_ERROR_OK; }
CYBLE_API_RESULT_T CyBle_GattsWriteAttributeValue(CYBLE_GATT_HANDLE_VALUE_PAIR_T*, uint16_t, CYBLE_CONN_HANDLE_T*,
                                                  uint8_t) {
    return CYBLE_ERROR_OK;
}
