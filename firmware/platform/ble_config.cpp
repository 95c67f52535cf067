/*
 * Describes the BLE device to the stack as linked data tables: its attributes, their stored
 * values, its advertising and its pairing settings. A row of the attribute table gives a handle
 * its type, permissions and group end, and for stored values points to a length record, which in
 * turn points to the bytes. Ordinary values share one byte store, client configuration descriptors
 * have a second, and the 128-bit UUIDs have a constant array. The tables are joined by handle
 * numbers, array positions and byte offsets, so adding or moving an attribute means changing all
 * of them together.
 */
#include "ble_config.h"

// These handles repeat rows of cyBle_gattDB: service 12, Service Changed value 14, its client
// configuration 15. Renumbering the table means renumbering here.
const CYBLE_GATTS_T cyBle_gatts = {12u, 14u, 15u};
// BATHandle takes the battery level handle from this record, so 18 has to stay the row of the
// level value; 19 is its format descriptor and 20 its client configuration.
const CYBLE_BASS_T cyBle_bass[1] = {{16u, 18u, 19u, 20u}};
const CYBLE_BTSS_T cyBle_btss = {28u, 30u, 31u};

// Where each value lies in cyBle_attValues.
enum {
    VAL_DEVICE_NAME = 0,          // handle 3
    VAL_APPEARANCE = 2,           // 5
    // Each offset is the previous one plus that value's length: this value has 8 bytes, so the
    // next starts at 4 + 8 = 12.
    VAL_PREFERRED_CONN_PARAMS = 4, // 7
    VAL_CENTRAL_ADDR_RESOLUTION = 12, // 9
    VAL_RPA_ONLY = 13,            // 11
    VAL_SERVICE_CHANGED = 14,     // 14
    VAL_BATTERY_LEVEL = 18,       // 18
    VAL_BATTERY_FORMAT = 19,      // 19
    VAL_COMMAND = 26,             // 23
    VAL_ANGLE = 27,               // 25
    VAL_JOINT = 28,               // 27
    VAL_BOOTLOADER_COMMAND = 29,  // 30
};
// This checks only where the last value ends; the offsets before it must be kept in step with the
// lengths by hand.
static_assert(VAL_BOOTLOADER_COMMAND + CYBLE_GATT_DB_MAX_VALUE_LEN == CYBLE_GATT_DB_VALUES_SIZE,
              "the values lie in one store without gaps");

// Multi-byte values are stored least significant byte first: 0x28, 0x00 is 40 units of 1.25 ms, or
// 50 ms. The order must follow the VAL_ offsets. Elements without an initialiser become zero,
// which fills the bootloader value.
uint8_t cyBle_attValues[CYBLE_GATT_DB_VALUES_SIZE] = {
    'Z', 'y',                                       // Device Name
    0x00u, 0x00u,                                   // Appearance: none in particular
    0x06u, 0x00u, 0x28u, 0x00u, 0x00u, 0x00u, 0xE8u, 0x03u, // 7.5 to 50 ms, latency 0, timeout 10 s
    0x00u,                                          // Central Address Resolution: not supported
    0x00u,                                          // Resolvable Private Address Only
    0x00u, 0x00u, 0x00u, 0x00u,                     // Service Changed: no range
    0x64u,                                          // Battery Level 100
    0x00u, 0x00u, 0x33u, 0x27u, 0x01u, 0x00u, 0x00u, // format, exponent, unit 0x2733, SIG, description
    0x0Au,                                          // command
    0x0Au,                                          // angle
    0x0Au,                                          // joint
    // bootloader command: 272 zero bytes
};

// Two bytes per descriptor, at offsets 0, 2 and 4 for Service Changed, battery and bootloader.
// Zero means the client has enabled neither notifications nor indications.
uint8_t cyBle_attValuesCCCD[CYBLE_GATT_DB_CCCD_COUNT * 2u] = {0u, 0u, 0u, 0u, 0u, 0u};

