// What the layers of the robot's BLE stack use of the stack around them.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ble.h"

namespace zy::sim::ble {

// Events for the platform's own handlers and then the application callback.
class EventSink {
public:
    // Delivered now: the caller is inside the stack's event processing.
    virtual void raise(std::uint32_t code, void* param) = 0;
    // Delivered at the next event processing (events without a parameter).
    virtual void post(std::uint32_t code) = 0;

protected:
    ~EventSink() = default;
};

// The connection's L2CAP fixed channels, towards the central.
class L2capChannel {
public:
    virtual void send(std::uint16_t cid, std::span<const std::uint8_t> payload) = 0;
    virtual CYBLE_CONN_HANDLE_T connection() const = 0;

protected:
    ~L2capChannel() = default;
};

}  // namespace zy::sim::ble
