#include "main.h"

#include "functions.h"
#include "platform/ble.h"
#include "platform/hw.h"
#include "robot.h"

uint8_t RobotCMD = 0;
uint8_t ANGLE_CMD = 30;
uint8_t JOINT_CMD = 4;
uint16_t RollTimer = 10000;
CYBLE_CONN_HANDLE_T connectionHandle = {0, 0};

// Roll sequence step period per unit of the joint byte, in main-loop passes.
#define ROLL_PASSES_PER_JOINT_UNIT (2500u)

int main(void)
{
    INITHandle();
    CyGlobalIntEnable();
    Timer1_Start();
    Timer1_Int_StartEx(Timer1_Int_Handler);
    CyBle_Start(Stack_Handler);

    for (;;) {
        BATHandle();
        CyBle_ProcessEvents();
        CMDHandle();
    }
}

void Timer1_Int_Handler(void)
{
    // Cleared first, so a tick that falls due while the pulses are updated is kept.
    Timer1_ClearInterrupt(Timer1_INTR_MASK_TC);
    ServoHandle();
}

void Stack_Handler(uint32_t eventCode, void* eventParam)
{
    switch (eventCode) {
    case CYBLE_EVT_STACK_ON:
    case CYBLE_EVT_GAP_DEVICE_DISCONNECTED:
        CyBle_GappStartAdvertisement(CYBLE_ADVERTISING_FAST);
        LEDHandle(0);
        RobotCMD = CMD_STAND;
        break;

    case CYBLE_EVT_GATT_CONNECT_IND:
        connectionHandle = *(CYBLE_CONN_HANDLE_T*)eventParam;
        LEDHandle(1);
        break;

    case CYBLE_EVT_GATTS_WRITE_REQ: {
        CYBLE_GATTS_WRITE_REQ_PARAM_T* wrReq = (CYBLE_GATTS_WRITE_REQ_PARAM_T*)eventParam;
        const CYBLE_GATT_HANDLE_VALUE_PAIR_T* pair = &wrReq->handleValPair;
        LEDHandle(0);
        // An empty value carries no byte to take: nothing is stored, the write is
        // still acknowledged.
        if (pair->value.len != 0u) {
            if (pair->attrHandle == ROBOT_COMMAND_HANDLE) {
                RobotCMD = pair->value.val[0];
            }
            if (pair->attrHandle == ROBOT_ANGLE_HANDLE) {
                ANGLE_CMD = pair->value.val[0];
            }
            if (pair->attrHandle == ROBOT_JOINT_HANDLE) {
                JOINT_CMD = pair->value.val[0];
                RollTimer = (uint16_t)((uint32_t)JOINT_CMD * ROLL_PASSES_PER_JOINT_UNIT);
            }
        }
        CyBle_GattsWriteRsp(connectionHandle);
        break;
    }

    default:
        break;
    }
}
