// What a central does to the robot, for scenarios, the console and the page's
// remote alike: each action through an in-process central, and what it ended
// with, told the same way wherever it was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/central/virtual_central.h"

namespace zy::app {

// What one central action ended with.
struct CentralResult {
    std::optional<std::string> failure;  // the action could not be done: "not connected", "no ATT answer"
    std::optional<std::uint8_t> error;   // the robot refused it: an ATT Error Response's code, a Pairing Failed reason
    const char* error_name = nullptr;    // an ATT error's name ("Write Not Permitted"); none for SMP
    std::vector<std::uint8_t> value;     // what a read returned, or an SMP answer other than Pairing Failed
    std::optional<std::uint16_t> mtu;    // what an MTU exchange settled on

    bool succeeded() const { return !failure && !error; }
};

// "ok", or "error 0x03": what a central action that was done ended with.
std::string outcome_text(const std::optional<std::uint8_t>& error);

class CentralActions {
public:
    // `board` must outlive the actions; `address` tells this central apart from
    // any other on the robot's radio.
    explicit CentralActions(sim::Board& board,
                            sim::ble::BdAddr address = sim::central::VirtualCentral::kDefaultAddress);

    bool connected() const { return central_.connected(); }
    // The connection interval of its connections from now on (--connection-interval); none: at once.
    void set_connection_interval(std::optional<sim::Cycles> interval) { central_.set_connection_interval(interval); }

    // At the robot's next advertising event.
    CentralResult connect();
    CentralResult disconnect();
    // An ATT Write Request.
    CentralResult write(std::uint16_t handle, const std::vector<std::uint8_t>& value);
    // An ATT Write Command: no answer comes, so it ends with success once sent.
    CentralResult write_command(std::uint16_t handle, const std::vector<std::uint8_t>& value);
    CentralResult read(std::uint16_t handle);
    CentralResult exchange_mtu(std::uint16_t mtu);
    // An SMP Pairing Request.
    CentralResult pair();

private:
    CentralResult att_answer(const sim::central::AttReply& reply, sim::ble::att::Opcode expected) const;

    sim::central::VirtualCentral central_;
};

}  // namespace zy::app
