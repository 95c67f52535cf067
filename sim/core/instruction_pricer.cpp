#include "sim/core/instruction_pricer.h"

#include <bit>
#include <stdexcept>
#include <utility>

#include "sim/core/m0_timing.h"
#include "sim/core/memory_map.h"
#include "sim/hex.h"

namespace zy::sim::core {
namespace {

std::uint16_t halfword(std::span<const std::uint8_t> memory, std::size_t at) {
    return static_cast<std::uint16_t>(memory[at] | (memory[at + 1] << 8));
}

// The words of data an instruction may read (loads and the load multiples; a
// store counted too does no harm): a bound on its flash wait states.
std::uint32_t data_reads(std::uint16_t op) {
    if ((op & 0xF800) == 0x4800 || (op >= 0x5000 && op < 0xA000)) return 1;
    if ((op & 0xF000) == 0xC000) return static_cast<std::uint32_t>(std::popcount(op & 0xFFu));
    if ((op & 0xFE00) == 0xBC00) return static_cast<std::uint32_t>(std::popcount(op & 0x1FFu));
    return 0;
}

}  // namespace

InstructionPricer::InstructionPricer(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram,
                                     std::uint32_t flash_wait_states, ReadCode read_elsewhere)
    : flash_(flash),
      ram_(ram),
      flash_wait_states_(flash_wait_states),
      read_elsewhere_(std::move(read_elsewhere)),
      flash_costs_(flash.size() / 2),
      flash_priced_(flash.size() / 2, false),
      ram_costs_(ram.size() / 2),
      flash_block_index_(flash.size() / 2, 0) {}

std::uint64_t InstructionPricer::branch_outcome(std::uint32_t pc) {
    if (!state_.pending_conditional) return 0;
    state_.pending_conditional = false;
    return pc != state_.fall_through ? state_.pending.taken_extra : 0;
}

const InstructionCost& InstructionPricer::cost_at(std::uint32_t pc) {
    if (pc < kFlashBase + kFlashSize - 2) {
        const std::size_t index = (pc - kFlashBase) / 2;
        if (!flash_priced_[index]) {
            flash_costs_[index] = price_instruction(halfword(flash_, pc), halfword(flash_, pc + 2));
            flash_priced_[index] = true;
        }
        return flash_costs_[index];
    }
    if (pc >= kRamBase && pc < kRamBase + kRamSize - 2) {
        // RAM code may be written again: priced anew when its bytes change.
        const std::size_t at = pc - kRamBase;
        const std::uint32_t code = halfword(ram_, at) | (std::uint32_t{halfword(ram_, at + 2)} << 16);
        RamCost& cached = ram_costs_[at / 2];
        if (!cached.priced || cached.code != code) {
            cached = {code, price_instruction(static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(code >> 16)),
                      true};
        }
        return cached.cost;
    }
    const std::array<std::uint8_t, 4> code = read_elsewhere_(pc);
    elsewhere_cost_ = price_instruction(static_cast<std::uint16_t>(code[0] | (code[1] << 8)),
                                        static_cast<std::uint16_t>(code[2] | (code[3] << 8)));
    return elsewhere_cost_;
}

void InstructionPricer::serve(std::uint32_t entry) {
    if (entry >= kFlashBase + kFlashSize - 2 || entry % 2 != 0)
        throw std::invalid_argument("a served entry point at " + hex_number(entry, 8) + " is no code in flash");
    // The SVC and the BX LR of a call gate: two halfwords fetched in a straight run.
    flash_costs_[(entry - kFlashBase) / 2] = {InstructionKind::ServedEntry, 4,
                                              static_cast<std::uint8_t>(timing::call_gate + timing::branch_exchange), 0,
                                              true};
    flash_priced_[(entry - kFlashBase) / 2] = true;
}

std::uint64_t InstructionPricer::charge(std::uint32_t pc, const InstructionCost& cost) {
    return charge(state_, pc, cost);
}

std::uint64_t InstructionPricer::charge(RunState& state, std::uint32_t pc, const InstructionCost& cost) const {
    if (cost.kind == InstructionKind::ConditionalBranch) {
        state.pending = cost;
        state.pending_conditional = true;
        state.fall_through = pc + cost.size;
    }
    std::uint64_t waits = 0;
    if (flash_wait_states_ != 0) {
        if (pc < kFlashBase + kFlashSize) waits = fetch_from_flash(state, pc, cost.size);
        // A branch of any kind ends the straight run.
        const bool ends_run = cost.refills || cost.kind != InstructionKind::Plain;
        state.straight_on = ends_run ? UINT32_MAX : pc + cost.size;
    }
    return waits + cost.cycles;
}

std::uint64_t InstructionPricer::fetch_from_flash(RunState& state, std::uint32_t pc, std::uint8_t size) const {
    // The core fetches 32-bit words: with wait states, each word of code that
    // a straight run of instructions reads from flash waits, the first word
    // after any branch again (the cycle bench's model, per translated block).
    const std::uint32_t first = pc >> 2;
    const std::uint32_t last = (pc + size - 1u) >> 2;
    std::uint32_t words = last - first + 1u;
    if (pc == state.straight_on && first == state.fetched_word) --words;
    state.fetched_word = last;
    return std::uint64_t{words} * flash_wait_states_;
}

const BlockCost& InstructionPricer::block_at(std::uint32_t start, std::uint32_t size) {
    if (!in_flash(start, size) || size == 0) {
        price_block(scratch_block_, start, size);
        return scratch_block_;
    }
    std::uint32_t& index = flash_block_index_[(start - kFlashBase) / 2];
    // A block once priced stays as it was: flash code does not change, and a
    // served entry is priced before the core runs.
    if (index != 0 && !flash_blocks_[index - 1].instructions.empty()) {
        const BlockCost& known = flash_blocks_[index - 1];
        const BlockCost::Instruction& last = known.instructions.back();
        if (last.pc + last.cost.size - start == size) return known;
    }
    if (index == 0) {
        flash_blocks_.emplace_back();
        index = static_cast<std::uint32_t>(flash_blocks_.size());
    }
    price_block(flash_blocks_[index - 1], start, size);
    return flash_blocks_[index - 1];
}

void InstructionPricer::price_block(BlockCost& block, std::uint32_t start, std::uint32_t size) {
    block = {};
    const bool code_in_memory = in_flash(start, size) || in_ram(start, size);
    if (!code_in_memory || size == 0 || start % 2 != 0) return;
    const std::span<const std::uint8_t> memory = in_flash(start, size) ? flash_ : ram_;
    const std::uint32_t base = in_flash(start, size) ? kFlashBase : kRamBase;
    block.straight = true;
    for (std::uint32_t pc = start; pc < start + size;) {
        const InstructionCost& cost = cost_at(pc);
        const bool last = pc + cost.size >= start + size;
        const bool plain = cost.kind == InstructionKind::Plain && !cost.refills;
        const bool may_end = cost.kind == InstructionKind::Plain || cost.kind == InstructionKind::ConditionalBranch ||
                             cost.kind == InstructionKind::CallGate;
        if (!(plain || (last && may_end))) block.straight = false;
        block.instructions.push_back({pc, cost});
        block.cycles += cost.cycles;
        block.max_reads += data_reads(halfword(memory, pc - base));
        pc += cost.size;
    }
    const BlockCost::Instruction& end = block.instructions.back();
    if (end.pc + end.cost.size != start + size) block.straight = false;
}

std::uint64_t InstructionPricer::charge_block(const BlockCost& block) {
    if (flash_wait_states_ == 0) {
        // Without fetches to wait for, only a conditional branch at its end leaves a trace.
        const BlockCost::Instruction& last = block.instructions.back();
        if (last.cost.kind == InstructionKind::ConditionalBranch) charge(state_, last.pc, last.cost);
        return block.cycles;
    }
    return charge_prefix(state_, block, block.instructions.size());
}

std::uint64_t InstructionPricer::charge_prefix(RunState& state, const BlockCost& block, std::size_t count) const {
    std::uint64_t cycles = 0;
    for (std::size_t i = 0; i < count; ++i)
        cycles += charge(state, block.instructions[i].pc, block.instructions[i].cost);
    return cycles;
}

}  // namespace zy::sim::core
