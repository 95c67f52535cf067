// A recording stand-in for the robot's radio: it notes what the controller asks
// of it, and lets a test play the robot's side through the attached central.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/ble/link.h"

namespace zy::sim::hci::testing {

// Records what the controller asks of the radio and carries none of it out. Calls from the central
// end up in public counters and vectors, in the order they came, for a test to compare. The
// robot's side runs the other way: advertise, accept_connection, reply and end_connection call
// straight into the attached central, so attach must have come first. Nothing joins the two
// directions: a connect request stays unanswered until the test calls accept_connection.
class FakeRadio final : public ble::Radio {
public:
    struct L2cap {
        std::uint16_t cid;
        std::vector<std::uint8_t> payload;
    };

    void attach(ble::Central& central) override {
        central_ = &central;
        ++attaches;
    }
    void detach(ble::Central& central) override {
        // Clears only the central attached now: if B attached after A, a late detach of A is
        // counted but leaves B in place.
        if (central_ == &central) central_ = nullptr;
        ++detaches;
    }
    void set_scan(ble::Central&, ble::ScanMode mode) override { scan_modes.push_back(mode); }
    void connect(ble::Central&, const ble::BdAddr& own_address, std::optional<Cycles> /*interval*/) override {
        connect_requests.push_back(own_address);
    }
    void cancel_connect(ble::Central&) override { ++cancels; }
    void send_l2cap(ble::Central&, std::uint16_t cid, std::span<const std::uint8_t> payload) override {
        // The bytes are copied, since the span only borrows the caller's buffer and tests look at
        // them later.
        sent.push_back({cid, {payload.begin(), payload.end()}});
    }
    void disconnect(ble::Central&, std::uint8_t reason) override { disconnect_reasons.push_back(reason); }

    // The latest request wins; before the first one the mode counts as Off.
    ble::ScanMode scan_mode() const { return scan_modes.empty() ? ble::ScanMode::Off : scan_modes.back(); }
    ble::Central* central() const { return central_; }

    // The robot's side of the air.
    void advertise(ble::AdvPduType type, const ble::BdAddr& address, std::uint8_t address_type,
                   std::span<const std::uint8_t> data) {
        central_->on_advertising({TimePoint{}, address, address_type, type, data});
    }
    void accept_connection(const ble::BdAddr& robot, std::uint8_t type) { central_->on_connected({}, robot, type); }
    void reply(std::uint16_t cid, std::span<const std::uint8_t> payload) { central_->on_l2cap({}, cid, payload); }
    void end_connection(std::uint8_t reason) { central_->on_disconnected({}, reason); }

    int attaches = 0;
    int detaches = 0;
    int cancels = 0;
    std::vector<ble::ScanMode> scan_modes;
    std::vector<ble::BdAddr> connect_requests;
    std::vector<L2cap> sent;
    std::vector<std::uint8_t> disconnect_reasons;

private:
    ble::Central* central_ = nullptr;
};

}  // namespace zy::sim::hci::testing
