// The memory an ARMv6-M (Thumb) instruction loads or stores, worked out from
// its encoding and the registers before it runs: what lets a watchpoint stop
// the core before the access, as the part's own watchpoint unit does (and as
// gdb expects of ARM: it steps over the access itself).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/core/core_fault.h"

namespace zy::sim::gdb {

struct MemoryAccess {
    std::uint32_t address;
    std::uint32_t size;  // bytes, one range (LDM, STM, PUSH and POP move neighbouring words)
    bool write;
};

// `instruction` is the halfword at `pc`; none for an instruction that touches no memory.
std::optional<MemoryAccess> memory_access(std::uint16_t instruction, std::uint32_t pc,
                                          const core::CoreRegisters& registers);

}  // namespace zy::sim::gdb
