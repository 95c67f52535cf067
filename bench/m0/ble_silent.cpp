// A BLE stand-in whose stack never comes up, for the instruction-count
// cross-check image only: without the stack-on event the firmware keeps the
// command it starts with (the leg lifts), so IK_Calc runs at the first step,
// 10,001 main-loop passes after start, under QEMU as well.
#include "platform/ble.h"

CYBLE_API_RESULT_T CyBle_Start(CYBLE_CALLBACK_T callbackFunc) {
    return callbackFunc == nullptr ? CYBLE_ERROR_INVALID_PARAMETER : CYBLE_ERROR_OK;
}

void CyBle_ProcessEvents(void) {}

CYBLE_API_RESULT_T CyBle_GappStartAdvertisement(uint8_t advertisingIntervalType) {
    (void)advertisingIntervalType;
    return CYBLE_ERROR_INVALID_STATE;
}

CYBLE_API_RESULT_T CyBle_GattsWriteRsp(CYBLE_CONN_HANDLE_T connHandle) {
    (void)connHandle;
    return CYBLE_ERROR_INVALID_STATE;
}

CYBLE_API_RESULT_T CyBle_GattsWriteAttributeValue(CYBLE_GATT_HANDLE_VALUE_PAIR_T* handleValuePair, uint16_t offset,
                                                  CYBLE_CONN_HANDLE_T* connHandle, uint8_t flags) {
    (void)handleValuePair;
    (void)offset;
    (void)connHandle;
    (void)flags;
    return CYBLE_ERROR_INVALID_STATE;
}