// Least significant byte first, as UUIDs travel over the air. Row 0 is the bootloader service and
// row 1 its characteristic; they differ only in the byte at index 12.
const uint8_t cyBle_attUuid128[CYBLE_GATT_DB_UUID128_COUNT][16] = {
    {0x1Bu, 0xC5u, 0xD5u, 0xA5u, 0x02u, 0x00u, 0xF4u, 0xABu, 0xE4u, 0x11u, 0xCEu, 0xF8u, 0x00u, 0x00u, 0x06u, 0x00u},
    {0x1Bu, 0xC5u, 0xD5u, 0xA5u, 0x02u, 0x00u, 0xF4u, 0xABu, 0xE4u, 0x11u, 0xCEu, 0xF8u, 0x01u, 0x00u, 0x06u, 0x00u},
};

// The UUIDs are served, never written: the component forms declarations itself
// and refuses writes to them, so the cast below never leads to a store.
#define UUID128_VALUE(index) ((void*)const_cast<uint8_t*>(cyBle_attUuid128[index]))

// Positions in cyBle_attValuesLen. Descriptors and 128-bit UUIDs have records too, so these
// numbers do not run parallel to the VAL_ offsets.
enum {
    LEN_DEVICE_NAME,
    LEN_APPEARANCE,
    LEN_PREFERRED_CONN_PARAMS,
    LEN_CENTRAL_ADDR_RESOLUTION,
    LEN_RPA_ONLY,
    LEN_SERVICE_CHANGED,
    LEN_SERVICE_CHANGED_CCCD,
    LEN_BATTERY_LEVEL,
    LEN_BATTERY_FORMAT,
    LEN_BATTERY_CCCD,
    LEN_COMMAND,
    LEN_ANGLE,
    LEN_JOINT,
    LEN_BOOTLOADER_SERVICE,
    LEN_BOOTLOADER_CHARACTERISTIC,
    LEN_BOOTLOADER_COMMAND,
    LEN_BOOTLOADER_CCCD,
    LEN_RECORD_COUNT
};
// Only the number of records is checked; two swapped entries would still compile and give an
// attribute the wrong bytes.
static_assert(LEN_RECORD_COUNT == CYBLE_GATT_DB_LENGTH_RECORD_COUNT, "one length record per stored value");

const CYBLE_GATTS_ATT_GEN_VAL_LEN_T cyBle_attValuesLen[CYBLE_GATT_DB_LENGTH_RECORD_COUNT] = {
    {2u, &cyBle_attValues[VAL_DEVICE_NAME]},
    {2u, &cyBle_attValues[VAL_APPEARANCE]},
    {8u, &cyBle_attValues[VAL_PREFERRED_CONN_PARAMS]},
    {1u, &cyBle_attValues[VAL_CENTRAL_ADDR_RESOLUTION]},
    {1u, &cyBle_attValues[VAL_RPA_ONLY]},
    {4u, &cyBle_attValues[VAL_SERVICE_CHANGED]},
    {2u, &cyBle_attValuesCCCD[0]},
    {1u, &cyBle_attValues[VAL_BATTERY_LEVEL]},
    {7u, &cyBle_attValues[VAL_BATTERY_FORMAT]},
    {2u, &cyBle_attValuesCCCD[2]},
    {1u, &cyBle_attValues[VAL_COMMAND]},
    {1u, &cyBle_attValues[VAL_ANGLE]},
    {1u, &cyBle_attValues[VAL_JOINT]},
    {16u, UUID128_VALUE(0)},
    {16u, UUID128_VALUE(1)},
    {CYBLE_GATT_DB_MAX_VALUE_LEN, &cyBle_attValues[VAL_BOOTLOADER_COMMAND]},
    {2u, &cyBle_attValuesCCCD[4]},
};

