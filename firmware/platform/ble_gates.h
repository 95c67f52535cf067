// The call gates of the image that runs on the virtual board's emulated core:
// each BLE operation is one SVC instruction whose number names it, with the
// operation's arguments in r0..r3 and its result returned in r0. The board
// traps the SVC and carries the operation out on its own BLE stack. The image's
// BLE layer (target/m0) and the emulated core (sim/core) both number them here.
#ifndef ZY_PLATFORM_BLE_GATES_H
#define ZY_PLATFORM_BLE_GATES_H

#include <stdint.h>

namespace zy::m0 {

enum BleGate : uint8_t {
    kGateStart = 0,                 // CyBle_Start(callback)
    kGateProcessEvents = 1,         // CyBle_ProcessEvents()
    kGateStartAdvertisement = 2,    // CyBle_GappStartAdvertisement(intervalType)
    kGateWriteResponse = 3,         // CyBle_GattsWriteRsp(connHandle), the handle's two bytes in r0
    kGateWriteAttributeValue = 4,   // CyBle_GattsWriteAttributeValue(pair, offset, connHandle, flags)
};

}  // namespace zy::m0

#endif
