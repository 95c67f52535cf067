#include "sim/ble/link_layer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace zy::sim::ble {
namespace {

// The shortest interval that connectable advertising may use, 20 ms (Core v5.3,
// Vol 6, Part B, 4.4.2.2.1).
constexpr Cycles kMinAdvertisingInterval = 32 * kAdvertisingUnit;

}  // namespace

// A zero seed is replaced because xorshift never leaves zero, which would make every delay zero.
LinkLayer::LinkLayer(const Clock& clock, std::uint32_t delay_seed)
    : clock_(clock), seed_(delay_seed == 0 ? 0x9E3779B9u : delay_seed), random_(seed_) {}

void LinkLayer::power_off() {
    advertiser_.reset();
    inputs_ = {};
    processing_ = {};
    address_ = {};
    address_type_ = 0;
    random_ = seed_;
    if (!connection_) return;
    Central* const central = connection_->central;
    // The link is gone before the callback runs, so whatever the central calls from there finds no
    // connection. The pointer is null if the central had already detached.
    connection_.reset();
    if (central != nullptr) central->on_disconnected(clock_.now(), kReasonConnectionTimeout);
}

void LinkLayer::set_address(const BdAddr& address, std::uint8_t type) {
    address_ = address;
    address_type_ = type;
}

// The interval and delay range are fixed here, but the mode record is kept by pointer: it must
// outlive the advertising, and its data is read again at each event. With advIntvMin 32 and
// advIntvMax 40 the interval is 20 ms and the delay at most 5 ms; with advIntvMax 64 the slack of
// 20 ms is cut to 10 ms. The first event is due at once.
void LinkLayer::start_advertising(const CYBLE_GAPP_DISC_MODE_INFO_T& mode) {
    const CYBLE_GAPP_DISC_PARAM_T& parameters = *mode.advParam;
    const Cycles interval = std::max(parameters.advIntvMin * kAdvertisingUnit, kMinAdvertisingInterval);
    const Cycles slack = parameters.advIntvMax > parameters.advIntvMin
                             ? (parameters.advIntvMax - parameters.advIntvMin) * kAdvertisingUnit
                             : Cycles{0};
    const TimePoint now = clock_.now();
    // Each event follows the last by the least interval plus a delay that keeps
    // the spacing within the interval range.
    advertiser_ = Advertiser{&mode, now, mode.advTo == 0 ? kNever : now + std::chrono::seconds(mode.advTo), interval,
                             std::min(slack, kMaxAdvertisingDelay)};
}

Cycles LinkLayer::next_delay(Cycles max_delay) {
    // xorshift32: the same seed gives the same advertising times on every run.
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    // The added one makes max_delay itself reachable, and turns a max_delay of zero into modulo 1,
    // which gives no delay.
    return Cycles{static_cast<Cycles::rep>(random_ % static_cast<std::uint64_t>(max_delay.count() + 1))};
}

void LinkLayer::run_due() {
    const TimePoint now = clock_.now();
    // On a connection with events the inputs wait for the next one.
    const bool event_due = connection_ && connection_->next_event <= now;
    const bool take_inputs = !held_to_events() || event_due;
    if (take_inputs) {
        // What centrals give from here on, their callbacks included, waits for
        // the next processing; the last batch is done with.
        processing_.items.clear();
        processing_.payloads.clear();
        std::swap(inputs_, processing_);
    }
    while (advertiser_) {
        Advertiser& advertiser = *advertiser_;
        if (advertiser.end <= advertiser.next_event) {
            if (advertiser.end > now) break;
            advertiser_.reset();
            events_->on_advertising_timeout();  // may start advertising again, from now
            continue;
        }
        if (advertiser.next_event > now) break;
        const TimePoint time = advertiser.next_event;
        advertiser.next_event = time + advertiser.interval + next_delay(advertiser.max_delay);
        advertising_event(time);
    }
    // At the event what the robot held since the last one reaches the central,
    // and the central's inputs reach the robot: what the robot sends as it
    // takes them leaves at the next event.
    if (event_due) connection_event(now);
    if (!take_inputs) return;

    const std::span<const std::uint8_t> payloads(processing_.payloads);
    for (const Input& input : processing_.items) {
        if (!connection_ || connection_->central != input.from) continue;  // its connection has ended
        switch (input.kind) {
        case Input::Kind::L2cap: l2cap_->on_payload(input.cid, payloads.subspan(input.offset, input.size)); break;
        case Input::Kind::Disconnect:
            connection_.reset();
            input.from->on_disconnected(now, kReasonLocalHostTerminated);
            events_->on_disconnected(input.reason);
            break;
        case Input::Kind::LinkLost:
            connection_.reset();
            events_->on_disconnected(kReasonConnectionTimeout);
            break;
        }
    }
}

