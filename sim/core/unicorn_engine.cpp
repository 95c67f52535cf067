/*
 * Drives one unicorn instance as a Cortex-M0 and turns its C interface into register sets, byte
 * spans and exceptions. The constructor opens the instance and picks the CPU model before anything
 * else touches it; mapping, runs and register traffic then use the same handle, which the deleter
 * closes. Register snapshots go through the batch calls, whose slots follow the one register table
 * here. Memory handed in by the host is remembered as it is mapped, so that reads can bypass the
 * engine, while writes go through it.
 */
#include "sim/core/unicorn_engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zy::sim::core {
namespace {

// The position is the meaning: registers() and restore() take slots 0 to 12 as r0 to r12, 13 as
// sp, 14 as lr, 15 as pc and 16 as xPSR, so a reordering here must be matched in both.
constexpr std::array<int, 17> kCoreRegisters{
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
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
    // Ownership passes before the next check, so that a throw from it still closes the instance.
    uc_.reset(uc);
    check_unicorn(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "CPU model");
}

std::uint32_t UnicornEngine::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_.get(), id, &value);
    return value;
}

void UnicornEngine::set_reg(int id, std::uint32_t value) { uc_reg_write(uc_.get(), id, &value); }

void UnicornEngine::read_regs(std::span<const int> ids, std::span<std::uint32_t> values) const {
    std::array<int, kCoreRegisters.size()> numbers{};
    std::array<void*, kCoreRegisters.size()> into{};
    const std::size_t count = std::min({ids.size(), values.size(), numbers.size()});
    for (std::size_t i = 0; i < count; ++i) {
        numbers[i] = ids[i];
        into[i] = &values[i];
    }
    uc_reg_read_batch(uc_.get(), numbers.data(), into.data(), static_cast<int>(count));
}

void UnicornEngine::write_regs(std::span<const int> ids, std::span<const std::uint32_t> values) {
    std::array<int, kCoreRegisters.size()> numbers{};
    std::array<void*, kCoreRegisters.size()> from{};
    // The batch call takes pointers to non-const, so the values go through a local copy.
    std::array<std::uint32_t, kCoreRegisters.size()> copies{};
    const std::size_t count = std::min({ids.size(), values.size(), numbers.size()});
    for (std::size_t i = 0; i < count; ++i) {
        numbers[i] = ids[i];
        copies[i] = values[i];
        from[i] = &copies[i];
    }
    uc_reg_write_batch(uc_.get(), numbers.data(), from.data(), static_cast<int>(count));
}

CoreRegisters UnicornEngine::registers() const {
    std::array<std::uint32_t, kCoreRegisters.size()> values{};
    read_regs(kCoreRegisters, values);
    CoreRegisters r;
    std::copy_n(values.begin(), r.r.size(), r.r.begin());
    r.sp = values[13];
    r.lr = values[14];
    r.pc = values[15];
    r.xpsr = values[16];
    return r;
}

void UnicornEngine::restore(const CoreRegisters& saved) {
    std::array<int, kCoreRegisters.size()> ids{};
    std::copy(kCoreRegisters.begin(), kCoreRegisters.end(), ids.begin());
    // Of xPSR only the flags are put back: this id writes N, Z, C, V and Q, and the mask drops the
    // rest, so a saved 0x61000000 goes in as 0x60000000.
    ids[16] = UC_ARM_REG_XPSR_NZCVQ;
    std::array<std::uint32_t, kCoreRegisters.size()> values{};
    std::copy(saved.r.begin(), saved.r.end(), values.begin());
    values[13] = saved.sp;
    values[14] = saved.lr;
    values[15] = saved.pc;
    values[16] = saved.xpsr & kFlags;
    write_regs(ids, values);
}

void UnicornEngine::map_host_memory(std::uint32_t address, std::span<std::uint8_t> memory, std::uint32_t permissions,
                                    const char* what) {
    check_unicorn(uc_mem_map_ptr(uc_.get(), address, memory.size(), permissions, memory.data()), what);
    host_memory_.push_back({address, memory});
}

void UnicornEngine::read(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    // The offset is taken after the lower bound is checked and the sum is 64 bits wide, so neither
    // can wrap. A range that runs past the end of one mapping falls through to the engine.
    for (const HostMemory& host : host_memory_)
        if (address >= host.address && address - host.address + std::uint64_t{bytes.size()} <= host.bytes.size()) {
            std::copy_n(host.bytes.begin() + (address - host.address), bytes.size(), bytes.begin());
            return;
        }
    check_unicorn(uc_mem_read(uc_.get(), address, bytes.data(), bytes.size()), "read memory");
}

void UnicornEngine::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    check_unicorn(uc_mem_write(uc_.get(), address, bytes.data(), bytes.size()), "write memory");
}

std::optional<std::string> UnicornEngine::start(std::uint32_t begin, std::uint32_t until) {
    // The two zeros set no limit on time or on the number of instructions.
    const uc_err error = uc_emu_start(uc_.get(), begin, until, 0, 0);
    if (error == UC_ERR_OK) return std::nullopt;
    return uc_strerror(error);
}

void UnicornEngine::stop() { uc_emu_stop(uc_.get()); }

}  // namespace zy::sim::core
