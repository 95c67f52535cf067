// What runs the firmware on the board: the host build's own code on the
// board's fiber, or the chip image on an emulated core. The board owns time,
// the pins and the BLE stack; the runner owns how the firmware's instructions
// and its tick interrupt meet them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/clock.h"
#include "sim/robot_state.h"

namespace zy::sim {

namespace core {
class EmulatedFirmware;
}

class FirmwareRunner {
public:
    virtual ~FirmwareRunner() = default;
    // The firmware from reset, on the board's fiber: returns only if the
    // firmware's main does. Called again after a restart.
    virtual void run() = 0;
    // Time going by inside a pass's event processing; the tick interrupt
    // preempts it at the times its timer falls due.
    virtual void elapse(Cycles duration) = 0;
    // The robot's state as the firmware holds it now.
    virtual RobotState robot_state(const Gpio& gpio) const = 0;
    // The bytes of the firmware's variable kStateVariables[index] now.
    virtual void read_state_variable(std::size_t index, std::span<std::byte> bytes) const = 0;
    // The emulated core that runs the chip image, with what it measured
    // (cycles, passes, the tick, the stack); none for the host build's code.
    virtual const core::EmulatedFirmware* emulated_core() const { return nullptr; }
};

}  // namespace zy::sim
