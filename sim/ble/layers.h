// The narrow channels between the layers of the robot's BLE stack. Each layer
// knows the one below it by its concrete type and the one above only through
// one of these.
#pragma once

#include <cstdint>
#include <span>

#include "sim/ble/link.h"

namespace zy::sim::ble {

// What the link layer reports about the connection, from inside its advance():
// GAP takes it.
class LinkEvents {
public:
    virtual void on_advertising_timeout() = 0;
    virtual void on_connected(const BdAddr& peer, std::uint8_t peer_type) = 0;
    virtual void on_disconnected(std::uint8_t reason) = 0;

protected:
    ~LinkEvents() = default;
};

// Whole payloads of a connection: the link layer hands them to L2CAP, and L2CAP
// hands each channel's to its protocol (ATT, SMP).
class PayloadReceiver {
public:
    virtual void on_payload(std::uint16_t cid, std::span<const std::uint8_t> payload) = 0;

protected:
    ~PayloadReceiver() = default;
};

class PduReceiver {
public:
    virtual void on_pdu(std::span<const std::uint8_t> pdu) = 0;

protected:
    ~PduReceiver() = default;
};

// The component's own handling of one of its events, before the application
// hears of it; true when it consumes the event.
class PlatformHandler {
public:
    virtual bool on_event(std::uint32_t code, void* param) = 0;

protected:
    ~PlatformHandler() = default;
};

}  // namespace zy::sim::ble
