// The GAP peripheral of the BLE component: its state, the refusal rules of
// starting advertising, the fast and slow advertising settings applied to the
// records, and the connection: the peer devices it knows and the handle that
// names the connected one. It turns the link layer's reports into the
// component's events and handles those events first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/ble_config.h"
#include "sim/ble/event_dispatch.h"
#include "sim/ble/layers.h"
#include "sim/ble/link_layer.h"

namespace zy::sim::ble {

enum class GapState : std::uint8_t { Starting, Disconnected, Advertising, Connected };

class Gap final : public LinkEvents, public PlatformHandler {
public:
    Gap(LinkLayer& link, EventDispatch& events, std::optional<BdAddr> stored_address)
        : link_(link), events_(events), stored_address_(stored_address) {}

    CYBLE_API_RESULT_T start_advertisement(std::uint8_t interval_type);

    GapState state() const { return state_; }
    bool start_pending() const { return start_pending_; }
    // The type of the last start: CYBLE_ADVERTISING_FAST, _SLOW or _CUSTOM.
    std::uint8_t advertising_type() const { return type_; }
    // The handle of the current (or last) connection; the ATT and SMP channels
    // name their connection by it.
    const CYBLE_CONN_HANDLE_T& connection() const { return connection_; }

    void on_advertising_timeout() override;
    void on_connected(const BdAddr& peer, std::uint8_t peer_type) override;
    void on_disconnected(std::uint8_t reason) override;

    bool on_event(std::uint32_t code, void* param) override;

private:
    // The peer devices the component knows; a connection handle names one by index.
    static constexpr std::size_t kDeviceSlots = 4;

    void on_stack_on();
    void on_advertisement_start_stop();
    std::uint8_t device_index(const BdAddr& peer);

    LinkLayer& link_;
    EventDispatch& events_;
    std::optional<BdAddr> stored_address_;
    GapState state_ = GapState::Starting;
    bool start_pending_ = false;
    std::uint8_t type_ = CYBLE_ADVERTISING_FAST;
    CYBLE_CONN_HANDLE_T connection_{0, 0};
    std::array<std::optional<BdAddr>, kDeviceSlots> devices_{};
    std::size_t next_device_slot_ = 0;
};

}  // namespace zy::sim::ble
