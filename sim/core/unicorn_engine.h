// One unicorn engine as a Cortex-M0 (Thumb, M-profile): opened on
// construction, closed with everything it mapped, hooked and translated when
// it goes. Its errors are std::runtime_error naming the operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/core/core_fault.h"

struct uc_struct;

namespace zy::sim::core {

// Bit 0 of a PC given to the engine: Thumb state. A PC written from inside a
// hook without it would leave the engine in ARM state.
inline constexpr std::uint32_t kThumbPcBit = 1;

class UnicornEngine {
public:
    UnicornEngine();

    uc_struct* handle() const { return uc_.get(); }

    // Registers by unicorn's ARM register numbers.
    std::uint32_t reg(int id) const;
    void set_reg(int id, std::uint32_t value);
    // Several at once, in the order given (one call into the engine).
    void read_regs(std::span<const int> ids, std::span<std::uint32_t> values) const;
    void write_regs(std::span<const int> ids, std::span<const std::uint32_t> values);
    CoreRegisters registers() const;
    // r0..r12, sp, lr, pc and the flags back as `saved` holds them.
    void restore(const CoreRegisters& saved);

    // Maps `memory` (which must outlive the engine) at `address`: the engine
    // runs on those bytes, and reads of them are served from there.
    void map_host_memory(std::uint32_t address, std::span<std::uint8_t> memory, std::uint32_t permissions,
                         const char* what);
    void read(std::uint32_t address, std::span<std::uint8_t> bytes) const;
    // Through the engine, which drops what it translated from those bytes.
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);

    // Runs from `begin` (Thumb) until `until` or a stop; the error, if any.
    std::optional<std::string> start(std::uint32_t begin, std::uint32_t until);
    void stop();

private:
    struct Close {
        void operator()(uc_struct* uc) const;
    };
    struct HostMemory {
        std::uint32_t address;
        std::span<std::uint8_t> bytes;
    };
    std::unique_ptr<uc_struct, Close> uc_;
    std::vector<HostMemory> host_memory_;
};

// Throws std::runtime_error "emulated core: <what>: <unicorn's reason>" unless `error` is 0.
void check_unicorn(int error, const char* what);

}  // namespace zy::sim::core
