// The board's BLE stack, layered as the chip's component is: the link layer
// (advertising in virtual time, the air to the centrals: it is the radio they
// attach to), L2CAP on the fixed channels, the ATT server over the robot's
// attribute table with the component's built-in GATT services, SMP and GAP,
// and the event queue towards the application. Each layer talks to its
// neighbours through a narrow channel; this class only builds them and offers
// the platform operations.
//
//              application callback
//                      ^
//                EventDispatch  <- events raised by GAP, ATT, the services, SMP;
//                      |           the routes give each to its handlers first
//     Gap      AttServer <- BuiltInServices      Smp
//      ^           ^ CID 4                        ^ CID 6
//      |           +------------ L2cap -----------+   (signalling on CID 5)
//      | LinkEvents                ^ PayloadReceiver
//      +------------------- LinkLayer (the Radio) <---- centrals
//
// Upward, the interfaces of layers.h; downward, each protocol sends on the
// FixedChannel of its CID, straight to the link layer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/ble.h"
#include "sim/ble/att_server.h"
#include "sim/ble/attribute_table.h"
#include "sim/ble/built_in_services.h"
#include "sim/ble/event_dispatch.h"
#include "sim/ble/gap.h"
#include "sim/ble/l2cap.h"
#include "sim/ble/link.h"
#include "sim/ble/link_layer.h"
#include "sim/ble/smp.h"
#include "sim/clock.h"

namespace zy::sim::ble {

struct StackOptions {
    // Event processing calls that go by before the one that reports the stack
    // on: the firmware carries out its reset command for this many passes.
    // Nothing: the stack never comes up.
    std::optional<std::uint32_t> passes_before_stack_on = 3;
    // The address in the chip's supervisory flash, used instead of the
    // configured one when it is valid (not all zero).
    std::optional<BdAddr> stored_address;
    // Seeds the pseudo-random delay of the advertising events.
    std::uint32_t advertising_seed = 1;
};

class Stack final {
public:
    Stack(const Clock& clock, StackOptions options);
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    // The chip loses power and gets it back: the radio drops its connection and
    // advertising (the central hears of a lost link), and the stack is as before
    // CyBle_Start, with every layer's state as new.
    void power_cycle();

    // The platform operations.
    CYBLE_API_RESULT_T start(CYBLE_CALLBACK_T application_callback) {
        return layers_->events.start(application_callback);
    }
    CYBLE_API_RESULT_T start(EventDispatch::Callback application_callback) {
        return layers_->events.start(std::move(application_callback));
    }
    // Once per main-loop pass, after the board has advanced time.
    void process_events() {
        if (!layers_->events.started()) return;
        layers_->events.deliver_queued();
        link_.advance();
    }
    CYBLE_API_RESULT_T start_advertisement(std::uint8_t interval_type) {
        return layers_->gap.start_advertisement(interval_type);
    }
    CYBLE_API_RESULT_T write_response(CYBLE_CONN_HANDLE_T connection) {
        return layers_->att.write_response(connection);
    }
    // Local writes only: they need no connection and notify nobody.
    CYBLE_API_RESULT_T write_attribute_value(CYBLE_GATT_HANDLE_VALUE_PAIR_T* pair, std::uint16_t offset,
                                             CYBLE_CONN_HANDLE_T* /*connection*/, std::uint8_t flags) {
        if (pair == nullptr || flags != CYBLE_GATT_DB_LOCALLY_INITIATED) return CYBLE_ERROR_INVALID_PARAMETER;
        if (pair->value.len != 0 && pair->value.val == nullptr) return CYBLE_ERROR_INVALID_PARAMETER;
        switch (layers_->table.store(pair->attrHandle, offset, {pair->value.val, pair->value.len})) {
        case AttributeTable::StoreResult::Stored: return CYBLE_ERROR_OK;
        case AttributeTable::StoreResult::InvalidHandle: return CYBLE_ERROR_GATT_DB_INVALID_ATTR_HANDLE;
        default: return CYBLE_ERROR_INVALID_PARAMETER;
        }
    }

    // The radio, for centrals: the link layer.
    Radio& radio() { return link_; }

    // What tools and tests observe.
    GapState gap_state() const { return layers_->gap.state(); }
    bool start_pending() const { return layers_->gap.start_pending(); }
    std::uint8_t advertising_type() const { return layers_->gap.advertising_type(); }
    bool advertising_on_air() const { return link_.advertising(); }
    bool connected() const { return link_.connected(); }
    BdAddr address() const { return link_.address(); }
    std::size_t queued_writes() const { return layers_->services.queued_writes(); }
    void set_event_listener(std::function<void(const DeliveredEvent&)> listener) {
        event_listener_ = std::move(listener);
        layers_->events.set_listener(event_listener_);
    }

private:
    // Everything above the link layer: what a power cycle builds anew. A layer
    // takes those above it through their interfaces, which needs them built, and
    // keeps those below it only as references, used once the stack runs.
    struct Layers {
        Layers(const Clock& clock, LinkLayer& link, const StackOptions& options);
        AttributeTable table;
        Gap gap;
        AttServer att;
        BuiltInServices services;
        Smp smp;
        EventDispatch events;
        L2cap l2cap;
    };

    void build_layers();

    const Clock& clock_;
    StackOptions options_;
    // The radio outlives the layers: centrals stay attached to it through a power cycle.
    LinkLayer link_;
    std::optional<Layers> layers_;
    std::function<void(const DeliveredEvent&)> event_listener_;
};

}  // namespace zy::sim::ble
