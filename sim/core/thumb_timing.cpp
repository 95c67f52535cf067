/*
 * Prices an instruction by matching its encoding against masks, with the cycle counts taken from
 * the shared timing table. The top four bits of the first halfword choose the group; the
 * miscellaneous 16-bit group and the 32-bit encodings have their own functions. Nothing is
 * remembered between calls. Within a group the order of tests matters, since some masks also cover
 * a narrower case tested earlier.
 */
#include "sim/core/thumb_timing.h"

#include <bit>

#include "sim/core/m0_timing.h"

namespace zy::sim::core {
namespace {

constexpr InstructionCost plain(std::uint32_t cycles, std::uint8_t size = 2) {
    return {InstructionKind::Plain, size, static_cast<std::uint8_t>(cycles), 0, false};
}
// Differs from plain only in ending the straight run of fetches. The kind stays Plain because the
// branch is unconditional and its whole cost is in `cycles`.
constexpr InstructionCost jump(std::uint32_t cycles, std::uint8_t size = 2) {
    return {InstructionKind::Plain, size, static_cast<std::uint8_t>(cycles), 0, true};
}
constexpr InstructionCost special(InstructionKind kind, std::uint32_t cycles = timing::alu) {
    return {kind, 2, static_cast<std::uint8_t>(cycles), 0, false};
}
// One transfer per set bit: PUSH {r4-r6, lr} is 0xB570, whose list 0x170 has four.
std::uint32_t registers(std::uint32_t list) { return static_cast<std::uint32_t>(std::popcount(list)); }

// 32-bit encodings: BL, and MSR, MRS and the barriers.
InstructionCost price_wide(std::uint16_t first, std::uint16_t second) {
    // Bits 13 and 11 of the second halfword belong to the branch offset, so the mask leaves them
    // out.
    if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000) return jump(timing::branch_link, 4);
    if ((first & 0xFFE0) == 0xF380 && (second & 0xD000) == 0x8000) return plain(timing::system, 4);  // MSR
    if (first == 0xF3EF && (second & 0xF000) == 0x8000) return plain(timing::system, 4);             // MRS
    if (first == 0xF3BF && (second & 0xFF00) == 0x8F00) return plain(timing::system, 4);             // barriers
    return {InstructionKind::Undefined, 4, 1, 0, false};
}

InstructionCost price_misc(std::uint16_t op) {
    if ((op & 0xFE00) == 0xB400) return plain(timing::multiple + registers(op & 0x1FF));  // PUSH, LR in bit 8
    if ((op & 0xFE00) == 0xBC00) {
        const std::uint32_t count = registers(op & 0x1FF);  // POP, PC in bit 8
        // POP {r4, pc} is 0xBD10: bit 8 is set and the count is 2, so it costs pop_pc + 2 and
        // refills.
        return (op & 0x100) ? jump(timing::pop_pc + count) : plain(timing::multiple + count);
    }
    if ((op & 0xFF00) == 0xBE00) return special(InstructionKind::Breakpoint);
    // The CPS mask ignores bit 4, which tells enable from disable; the hint mask ignores the hint
    // number in bits 4 to 7.
    const bool defined = (op & 0xFF00) == 0xB000                                 // ADD/SUB SP
                         || (op & 0xFF00) == 0xB200                              // extends
                         || (op & 0xFFEF) == 0xB662                              // CPS
                         || (op & 0xFF00) == 0xBA00 || (op & 0xFF0F) == 0xBF00;  // REV, hints
    return defined ? plain(timing::alu) : special(InstructionKind::Undefined);
}

}  // namespace

InstructionCost price_instruction(std::uint16_t first, std::uint16_t second) {
    switch (first >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3: return plain(timing::alu);  // shifts, add/sub, mov/cmp/add/sub immediate
    case 0x4:
        // Must precede the next test, whose wider mask matches multiply too.
        if ((first & 0xFFC0) == 0x4340) return plain(timing::multiply);
        if ((first & 0xFC00) == 0x4000) return plain(timing::alu);
        // Must precede the high-register test, which would also match 0x47xx.
        if ((first & 0xFF00) == 0x4700) return jump(timing::branch_exchange);  // BX, BLX
        if ((first & 0xFC00) == 0x4400) {
            // ADD, CMP, MOV of high registers; writing PC branches.
            const bool to_pc = (first & 0xFF00) != 0x4500 && ((first & 0x87) == 0x87);
            // The destination number is bit 7 above bits 0 to 2, so all four set means r15: MOV
            // pc, lr (0x46F7) branches. CMP (0x45xx) writes no register and is excluded.
            return to_pc ? jump(timing::branch_exchange) : plain(timing::alu);
        }
        return plain(timing::load_store);  // LDR literal
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9: return plain(timing::load_store);
    case 0xA: return plain(timing::alu);  // ADR, ADD from SP
    case 0xB: return price_misc(first);
    case 0xC: return plain(timing::multiple + registers(first & 0xFF));  // LDM, STM
    case 0xD: {
        const std::uint32_t condition = (first >> 8) & 0xF;
        if (condition == 0xF) return special(InstructionKind::CallGate, timing::call_gate);
        if (condition == 0xE) return special(InstructionKind::Undefined);
        // The extra is the difference, so a taken branch totals timing::branch.
        return {InstructionKind::ConditionalBranch, 2, static_cast<std::uint8_t>(timing::branch_not_taken),
                static_cast<std::uint8_t>(timing::branch - timing::branch_not_taken), true};
    }
    case 0xE:
        if ((first & 0xF800) == 0xE000) return jump(timing::branch);
        // 0xE800 to 0xEFFF match no pattern there and come back Undefined, four bytes long.
        return price_wide(first, second);
    default: return price_wide(first, second);
    }
}

}  // namespace zy::sim::core
