// The platform's C-style entry points, forwarded to the current board.
#include "platform/ble.h"
#include "platform/hw.h"
#include "sim/board.h"

using zy::sim::Board;

void CyGlobalIntEnable(void) { Board::current().interrupts().enable_globally(); }

// The start time matters: the first terminal count is set one period after it.
void Timer1_Start(void) { Board::current().timer().start(Board::current().now()); }
// Withdraws the pending request only if the mask includes the terminal-count bit.
void Timer1_ClearInterrupt(uint32_t interruptMask) { Board::current().timer().clear_interrupt(interruptMask); }
// Enables just this line: the handler can be taken only once CyGlobalIntEnable has run too, in
// either order.
void Timer1_Int_StartEx(cyisraddress address) { Board::current().interrupts().start(address); }

// The name is pasted twice, so ZY_PIN_WRITE(L1C) defines L1C_Write(value), which writes to
// PIN_L1C.
#define ZY_PIN_WRITE(name) \
    void name##_Write(uint8_t value) { Board::current().gpio().write(PIN_##name, value); }
ZY_PIN_WRITE(L1C)
ZY_PIN_WRITE(L1F)
ZY_PIN_WRITE(L1T)
ZY_PIN_WRITE(L2C)
ZY_PIN_WRITE(L2F)
ZY_PIN_WRITE(L2T)
ZY_PIN_WRITE(L3C)
ZY_PIN_WRITE(L3F)
ZY_PIN_WRITE(L3T)
ZY_PIN_WRITE(L4C)
ZY_PIN_WRITE(L4F)
ZY_PIN_WRITE(L4T)
ZY_PIN_WRITE(LED_B)
#undef ZY_PIN_WRITE

CYBLE_API_RESULT_T CyBle_Start(CYBLE_CALLBACK_T callbackFunc) { return Board::current().ble().start(callbackFunc); }
// Goes to the board and not to its BLE part, because this call marks a pass of the main loop for
// the whole board.
void CyBle_ProcessEvents(void) { Board::current().main_loop_pass(); }
CYBLE_API_RESULT_T CyBle_GappStartAdvertisement(uint8_t advertisingIntervalType) {
    return Board::current().ble().start_advertisement(advertisingIntervalType);
}
CYBLE_API_RESULT_T CyBle_GattsWriteRsp(CYBLE_CONN_HANDLE_T connHandle) {
    return Board::current().ble().write_response(connHandle);
}
CYBLE_API_RESULT_T CyBle_GattsWriteAttributeValue(CYBLE_GATT_HANDLE_VALUE_PAIR_T* handleValuePair, uint16_t offset,
                                                  CYBLE_CONN_HANDLE_T* connHandle, uint8_t flags) {
    return Board::current().ble().write_attribute_value(handleValuePair, offset, connHandle, flags);
}
