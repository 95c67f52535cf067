/*
 * Delivers events synchronously: raise() walks the routes in order and falls through to the
 * application's callback, and deliver_due() feeds posted codes through the same path without a
 * parameter. A start() must have succeeded before an unconsumed event is raised, because an empty
 * callback_ throws when called.
 */
#include "sim/ble/event_dispatch.h"

namespace zy::sim::ble {

EventDispatch::EventDispatch(const Clock& clock, std::vector<Route> routes,
                             std::optional<std::uint32_t> passes_before_stack_on)
    : clock_(clock),
      routes_(std::move(routes)),
      stack_on_call_(passes_before_stack_on ? std::uint64_t{*passes_before_stack_on} + 1 : 0) {}

CYBLE_API_RESULT_T EventDispatch::start(CYBLE_CALLBACK_T application_callback) {
    if (application_callback == nullptr) return CYBLE_ERROR_INVALID_PARAMETER;
    return start(Callback(application_callback));
}

CYBLE_API_RESULT_T EventDispatch::start(Callback application_callback) {
    if (!application_callback) return CYBLE_ERROR_INVALID_PARAMETER;
    if (callback_ != nullptr) return CYBLE_ERROR_INVALID_STATE;
    callback_ = std::move(application_callback);
    return CYBLE_ERROR_OK;
}

void EventDispatch::deliver_due() {
    // Events posted while these are delivered wait for the next call.
    const std::size_t due = posted_.size();
    // A count of 0 passes makes stack_on_call_ 1, the first call; 0 never matches, as the counter
    // is incremented before the comparison.
    if (processing_calls_ == stack_on_call_) raise(CYBLE_EVT_STACK_ON, nullptr);
    if (due == 0) return;
    for (std::size_t i = 0; i < due; ++i) raise(posted_[i], nullptr);
    // Only the delivered front goes: with two due and one posted meanwhile, one stays.
    posted_.erase(posted_.begin(), posted_.begin() + static_cast<std::ptrdiff_t>(due));
}

void EventDispatch::raise(std::uint32_t code, void* param) {
    bool consumed = false;
    for (const Route& route : routes_) {
        if (route.code != code) continue;
        consumed = route.handler->on_event(code, param);
        if (consumed) break;
    }
    // The listener hears of an event before the application's callback can raise further ones.
    if (listener_) listener_(DeliveredEvent{clock_.now(), code, !consumed});
    if (!consumed) callback_(code, param);
}

}  // namespace zy::sim::ble
