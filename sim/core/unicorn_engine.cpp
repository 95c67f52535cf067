#include "sim/core/unicorn_engine.h"

#include <unicorn/unicorn.h>

#include <array>
#include <stdexcept>

namespace zy::sim::core {
namespace {

constexpr std::array<int, 13> kLowRegisters{UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                                            UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                                            UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12};
constexpr std::uint32_t kFlags = 0xF8000000u;  // N, Z, C, V and Q of xPSR

}  // namespace

void check_unicorn(int error, const char* what) {
    if (error != UC_ERR_OK)
        throw std::runtime_error(std::string("emulated core: ") + what + ": " +
                                 uc_strerror(static_cast<uc_err>(error)));
}

void UnicornEngine::Close::operator()(uc_struct* uc) const { uc_close(uc); }

UnicornEngine::UnicornEngine() {
    uc_struct* uc = nullptr;
    check_unicorn(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
    uc_.reset(uc);
    check_unicorn(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "CPU model");
}

std::uint32_t UnicornEngine::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_.get(), id, &value);
    return value;
}

void UnicornEngine::set_reg(int id, std::uint32_t value) { uc_reg_write(uc_.get(), id, &value); }

CoreRegisters UnicornEngine::registers() const {
    CoreRegisters r;
    for (std::size_t i = 0; i < kLowRegisters.size(); ++i) r.r[i] = reg(kLowRegisters[i]);
    r.sp = reg(UC_ARM_REG_SP);
    r.lr = reg(UC_ARM_REG_LR);
    r.pc = reg(UC_ARM_REG_PC);
    r.xpsr = reg(UC_ARM_REG_XPSR);
    return r;
}

void UnicornEngine::restore(const CoreRegisters& saved) {
    for (std::size_t i = 0; i < kLowRegisters.size(); ++i) set_reg(kLowRegisters[i], saved.r[i]);
    set_reg(UC_ARM_REG_SP, saved.sp);
    set_reg(UC_ARM_REG_LR, saved.lr);
    set_reg(UC_ARM_REG_PC, saved.pc);
    set_reg(UC_ARM_REG_XPSR_NZCVQ, saved.xpsr & kFlags);
}

void UnicornEngine::read(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    check_unicorn(uc_mem_read(uc_.get(), address, bytes.data(), bytes.size()), "read memory");
}

void UnicornEngine::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    check_unicorn(uc_mem_write(uc_.get(), address, bytes.data(), bytes.size()), "write memory");
}

std::optional<std::string> UnicornEngine::start(std::uint32_t begin, std::uint32_t until) {
    const uc_err error = uc_emu_start(uc_.get(), begin, until, 0, 0);
    if (error == UC_ERR_OK) return std::nullopt;
    return uc_strerror(error);
}

void UnicornEngine::stop() { uc_emu_stop(uc_.get()); }

}  // namespace zy::sim::core