void LinkLayer::advertising_event(TimePoint time) {
    const CYBLE_GAPP_DISC_MODE_INFO_T& mode = *advertiser_->mode;
    const std::span<const std::uint8_t> data(mode.advData->advData, mode.advData->advDataLen);
    const std::span<const std::uint8_t> response(mode.scanRspData->scanRspData, mode.scanRspData->scanRspDataLen);

    // Centrals may attach, detach or change their scan from their callbacks.
    std::vector<Central*> scanners;
    for (const Listener& listener : listeners_)
        if (listener.scan != ScanMode::Off) scanners.push_back(listener.central);
    for (Central* scanner : scanners) {
        const Listener* listener = find(*scanner);
        if (listener == nullptr || listener->scan == ScanMode::Off) continue;
        const bool active = listener->scan == ScanMode::Active;
        scanner->on_advertising({time, address_, address_type_, AdvPduType::AdvInd, data});
        if (active && find(*scanner) != nullptr)
            scanner->on_advertising({time, address_, address_type_, AdvPduType::ScanRsp, response});
    }

    if (mode.advParam->advType != CYBLE_GAPP_CONNECTABLE_UNDIRECTED_ADV) return;
    // The earliest connection request is taken at this event.
    Listener* initiator = nullptr;
    for (Listener& listener : listeners_) {
        if (listener.connect_as && (initiator == nullptr || listener.connect_order < initiator->connect_order))
            initiator = &listener;
    }
    if (initiator == nullptr) return;
    const std::optional<Cycles> interval = initiator->interval;
    connection_ =
        Connection{initiator->central, *initiator->connect_as, interval, interval ? time + *interval : kNever, {}};
    initiator->connect_as.reset();
    advertiser_.reset();
    Central& central = *initiator->central;
    central.on_connected(time, address_, address_type_);
    if (connection_ && connection_->central == &central) events_->on_connected(connection_->peer, 0);
}

void LinkLayer::connection_event(TimePoint now) {
    Connection& connection = *connection_;
    const TimePoint event = connection.next_event;
    connection.next_event = event + *connection.interval * ((now - event) / *connection.interval + 1);
    Central* const central = connection.central;
    if (central == nullptr) return;
    // The central may end the connection from its callback, which drops the rest.
    const std::vector<HeldPayload> held = std::exchange(connection.held, {});
    for (const HeldPayload& pdu : held) {
        if (!connection_ || connection_->central != central) break;
        central->on_l2cap(event, pdu.cid, pdu.payload);
    }
}

// The pointer holds until the next attach or detach.
LinkLayer::Listener* LinkLayer::find(Central& central) {
    const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                 [&](const Listener& listener) { return listener.central == &central; });
    return it == listeners_.end() ? nullptr : &*it;
}

void LinkLayer::attach(Central& central) {
    if (find(central) == nullptr)
        listeners_.push_back(Listener{&central, ScanMode::Off, std::nullopt, std::nullopt, 0});
}

// Removed inputs leave their payload bytes in the batch, so the offsets of the others still hold.
// connected() stays true until the queued LinkLost is processed.
void LinkLayer::detach(Central& central) {
    std::erase_if(listeners_, [&](const Listener& listener) { return listener.central == &central; });
    // Its inputs in a batch being processed are skipped: it holds no connection now.
    std::erase_if(inputs_.items, [&](const Input& input) { return input.from == &central; });
    if (connection_ && connection_->central == &central) {
        // The robot notices the silence as a lost link at its next processing.
        connection_->central = nullptr;
        inputs_.items.push_back(Input{Input::Kind::LinkLost, nullptr});
    }
}

void LinkLayer::set_scan(Central& central, ScanMode mode) {
    Listener* listener = find(central);
    if (listener == nullptr) throw std::logic_error("radio: set_scan from a central that is not attached");
    listener->scan = mode;
}

void LinkLayer::connect(Central& central, const BdAddr& own_address, std::optional<Cycles> interval) {
    Listener* listener = find(central);
    if (listener == nullptr) throw std::logic_error("radio: connect from a central that is not attached");
    if (connection_ && connection_->central == &central) return;
    listener->connect_as = own_address;
    listener->interval = interval;
    listener->connect_order = ++connect_requests_;
}

void LinkLayer::cancel_connect(Central& central) {
    if (Listener* listener = find(central)) listener->connect_as.reset();
}

void LinkLayer::send_l2cap(Central& central, std::uint16_t cid, std::span<const std::uint8_t> payload) {
    if (!connection_ || connection_->central != &central) return;
    // The offset is the batch's size before the append: after a first payload of 5 bytes, the
    // second starts at 5.
    inputs_.items.push_back(Input{Input::Kind::L2cap, &central, cid, 0, inputs_.payloads.size(), payload.size()});
    append(inputs_.payloads, payload);
}

void LinkLayer::disconnect(Central& central, std::uint8_t reason) {
    if (!connection_ || connection_->central != &central) return;
    // Payloads queued before this are still delivered; those queued after it are skipped.
    inputs_.items.push_back(Input{Input::Kind::Disconnect, &central, 0, reason});
}

void LinkLayer::send(std::uint16_t cid, std::span<const std::uint8_t> payload) {
    if (!connection_ || connection_->central == nullptr) return;
    if (connection_->interval)
        connection_->held.push_back(HeldPayload{cid, Bytes(payload.begin(), payload.end())});
    else
        connection_->central->on_l2cap(clock_.now(), cid, payload);
}

}  // namespace zy::sim::ble
