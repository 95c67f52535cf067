/*
 * Builds the fault exception with its own copy of the registers, so the report shows them as they
 * were at the fault even after the core has been reset.
 */
#include "sim/core/core_fault.h"

#include "sim/hex.h"

namespace zy::sim::core {

CoreFault::CoreFault(FaultKind kind, const std::string& what, const CoreRegisters& registers, std::uint64_t cycle)
    : std::runtime_error(what), kind_(kind), registers_(registers), cycle_(cycle) {}

std::string CoreFault::report() const {
    std::string text = std::string("core fault at cycle ") + std::to_string(cycle_) + ": " + what() + "\n";
    for (std::size_t i = 0; i < registers_.r.size(); ++i) {
        // Rows end after r3, r7 and r11. r12 leaves its row open, and sp, lr, pc and xpsr follow
        // on the same line.
        text += (i < 10 ? "  r" : " r") + std::to_string(i) + " " + hex_number(registers_.r[i], 8) +
                (i % 4 == 3 ? "\n" : "");
    }
    text += "   sp " + hex_number(registers_.sp, 8) + "  lr " + hex_number(registers_.lr, 8) + "  pc " +
            hex_number(registers_.pc, 8) + "  xpsr " + hex_number(registers_.xpsr, 8) + "\n";
    return text;
}

}  // namespace zy::sim::core
