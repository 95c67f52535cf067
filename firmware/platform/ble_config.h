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

// The bootloader service: its declaration, the command value and the command's
// client configuration.
typedef struct {
    CYBLE_GATT_DB_ATTR_HANDLE_T serviceHandle;
    CYBLE_GATT_DB_ATTR_HANDLE_T commandHandle;
    CYBLE_GATT_DB_ATTR_HANDLE_T cccdHandle;
} CYBLE_BTSS_T;

extern const CYBLE_GATTS_T cyBle_gatts;
extern const CYBLE_BASS_T cyBle_bass[1];
extern const CYBLE_BTSS_T cyBle_btss;

// ---- Attribute table ----

#define CYBLE_GATT_DB_ATTR_COUNT (31u)
#define CYBLE_GATT_DB_MAX_VALUE_LEN (272u)
#define CYBLE_GATT_DB_VALUES_SIZE (301u)
#define CYBLE_GATT_DB_CCCD_COUNT (3u)
#define CYBLE_GATT_DB_LENGTH_RECORD_COUNT (17u)
#define CYBLE_GATT_DB_UUID128_COUNT (2u)

// Prepared writes (long writes to the bootloader command).
#define CYBLE_GATT_DB_PREPARE_WRITE_QUEUE_COUNT (16u)
#define CYBLE_GATT_DB_PREPARE_WRITE_QUEUE_SIZE (272u)

// The permission word of a record.
#define CYBLE_GATT_DB_READ (0x00000001u)
#define CYBLE_GATT_DB_READ_SECURITY_MASK (0x0000001Eu)
#define CYBLE_GATT_DB_WRITE (0x00000100u)
#define CYBLE_GATT_DB_WRITE_SECURITY_MASK (0x00001E00u)
#define CYBLE_GATT_DB_PROPERTIES_SHIFT (16u)
#define CYBLE_GATT_DB_PROPERTIES_MASK (0x00FF0000u)
#define CYBLE_GATT_DB_ATTR_CHAR_VAL_RD_EVENT (0x01000000u)
#define CYBLE_GATT_DB_ATTR_UUID_FMT_128 (0x08000000u)
#define CYBLE_GATT_DB_ENC_KEY_SIZE_MASK (0xF0000000u)

// Characteristic properties (the byte in bits 16 to 23).
#define CYBLE_CHAR_PROP_READ (0x02u)
#define CYBLE_CHAR_PROP_WRITE (0x08u)
#define CYBLE_CHAR_PROP_NOTIFY (0x10u)
#define CYBLE_CHAR_PROP_INDICATE (0x20u)

// Attribute types the table uses for its structure.
#define CYBLE_UUID_PRIMARY_SERVICE (0x2800u)
#define CYBLE_UUID_SECONDARY_SERVICE (0x2801u)
#define CYBLE_UUID_CHARACTERISTIC (0x2803u)
#define CYBLE_UUID_CHAR_CLIENT_CONFIG (0x2902u)

// A value's current length and where its bytes are.
typedef struct {
    uint16_t actualLength;
    void* attGenericVal;
} CYBLE_GATTS_ATT_GEN_VAL_LEN_T;

typedef struct {
    uint16_t maxAttrLength;
    const CYBLE_GATTS_ATT_GEN_VAL_LEN_T* attGenericValLen;
} CYBLE_GATTS_ATT_LEN_T;

// The value field of a record: the 16-bit UUID for a service or characteristic
// declaration that names one, the largest length and the length record for
// everything else. The constructors keep the table constant data.
typedef union CYBLE_GATTS_ATT_VALUE_T {
    uint16_t attValueUuid;
    CYBLE_GATTS_ATT_LEN_T attFormatValue;

    constexpr CYBLE_GATTS_ATT_VALUE_T(uint16_t uuid) : attValueUuid(uuid) {}
    constexpr CYBLE_GATTS_ATT_VALUE_T(uint16_t maxAttrLength, const CYBLE_GATTS_ATT_GEN_VAL_LEN_T* length)
        : attFormatValue{maxAttrLength, length}
    {
    }
} CYBLE_GATTS_ATT_VALUE_T;

