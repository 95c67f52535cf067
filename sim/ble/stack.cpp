#include "sim/ble/stack.h"

namespace zy::sim::ble {

Stack::Stack(const Clock& clock, StackOptions options)
    : gap_(link_, events_, options.stored_address),
      att_(table_, events_, FixedChannel(link_, kCidAtt, gap_.connection())),
      services_(table_, att_, events_),
      smp_(events_, FixedChannel(link_, kCidSmp, gap_.connection())),
      // The component handles its events in this order, before the application.
      events_(clock, {&gap_, &att_, &services_, &smp_}, options.passes_before_stack_on),
      l2cap_(att_, smp_, FixedChannel(link_, kCidSignalling, gap_.connection())),
      link_(clock, gap_, l2cap_, options.advertising_seed) {}

}  // namespace zy::sim::ble
