#include "sim/core/core_fault.h"

#include "sim/core/hex_word.h"

namespace zy::sim::core {

CoreFault::CoreFault(FaultKind kind, const std::string& what, const CoreRegisters& registers, std::uint64_t cycle)
    : std::runtime_error(what), kind_(kind), registers_(registers), cycle_(cycle) {}

std::string CoreFault::report() const {
    std::string text = std::string("core fault at cycle ") + std::to_string(cycle_) + ": " + what() + "\n";
    for (std::size_t i = 0; i < registers_.r.size(); ++i) {
        text +=
            (i < 10 ? "  r" : " r") + std::to_string(i) + " " + hex_word(registers_.r[i]) + (i % 4 == 3 ? "\n" : "");
    }
    text += "   sp " + hex_word(registers_.sp) + "  lr " + hex_word(registers_.lr) + "  pc " + hex_word(registers_.pc) +
            "  xpsr " + hex_word(registers_.xpsr) + "\n";
    return text;
}

}  // namespace zy::sim::core
