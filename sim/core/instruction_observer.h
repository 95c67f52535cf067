// What watches the emulated core instruction by instruction (coverage, a
// debugger): told of each instruction before it runs, at the cycle the core
// has reached. It may take its time (a debugger waits for its user there):
// virtual time does not move while it does.
#pragma once

#include <cstdint>

namespace zy::sim::core {

class InstructionObserver {
public:
    virtual ~InstructionObserver() = default;
    // The instruction at `address` is next; `cycle` is the core's count before it.
    virtual void before_instruction(std::uint32_t address, std::uint64_t cycle) = 0;
};

}  // namespace zy::sim::core
