/*
 * Builds the BLE stack's layers over a link layer that outlives them, and routes each listed event
 * to the component's handler. Construction and a power cycle share build_layers, so both leave
 * every layer in its initial state.
 */
#include "sim/ble/stack.h"

namespace zy::sim::ble {

// Members are built in declaration order, not in the order listed here: gap, att, services and smp
// get a reference to events before it exists and may only store it, while events needs their
// addresses for its routes.
Stack::Layers::Layers(const Clock& clock, LinkLayer& link, const StackOptions& options)
    : gap(link, events, options.stored_address),
      att(table, events, FixedChannel(link, kCidAtt, gap.connection())),
      services(table, att, events),
      smp(events, FixedChannel(link, kCidSmp, gap.connection())),
      // What the component handles itself, before the application.
      events(clock,
             {
                 {CYBLE_EVT_STACK_ON, &gap},
                 {CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP, &gap},
                 {CYBLE_EVT_GAP_DEVICE_CONNECTED, &gap},
                 {CYBLE_EVT_GAP_DEVICE_DISCONNECTED, &gap},
                 // A connection begins or ends with no request pending and
                 // every client configuration off.
                 {CYBLE_EVT_GATT_CONNECT_IND, &att},
                 {CYBLE_EVT_GATT_CONNECT_IND, &services},
                 {CYBLE_EVT_GATT_DISCONNECT_IND, &att},
                 {CYBLE_EVT_GATT_DISCONNECT_IND, &services},
                 {CYBLE_EVT_GAP_AUTH_REQ, &smp},
                 // The built-in services consume the writes of their attributes.
                 {CYBLE_EVT_GATTS_WRITE_REQ, &services},
                 {CYBLE_EVT_GATTS_WRITE_CMD_REQ, &services},
                 {CYBLE_EVT_GATTS_PREP_WRITE_REQ, &services},
                 {CYBLE_EVT_GATTS_EXEC_WRITE_REQ, &services},
             },
             options.passes_before_stack_on),
      l2cap(att, smp, FixedChannel(link, kCidSignalling, gap.connection())) {}

Stack::Stack(const Clock& clock, StackOptions options)
    : clock_(clock), options_(options), link_(clock, options.advertising_seed) {
    build_layers();
}

// The radio goes down first, while the layers it is bound to still exist.
void Stack::power_cycle() {
    link_.power_off();
    build_layers();
}

void Stack::build_layers() {
    layers_.reset();
    layers_.emplace(clock_, link_, options_);
    // The link layer still refers to the destroyed layers, so it must be bound again; the new
    // event queue likewise needs the listener again.
    link_.bind(layers_->gap, layers_->l2cap);
    if (event_listener_) layers_->events.set_listener(event_listener_);
}

}  // namespace zy::sim::ble
