// What the emulated core's instructions cost as they run, in cycles: each
// instruction priced from its encoding (thumb_timing.h), once in flash and
// again in RAM whenever its bytes change; the extra of a conditional branch
// that was taken; and with flash wait states, the words of code that a
// straight run of instructions fetches from flash. A translation block of
// straight-run code is priced once and charged whole, exactly as its
// instructions one by one would be.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/core/thumb_timing.h"

namespace zy::sim::core {

// A block of code that runs straight on to its last instruction (the only one
// that may branch or stop the core), priced once: what charging it whole needs.
struct BlockCost {
    struct Instruction {
        std::uint32_t pc;
        InstructionCost cost;
    };
    std::vector<Instruction> instructions;
    std::uint32_t cycles = 0;     // of its instructions, at zero wait states
    std::uint32_t max_reads = 0;  // data words it may read: literal loads wait for the flash
    // Only plain instructions before the last, which alone may branch or be a
    // call gate: the block runs as a whole or stops after it.
    bool straight = false;
};

class InstructionPricer {
public:
    // Where a straight run of fetches stands, and the conditional branch whose
    // outcome is due: all that charging an instruction depends on beyond it.
    struct RunState {
        std::uint32_t fetched_word = UINT32_MAX;  // the last word of code read from flash
        std::uint32_t straight_on = UINT32_MAX;   // where a straight run goes on
        InstructionCost pending{};                // the conditional branch whose outcome is due
        bool pending_conditional = false;
        std::uint32_t fall_through = 0;
    };

    // Four bytes of code from memory that is neither flash nor RAM.
    using ReadCode = std::function<std::array<std::uint8_t, 4>(std::uint32_t address)>;

    // `flash` and `ram` are the part's memories (memory_map.h), which must
    // outlive the pricer; `read_elsewhere` reads any other code.
    InstructionPricer(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram,
                      std::uint32_t flash_wait_states, ReadCode read_elsewhere);

    // The instruction at `pc` is about to run: the extra cycles of the
    // conditional branch before it, if that branch was taken to here.
    std::uint64_t branch_outcome(std::uint32_t pc);
    const InstructionCost& cost_at(std::uint32_t pc);
    // The function at `entry` (in flash) is served by the board: priced as its
    // call gate would be, an SVC and the return to LR that follows it.
    // Throws std::invalid_argument for an entry outside flash.
    void serve(std::uint32_t entry);
    // The instruction at `pc` runs: its cycles and those of its fetch.
    std::uint64_t charge(std::uint32_t pc, const InstructionCost& cost);
    // The instructions of the `size` bytes of code from `start`, priced (flash
    // code once, RAM code anew whenever its bytes change, as cost_at does).
    const BlockCost& block_at(std::uint32_t start, std::uint32_t size);
    // Charges a straight block whole: what charge() of each of its
    // instructions in turn would add up to, leaving the same state.
    std::uint64_t charge_block(const BlockCost& block);
    // What charging `block`'s first `count` instructions from `state` costs;
    // `state` becomes the state after them.
    std::uint64_t charge_prefix(RunState& state, const BlockCost& block, std::size_t count) const;
    const RunState& state() const { return state_; }
    void restore(const RunState& state) { state_ = state; }
    // Control went elsewhere than the code says (an exception's entry or
    // return): the straight run of fetches ends.
    void jump() { state_.straight_on = UINT32_MAX; }
    // From reset no branch waits for its outcome.
    void reset() { state_.pending_conditional = false; }

private:
    struct RamCost {
        std::uint32_t code = 0;  // the two halfwords it was priced from
        InstructionCost cost{};
        bool priced = false;
    };

    std::uint64_t charge(RunState& state, std::uint32_t pc, const InstructionCost& cost) const;
    std::uint64_t fetch_from_flash(RunState& state, std::uint32_t pc, std::uint8_t size) const;
    void price_block(BlockCost& block, std::uint32_t start, std::uint32_t size);

    std::span<const std::uint8_t> flash_;
    std::span<const std::uint8_t> ram_;
    std::uint32_t flash_wait_states_;
    ReadCode read_elsewhere_;
    std::vector<InstructionCost> flash_costs_;  // per halfword, decoded on first use
    std::vector<bool> flash_priced_;
    std::vector<RamCost> ram_costs_;  // per halfword
    InstructionCost elsewhere_cost_{};
    RunState state_;
    // Blocks of flash code by their first halfword: an index into flash_blocks_, plus one.
    std::vector<std::uint32_t> flash_block_index_;
    std::vector<BlockCost> flash_blocks_;
    BlockCost scratch_block_;  // a block elsewhere than flash, priced anew each time
};

}  // namespace zy::sim::core
