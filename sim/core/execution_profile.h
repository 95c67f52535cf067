// What the chip image ran, instruction by instruction, as an observer of the
// emulated core: how often each instruction in flash or RAM ran, the cycles it
// took, and each conditional branch's outcomes.
//
// An instruction's cycles are the core's count from its start to the start of
// the next instruction, less what the core did in between beside the
// instructions, which is counted apart: the entry of a tick's exception (its
// stacking and vector fetch, as the core charges them), its return (the
// unstacking after the branch to EXC_RETURN) and the time the core waited on
// the board inside a call gate (the modelled time of the BLE operations). A
// conditional branch's outcome is the next instruction of its own context: a
// tick taken right after it does not count as its target.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/core/cortex_m0.h"
#include "sim/core/instruction_observer.h"

namespace zy::sim::core {

struct InstructionFigures {
    std::uint64_t runs = 0;
    std::uint64_t cycles = 0;
    std::uint64_t taken = 0, not_taken = 0;  // conditional branches
};

class ExecutionProfile final : public InstructionObserver {
public:
    // The cycles the core has waited on its board before a cycle it has
    // reached (inside a tick handler: the cycle the tick's entry began), as
    // EmulatedFirmware::waited_before tells them.
    using WaitedCycles = std::function<std::uint64_t(std::uint64_t cycle)>;

    // `core` (which must outlive the profile) runs with `flash_wait_states`;
    // set the profile as its observer.
    ExecutionProfile(const CortexM0& core, std::uint32_t flash_wait_states, WaitedCycles waited_cycles);

    void before_instruction(std::uint32_t address, std::uint64_t cycle) override;
    // The instruction that ran last gets its cycles up to the core's count
    // now: before the figures are read at the end of a run.
    void settle();

    // None for an address outside flash and RAM.
    const InstructionFigures* at(std::uint32_t address) const;
    std::uint64_t instruction_cycles() const { return instruction_cycles_; }
    std::uint64_t exception_entry_cycles() const { return exception_entry_cycles_; }
    std::uint64_t exception_return_cycles() const { return exception_return_cycles_; }
    std::uint64_t board_cycles() const { return board_cycles_; }

private:
    // Where the core stood before an instruction.
    struct Moment {
        std::uint64_t cycle, entries, returns, waited;
    };
    struct Last {
        std::uint32_t address;
        Moment moment;
        bool conditional;
    };

    Moment moment(std::uint64_t cycle);
    // The cycles of the last instruction, up to `now`; `next` is the instruction that follows.
    void account(const Last& last, const Moment& now, std::optional<std::uint32_t> next);
    InstructionFigures* slot(std::uint32_t address);
    bool conditional_branch(std::uint32_t address);

    const CortexM0& core_;
    std::uint64_t entry_cost_;
    WaitedCycles waited_cycles_;
    std::vector<InstructionFigures> figures_;  // per halfword of flash, then of RAM
    std::vector<std::uint8_t> flash_kinds_;    // per halfword of flash: decoded yet, conditional branch
    std::optional<Last> last_;
    std::uint64_t entries_seen_ = 0;
    std::uint64_t exception_began_ = 0;  // the cycle the entry of the tick now handled began
    // The conditional branch of each context a tick preempted, innermost last,
    // whose outcome the context's next instruction gives.
    std::vector<std::optional<std::uint32_t>> preempted_;
    std::uint64_t instruction_cycles_ = 0;
    std::uint64_t exception_entry_cycles_ = 0;
    std::uint64_t exception_return_cycles_ = 0;
    std::uint64_t board_cycles_ = 0;
};

}  // namespace zy::sim::core
