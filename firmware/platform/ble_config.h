// The robot's BLE configuration records: constant data handed to the BLE
// component, and the value stores that the component serves.
#ifndef ZY_PLATFORM_BLE_CONFIG_H
#define ZY_PLATFORM_BLE_CONFIG_H

#include "ble.h"

typedef struct {
    CYBLE_GATT_DB_ATTR_HANDLE_T serviceHandle;
    CYBLE_GATT_DB_ATTR_HANDLE_T serviceChangedHandle;
    CYBLE_GATT_DB_ATTR_HANDLE_T cccdHandle;
} CYBLE_GATTS_T;

typedef struct {
    CYBLE_GATT_DB_ATTR_HANDLE_T serviceHandle;
    CYBLE_GATT_DB_ATTR_HANDLE_T batteryLevelHandle;
    CYBLE_GATT_DB_ATTR_HANDLE_T cpfdHandle;
    CYBLE_GATT_DB_ATTR_HANDLE_T cccdHandle;
} CYBLE_BASS_T;

extern const CYBLE_GATTS_T cyBle_gatts;
extern const CYBLE_BASS_T cyBle_bass[1];

#endif
