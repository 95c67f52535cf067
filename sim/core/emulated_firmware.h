// The chip image as the board's firmware: an emulated Cortex-M0 whose port
// writes are the board's pin edges at their cycles, whose BLE operations (call
// gates, or the entry points of the image's own BLE component, served in its
// stead) reach the board's BLE stack, and whose event callback the stack runs
// on the core.
// Virtual time is the core's cycle count at 48 MHz.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/ble_gates.h"
#include "sim/board.h"
#include "sim/core/cortex_m0.h"
#include "sim/core/cpu_profile.h"
#include "sim/core/elf_image.h"

namespace zy::sim::core {

class EmulatedFirmware final : public FirmwareRunner, private CoreBoard {
public:
    // `image` must outlive the runner (the board). Throws std::invalid_argument
    // when the image lacks a BLE operation's entry point or its BLE records are
    // not the board's (ble_records.h).
    EmulatedFirmware(Board& board, const ElfImage& image, CoreOptions options = {});

    // A factory for Board's constructor.
    static Board::RunnerFactory factory(const ElfImage& image, CoreOptions options = {});

    void run() override;
    void elapse(Cycles duration) override;
    RobotState robot_state(const Gpio& gpio) const override;
    void read_state_variable(std::size_t index, std::span<std::byte> bytes) const override;
    const EmulatedFirmware* emulated_core() const override { return this; }

    CortexM0& core() { return core_; }
    const CortexM0& core() const { return core_; }
    const CpuProfile& profile() const { return profile_; }
    // The stack's deepest use since reset, in bytes.
    std::uint32_t stack_depth() const { return core_.stack_depth(stack_limit_, stack_top_); }
    // The cycles the core has waited on the board before `cycle`, one it has
    // reached (inside a tick handler: the cycle that tick's entry began): the
    // modelled time of the BLE operations, less the tick handlers that ran in it.
    std::uint64_t waited_before(std::uint64_t cycle) const;

private:
    void on_port_levels(std::uint8_t port, std::uint32_t before, std::uint32_t after, std::uint64_t cycle) override;
    std::uint32_t call_gate(std::uint8_t number, std::span<const std::uint32_t, 4> arguments) override;
    bool gate_stays_outside_image(std::uint8_t number) const override;
    void deliver_event(std::uint32_t code, const void* param);
    std::uint32_t write_attribute_value(std::span<const std::uint32_t, 4> arguments);
    void sync_clock();
    void profile_pass();
    [[noreturn]] void fail(const std::string& what);

    Board& board_;
    // The image's BLE operations, where each begins and its gate.
    std::vector<std::pair<std::uint32_t, m0::BleGate>> ble_entry_points_;
    // Where the robot's variables sit in the image's RAM, as kStateVariables lists them.
    std::array<std::uint32_t, kStateVariables.size()> state_addresses_;
    CortexM0 core_;
    std::uint32_t callback_ = 0;
    std::uint64_t counted_exceptions_ = 0;
    std::uint32_t stack_limit_, stack_top_;
    // Where the last pass began, in cycles and in tick handler cycles.
    bool pass_open_ = false;
    std::uint64_t pass_began_ = 0;
    std::uint64_t pass_began_in_handlers_ = 0;
    std::uint64_t pass_elapse_cycles_ = 0;    // inside the event processing's modelled time
    std::uint64_t pass_elapse_handlers_ = 0;  // tick handler cycles within that time
    CpuProfile profile_;                      // the SysTick exceptions the board has counted as ticks
    // Where the time going by now began, in cycles and in tick handler cycles.
    struct Waiting {
        std::uint64_t began, handlers_began;
    };
    std::optional<Waiting> waiting_;
    std::uint64_t waited_cycles_ = 0;  // in the times gone by before
};

}  // namespace zy::sim::core
