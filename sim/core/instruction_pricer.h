// What the emulated core's instructions cost as they run, in cycles: each
// instruction priced from its encoding (thumb_timing.h), once in flash and
// again in RAM whenever its bytes change; the extra of a conditional branch
// that was taken; and with flash wait states, the words of code that a
// straight run of instructions fetches from flash.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/core/memory_map.h"
#include "sim/core/thumb_timing.h"

namespace zy::sim::core {

class InstructionPricer {
public:
    // Four bytes of code from memory that is neither flash nor RAM.
    using ReadCode = std::function<std::array<std::uint8_t, 4>(std::uint32_t address)>;

    // `flash` and `ram` are the part's memories (memory_map.h), which must
    // outlive the pricer; `read_elsewhere` reads any other code.
    InstructionPricer(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram,
                      std::uint32_t flash_wait_states, ReadCode read_elsewhere);

    // The instruction at `pc` is about to run: the extra cycles of the
    // conditional branch before it, if that branch was taken to here. (Here
    // and below inline: called for every instruction.)
    std::uint64_t branch_outcome(std::uint32_t pc) {
        if (!pending_conditional_) return 0;
        pending_conditional_ = false;
        return pc != fall_through_ ? pending_.taken_extra : 0;
    }
    const InstructionCost& cost_at(std::uint32_t pc) {
        if (pc < kFlashBase + kFlashSize - 2 && flash_priced_[(pc - kFlashBase) / 2])
            return flash_costs_[(pc - kFlashBase) / 2];
        return price_at(pc);
    }
    // The function at `entry` (in flash) is served by the board: priced as its
    // call gate would be, an SVC and the return to LR that follows it.
    // Throws std::invalid_argument for an entry outside flash.
    void serve(std::uint32_t entry);
    // The instruction at `pc` runs: its cycles and those of its fetch.
    std::uint64_t charge(std::uint32_t pc, const InstructionCost& cost) {
        if (cost.kind == InstructionKind::ConditionalBranch) {
            pending_ = cost;
            pending_conditional_ = true;
            fall_through_ = pc + cost.size;
        }
        return (flash_wait_states_ != 0 ? flash_waits(pc, cost) : 0) + cost.cycles;
    }
    // Control went elsewhere than the code says (an exception's entry or
    // return): the straight run of fetches ends.
    void jump() { straight_on_ = UINT32_MAX; }
    // From reset no branch waits for its outcome.
    void reset() { pending_conditional_ = false; }

private:
    struct RamCost {
        std::uint32_t code = 0;  // the two halfwords it was priced from
        InstructionCost cost{};
        bool priced = false;
    };

    // The wait states of the instruction's fetch, and the straight run it continues or ends.
    std::uint64_t flash_waits(std::uint32_t pc, const InstructionCost& cost);
    std::uint64_t fetch_from_flash(std::uint32_t pc, std::uint8_t size);
    // cost_at for code not priced yet, and for code outside flash.
    const InstructionCost& price_at(std::uint32_t pc);

    std::span<const std::uint8_t> flash_;
    std::span<const std::uint8_t> ram_;
    std::uint32_t flash_wait_states_;
    ReadCode read_elsewhere_;
    std::vector<InstructionCost> flash_costs_;  // per halfword, decoded on first use
    std::vector<bool> flash_priced_;
    std::vector<RamCost> ram_costs_;  // per halfword
    InstructionCost elsewhere_cost_{};
    std::uint32_t fetched_word_ = UINT32_MAX;  // the last word of code read from flash
    std::uint32_t straight_on_ = UINT32_MAX;   // where a straight run goes on
    InstructionCost pending_{};                // the conditional branch whose outcome is due
    bool pending_conditional_ = false;
    std::uint32_t fall_through_ = 0;
};

}  // namespace zy::sim::core