// Permission words: access bits, the properties byte, the read-access event on
// every value and descriptor, and the 128-bit flag.
#define PROPS(p) ((uint32_t)(p) << CYBLE_GATT_DB_PROPERTIES_SHIFT)
#define SERVICE_DECL (CYBLE_GATT_DB_READ)
#define CHAR_DECL(p) (CYBLE_GATT_DB_READ | PROPS(p))
// Access bits and properties are separate: Service Changed passes 0 and P_IND, so a client can
// neither read nor write it but is told that it can be indicated. The properties given here should
// match those of the declaration row just before.
#define VALUE(access, p) ((access) | PROPS(p) | CYBLE_GATT_DB_ATTR_CHAR_VAL_RD_EVENT)
#define RD CYBLE_GATT_DB_READ
#define WR CYBLE_GATT_DB_WRITE
#define P_RD CYBLE_CHAR_PROP_READ
#define P_WR CYBLE_CHAR_PROP_WRITE
#define P_RD_WR (CYBLE_CHAR_PROP_READ | CYBLE_CHAR_PROP_WRITE)
#define P_IND CYBLE_CHAR_PROP_INDICATE
#define P_WR_NTF (CYBLE_CHAR_PROP_WRITE | CYBLE_CHAR_PROP_NOTIFY)
// Fills the last column with a maximum length and a length record, where declarations with a
// 16-bit UUID hold the UUID itself.
#define LEN(max, record) CYBLE_GATTS_ATT_VALUE_T((uint16_t)(max), &cyBle_attValuesLen[record])

// The columns are handle, type, permissions, last handle of the group, and value. A service's
// group runs to its last attribute (21 to 27 for robot control), a characteristic's covers its
// descriptors (17 to 20 for battery level), and a value or descriptor ends at itself. The three
// robot characteristics share one UUID, so only their handles tell them apart, which is how
// Stack_Handler sorts the writes.
const CYBLE_GATTS_DB_T cyBle_gattDB[CYBLE_GATT_DB_ATTR_COUNT] = {
    // Generic Access
    {1u, CYBLE_UUID_PRIMARY_SERVICE, SERVICE_DECL, 11u, 0x1800u},
    {2u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_RD), 3u, 0x2A00u},
    {3u, 0x2A00u, VALUE(RD, P_RD), 3u, LEN(2u, LEN_DEVICE_NAME)},
    {4u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_RD), 5u, 0x2A01u},
    {5u, 0x2A01u, VALUE(RD, P_RD), 5u, LEN(2u, LEN_APPEARANCE)},
    {6u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_RD), 7u, 0x2A04u},
    {7u, 0x2A04u, VALUE(RD, P_RD), 7u, LEN(8u, LEN_PREFERRED_CONN_PARAMS)},
    {8u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_RD), 9u, 0x2AA6u},
    {9u, 0x2AA6u, VALUE(RD, P_RD), 9u, LEN(1u, LEN_CENTRAL_ADDR_RESOLUTION)},
    {10u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_RD), 11u, 0x2AC9u},
    {11u, 0x2AC9u, VALUE(RD, P_RD), 11u, LEN(1u, LEN_RPA_ONLY)},
    // Generic Attribute
    {12u, CYBLE_UUID_PRIMARY_SERVICE, SERVICE_DECL, 15u, 0x1801u},
    {13u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_IND), 15u, 0x2A05u},
    {14u, 0x2A05u, VALUE(0u, P_IND), 14u, LEN(4u, LEN_SERVICE_CHANGED)},
    {15u, CYBLE_UUID_CHAR_CLIENT_CONFIG, VALUE(RD | WR, P_RD_WR), 15u, LEN(2u, LEN_SERVICE_CHANGED_CCCD)},
    // Battery
    {16u, CYBLE_UUID_PRIMARY_SERVICE, SERVICE_DECL, 20u, 0x180Fu},
    {17u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_RD), 20u, 0x2A19u},
    {18u, 0x2A19u, VALUE(RD, P_RD), 18u, LEN(1u, LEN_BATTERY_LEVEL)},
    {19u, 0x2904u, VALUE(RD, P_RD), 19u, LEN(7u, LEN_BATTERY_FORMAT)},
    {20u, CYBLE_UUID_CHAR_CLIENT_CONFIG, VALUE(RD | WR, P_RD_WR), 20u, LEN(2u, LEN_BATTERY_CCCD)},
    // Robot control
    {21u, CYBLE_UUID_PRIMARY_SERVICE, SERVICE_DECL, 27u, 0x3CFDu},
    {22u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_WR), 23u, 0xA6E3u},
    {23u, 0xA6E3u, VALUE(WR, P_WR), 23u, LEN(1u, LEN_COMMAND)},
    {24u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_WR), 25u, 0xA6E3u},
    {25u, 0xA6E3u, VALUE(WR, P_WR), 25u, LEN(1u, LEN_ANGLE)},
    {26u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_WR), 27u, 0xA6E3u},
    {27u, 0xA6E3u, VALUE(WR, P_WR), 27u, LEN(1u, LEN_JOINT)},
    // Bootloader
    {28u, CYBLE_UUID_PRIMARY_SERVICE, SERVICE_DECL | CYBLE_GATT_DB_ATTR_UUID_FMT_128, 31u,
     LEN(16u, LEN_BOOTLOADER_SERVICE)},
    {29u, CYBLE_UUID_CHARACTERISTIC, CHAR_DECL(P_WR_NTF), 31u, LEN(16u, LEN_BOOTLOADER_CHARACTERISTIC)},
    {30u, 1u, VALUE(WR, P_WR_NTF) | CYBLE_GATT_DB_ATTR_UUID_FMT_128, 30u,
     LEN(CYBLE_GATT_DB_MAX_VALUE_LEN, LEN_BOOTLOADER_COMMAND)},
    {31u, CYBLE_UUID_CHAR_CLIENT_CONFIG, VALUE(RD | WR, P_RD_WR), 31u, LEN(2u, LEN_BOOTLOADER_CCCD)},
};

