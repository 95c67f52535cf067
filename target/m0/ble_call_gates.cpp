// The BLE operations of the image for the virtual board's emulated core: each
// is a call gate (platform/ble_gates.h) that the board traps, so the firmware meets the
// board's BLE stack, and its event callback runs on the core. The records of
// the BLE configuration stay in the image, where the board reads them.
#include "platform/ble_gates.h"
#include "platform/ble.h"
#include "platform/ble_config.h"

namespace {

__attribute__((used, section(".ble_stack_records"))) const void* const kStackRecords[] = {
    &cyBle_gatts, cyBle_bass, &cyBle_btss, cyBle_gattDB, cyBle_attValuesLen, cyBle_attUuid128,
    cyBle_attValues, cyBle_attValuesCCCD, &cyBle_discoveryData, &cyBle_scanRspData, &cyBle_discoveryParam,
    &cyBle_discoveryModeInfo, cyBle_advSettings, &cyBle_deviceAddress, &cyBle_authInfo,
};

}  // namespace

// The arguments are in r0..r3 already and the gate leaves the result in r0.
#define ZY_M0_BLE_GATE(gate) __asm volatile("svc %0\n" "bx lr\n" ::"i"(gate))

__attribute__((naked)) CYBLE_API_RESULT_T CyBle_Start(CYBLE_CALLBACK_T) { ZY_M0_BLE_GATE(zy::m0::kGateStart); }
__attribute__((naked)) void CyBle_ProcessEvents(void) { ZY_M0_BLE_GATE(zy::m0::kGateProcessEvents); }
__attribute__((naked)) CYBLE_API_RESULT_T CyBle_GappStartAdvertisement(uint8_t)
{
    ZY_M0_BLE_GATE(zy::m0::kGateStartAdvertisement);
}
__attribute__((naked)) CYBLE_API_RESULT_T CyBle_GattsWriteRsp(CYBLE_CONN_HANDLE_T)
{
    ZY_M0_BLE_GATE(zy::m0::kGateWriteResponse);
}
__attribute__((naked)) CYBLE_API_RESULT_T CyBle_GattsWriteAttributeValue(CYBLE_GATT_HANDLE_VALUE_PAIR_T*, uint16_t,
                                                                        CYBLE_CONN_HANDLE_T*, uint8_t)
{
    ZY_M0_BLE_GATE(zy::m0::kGateWriteAttributeValue);
}
#undef ZY_M0_BLE_GATE
