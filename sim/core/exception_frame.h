// The Cortex-M0's exception entry and return on the emulated core: the eight
// words stacked on entry (the stack realigned to 8 bytes, which xPSR
// remembers), the handler taken from the vector table with its EXC_RETURN in
// LR, and on return the frame taken back. Faults of either are CoreFaults.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/unicorn_engine.h"

namespace zy::sim::core {

// The address of the values EXC_RETURN takes: a branch there returns.
inline constexpr std::uint32_t kExcReturnBase = 0xFFFFFFF0;

class ExceptionFrames {
public:
    // Stacks the context and branches to exception `number`'s handler;
    // `cycle` dates a fault.
    void enter(UnicornEngine& engine, int number, std::uint64_t cycle);
    // Returns from the innermost exception (the core has branched to an
    // EXC_RETURN value): the number of the exception left.
    int leave(UnicornEngine& engine, std::uint64_t cycle);

    bool active() const { return !active_.empty(); }
    std::size_t depth() const { return active_.size(); }
    void reset() { active_.clear(); }

private:
    std::vector<int> active_;  // exceptions being handled, innermost last
};

}  // namespace zy::sim::core
