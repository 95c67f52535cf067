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

// ATT error codes, as an application may return them from the read-access event.
typedef enum {
    CYBLE_GATT_ERR_NONE = 0x00u,
    CYBLE_GATT_ERR_INVALID_HANDLE = 0x01u,
    CYBLE_GATT_ERR_READ_NOT_PERMITTED = 0x02u,
    CYBLE_GATT_ERR_WRITE_NOT_PERMITTED = 0x03u,
    CYBLE_GATT_ERR_INVALID_PDU = 0x04u,
    CYBLE_GATT_ERR_INSUFFICIENT_AUTHENTICATION = 0x05u,
    CYBLE_GATT_ERR_REQUEST_NOT_SUPPORTED = 0x06u,
    CYBLE_GATT_ERR_INVALID_OFFSET = 0x07u,
    CYBLE_GATT_ERR_INSUFFICIENT_AUTHORIZATION = 0x08u,
    CYBLE_GATT_ERR_PREPARE_WRITE_QUEUE_FULL = 0x09u,
    CYBLE_GATT_ERR_ATTRIBUTE_NOT_FOUND = 0x0Au,
    CYBLE_GATT_ERR_ATTRIBUTE_NOT_LONG = 0x0Bu,
    CYBLE_GATT_ERR_INSUFFICIENT_ENC_KEY_SIZE = 0x0Cu,
    CYBLE_GATT_ERR_INVALID_ATTRIBUTE_LEN = 0x0Du,
    CYBLE_GATT_ERR_UNLIKELY_ERROR = 0x0Eu,
    CYBLE_GATT_ERR_INSUFFICIENT_ENCRYPTION = 0x0Fu,
    CYBLE_GATT_ERR_UNSUPPORTED_GROUP_TYPE = 0x10u,
    CYBLE_GATT_ERR_INSUFFICIENT_RESOURCE = 0x11u,
} CYBLE_GATT_ERR_CODE_T;

// Pairing failure reasons.
#define CYBLE_GAP_AUTH_ERROR_PAIRING_NOT_SUPPORTED (0x05u)

// Parameters of the other events, by code:
//   CYBLE_EVT_GAP_DEVICE_CONNECTED            CYBLE_GAP_CONNECTED_PARAM_T
//   CYBLE_EVT_GAP_DEVICE_DISCONNECTED         uint8_t, the HCI reason code
//   CYBLE_EVT_GATT_CONNECT_IND,
//   CYBLE_EVT_GATT_DISCONNECT_IND             CYBLE_CONN_HANDLE_T
//   CYBLE_EVT_GAP_AUTH_REQ                    CYBLE_GAP_AUTH_INFO_T, what the central asked for
//   CYBLE_EVT_GATTS_XCNHG_MTU_REQ             CYBLE_GATT_XCHG_MTU_PARAM_T
//   CYBLE_EVT_GATTS_WRITE_CMD_REQ,
//   CYBLE_EVT_GATTS_INDICATION_ENABLED,
//   CYBLE_EVT_GATTS_INDICATION_DISABLED       CYBLE_GATTS_WRITE_REQ_PARAM_T
//   CYBLE_EVT_GATTS_PREP_WRITE_REQ            CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T
//   CYBLE_EVT_GATTS_EXEC_WRITE_REQ            CYBLE_GATTS_EXEC_WRITE_REQ_T
//   CYBLE_EVT_GATTS_READ_CHAR_VAL_ACCESS_REQ  CYBLE_GATTS_CHAR_VAL_READ_REQ_T
//   CYBLE_EVT_STACK_ON,
//   CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP   none

typedef struct {
    uint8_t bdAddr[6]; // least significant byte first
    uint8_t type;      // 0 public
} CYBLE_GAP_BD_ADDR_T;

typedef struct {
    uint8_t status; // 0: connected
    uint8_t role;   // 1: this device is the peripheral
    CYBLE_GAP_BD_ADDR_T peerAddr;
} CYBLE_GAP_CONNECTED_PARAM_T;

// Security record (five bytes, in this order).
typedef struct {
    uint8_t security;          // mode and level, 0x10: mode 1 level 1, no security
    uint8_t bonding;           // 1: bonding requested
    uint8_t ekeySize;          // encryption key size in bytes
    uint8_t authErr;           // reason of the last refused pairing, 0 while none
    uint8_t pairingProperties;
} CYBLE_GAP_AUTH_INFO_T;

typedef struct {
    CYBLE_CONN_HANDLE_T connHandle;
    uint16_t mtu; // the client's receive MTU
} CYBLE_GATT_XCHG_MTU_PARAM_T;

typedef struct {
    CYBLE_CONN_HANDLE_T connHandle;
    CYBLE_GATT_HANDLE_VALUE_PAIR_T handleValPair;
    uint16_t offset;
} CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T;

typedef struct {
    CYBLE_CONN_HANDLE_T connHandle;
    uint8_t execWriteFlag; // 0 cancel, 1 write
} CYBLE_GATTS_EXEC_WRITE_REQ_T;

// The application may refuse the read by setting gattErrorCode.
typedef struct {
    CYBLE_CONN_HANDLE_T connHandle;
    CYBLE_GATT_DB_ATTR_HANDLE_T attrHandle;
    CYBLE_GATT_ERR_CODE_T gattErrorCode;
} CYBLE_GATTS_CHAR_VAL_READ_REQ_T;

typedef void (*CYBLE_CALLBACK_T)(uint32_t eventCode, void* eventParam);

CYBLE_API_RESULT_T CyBle_Start(CYBLE_CALLBACK_T callbackFunc);
void CyBle_ProcessEvents(void);
CYBLE_API_RESULT_T CyBle_GappStartAdvertisement(uint8_t advertisingIntervalType);
CYBLE_API_RESULT_T CyBle_GattsWriteRsp(CYBLE_CONN_HANDLE_T connHandle);
CYBLE_API_RESULT_T CyBle_GattsWriteAttributeValue(CYBLE_GATT_HANDLE_VALUE_PAIR_T* handleValuePair,
                                                  uint16_t offset, CYBLE_CONN_HANDLE_T* connHandle,
                                                  uint8_t flags);

#endif
