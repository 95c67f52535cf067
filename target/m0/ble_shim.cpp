// The BLE operations of the chip image. On the part, the vendor's BLE component
// and stack link here and run the radio; this image carries a stand-in with the
// same behaviour towards the firmware and no radio: the stack reports itself
// on (CYBLE_EVT_STACK_ON) at the first event pass after CyBle_Start, and then
// delivers nothing, since no central can ever connect. The other operations
// check their arguments and succeed; a write response fails for want of a
// connection. It keeps the image complete for size and cycle figures; nothing
// in it touches the tick.
#include "platform/ble.h"
#include "platform/ble_config.h"

namespace {

// The records that the stack is configured with (attribute table, value
// stores, advertising, address, security). This image has no stack to read
// them, so the linker script keeps this list, and with it the records, which
// then count in the image's flash and RAM as on the part.
__attribute__((used, section(".ble_stack_records"))) const void* const kStackRecords[] = {
    &cyBle_gatts, cyBle_bass, &cyBle_btss, cyBle_gattDB, cyBle_attValuesLen, cyBle_attUuid128,
    cyBle_attValues, cyBle_attValuesCCCD, &cyBle_discoveryData, &cyBle_scanRspData, &cyBle_discoveryParam,
    &cyBle_discoveryModeInfo, cyBle_advSettings, &cyBle_deviceAddress, &cyBle_authInfo,
};

CYBLE_CALLBACK_T applicationCallback = nullptr;
bool stackOnPending = false;

}  // namespace

CYBLE_API_RESULT_T CyBle_Start(CYBLE_CALLBACK_T callbackFunc)
{
    if (callbackFunc == nullptr) {
        return CYBLE_ERROR_INVALID_PARAMETER;
    }
    applicationCallback = callbackFunc;
    stackOnPending = true;
    return CYBLE_ERROR_OK;
}

void CyBle_ProcessEvents(void)
{
    if (stackOnPending) {
        stackOnPending = false;
        applicationCallback(CYBLE_EVT_STACK_ON, nullptr);
    }
}

CYBLE_API_RESULT_T CyBle_GappStartAdvertisement(uint8_t advertisingIntervalType)
{
    if (advertisingIntervalType > CYBLE_ADVERTISING_CUSTOM) {
        return CYBLE_ERROR_INVALID_PARAMETER;
    }
    return applicationCallback == nullptr ? CYBLE_ERROR_INVALID_STATE : CYBLE_ERROR_OK;
}

CYBLE_API_RESULT_T CyBle_GattsWriteRsp(CYBLE_CONN_HANDLE_T connHandle)
{
    (void)connHandle;
    return CYBLE_ERROR_INVALID_STATE;  // no connection exists to answer on
}

CYBLE_API_RESULT_T CyBle_GattsWriteAttributeValue(CYBLE_GATT_HANDLE_VALUE_PAIR_T* handleValuePair,
                                                  uint16_t offset, CYBLE_CONN_HANDLE_T* connHandle,
                                                  uint8_t flags)
{
    (void)connHandle;
    (void)flags;
    if (handleValuePair == nullptr || handleValuePair->value.val == nullptr || offset != 0u) {
        return CYBLE_ERROR_INVALID_PARAMETER;
    }
    return CYBLE_ERROR_OK;
}
