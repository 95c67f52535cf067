// The board's BLE stack, layered as the chip's component is: the link layer
// (advertising in virtual time, the air to the centrals), GAP, L2CAP with ATT
// and SMP, the ATT server over the robot's attribute table and the platform's
// own GATT services. Events are queued and delivered only from inside
// process_events(), first to the platform's own handling, which consumes some
// of them, then to the application's callback.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ble.h"
#include "sim/ble/att_server.h"
#include "sim/ble/attribute_table.h"
#include "sim/ble/gap.h"
#include "sim/ble/l2cap.h"
#include "sim/ble/layers.h"
#include "sim/ble/link.h"
#include "sim/ble/link_layer.h"
#include "sim/ble/platform_services.h"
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

// One event as it left the platform's handling: to the application, or consumed.
struct DeliveredEvent {
    TimePoint time;
    std::uint32_t code;
    bool to_application;
};

class Stack final : public Radio, private EventSink, private L2capChannel, private LinkLayer::Host {
public:
    Stack(const Clock& clock, StackOptions options);
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    // The platform operations.
    CYBLE_API_RESULT_T start(CYBLE_CALLBACK_T application_callback);
    // Once per main-loop pass, after the board has advanced time.
    void process_events();
    CYBLE_API_RESULT_T start_advertisement(std::uint8_t interval_type) { return gap_.start_advertisement(interval_type); }
    CYBLE_API_RESULT_T write_response(CYBLE_CONN_HANDLE_T connection);
    CYBLE_API_RESULT_T write_attribute_value(CYBLE_GATT_HANDLE_VALUE_PAIR_T* pair, std::uint16_t offset,
                                             CYBLE_CONN_HANDLE_T* connection, std::uint8_t flags);
    CYBLE_CALLBACK_T callback() const { return callback_; }

    // What tools and tests observe.
    GapState gap_state() const { return gap_.state(); }
    bool start_pending() const { return gap_.start_pending(); }
    std::uint8_t advertising_type() const { return gap_.advertising_type(); }
    bool advertising_on_air() const { return link_.advertising(); }
    bool connected() const { return link_.connected(); }
    BdAddr address() const { return link_.address(); }
    std::size_t queued_writes() const { return services_.queued_writes(); }
    void set_event_listener(std::function<void(const DeliveredEvent&)> listener) { listener_ = std::move(listener); }

    // The radio, for centrals.
    void attach(Central& central) override { link_.attach(central); }
    void detach(Central& central) override { link_.detach(central); }
    void set_scan(Central& central, ScanMode mode) override { link_.set_scan(central, mode); }
    void connect(Central& central, const BdAddr& own_address) override { link_.connect(central, own_address); }
    void cancel_connect(Central& central) override { link_.cancel_connect(central); }
    void send_l2cap(Central& central, std::uint16_t cid, std::span<const std::uint8_t> payload) override {
        link_.send_l2cap(central, cid, payload);
    }
    void disconnect(Central& central, std::uint8_t reason) override { link_.disconnect(central, reason); }

private:
    // The peer devices the stack knows; a connection handle names one by index.
    static constexpr std::size_t kDeviceSlots = 4;

    void raise(std::uint32_t code, void* param) override;
    void post(std::uint32_t code) override { posted_.push_back(code); }
    // The platform's own handling; true when it consumes the event.
    bool handle_in_platform(std::uint32_t code, void* param);

    void send(std::uint16_t cid, std::span<const std::uint8_t> payload) override { link_.send(cid, payload); }
    CYBLE_CONN_HANDLE_T connection() const override { return connection_; }

    void on_advertising_timeout() override;
    void on_connected(const BdAddr& peer, std::uint8_t peer_type) override;
    void on_disconnected(std::uint8_t reason) override;
    void on_l2cap(std::uint16_t cid, std::span<const std::uint8_t> payload) override {
        l2cap_.on_payload(cid, payload);
    }
    std::uint8_t device_index(const BdAddr& peer);

    const Clock& clock_;
    StackOptions options_;
    AttributeTable table_;
    LinkLayer link_;
    Gap gap_;
    AttServer att_;
    PlatformServices services_;
    Smp smp_;
    L2cap l2cap_;
    CYBLE_CALLBACK_T callback_ = nullptr;
    std::uint64_t processing_calls_ = 0;
    std::vector<std::uint32_t> posted_;
    CYBLE_CONN_HANDLE_T connection_{0, 0};
    std::array<std::optional<BdAddr>, kDeviceSlots> devices_{};
    std::size_t next_device_slot_ = 0;
    std::function<void(const DeliveredEvent&)> listener_;
};

}  // namespace zy::sim::ble
