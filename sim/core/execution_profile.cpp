#include "sim/core/execution_profile.h"

#include <utility>

#include "sim/core/m0_timing.h"
#include "sim/core/memory_map.h"
#include "sim/core/thumb_timing.h"

namespace zy::sim::core {
namespace {

constexpr std::size_t kFlashSlots = kFlashSize / 2;
constexpr std::size_t kRamSlots = kRamSize / 2;
constexpr std::uint8_t kDecoded = 1, kConditional = 2;

bool is_conditional_branch(std::uint16_t first) {
    // A conditional branch is one halfword: the one after it does not matter.
    return price_instruction(first, 0).kind == InstructionKind::ConditionalBranch;
}

}  // namespace

ExecutionProfile::ExecutionProfile(const CortexM0& core, std::uint32_t flash_wait_states, WaitedCycles waited_cycles)
    // The core's entry: the stacking, and the vector's fetch from flash.
    : core_(core),
      entry_cost_(timing::exception_entry + flash_wait_states),
      waited_cycles_(std::move(waited_cycles)),
      figures_(kFlashSlots + kRamSlots),
      flash_kinds_(kFlashSlots, 0) {}

ExecutionProfile::Moment ExecutionProfile::moment(std::uint64_t cycle) {
    // Only the tick's exception is ever taken, and never inside itself: every
    // exception entered has returned but the one active, whose entry came
    // right before the first instruction seen since.
    const std::uint64_t entries = core_.statistics().exceptions;
    const bool in_exception = core_.in_exception();
    if (in_exception && entries != entries_seen_) exception_began_ = cycle - entry_cost_;
    entries_seen_ = entries;
    return {cycle, entries, entries - (in_exception ? 1 : 0), waited_cycles_(in_exception ? exception_began_ : cycle)};
}

InstructionFigures* ExecutionProfile::slot(std::uint32_t address) {
    if (in_flash(address, 2)) return &figures_[(address - kFlashBase) / 2];
    if (in_ram(address, 2)) return &figures_[kFlashSlots + (address - kRamBase) / 2];
    return nullptr;
}

const InstructionFigures* ExecutionProfile::at(std::uint32_t address) const {
    return const_cast<ExecutionProfile*>(this)->slot(address);
}

bool ExecutionProfile::conditional_branch(std::uint32_t address) {
    if (!in_flash(address, 2)) return is_conditional_branch(core_.read_value<std::uint16_t>(address));
    // Flash holds still; RAM code may be written again, so it is decoded each time.
    std::uint8_t& kind = flash_kinds_[(address - kFlashBase) / 2];
    if (kind == 0)
        kind = static_cast<std::uint8_t>(
            kDecoded | (is_conditional_branch(core_.read_value<std::uint16_t>(address)) ? kConditional : 0));
    return (kind & kConditional) != 0;
}

void ExecutionProfile::account(const Last& last, const Moment& now, std::optional<std::uint32_t> next) {
    const std::uint64_t entries = now.entries - last.moment.entries;
    const std::uint64_t returns = now.returns - last.moment.returns;
    const std::uint64_t entry = entries * entry_cost_;
    const std::uint64_t exit = returns * timing::exception_return;
    const std::uint64_t waited = now.waited - last.moment.waited;
    const std::uint64_t span = now.cycle - last.moment.cycle;
    const std::uint64_t beside = entry + exit + waited;
    const std::uint64_t own = span > beside ? span - beside : 0;
    exception_entry_cycles_ += entry;
    exception_return_cycles_ += exit;
    board_cycles_ += waited;
    instruction_cycles_ += own;
    InstructionFigures* figures = slot(last.address);
    if (figures) figures->cycles += own;

    // The outcome waits for the next instruction of the branch's context: a
    // return goes back to the preempted one, an entry preempts the one that
    // ran (returns come first: a tick may follow right on the last one's return).
    std::optional<std::uint32_t> branch = last.conditional ? std::optional(last.address) : std::nullopt;
    for (std::uint64_t i = 0; i < returns; ++i) {
        branch = preempted_.empty() ? std::nullopt : preempted_.back();
        if (!preempted_.empty()) preempted_.pop_back();
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
        preempted_.push_back(branch);
        branch = std::nullopt;
    }
    if (!branch || !next) return;
    InstructionFigures* outcome = slot(*branch);
    if (!outcome) return;
    // Conditional branches are 16-bit: anywhere but the next halfword is the target.
    if (*next != *branch + 2) {
        ++outcome->taken;
    } else {
        ++outcome->not_taken;
    }
}

void ExecutionProfile::before_instruction(std::uint32_t address, std::uint64_t cycle) {
    const Moment now = moment(cycle);
    if (last_) account(*last_, now, address);
    if (InstructionFigures* figures = slot(address)) ++figures->runs;
    last_ = Last{address, now, conditional_branch(address)};
}

void ExecutionProfile::settle() {
    if (!last_) return;
    account(*last_, moment(core_.cycles()), std::nullopt);
    last_.reset();
}

}  // namespace zy::sim::core
