// The robot's link layer: the air between its radio and the centrals. It sends
// the advertising events in virtual time, hears connection requests at them,
// carries whole L2CAP payloads both ways and ends connections. Inputs from
// centrals wait for the board's next BLE processing; on a connection with an
// interval they wait for its next connection event, and the robot's payloads
// wait for the event after they were sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ble_config.h"
#include "sim/ble/layers.h"
#include "sim/ble/link.h"
#include "sim/bytes.h"
#include "sim/clock.h"

namespace zy::sim::ble {

// One advertising interval unit: 0.625 ms.
inline constexpr Cycles kAdvertisingUnit{30'000};
// The largest pseudo-random delay added to each advertising interval (advDelay,
// Core v5.3, Vol 6, Part B, 4.4.2.2.1).
inline constexpr Cycles kMaxAdvertisingDelay{480'000};  // 10 ms

// The robot's radio, as centrals see it: they attach to the link layer itself.
class LinkLayer final : public Radio {
public:
    LinkLayer(const Clock& clock, std::uint32_t delay_seed);

    // Connection events go to GAP, payloads to L2CAP, both from inside advance();
    // the stack binds its layers before it runs, and again when they are rebuilt.
    void bind(LinkEvents& events, PayloadReceiver& l2cap) {
        events_ = &events;
        l2cap_ = &l2cap;
    }
    // The chip loses power: advertising stops, what centrals sent and the robot
    // has not taken is lost, and the connected central loses its link as by a
    // supervision timeout. Centrals stay attached and keep their connection
    // requests (they are still initiating); address and delays start again as
    // at power-up.
    void power_off();

    void set_address(const BdAddr& address, std::uint8_t type);
    BdAddr address() const { return address_; }
    // Advertising from now on with the records' parameters, data and timeout.
    void start_advertising(const CYBLE_GAPP_DISC_MODE_INFO_T& mode);
    bool advertising() const { return advertiser_.has_value(); }
    bool connected() const { return connection_.has_value(); }
    // To the connected central: at once, or at the connection's next event.
    void send(std::uint16_t cid, std::span<const std::uint8_t> payload);
    // The air up to now, then the inputs that centrals gave before this call
    // (before the connection event that is due, on a connection with an
    // interval). Most passes have nothing due, and that is answered here.
    void advance() {
        const TimePoint now = clock_.now();
        if ((!inputs_.items.empty() && !held_to_events()) || (connection_ && connection_->next_event <= now) ||
            (advertiser_ && std::min(advertiser_->next_event, advertiser_->end) <= now))
            run_due();
    }

    void attach(Central& central) override;
    void detach(Central& central) override;
    void set_scan(Central& central, ScanMode mode) override;
    void connect(Central& central, const BdAddr& own_address, std::optional<Cycles> interval) override;
    void cancel_connect(Central& central) override;
    void send_l2cap(Central& central, std::uint16_t cid, std::span<const std::uint8_t> payload) override;
    void disconnect(Central& central, std::uint8_t reason) override;

private:
    struct Advertiser {
        const CYBLE_GAPP_DISC_MODE_INFO_T* mode;
        TimePoint next_event;
        TimePoint end;
        Cycles interval;
        Cycles max_delay;
    };
    struct Listener {
        Central* central;
        ScanMode scan = ScanMode::Off;
        std::optional<BdAddr> connect_as;  // a connection request is pending
        std::optional<Cycles> interval;    // the one it asks for
        std::uint64_t connect_order = 0;
    };
    // A payload from the robot that waits for the next connection event.
    struct HeldPayload {
        std::uint16_t cid;
        Bytes payload;
    };
    struct Connection {
        Central* central;  // null once the central has gone away
        BdAddr peer;
        std::optional<Cycles> interval;
        TimePoint next_event = kNever;  // kNever: the link carries at once
        std::vector<HeldPayload> held;  // from the robot, in the order sent
    };
    struct Input {
        enum class Kind { L2cap, Disconnect, LinkLost } kind;
        Central* from;
        std::uint16_t cid = 0;
        std::uint8_t reason = 0;
        std::size_t offset = 0;  // of its payload in the batch's bytes
        std::size_t size = 0;
    };
    // Inputs in the order centrals gave them, with their payloads end to end.
    // Two batches take turns, one filling while the other is processed, so a
    // payload costs no allocation of its own.
    struct Inputs {
        std::vector<Input> items;
        Bytes payloads;
    };

    // The connection has events, which inputs and the robot's payloads wait for.
    bool held_to_events() const { return connection_ && connection_->interval; }
    void run_due();
    Listener* find(Central& central);
    void advertising_event(TimePoint time);
    // The connection event that is due: the robot's held payloads go to the
    // central, and the next event is the first after `now`.
    void connection_event(TimePoint now);
    Cycles next_delay(Cycles max_delay);

    const Clock& clock_;
    LinkEvents* events_ = nullptr;
    PayloadReceiver* l2cap_ = nullptr;
    std::uint32_t seed_;
    std::uint32_t random_;
    BdAddr address_{};
    std::uint8_t address_type_ = 0;
    std::optional<Advertiser> advertiser_;
    std::vector<Listener> listeners_;
    std::uint64_t connect_requests_ = 0;
    std::optional<Connection> connection_;
    Inputs inputs_;      // given since the last processing began
    Inputs processing_;  // given before it, or the last batch until the next processing
};

}  // namespace zy::sim::ble
