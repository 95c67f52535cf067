/*
 * Moves the core between a preempted context and a handler by reading and writing Unicorn's
 * registers and RAM directly. Entry and return share the stack of active exception numbers: its
 * top goes into the stacked xPSR, and its depth decides which EXC_RETURN value entry puts in LR
 * and return accepts. Each entry therefore has to be matched by one return, innermost first. The
 * cycle passed in only dates a fault and charges no time.
 */
#include "sim/core/exception_frame.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <string>

#include "sim/core/memory_map.h"
#include "sim/hex.h"

namespace zy::sim::core {
namespace {

constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kThumbBit = 1u << 24;
constexpr std::uint32_t kStackRealigned = 1u << 9;
constexpr std::uint32_t kFrameBytes = 32;
// The frame's words, in the order they are stacked, then what entry reads besides.
constexpr std::array<int, 9> kEntryReads{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3, UC_ARM_REG_R12,
                                         UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_SP};
// What return writes: the flags first (writing them clears the engine's Thumb
// state, which the PC then sets), the frame's other words, then SP.
constexpr std::array<int, 9> kReturnWrites{UC_ARM_REG_XPSR_NZCVQ, UC_ARM_REG_R0, UC_ARM_REG_R1,
                                           UC_ARM_REG_R2,         UC_ARM_REG_R3, UC_ARM_REG_R12,
                                           UC_ARM_REG_LR,         UC_ARM_REG_PC, UC_ARM_REG_SP};

[[noreturn]] void fault(const UnicornEngine& engine, FaultKind kind, const std::string& what, std::uint64_t cycle) {
    throw CoreFault(kind, what, engine.registers(), cycle);
}

}  // namespace

void ExceptionFrames::enter(UnicornEngine& engine, int number, std::uint64_t cycle) {
    std::array<std::uint32_t, kEntryReads.size()> context{};
    engine.read_regs(kEntryReads, context);
    std::uint32_t sp = context[8];
    // SP is word aligned, so bit 2 alone tells whether it is off an 8-byte boundary. From
    // 0x20000FFC the frame takes 32 + 4 bytes and starts at 0x20000FD8; from 0x20001000 it takes
    // 32 and starts at 0x20000FE0.
    const bool realign = (sp & 4u) != 0;
    sp = (sp - kFrameBytes - (realign ? 4u : 0u));
    if (!in_ram(sp, kFrameBytes))
        fault(engine, FaultKind::BadAccess,
              "lock-up: the exception frame at " + hex_number(sp, 8) + " falls outside RAM", cycle);
    // The exception number stacked is that of the preempted context, 0 in thread mode, taken from
    // the active list and not from the engine's xPSR.
    const std::uint32_t xpsr = (context[7] & 0xF0000000u) | kThumbBit | (realign ? kStackRealigned : 0u) |
                               static_cast<std::uint32_t>(active_.empty() ? 0 : active_.back());
    std::array<std::uint32_t, 8> frame{};
    std::copy_n(context.begin(), 7, frame.begin());
    frame[7] = xpsr;
    engine.write(sp, {reinterpret_cast<const std::uint8_t*>(frame.data()), sizeof frame});
    std::uint32_t vector = 0;
    engine.read(static_cast<std::uint32_t>(number) * 4u, {reinterpret_cast<std::uint8_t*>(&vector), sizeof vector});
    if ((vector & 1u) == 0)
        fault(engine, FaultKind::BadAccess,
              "hard fault: vector " + std::to_string(number) + " (" + hex_number(vector, 8) + ") is not Thumb code",
              cycle);
    constexpr std::array<int, 3> kHandlerStart{UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    const std::array<std::uint32_t, 3> handler_start{sp, active_.empty() ? kExcReturnThread : kExcReturnHandler,
                                                     vector};  // Thumb code, as checked
    engine.write_regs(kHandlerStart, handler_start);
    // Pushed last: the xPSR and LR above describe the context being left, and a fault on the way
    // leaves the list as it was.
    active_.push_back(number);
}

int ExceptionFrames::leave(UnicornEngine& engine, std::uint64_t cycle) {
    // The branch may have dropped bit 0 from PC, so it is set again before comparing: 0xFFFFFFF8
    // reads as 0xFFFFFFF9.
    const std::uint32_t exc_return = engine.reg(UC_ARM_REG_PC) | 1u;
    // With one exception active the return goes to thread mode, with more to another handler. An
    // empty list is caught by the next test.
    const std::uint32_t expected = active_.size() == 1 ? kExcReturnThread : kExcReturnHandler;
    if (active_.empty() || exc_return != expected)
        fault(engine, FaultKind::BadExceptionReturn,
              "hard fault: exception return " + hex_number(exc_return, 8) +
                  (active_.empty() ? " outside any exception" : " of the wrong kind"),
              cycle);
    const std::uint32_t sp = engine.reg(UC_ARM_REG_SP);
    if (!in_ram(sp, kFrameBytes))
        fault(engine, FaultKind::BadAccess,
              "hard fault: the exception frame at " + hex_number(sp, 8) + " falls outside RAM", cycle);
    std::array<std::uint32_t, 8> frame{};
    engine.read(sp, {reinterpret_cast<std::uint8_t*>(frame.data()), sizeof frame});
    // Same order as kReturnWrites. SP undoes the entry's padding by the stacked bit 9: 0x20000FD8
    // + 32 + 4 gives back 0x20000FFC.
    const std::array<std::uint32_t, kReturnWrites.size()> context{
        frame[7] & 0xF8000000u,
        frame[0],
        frame[1],
        frame[2],
        frame[3],
        frame[4],
        frame[5],
        frame[6] | kThumbPcBit,
        sp + kFrameBytes + ((frame[7] & kStackRealigned) ? 4u : 0u)};
    engine.write_regs(kReturnWrites, context);
    const int left = active_.back();
    active_.pop_back();
    return left;
}

}  // namespace zy::sim::core
