// The BLE operations as the virtual board's emulated core serves them. In the
// image built for the core (zy_m0_sim.elf) each operation is one SVC
// instruction whose number names it, with the operation's arguments in r0..r3
// and its result returned in r0; in the part's image (zy_m0.elf) the core finds
// the same operations by their entry points and serves them there. Either way
// the board carries the operation out on its own BLE stack. The image's BLE
// layer (target/m0) and the emulated core (sim/core) both number them here.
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

// Each operation's entry point: its name and its symbol, as platform/ble.h
// declares it with C++ linkage.
struct BleEntryPoint {
    BleGate gate;
    const char* name;
    const char* symbol;
};

inline constexpr BleEntryPoint kBleEntryPoints[] = {
    {kGateStart, "CyBle_Start", "_Z11CyBle_StartPFvmPvE"},
    {kGateProcessEvents, "CyBle_ProcessEvents", "_Z19CyBle_ProcessEventsv"},
    {kGateStartAdvertisement, "CyBle_GappStartAdvertisement", "_Z28CyBle_GappStartAdvertisementh"},
    {kGateWriteResponse, "CyBle_GattsWriteRsp", "_Z19CyBle_GattsWriteRsp19CYBLE_CONN_HANDLE_T"},
    {kGateWriteAttributeValue, "CyBle_GattsWriteAttributeValue",
     "_Z30CyBle_GattsWriteAttributeValueP30CYBLE_GATT_HANDLE_VALUE_PAIR_TtP19CYBLE_CONN_HANDLE_Th"},
};

}  // namespace zy::m0

#endif