// Each element starts with a length that counts its type byte and data but not itself: 0x03 covers
// 0x09 and two letters. The elements take 3 + 4 + 6 = 13 bytes, the total given at the end. A new
// name must also be put in the Device Name value, with both lengths adjusted.
const CYBLE_GAPP_DISC_DATA_T cyBle_discoveryData = {
    {
        0x02u, 0x01u, 0x06u,                   // Flags: LE General Discoverable, no BR/EDR
        0x03u, 0x09u, 'Z', 'y',                // Complete Local Name
        0x05u, 0x03u, 0x0Fu, 0x18u, 0xFDu, 0x3Cu, // 16-bit services: Battery, robot control
    },
    13u,
};

// Length 0: a scan response carries no further data.
const CYBLE_GAPP_SCAN_RSP_DATA_T cyBle_scanRspData = {{0u}, 0u};

// Intervals count units of 0.625 ms: 0x0020 is 32 x 0.625 = 20 ms. The channel map has one bit per
// advertising channel, so 0x07 enables all three.
CYBLE_GAPP_DISC_PARAM_T cyBle_discoveryParam = {
    0x0020u, // 20 ms
    0x0030u, // 30 ms
    CYBLE_GAPP_CONNECTABLE_UNDIRECTED_ADV,
    0u,      // public address
    0u,
    {0x00u, 0x00u, 0x00u, 0x50u, 0xA0u, 0x00u},
    0x07u,   // channels 37, 38, 39
    0u,      // requests from any device
};

// Ties the advertising records together by pointer, so a change to cyBle_discoveryParam is seen
// through this one as well.
CYBLE_GAPP_DISC_MODE_INFO_T cyBle_discoveryModeInfo = {
    CYBLE_GAPP_GENERAL_DISC_MODE, &cyBle_discoveryParam, &cyBle_discoveryData, &cyBle_scanRspData, 30u,
};

const CYBLE_GAPP_ADV_SETTING_T cyBle_advSettings[2] = {
    {0x0020u, 0x0030u, 30u},  // fast: 20 to 30 ms for 30 s
    {0x0640u, 0x4000u, 150u}, // slow: 1 to 10.24 s for 150 s
};

const CYBLE_GAP_BD_ADDR_T cyBle_deviceAddress = {{0x00u, 0x00u, 0x00u, 0x50u, 0xA0u, 0x00u}, 0u};

// Left writable because authErr, 0 at start, holds the reason of the last refused pairing.
CYBLE_GAP_AUTH_INFO_T cyBle_authInfo = {0x10u, 1u, 16u, 0u, 0x01u};
