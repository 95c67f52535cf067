// The event queue of the BLE component towards the application. Every event
// goes first to the component's own handlers of its code, in the order of the
// routes, and reaches the application's callback unless one of them consumes it. Events are
// delivered only from inside the stack's event processing: raised ones at once
// (their parameter lives on the raiser's stack), posted ones at the next
// processing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ble.h"
#include "sim/ble/layers.h"
#include "sim/clock.h"

namespace zy::sim::ble {

// One event as it left the platform's handling: to the application, or consumed.
struct DeliveredEvent {
    TimePoint time;
    std::uint32_t code;
    bool to_application;
};

class EventDispatch {
public:
    // One event code that a handler of the component takes first.
    struct Route {
        std::uint32_t code;
        PlatformHandler* handler;
    };

    // passes_before_stack_on: event processing calls that go by before the one
    // that reports the stack on; nothing: it never comes up.
    EventDispatch(const Clock& clock, std::vector<Route> routes, std::optional<std::uint32_t> passes_before_stack_on);

    // The application's callback: a function of the host build, or one that
    // runs the callback of a chip image on its emulated core.
    using Callback = std::function<void(std::uint32_t code, void* param)>;
    CYBLE_API_RESULT_T start(CYBLE_CALLBACK_T application_callback);
    CYBLE_API_RESULT_T start(Callback application_callback);
    bool started() const { return callback_ != nullptr; }
    // One event processing call: the stack-on report when its pass has come,
    // then the events posted before this call. Most calls have neither.
    void deliver_queued() {
        ++processing_calls_;
        if (posted_.empty() && processing_calls_ != stack_on_call_) return;
        deliver_due();
    }

    void raise(std::uint32_t code, void* param);
    void post(std::uint32_t code) { posted_.push_back(code); }

    void set_listener(std::function<void(const DeliveredEvent&)> listener) { listener_ = std::move(listener); }

private:
    void deliver_due();

    const Clock& clock_;
    std::vector<Route> routes_;
    std::uint64_t stack_on_call_;  // 0: never
    Callback callback_;
    std::uint64_t processing_calls_ = 0;
    std::vector<std::uint32_t> posted_;
    std::function<void(const DeliveredEvent&)> listener_;
};

}  // namespace zy::sim::ble
