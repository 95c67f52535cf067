// What one ARMv6-M (Thumb) instruction costs on a Cortex-M0, from its
// encoding and the shared timing table: the cycles when it runs straight on,
// the extra when it branches, and the kinds the core treats on its own.
#pragma once

#include <cstdint>

namespace zy::sim::core {

enum class InstructionKind : std::uint8_t {
    Plain,              // runs straight on, or always branches (its cost says so)
    ConditionalBranch,  // `cycles` is the cost not taken; taken adds `taken_extra`
    CallGate,           // SVC: the board's call gate
    ServedEntry,        // the entry of an operation the board serves in the image's stead
    Breakpoint,         // BKPT: the image's own stop for a debugger
    Undefined,          // no ARMv6-M instruction
};

struct InstructionCost {
    InstructionKind kind;
    std::uint8_t size;         // bytes: 2, or 4 for BL and the system instructions
    std::uint8_t cycles;       // at zero flash wait states
    std::uint8_t taken_extra;  // conditional branches only
    bool refills;              // it writes PC: the straight run of fetches ends
};

// `first` is the halfword at the instruction's address, `second` the one after
// it (read only for 32-bit encodings).
InstructionCost price_instruction(std::uint16_t first, std::uint16_t second);

}  // namespace zy::sim::core
