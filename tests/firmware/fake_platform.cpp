/*
 * Defines the C entry points that firmware code links against, so that calls land in one shared
 * record instead of hardware. Pin and BLE functions reach that record through a function-local
 * static, built on first use. BLE calls that return a result report CYBLE_ERROR_OK, so firmware
 * under test takes its success paths. Records pile up until a reset.
 */
#include "fake_platform.h"

#include "platform/hw.h"

namespace zy::unit {

FakePlatform& fake_platform() {
    static FakePlatform platform;
    return platform;
}

// Assigns a fresh value to the same object, so references taken earlier stay valid, while the
// lists empty and ble_callback returns to nullptr.
void reset_fake_platform() { fake_platform() = FakePlatform{}; }

}  // namespace zy::unit

using zy::unit::fake_platform;

void CyGlobalIntEnable(void) {}
void Timer1_Start(void) {}
void Timer1_ClearInterrupt(uint32_t) {}
void Timer1_Int_StartEx(cyisraddress) {}

#define ZY_RECORDED_PIN_WRITE(name) \
    void name##_Write(uint8_t value) { fake_platform().pin_writes.push_back({PIN_##name, value}); }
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

CYBLE_API_RESULT_T CyBle_Start(CYBLE_CALLBACK_T callbackFunc) {
    // Only stored: nothing here calls it, so BLE events arrive only if a test invokes the pointer.
    fake_platform().ble_callback = callbackFunc;
    return CYBLE_ERROR_OK;
}

void CyBle_ProcessEvents(void) { ++fake_platform().process_events_calls; }

CYBLE_API_RESULT_T CyBle_GappStartAdvertisement(uint8_t advertisingIntervalType) {
    fake_platform().advertisement_starts.push_back(advertisingIntervalType);
    return CYBLE_ERROR_OK;
}

CYBLE_API_RESULT_T CyBle_GattsWriteRsp(CYBLE_CONN_HANDLE_T connHandle) {
    fake_platform().write_responses.push_back({connHandle.bdHandle, connHandle.attId});
    return CYBLE_ERROR_OK;
}

CYBLE_API_RESULT_T CyBle_GattsWriteAttributeValue(CYBLE_GATT_HANDLE_VALUE_PAIR_T* handleValuePair, uint16_t offset,
                                                  CYBLE_CONN_HANDLE_T* connHandle, uint8_t flags) {
    const CYBLE_GATT_VALUE_T& value = handleValuePair->value;
    zy::unit::FakePlatform& platform = fake_platform();
    ++platform.attribute_write_count;
    // Replaces the previous record, while the count covers every call. The bytes are copied
    // because val still points at the caller's buffer, which may change later.
    platform.last_attribute_write = zy::unit::AttributeWrite{
        .handle = handleValuePair->attrHandle,
        .len = value.len,
        .val = value.val,
        .bytes = std::vector<std::uint8_t>(value.val, value.val + value.len),
        .offset = offset,
        .connHandle = connHandle,
        .flags = flags,
    };
    return CYBLE_ERROR_OK;
}
