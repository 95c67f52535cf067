#include "sim/gdb/thumb_access.h"

#include <array>
#include <bit>

namespace zy::sim::gdb {
namespace {

std::uint32_t low_register(const core::CoreRegisters& r, unsigned number) { return r.r[number & 7u]; }

unsigned bits(std::uint16_t value, unsigned low, unsigned count) { return (value >> low) & ((1u << count) - 1u); }

}  // namespace

std::optional<MemoryAccess> memory_access(std::uint16_t instruction, std::uint32_t pc,
                                          const core::CoreRegisters& registers) {
    const std::uint16_t i = instruction;
    const std::uint32_t rn = low_register(registers, bits(i, 3, 3));
    // LDR Rt, [PC, #imm8 * 4]: from the word-aligned PC of the instruction after next.
    if ((i & 0xF800) == 0x4800) return MemoryAccess{((pc + 4) & ~3u) + bits(i, 0, 8) * 4, 4, false};
    // Register offset: STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH.
    if ((i & 0xF000) == 0x5000) {
        constexpr std::array<std::uint32_t, 8> kSize{4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned opcode = bits(i, 9, 3);
        return MemoryAccess{rn + low_register(registers, bits(i, 6, 3)), kSize[opcode], opcode < 3};
    }
    // Immediate offset, words and bytes: bit 12 byte, bit 11 load.
    if ((i & 0xE000) == 0x6000) {
        const bool byte = (i & 0x1000) != 0;
        const std::uint32_t offset = bits(i, 6, 5) * (byte ? 1u : 4u);
        return MemoryAccess{rn + offset, byte ? 1u : 4u, (i & 0x0800) == 0};
    }
    if ((i & 0xF000) == 0x8000) return MemoryAccess{rn + bits(i, 6, 5) * 2, 2, (i & 0x0800) == 0};
    // SP-relative STR and LDR.
    if ((i & 0xF000) == 0x9000) return MemoryAccess{registers.sp + bits(i, 0, 8) * 4, 4, (i & 0x0800) == 0};
    const auto words = [&](unsigned extra) {
        return static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(bits(i, 0, 8))) + extra) * 4;
    };
    // PUSH {list, LR} stores below SP; POP {list, PC} loads from it.
    if ((i & 0xFE00) == 0xB400) {
        const std::uint32_t size = words(bits(i, 8, 1));
        return MemoryAccess{registers.sp - size, size, true};
    }
    if ((i & 0xFE00) == 0xBC00) return MemoryAccess{registers.sp, words(bits(i, 8, 1)), false};
    // STM Rn!, {list} and LDM Rn(!), {list}.
    if ((i & 0xF000) == 0xC000)
        return MemoryAccess{low_register(registers, bits(i, 8, 3)), words(0), (i & 0x0800) == 0};
    return std::nullopt;
}

}  // namespace zy::sim::gdb
