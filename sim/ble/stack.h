// Stand-in for the BLE stack: it records the application callback and delivers
// no events. The virtual BLE stack replaces it.
#pragma once

#include <cstdint>

#include "platform/ble.h"
#include "sim/clock.h"

namespace zy::sim::ble {

struct StackOptions {};

class Stack {
public:
    Stack(const Clock& clock, StackOptions options) : clock_(clock), options_(options) {}

    CYBLE_API_RESULT_T start(CYBLE_CALLBACK_T application_callback) {
        callback_ = application_callback;
        return CYBLE_ERROR_OK;
    }
    // Once per main-loop pass, after the board has advanced time.
    void process_events() {}
    CYBLE_API_RESULT_T start_advertisement(std::uint8_t /*interval_type*/) { return CYBLE_ERROR_OK; }
    CYBLE_API_RESULT_T write_response(CYBLE_CONN_HANDLE_T /*connection*/) { return CYBLE_ERROR_OK; }
    CYBLE_API_RESULT_T write_attribute_value(CYBLE_GATT_HANDLE_VALUE_PAIR_T* /*pair*/, std::uint16_t /*offset*/,
                                             CYBLE_CONN_HANDLE_T* /*connection*/, std::uint8_t /*flags*/) {
        return CYBLE_ERROR_OK;
    }
    CYBLE_CALLBACK_T callback() const { return callback_; }

private:
    [[maybe_unused]] const Clock& clock_;
    [[maybe_unused]] StackOptions options_;
    CYBLE_CALLBACK_T callback_ = nullptr;
};

}  // namespace zy::sim::ble
