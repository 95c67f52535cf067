#include "sim/core/instruction_pricer.h"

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

}  // namespace

InstructionPricer::InstructionPricer(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram,
                                     std::uint32_t flash_wait_states, ReadCode read_elsewhere)
    : flash_(flash),
      ram_(ram),
      flash_wait_states_(flash_wait_states),
      read_elsewhere_(std::move(read_elsewhere)),
      flash_costs_(flash.size() / 2),
      flash_priced_(flash.size() / 2, false),
      ram_costs_(ram.size() / 2) {}

const InstructionCost& InstructionPricer::price_at(std::uint32_t pc) {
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

std::uint64_t InstructionPricer::flash_waits(std::uint32_t pc, const InstructionCost& cost) {
    const std::uint64_t waits = pc < kFlashBase + kFlashSize ? fetch_from_flash(pc, cost.size) : 0;
    // A branch of any kind ends the straight run.
    const bool ends_run = cost.refills || cost.kind != InstructionKind::Plain;
    straight_on_ = ends_run ? UINT32_MAX : pc + cost.size;
    return waits;
}

std::uint64_t InstructionPricer::fetch_from_flash(std::uint32_t pc, std::uint8_t size) {
    // The core fetches 32-bit words: with wait states, each word of code that
    // a straight run of instructions reads from flash waits, the first word
    // after any branch again (the cycle bench's model, per translated block).
    const std::uint32_t first = pc >> 2;
    const std::uint32_t last = (pc + size - 1u) >> 2;
    std::uint32_t words = last - first + 1u;
    if (pc == straight_on_ && first == fetched_word_) --words;
    fetched_word_ = last;
    return std::uint64_t{words} * flash_wait_states_;
}

}  // namespace zy::sim::core