typedef struct {
    CYBLE_GATT_DB_ATTR_HANDLE_T attHandle;
    uint16_t attType; // 16-bit UUID, or the index into cyBle_attUuid128 (permission bit 27)
    uint32_t permission;
    CYBLE_GATT_DB_ATTR_HANDLE_T attEndHandle;
    CYBLE_GATTS_ATT_VALUE_T attValue;
} CYBLE_GATTS_DB_T;

extern const CYBLE_GATTS_DB_T cyBle_gattDB[CYBLE_GATT_DB_ATTR_COUNT];
extern const CYBLE_GATTS_ATT_GEN_VAL_LEN_T cyBle_attValuesLen[CYBLE_GATT_DB_LENGTH_RECORD_COUNT];
// 128-bit UUIDs, least significant byte first: the bootloader service, then its command.
extern const uint8_t cyBle_attUuid128[CYBLE_GATT_DB_UUID128_COUNT][16];
// The values of handles 3, 5, 7, 9, 11, 14, 18, 19, 23, 25, 27 and 30, in that order.
extern uint8_t cyBle_attValues[CYBLE_GATT_DB_VALUES_SIZE];
// The client configuration values of handles 15, 20 and 31, two bytes each.
extern uint8_t cyBle_attValuesCCCD[CYBLE_GATT_DB_CCCD_COUNT * 2u];

// ---- Advertising ----

typedef struct {
    uint8_t advData[31];
    uint8_t advDataLen;
} CYBLE_GAPP_DISC_DATA_T;

typedef struct {
    uint8_t scanRspData[31];
    uint8_t scanRspDataLen;
} CYBLE_GAPP_SCAN_RSP_DATA_T;

#define CYBLE_GAPP_CONNECTABLE_UNDIRECTED_ADV (0u)
#define CYBLE_GAPP_GENERAL_DISC_MODE (2u)

// Intervals in units of 0.625 ms. The interval pair is replaced at each start.
typedef struct {
    uint16_t advIntvMin;
    uint16_t advIntvMax;
    uint8_t advType;
    uint8_t ownAddrType;
    uint8_t directAddrType;
    uint8_t directAddr[6];
    uint8_t advChannelMap;
    uint8_t advFilterPolicy;
} CYBLE_GAPP_DISC_PARAM_T;

typedef struct {
    uint8_t discMode;
    CYBLE_GAPP_DISC_PARAM_T* advParam;
    const CYBLE_GAPP_DISC_DATA_T* advData;
    const CYBLE_GAPP_SCAN_RSP_DATA_T* scanRspData;
    uint16_t advTo; // seconds; replaced at each start
} CYBLE_GAPP_DISC_MODE_INFO_T;

// One advertising setting of CyBle_GappStartAdvertisement.
typedef struct {
    uint16_t advIntvMin;
    uint16_t advIntvMax;
    uint16_t advTo;
} CYBLE_GAPP_ADV_SETTING_T;

extern const CYBLE_GAPP_DISC_DATA_T cyBle_discoveryData;
extern const CYBLE_GAPP_SCAN_RSP_DATA_T cyBle_scanRspData;
extern CYBLE_GAPP_DISC_PARAM_T cyBle_discoveryParam;
extern CYBLE_GAPP_DISC_MODE_INFO_T cyBle_discoveryModeInfo;
// Indexed by CYBLE_ADVERTISING_FAST and CYBLE_ADVERTISING_SLOW.
extern const CYBLE_GAPP_ADV_SETTING_T cyBle_advSettings[2];

// ---- Device address and security ----

extern const CYBLE_GAP_BD_ADDR_T cyBle_deviceAddress;
extern CYBLE_GAP_AUTH_INFO_T cyBle_authInfo;

#endif
