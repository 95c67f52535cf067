// The BLE component as the firmware sees it: the types that cross its
// interface (fields in the component's order), the event codes and the
// operations. The component's records (attribute table, advertising, security)
// are in ble_config.h.
#ifndef ZY_PLATFORM_BLE_H
#define ZY_PLATFORM_BLE_H

#include <stdint.h>

typedef struct {
    uint8_t bdHandle; // peer device's index in the stack
    uint8_t attId;    // ATT instance
} CYBLE_CONN_HANDLE_T;

typedef struct {
    uint8_t* val;
    uint16_t len;
    uint16_t actualLen;
} CYBLE_GATT_VALUE_T;

typedef uint16_t CYBLE_GATT_DB_ATTR_HANDLE_T;

typedef struct {
    CYBLE_GATT_VALUE_T value;
    CYBLE_GATT_DB_ATTR_HANDLE_T attrHandle;
} CYBLE_GATT_HANDLE_VALUE_PAIR_T;

typedef struct {
    CYBLE_CONN_HANDLE_T connHandle;
    CYBLE_GATT_HANDLE_VALUE_PAIR_T handleValPair;
} CYBLE_GATTS_WRITE_REQ_PARAM_T;

typedef enum {
    CYBLE_ERROR_OK = 0,
    CYBLE_ERROR_INVALID_PARAMETER = 1,
    CYBLE_ERROR_INVALID_OPERATION = 2,
    CYBLE_ERROR_MEMORY_ALLOCATION_FAILED = 3,
    CYBLE_ERROR_INSUFFICIENT_RESOURCES = 4,
    CYBLE_ERROR_INVALID_STATE = 5,
    CYBLE_ERROR_NO_DEVICE_ENTITY = 6,
    CYBLE_ERROR_GATT_DB_INVALID_ATTR_HANDLE = 7,
} CYBLE_API_RESULT_T;

// Event codes delivered to the application callback.
enum {
    CYBLE_EVT_STACK_ON = 1u,
    CYBLE_EVT_TIMEOUT = 2u,
    CYBLE_EVT_GAP_AUTH_REQ = 33u,
    CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP = 38u,
    CYBLE_EVT_GAP_DEVICE_CONNECTED = 39u,
    CYBLE_EVT_GAP_DEVICE_DISCONNECTED = 40u,
    CYBLE_EVT_GAP_CONNECTION_UPDATE_COMPLETE = 42u,
    CYBLE_EVT_GATT_CONNECT_IND = 65u,
    CYBLE_EVT_GATT_DISCONNECT_IND = 66u,
    CYBLE_EVT_GATTS_XCNHG_MTU_REQ = 67u,
    CYBLE_EVT_GATTS_WRITE_REQ = 76u,
    CYBLE_EVT_GATTS_WRITE_CMD_REQ = 78u,
    CYBLE_EVT_GATTS_PREP_WRITE_REQ = 79u,
    CYBLE_EVT_GATTS_EXEC_WRITE_REQ = 80u,
    CYBLE_EVT_GATTS_READ_CHAR_VAL_ACCESS_REQ = 87u,
    CYBLE_EVT_GATTS_INDICATION_ENABLED = 260u,
    CYBLE_EVT_GATTS_INDICATION_DISABLED = 261u,
};

// Advertising interval types of CyBle_GappStartAdvertisement.
enum {
    CYBLE_ADVERTISING_FAST = 0u,
    CYBLE_ADVERTISING_SLOW = 1u,
    CYBLE_ADVERTISING_CUSTOM = 2u,
};

// Flags of CyBle_GattsWriteAttributeValue: 0 is a local write.
#define CYBLE_GATT_DB_LOCALLY_INITIATED (0u)

typedef void (*CYBLE_CALLBACK_T)(uint32_t eventCode, void* eventParam);

CYBLE_API_RESULT_T CyBle_Start(CYBLE_CALLBACK_T callbackFunc);
void CyBle_ProcessEvents(void);
CYBLE_API_RESULT_T CyBle_GappStartAdvertisement(uint8_t advertisingIntervalType);
CYBLE_API_RESULT_T CyBle_GattsWriteRsp(CYBLE_CONN_HANDLE_T connHandle);
CYBLE_API_RESULT_T CyBle_GattsWriteAttributeValue(CYBLE_GATT_HANDLE_VALUE_PAIR_T* handleValuePair,
                                                  uint16_t offset, CYBLE_CONN_HANDLE_T* connHandle,
                                                  uint8_t flags);

#endif
