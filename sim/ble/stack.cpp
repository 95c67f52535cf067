#include "sim/ble/stack.h"

namespace zy::sim::ble {

Stack::Stack(const Clock& clock, StackOptions options)
    : gap_(link_, events_, options.stored_address),
      att_(table_, events_, FixedChannel(link_, kCidAtt, gap_.connection())),
      services_(table_, att_, events_),
      smp_(events_, FixedChannel(link_, kCidSmp, gap_.connection())),
      // What the component handles itself, before the application.
      events_(clock,
              {
                  {CYBLE_EVT_STACK_ON, &gap_},
                  {CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP, &gap_},
                  {CYBLE_EVT_GAP_DEVICE_CONNECTED, &gap_},
                  {CYBLE_EVT_GAP_DEVICE_DISCONNECTED, &gap_},
                  // A connection begins or ends with no request pending and
                  // every client configuration off.
                  {CYBLE_EVT_GATT_CONNECT_IND, &att_},
                  {CYBLE_EVT_GATT_CONNECT_IND, &services_},
                  {CYBLE_EVT_GATT_DISCONNECT_IND, &att_},
                  {CYBLE_EVT_GATT_DISCONNECT_IND, &services_},
                  {CYBLE_EVT_GAP_AUTH_REQ, &smp_},
                  // The built-in services consume the writes of their attributes.
                  {CYBLE_EVT_GATTS_WRITE_REQ, &services_},
                  {CYBLE_EVT_GATTS_WRITE_CMD_REQ, &services_},
                  {CYBLE_EVT_GATTS_PREP_WRITE_REQ, &services_},
                  {CYBLE_EVT_GATTS_EXEC_WRITE_REQ, &services_},
              },
              options.passes_before_stack_on),
      l2cap_(att_, smp_, FixedChannel(link_, kCidSignalling, gap_.connection())),
      link_(clock, gap_, l2cap_, options.advertising_seed) {}

}  // namespace zy::sim::ble
