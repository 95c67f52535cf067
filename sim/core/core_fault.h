// A fault of the image on the emulated core: the run cannot go on. It carries
// the core's registers and cycle for its report.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zy::sim::core {

enum class FaultKind : std::uint8_t {
    BadAccess,
    UndefinedInstruction,
    Breakpoint,
    BadExceptionReturn,
    NoProgress,
    Other
};

struct CoreRegisters {
    std::array<std::uint32_t, 13> r{};
    std::uint32_t sp = 0, lr = 0, pc = 0, xpsr = 0;
};

class CoreFault : public std::runtime_error {
public:
    CoreFault(FaultKind kind, const std::string& what, const CoreRegisters& registers, std::uint64_t cycle);
    FaultKind kind() const { return kind_; }
    const CoreRegisters& registers() const { return registers_; }
    std::uint64_t cycle() const { return cycle_; }
    // The cause and every register, one line each.
    std::string report() const;

private:
    FaultKind kind_;
    CoreRegisters registers_;
    std::uint64_t cycle_;
};

}  // namespace zy::sim::core
