// Small fixtures for the BLE link tests: the whole firmware on a fresh board,
// an in-process central, and the robot variables a central can move.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "robot.h"
#include "sim/board.h"
#include "sim/central/virtual_central.h"
#include "sim/robot_state.h"

namespace zy::sim::ble::testing {

// What a write may change on the robot, including the LED pin level.
struct RobotVariables {
    std::uint8_t command;
    std::uint8_t angle;
    std::uint8_t joint;
    std::uint16_t roll_timer;
    bool led_high;

    static RobotVariables read(Board& board) {
        const RobotState state = RobotState::read(board.gpio());
        return {state.command, state.angle, state.joint, state.roll_timer, state.led};
    }
    friend bool operator==(const RobotVariables&, const RobotVariables&) = default;
    friend std::ostream& operator<<(std::ostream& out, const RobotVariables& v) {
        return out << "{command " << int{v.command} << ", angle " << int{v.angle} << ", joint " << int{v.joint}
                   << ", roll timer " << v.roll_timer << ", LED " << (v.led_high ? "high" : "low") << "}";
    }
};

// The events that left the stack, with where they went.
class EventLog {
public:
    explicit EventLog(Stack& stack) {
        stack.set_event_listener([this](const DeliveredEvent& event) { events_.push_back(event); });
    }
    std::vector<std::uint32_t> to_application() const { return codes(true); }
    std::vector<std::uint32_t> consumed() const { return codes(false); }
    void clear() { events_.clear(); }

private:
    std::vector<std::uint32_t> codes(bool to_application) const {
        std::vector<std::uint32_t> out;
        for (const DeliveredEvent& event : events_)
            if (event.to_application == to_application) out.push_back(event.code);
        return out;
    }
    std::vector<DeliveredEvent> events_;
};

// A board whose robot has a central connected.
class ConnectedRobot : public ::testing::Test {
protected:
    void SetUp() override {
        central.keep_received();  // tests look back at what the robot sent
        ASSERT_TRUE(central.connect()) << "the robot never took the connection";
        // The report that advertising had started may still be on its way.
        board.run_passes(1);
    }

    Board board;
    central::VirtualCentral central{board};
};

inline std::uint64_t passes_in(Board& board, Cycles duration) {
    return static_cast<std::uint64_t>(duration / board.options().pass_duration);
}

}  // namespace zy::sim::ble::testing
