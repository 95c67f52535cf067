// One unicorn engine as a Cortex-M0 (Thumb, M-profile): opened on
// construction, closed with everything it mapped, hooked and translated when
// it goes. Its errors are std::runtime_error naming the operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sim/core/core_fault.h"

struct uc_struct;

namespace zy::sim::core {

class UnicornEngine {
public:
    UnicornEngine();

    uc_struct* handle() const { return uc_.get(); }

    // Registers by unicorn's ARM register numbers.
    std::uint32_t reg(int id) const;
    void set_reg(int id, std::uint32_t value);
    CoreRegisters registers() const;
    // r0..r12, sp, lr, pc and the flags back as `saved` holds them.
    void restore(const CoreRegisters& saved);

    void read(std::uint32_t address, std::span<std::uint8_t> bytes) const;
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);

    // Runs from `begin` (Thumb) until `until` or a stop; the error, if any.
    std::optional<std::string> start(std::uint32_t begin, std::uint32_t until);
    void stop();

private:
    struct Close {
        void operator()(uc_struct* uc) const;
    };
    std::unique_ptr<uc_struct, Close> uc_;
};

// Throws std::runtime_error "emulated core: <what>: <unicorn's reason>" unless `error` is 0.
void check_unicorn(int error, const char* what);

}  // namespace zy::sim::core
