/*
 * Runs an ARM image under unicorn and adds the board's side of the chip: cycle counts, SysTick,
 * the port block, exception entry and return, and SVC gates into the board. unicorn calls the
 * hooks while it runs; to interrupt the run, a hook records a Stop and asks the emulator to stop.
 * run_until then acts on that Stop through handle_stop, outside unicorn, and starts again at the
 * current PC. cycles_ is the one clock: on_code advances it per instruction and SysTick is brought
 * up to date against it when needed. call() and elapse() start run loops of their own, which may
 * nest inside a gate call.
 */
#include "sim/core/cortex_m0.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "sim/core/m0_timing.h"

namespace zy::sim::core {
namespace {

// unicorn's exception numbers (its ARM front end's).
constexpr std::uint32_t kTrapCallGate = 2;  // SVC
constexpr std::uint32_t kTrapPrefetchAbort = 3;
constexpr std::uint32_t kTrapExceptionExit = 8;  // a branch to an EXC_RETURN value

// A call from the board into the image returns here: mapped, never code.
constexpr std::uint32_t kReturnAddress = 0x30000000;
constexpr std::uint32_t kReturnPageSize = 0x1000;
constexpr std::uint32_t kExcReturnBase = 0xFFFFFFF0;
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kThumbBit = 1u << 24;
constexpr std::uint32_t kStackRealigned = 1u << 9;
constexpr std::uint8_t kRamFill = 0xA5;  // power-on RAM, so the stack's depth shows

// Port block registers, per port.
constexpr std::uint32_t kOut = 0x0, kOutSet = 0x4, kOutClr = 0x8, kIn = 0xC, kDir = 0x10;
// System control space, from its base.
constexpr std::uint32_t kSysTickCtrl = 0x010, kSysTickLoad = 0x014, kSysTickVal = 0x018, kSysTickCalib = 0x01C;
constexpr std::uint32_t kShpr3 = 0xD20;
constexpr std::uint32_t kSysTickEnable = 1u << 0, kSysTickInterrupt = 1u << 1, kSysTickCountFlag = 1u << 16;

// Index i holds the id of Ri, so registers() and call() can copy to and from CoreRegisters by
// index.
constexpr std::array<int, 13> kLowRegisters{UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                                            UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                                            UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12};

// For calls that should succeed whatever the image does: a failure is a plain runtime_error,
// without the registers and cycle of a CoreFault.
void check(uc_err error, const char* what) {
    if (error != UC_ERR_OK) throw std::runtime_error(std::string("emulated core: ") + what + ": " + uc_strerror(error));
}

// unicorn hands back the pointer given when the callback was registered, which is how the static
// hooks reach their core.
CortexM0& core_of(void* self) { return *static_cast<CortexM0*>(self); }

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

// Takes a copy of the registers, so the report still describes the moment of the fault after the
// core has moved on or gone.
CoreFault::CoreFault(FaultKind kind, const std::string& what, const CoreRegisters& registers, std::uint64_t cycle)
    : std::runtime_error(what), kind_(kind), registers_(registers), cycle_(cycle) {}

std::string CoreFault::report() const {
    std::string text = std::string("core fault at cycle ") + std::to_string(cycle_) + ": " + what() + "\n";
    // Four registers to a line: the line breaks follow r3, r7 and r11, so r12 shares the last line
    // with sp, lr and pc.
    for (std::size_t i = 0; i < registers_.r.size(); ++i) {
        text += (i < 10 ? "  r" : " r") + std::to_string(i) + " " + hex(registers_.r[i]) + (i % 4 == 3 ? "\n" : "");
    }
    text += "   sp " + hex(registers_.sp) + "  lr " + hex(registers_.lr) + "  pc " + hex(registers_.pc) + "  xpsr " +
            hex(registers_.xpsr) + "\n";
    return text;
}

CortexM0::CortexM0(const ElfImage& image, CoreBoard& board, CoreOptions options)
    : image_(image),
      board_(board),
      options_(options),
      flash_(kFlashSize, 0),
      flash_costs_(kFlashSize / 2),
      flash_priced_(kFlashSize / 2, false),
      ram_(kRamSize, kRamFill),
      ram_costs_(kRamSize / 2) {
    if (options_.flash_wait_states > 1) throw std::invalid_argument("flash wait states: 0 or 1");
    for (const ElfSegment& segment : image_.segments()) {
        // Added in 64 bits, so a segment near the top of the address space cannot wrap round and
        // pass the range checks.
        const std::uint64_t end = std::uint64_t{segment.address} + segment.data.size();
        const bool in_flash = end <= kFlashBase + kFlashSize;
        const bool in_ram = segment.address >= kRamBase && end <= std::uint64_t{kRamBase} + kRamSize;
        if (!in_flash && !in_ram)
            throw std::invalid_argument("ELF image: a segment at " + hex(segment.address) +
                                        " lies outside the part's flash and RAM");
        // The address itself is the index, which relies on flash starting at 0. RAM segments are
        // left to reset(), which has to lay them down afresh each time.
        if (in_flash) std::copy(segment.data.begin(), segment.data.end(), flash_.begin() + segment.address);
    }
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    // unicorn accepts a CPU model only before the engine is set up, so this comes ahead of the
    // first mapping.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "CPU model");
    check(uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    // RAM is the host's buffer: code that runs from it is priced from there.
    check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM");
    check(uc_mem_map(uc_, kReturnAddress, kReturnPageSize, UC_PROT_READ | UC_PROT_EXEC), "map the return page");
    check(uc_mmio_map(uc_, kPortBlockBase, 0x1000, port_read, this, port_write, this), "map the port block");
    check(uc_mmio_map(uc_, kSystemControlBase, 0x1000, system_read, this, system_write, this),
          "map the core registers");
    // One handle serves for all the hooks because none is removed singly; they go with the engine.
    // A range of 1 to 0, begin above end, means every address.
    uc_hook hook{};
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0), "code hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0), "trap hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_bad_access), this, 1, 0),
          "access hook");
    // Without wait states the hook would add nothing, so it is left out and data reads from flash
    // cost no callback.
    if (options_.flash_wait_states > 0)
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_flash_read), this, kFlashBase,
                          kFlashBase + kFlashSize - 1),
              "flash read hook");
    reset();
}

// The engine is closed before the members are destroyed, so the RAM buffer it has mapped is still
// there.
CortexM0::~CortexM0() { uc_close(uc_); }

// Restores memory, peripherals and registers to their reset state. cycles_ and statistics_ run on,
// which is why the progress deadline is set from the current count and not from zero.
void CortexM0::reset() {
    check(uc_mem_write(uc_, kFlashBase, flash_.data(), flash_.size()), "load flash");
    // The fill comes before the segments, or it would wipe out the RAM contents that the image
    // brings along.
    std::fill(ram_.begin(), ram_.end(), kRamFill);
    for (const ElfSegment& segment : image_.segments())
        if (segment.address >= kRamBase) write(segment.address, segment.data);
    // Drops the code unicorn has already translated from flash, so that what runs next comes from
    // the bytes just loaded.
    uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
    port_out_ = {};
    port_dir_ = {};
    systick_ = {};
    shpr3_ = 0;
    active_.clear();
    call_depth_ = 0;
    pending_conditional_ = false;
    for (int id : kLowRegisters) set_reg(id, 0);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_CONTROL, 0);
    // The first two words of the vector table are the initial stack pointer and the reset handler.
    // Bit 0 of the handler's address marks Thumb code and is not part of the PC.
    set_reg(UC_ARM_REG_SP, read_value<std::uint32_t>(0));
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    const std::uint32_t reset_vector = read_value<std::uint32_t>(4);
    set_reg(UC_ARM_REG_PC, reset_vector & ~1u);
    progress_deadline_ = cycles_ + options_.cycles_without_progress;
    // Checked last, so the registers in the fault already show the reset state.
    if ((reset_vector & 1u) == 0)
        fault(FaultKind::BadAccess, "the reset vector " + hex(reset_vector) + " is not Thumb code");
}

std::uint32_t CortexM0::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void CortexM0::set_reg(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

CoreRegisters CortexM0::registers() const {
    CoreRegisters r;
    for (std::size_t i = 0; i < kLowRegisters.size(); ++i) r.r[i] = reg(kLowRegisters[i]);
    r.sp = reg(UC_ARM_REG_SP);
    r.lr = reg(UC_ARM_REG_LR);
    r.pc = reg(UC_ARM_REG_PC);
    r.xpsr = reg(UC_ARM_REG_XPSR);
    return r;
}

// Reads through unicorn's memory map. A range that is not mapped throws runtime_error, not
// CoreFault.
void CortexM0::read(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    check(uc_mem_read(uc_, address, bytes.data(), bytes.size()), "read memory");
}

void CortexM0::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    check(uc_mem_write(uc_, address, bytes.data(), bytes.size()), "write memory");
}

// Throws at once, so it must be called outside unicorn's callbacks, whose C frames an exception
// must not cross. Hooks use request_fault instead, and handle_stop raises the fault here
// afterwards.
void CortexM0::fault(FaultKind kind, const std::string& what) const {
    throw CoreFault(kind, what, registers(), cycles_);
}

// The first fault wins: a later one in the same run is often its consequence and would hide the
// cause. A fault does replace any other stop already recorded.
void CortexM0::request_fault(FaultKind kind, std::string what) {
    if (stop_ == Stop::Fault) return;
    stop_ = Stop::Fault;
    fault_kind_ = kind;
    fault_what_ = std::move(what);
    uc_emu_stop(uc_);
}

// ---- instructions and their cycles ----

const InstructionCost& CortexM0::cost_at(std::uint32_t address) {
    const auto halfword = [](const std::vector<std::uint8_t>& memory, std::size_t at) {
        return static_cast<std::uint16_t>(memory[at] | (memory[at + 1] << 8));
    };
    // Pricing needs the halfword after the address too, so the last halfword of flash is kept out
    // and takes the path at the end. Flash is mapped without write permission, so a price holds
    // once it has been worked out.
    if (address < kFlashBase + kFlashSize - 2) {
        const std::size_t index = (address - kFlashBase) / 2;
        if (!flash_priced_[index]) {
            flash_costs_[index] = price_instruction(halfword(flash_, address), halfword(flash_, address + 2));
            flash_priced_[index] = true;
        }
        return flash_costs_[index];
    }
    if (address >= kRamBase && address < kRamBase + kRamSize - 2) {
        // RAM code may be written again: priced anew when its bytes change.
        const std::size_t at = address - kRamBase;
        // Both halfwords together are the cache key, because the second one can belong to a 32-bit
        // instruction.
        const std::uint32_t code = halfword(ram_, at) | (std::uint32_t{halfword(ram_, at + 2)} << 16);
        RamCost& cached = ram_costs_[at / 2];
        if (!cached.priced || cached.code != code) {
            cached = {code, price_instruction(static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(code >> 16)),
                      true};
        }
        return cached.cost;
    }
    std::array<std::uint8_t, 4> code{};
    // For addresses outside the two tables. The price goes into a single member so that a
    // reference can be returned; it holds until the next such address is priced.
    uc_mem_read(uc_, address, code.data(), code.size());
    other_cost_ = price_instruction(static_cast<std::uint16_t>(code[0] | (code[1] << 8)),
                                    static_cast<std::uint16_t>(code[2] | (code[3] << 8)));
    return other_cost_;
}

void CortexM0::fetch_from_flash(std::uint32_t pc, std::uint8_t size) {
    // The core fetches 32-bit words: with wait states, each word of code that
    // a straight run of instructions reads from flash waits, the first word
    // after any branch again (the cycle bench's model, per translated block).
    const std::uint32_t first = pc >> 2;
    const std::uint32_t last = (pc + size - 1u) >> 2;
    std::uint32_t words = last - first + 1u;
    // With 4-byte instructions, one at 0x100 lies in word 0x40 alone, while one at 0x102 spans
    // words 0x40 and 0x41. If the instruction before 0x102 ran straight on to it, word 0x40 is
    // already fetched and just one word waits; after a branch, both do.
    if (pc == straight_on_ && first == fetched_word_) --words;
    cycles_ += std::uint64_t{words} * options_.flash_wait_states;
    fetched_word_ = last;
}

// Called before each instruction. The order matters: the previous branch is settled first so the
// clock is right, then come the reasons to stop, and the instruction is priced last. One that is
// held back by a tick is therefore not charged until it really runs.
void CortexM0::on_code(uc_struct* /*uc*/, std::uint64_t address, std::uint32_t /*size*/, void* self) {
    CortexM0& core = core_of(self);
    const auto pc = static_cast<std::uint32_t>(address);
    // Whether a conditional branch was taken shows only in where the next instruction is. After a
    // 2-byte branch at 0x200, a next pc of 0x202 costs nothing more; any other adds taken_extra.
    if (core.pending_conditional_) {
        core.pending_conditional_ = false;
        if (pc != core.fall_through_) core.cycles_ += core.pending_.taken_extra;
    }
    if (pc == kReturnAddress) {
        core.stop_ = Stop::CallReturn;
        uc_emu_stop(core.uc_);
        return;
    }
    // A cheap test that spares most instructions the settling. A tick that is pending but masked
    // is tried again before each instruction until it can be taken.
    if ((core.cycles_ >= core.systick_.next_wrap || core.systick_.pending)) {
        core.settle_systick();
        if (core.systick_.pending && core.tick_takeable()) {
            // Stops before the instruction at pc. That pc goes into the exception frame, so the
            // handler returns to it and it comes through this hook again.
            core.stop_ = Stop::TickDue;
            uc_emu_stop(core.uc_);
            return;
        }
    }
    // handle_stop moves this deadline on at gate calls from the main thread, so reaching it means
    // the main loop has gone that long without one.
    if (core.cycles_ > core.progress_deadline_) {
        core.request_fault(FaultKind::NoProgress, "no call into the BLE stack for " +
                                                      std::to_string(core.options_.cycles_without_progress) +
                                                      " cycles: the main loop has stopped turning");
        return;
    }
    const InstructionCost& cost = core.cost_at(pc);
    switch (cost.kind) {
    case InstructionKind::Undefined:
        core.request_fault(FaultKind::UndefinedInstruction, "undefined instruction");
        return;
    case InstructionKind::Breakpoint:
        core.request_fault(FaultKind::Breakpoint, "breakpoint: the image stopped itself (an unexpected exception)");
        return;
    case InstructionKind::ConditionalBranch:
        core.pending_ = cost;
        core.pending_conditional_ = true;
        core.fall_through_ = pc + cost.size;
        break;
    case InstructionKind::Plain:
    case InstructionKind::CallGate: break;
    }
    if (core.options_.flash_wait_states != 0) {
        if (pc < kFlashBase + kFlashSize) core.fetch_from_flash(pc, cost.size);
        // A branch of any kind ends the straight run.
        const bool ends_run = cost.refills || cost.kind != InstructionKind::Plain;
        // UINT32_MAX is odd and so is no instruction's address: after a branch the next fetch
        // cannot match it and counts its first word again.
        core.straight_on_ = ends_run ? UINT32_MAX : pc + cost.size;
    }
    core.cycles_ += cost.cycles;
    ++core.statistics_.instructions;
}

void CortexM0::on_flash_read(uc_struct* /*uc*/, int /*type*/, std::uint64_t /*address*/, int /*size*/,
                             std::int64_t /*value*/, void* self) {
    // Literal loads wait for the flash; instruction fetches are priced with the branches.
    core_of(self).cycles_ += core_of(self).options_.flash_wait_states;
}

void CortexM0::on_interrupt(uc_struct* /*uc*/, std::uint32_t number, void* self) {
    CortexM0& core = core_of(self);
    const std::uint32_t pc = core.reg(UC_ARM_REG_PC);
    if (number == kTrapCallGate) {
        // The PC is already past the 2-byte SVC, so the instruction lies 2 bytes back, and its low
        // byte is the gate number: SVC 5 is 0xDF05, stored as 05 DF. The PC is left alone, so the
        // run resumes after the gate.
        const std::uint32_t svc = pc - 2;
        std::uint8_t imm = 0;
        uc_mem_read(core.uc_, svc, &imm, 1);
        core.gate_number_ = imm;
        core.stop_ = Stop::Gate;
        uc_emu_stop(core.uc_);
        return;
    }
    // Either trap may report the branch to an EXC_RETURN value, so the address decides.
    // return_from_exception checks the exact value.
    if ((number == kTrapExceptionExit || number == kTrapPrefetchAbort) && pc >= (kExcReturnBase & ~1u)) {
        core.stop_ = Stop::ExceptionReturn;
        uc_emu_stop(core.uc_);
        return;
    }
    core.request_fault(number == kTrapPrefetchAbort ? FaultKind::BadAccess : FaultKind::Other,
                       "hard fault: the core raised exception " + std::to_string(number) +
                           (number == kTrapPrefetchAbort ? " (instruction fetch from " + hex(pc) + ")" : ""));
}

bool CortexM0::on_bad_access(uc_struct* /*uc*/, int type, std::uint64_t address, int size, std::int64_t /*value*/,
                             void* self) {
    const char* what = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read of unmapped"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write to unmapped"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from unmapped"; break;
    case UC_MEM_WRITE_PROT: what = "write to read-only"; break;
    case UC_MEM_FETCH_PROT: what = "instruction fetch from non-executable"; break;
    default: break;
    }
    core_of(self).request_fault(FaultKind::BadAccess, "hard fault: bad access: " + std::string(what) + " address " +
                                                          hex(static_cast<std::uint32_t>(address)) + " (" +
                                                          std::to_string(size) + " bytes)");
    // False tells unicorn not to retry the access, so uc_emu_start returns an error. run_until
    // sees the recorded fault and raises that, with its fuller text, in place of unicorn's.
    return false;
}

// ---- the port block ----

std::uint64_t CortexM0::port_read(uc_struct* /*uc*/, std::uint64_t offset, unsigned /*size*/, void* self) {
    const CortexM0& core = core_of(self);
    const std::uint64_t port = offset / kPortStride;
    // Offsets past the last port read as zero and ignore writes, so the port arrays are not
    // indexed out of range.
    if (port >= kPortCount) return 0;
    switch (offset % kPortStride) {
    case kOut:
    // The pins read back what the image drives, as no outside level is modelled.
    case kIn: return core.port_out_[port];
    case kDir: return core.port_dir_[port];
    default: return 0;
    }
}

void CortexM0::port_write(uc_struct* /*uc*/, std::uint64_t offset, unsigned /*size*/, std::uint64_t value, void* self) {
    CortexM0& core = core_of(self);
    const std::uint64_t port = offset / kPortStride;
    if (port >= kPortCount) return;
    const auto bits = static_cast<std::uint32_t>(value);
    const std::uint32_t before = core.port_out_[port];
    std::uint32_t after = before;
    // Set and clear change just the bits written as 1: from 0x0C, setting 0x03 gives 0x0F and
    // clearing 0x04 gives 0x08. A direction write is stored without telling the board.
    switch (offset % kPortStride) {
    case kOut: after = bits; break;
    case kOutSet: after = before | bits; break;
    case kOutClr: after = before & ~bits; break;
    case kDir: core.port_dir_[port] = bits; return;
    default: return;
    }
    core.port_out_[port] = after;
    // The board hears of changes alone; writing the level a port already has is silent. The cycle
    // it gets includes the cost of the storing instruction, which on_code charged before it ran.
    if (after == before) return;
    try {
        core.board_.on_port_levels(static_cast<std::uint8_t>(port), before, after, core.cycles_);
    } catch (...) {
        // Not through unicorn's frames: the run loop throws it again.
        core.board_error_ = std::current_exception();
        // Marked as a fault so that no later request_fault in this run takes its place. run_until
        // rethrows the board's exception before it looks at the stop.
        core.stop_ = Stop::Fault;
        uc_emu_stop(core.uc_);
    }
}

// ---- SysTick and the system handler priorities ----

void CortexM0::settle_systick() {
    SysTick& timer = systick_;
    // One turn for each wrap since the last call, each reload + 1 cycles after the one before: a
    // reload of 99 wraps every 100 cycles. A next_wrap of UINT64_MAX stands for a counter that
    // will not wrap.
    while (timer.next_wrap <= cycles_) {
        timer.control |= kSysTickCountFlag;
        // There is one pending bit, so wraps that come while a tick waits merge into it. It keeps
        // the time of the first, from which the latency is measured.
        if ((timer.control & kSysTickInterrupt) && !timer.pending) {
            timer.pending = true;
            timer.pending_since = timer.next_wrap;
        }
        // A reload of zero stops the counter at its next wrap.
        timer.next_wrap = timer.reload == 0 ? UINT64_MAX : timer.next_wrap + timer.reload + 1;
    }
}

bool CortexM0::tick_takeable() {
    if (reg(UC_ARM_REG_PRIMASK) & 1u) return false;
    // Only SysTick is ever active here: an exception preempts only a lower
    // priority (a higher number), never its own level.
    return active_.empty();
}

std::uint64_t CortexM0::system_read(uc_struct* /*uc*/, std::uint64_t offset, unsigned /*size*/, void* self) {
    CortexM0& core = core_of(self);
    // Settling first leaves next_wrap beyond the current cycle, so the subtraction for the
    // counter's value cannot go below zero.
    core.settle_systick();
    SysTick& timer = core.systick_;
    switch (offset) {
    case kSysTickCtrl: {
        const std::uint32_t control = timer.control;
        timer.control &= ~kSysTickCountFlag;  // cleared by reading
        return control;
    }
    case kSysTickLoad: return timer.reload;
    case kSysTickVal:
        if (!(timer.control & kSysTickEnable) || timer.next_wrap == UINT64_MAX) return timer.value_when_stopped;
        // The counter's value is the cycles left until the wrap. With a reload of 99, one cycle
        // before the wrap reads 1, and at the wrap itself 100 % 100 reads 0.
        return static_cast<std::uint32_t>((timer.next_wrap - core.cycles_) % (std::uint64_t{timer.reload} + 1));
    case kSysTickCalib: return 0;
    case kShpr3: return core.shpr3_;
    default: return 0;
    }
}

void CortexM0::system_write(uc_struct* /*uc*/, std::uint64_t offset, unsigned /*size*/, std::uint64_t value,
                            void* self) {
    CortexM0& core = core_of(self);
    // Wraps that fell before this write must be counted under the old settings, so the timer is
    // settled before any of them change.
    core.settle_systick();
    SysTick& timer = core.systick_;
    const auto bits = static_cast<std::uint32_t>(value);
    switch (offset) {
    case kSysTickCtrl: {
        const bool was_running = timer.control & kSysTickEnable;
        // The wrap flag is kept, since software cannot write it here; just the three low control
        // bits are taken.
        timer.control = (timer.control & kSysTickCountFlag) | (bits & 0x7u);
        const bool running = timer.control & kSysTickEnable;
        if (running && !was_running) {
            // From zero the counter loads the reload value on its first clock.
            const std::uint64_t from =
                timer.value_when_stopped == 0 ? std::uint64_t{timer.reload} + 1 : timer.value_when_stopped;
            // Starting from 0 with a reload of 99, the first wrap comes 100 cycles from now. With
            // both at zero there is nothing to count and no wrap is due.
            timer.next_wrap = timer.reload == 0 && timer.value_when_stopped == 0 ? UINT64_MAX : core.cycles_ + from;
        } else if (!running && was_running) {
            timer.value_when_stopped = static_cast<std::uint32_t>(system_read(nullptr, kSysTickVal, 4, self));
            timer.next_wrap = UINT64_MAX;
        }
        if (!(timer.control & kSysTickInterrupt)) timer.pending = false;
        break;
    }
    // The counter holds 24 bits. The wrap already due stays where it is, and the new reload sets
    // the distance from that wrap to the next.
    case kSysTickLoad: timer.reload = bits & 0x00FFFFFFu; break;
    case kSysTickVal:
        // Any write clears the counter and the wrap flag.
        timer.control &= ~kSysTickCountFlag;
        timer.value_when_stopped = 0;
        // A running counter starts a full period from here, without raising a tick for the cleared
        // value.
        if (timer.control & kSysTickEnable)
            timer.next_wrap = timer.reload == 0 ? UINT64_MAX : core.cycles_ + timer.reload + 1;
        break;
    case kShpr3: core.shpr3_ = bits & 0xC0C00000u; break;  // two priority bits each for PendSV and SysTick
    default: break;
    }
}

// ---- exceptions ----

void CortexM0::enter_exception(int number) {
    std::uint32_t sp = reg(UC_ARM_REG_SP);
    const bool realign = (sp & 4u) != 0;
    // The frame is eight words, with one more word skipped if the stack is not 8-byte aligned. An
    // sp ending in 0xFF4 drops by 36 to 0xFD0, one ending in 0xFF8 by 32 to 0xFD8. Bit 9 of the
    // stacked xPSR remembers the extra word for the return.
    sp = (sp - 32u - (realign ? 4u : 0u));
    if (sp < kRamBase || sp + 32u > kRamBase + kRamSize)
        fault(FaultKind::BadAccess, "lock-up: the exception frame at " + hex(sp) + " falls outside RAM");
    // The low bits hold the number of the exception that was interrupted, or 0 for the thread.
    const std::uint32_t xpsr = (reg(UC_ARM_REG_XPSR) & 0xF0000000u) | kThumbBit | (realign ? kStackRealigned : 0u) |
                               static_cast<std::uint32_t>(active_.empty() ? 0 : active_.back());
    // The order is fixed by the architecture and return_from_exception unpacks it the same way.
    // These are the registers a called function may overwrite, so a handler can be an ordinary
    // function that saves the rest itself.
    const std::array<std::uint32_t, 8> frame{
        reg(UC_ARM_REG_R0),  reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3),
        reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), reg(UC_ARM_REG_PC), xpsr};
    write(sp, {reinterpret_cast<const std::uint8_t*>(frame.data()), sizeof frame});
    // Vector n is the word at 4 * n, so exception 15 is read from 0x3C.
    const std::uint32_t vector = read_value<std::uint32_t>(static_cast<std::uint32_t>(number) * 4u);
    if ((vector & 1u) == 0)
        fault(FaultKind::BadAccess,
              "hard fault: vector " + std::to_string(number) + " (" + hex(vector) + ") is not Thumb code");
    set_reg(UC_ARM_REG_SP, sp);
    // This value in LR is what makes the handler's ordinary return an exception return. active_
    // does not hold the new exception yet, so empty means that the thread was interrupted.
    set_reg(UC_ARM_REG_LR, active_.empty() ? kExcReturnThread : kExcReturnHandler);
    set_reg(UC_ARM_REG_PC, vector & ~1u);
    if (number == kSysTickException) {
        systick_.pending = false;
        const std::uint64_t latency = cycles_ - systick_.pending_since;
        statistics_.latency_cycles += latency;
        statistics_.latency_min = std::min(statistics_.latency_min, latency);
        statistics_.latency_max = std::max(statistics_.latency_max, latency);
    }
    // Taken before the entry cost is added, so the handler's cycles include both its entry and its
    // return.
    handler_entered_at_ = cycles_;
    cycles_ += timing::exception_entry + options_.flash_wait_states;  // the vector's fetch
    straight_on_ = UINT32_MAX;
    // Pushed last, because the steps above read active_ as the interrupted context.
    active_.push_back(number);
    ++statistics_.exceptions;
}

void CortexM0::return_from_exception() {
    // The PC has lost bit 0, so 0xFFFFFFF9 arrives as 0xFFFFFFF8 and is made whole before the
    // comparison.
    const std::uint32_t exc_return = reg(UC_ARM_REG_PC) | 1u;
    // The last active exception must return to the thread on the main stack, a nested one to its
    // handler. Any other value, such as 0xFFFFFFFD for the process stack, is a fault.
    const std::uint32_t expected = active_.size() == 1 ? kExcReturnThread : kExcReturnHandler;
    if (active_.empty() || exc_return != expected)
        fault(FaultKind::BadExceptionReturn, "hard fault: exception return " + hex(exc_return) +
                                                 (active_.empty() ? " outside any exception" : " of the wrong kind"));
    const std::uint32_t sp = reg(UC_ARM_REG_SP);
    if (sp < kRamBase || sp + 32u > kRamBase + kRamSize)
        fault(FaultKind::BadAccess, "hard fault: the exception frame at " + hex(sp) + " falls outside RAM");
    std::array<std::uint32_t, 8> frame{};
    read(sp, {reinterpret_cast<std::uint8_t*>(frame.data()), sizeof frame});
    constexpr std::array<int, 7> kStacked{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                          UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC};
    // Entry 6 is the PC, whose Thumb bit is stripped; the other registers go back as stacked.
    for (std::size_t i = 0; i < kStacked.size(); ++i) set_reg(kStacked[i], i == 6 ? frame[i] & ~1u : frame[i]);
    set_reg(UC_ARM_REG_XPSR_NZCVQ, frame[7] & 0xF8000000u);
    // Undoes the entry's step: from 0xFD0 with the realign bit set, 32 + 4 bytes lead back to
    // 0xFF4.
    set_reg(UC_ARM_REG_SP, sp + 32u + ((frame[7] & kStackRealigned) ? 4u : 0u));
    cycles_ += timing::exception_return;
    straight_on_ = UINT32_MAX;
    if (active_.back() == kSysTickException) {
        const std::uint64_t spent = cycles_ - handler_entered_at_;
        statistics_.handler_cycles += spent;
        statistics_.handler_cycles_max = std::max(statistics_.handler_cycles_max, spent);
    }
    active_.pop_back();
}

// ---- running ----

void CortexM0::handle_stop() {
    switch (stop_) {
    case Stop::TickDue: enter_exception(kSysTickException); break;
    case Stop::ExceptionReturn: return_from_exception(); break;
    case Stop::Gate: {
        std::array<std::uint32_t, 4> arguments{reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2),
                                               reg(UC_ARM_REG_R3)};
        // Gate calls from an exception handler, or from image code that the board itself has
        // called, say nothing about the main loop and do not renew the deadline.
        if (active_.empty() && call_depth_ == 0) progress_deadline_ = cycles_ + options_.cycles_without_progress;
        const std::uint32_t result = board_.call_gate(gate_number_, arguments);
        // Set after the gate has returned, since a call() made during it puts the old registers
        // back, R0 among them.
        set_reg(UC_ARM_REG_R0, result);
        break;
    }
    case Stop::Fault: fault(fault_kind_, fault_what_);
    case Stop::CallReturn:
    case Stop::None: break;
    }
}

// Runs the image stop by stop until done() holds. done() is asked after the stop has been dealt
// with, so it sees the exceptions as they then stand, and is told whether the image returned to
// the return page.
template <typename Done>
void CortexM0::run_until(Done done) {
    for (;;) {
        stop_ = Stop::None;
        // Bit 0 keeps the core in Thumb state. The two zeros set no limit on time or on
        // instructions, so the run ends by a hook, an error or the return address.
        const uc_err error = uc_emu_start(uc_, reg(UC_ARM_REG_PC) | 1u, kReturnAddress, 0, 0);
        // The exchange clears the stored exception, so a later run does not throw it again.
        if (board_error_) std::rethrow_exception(std::exchange(board_error_, nullptr));
        const Stop stop = stop_;
        // unicorn may stop at the return address by itself, before the code hook has seen it; that
        // counts as the same return.
        if (stop == Stop::None && reg(UC_ARM_REG_PC) == kReturnAddress) stop_ = Stop::CallReturn;
        if (error != UC_ERR_OK && stop != Stop::Fault)
            fault(FaultKind::Other, std::string("hard fault: ") + uc_strerror(error));
        // Kept aside because handling a gate can start a nested run, which overwrites stop_.
        const bool returned = stop_ == Stop::CallReturn;
        handle_stop();
        if (done(returned)) return;
    }
}

// Leaves by exception alone: a CoreFault, or whatever the board throws from a gate or a port
// callback.
void CortexM0::run() {
    run_until([](bool returned) {
        return returned;  // nothing calls the thread: a return here is a return from main
    });
    fault(FaultKind::Other, "the image's reset handler returned");
}

// Lets time pass while the calling code waits, executing nothing but tick handlers. The end is
// fixed on entry, so the handlers' cycles count as part of the span; one that runs past the end
// makes the wait longer.
void CortexM0::elapse(std::uint64_t cycles) {
    const std::uint64_t end = cycles_ + cycles;
    for (;;) {
        settle_systick();
        if (systick_.pending && tick_takeable()) {
            enter_exception(kSysTickException);
            const std::size_t depth = active_.size();
            // Ends when the exception just entered has returned. Gates called inside the handler
            // do not end it, as they leave the depth unchanged.
            run_until([&](bool) { return active_.size() < depth; });
            continue;
        }
        if (systick_.next_wrap > end) break;
        // Jumps straight from wrap to wrap. From cycle 1000 with wraps at 1100, 1200 and 1300,
        // elapse(250) stops at the first two and then ends at 1250, given short handlers.
        cycles_ = std::max(cycles_, systick_.next_wrap);
    }
    cycles_ = std::max(cycles_, end);
}

// Runs one image function to its return, on the current stack, and then puts back the registers
// that were there. The function's result in R0 is lost with them. Its cycles and its changes to
// memory remain.
void CortexM0::call(std::uint32_t function, std::uint32_t r0, std::uint32_t r1) {
    const CoreRegisters saved = registers();
    set_reg(UC_ARM_REG_R0, r0);
    set_reg(UC_ARM_REG_R1, r1);
    // The return address lies in the mapped return page, where on_code recognises it and stops the
    // run.
    set_reg(UC_ARM_REG_LR, kReturnAddress | 1u);
    set_reg(UC_ARM_REG_PC, function & ~1u);
    // While this is above zero, gate calls do not renew the progress deadline.
    ++call_depth_;
    run_until([](bool returned) { return returned; });
    --call_depth_;
    for (std::size_t i = 0; i < kLowRegisters.size(); ++i) set_reg(kLowRegisters[i], saved.r[i]);
    set_reg(UC_ARM_REG_SP, saved.sp);
    set_reg(UC_ARM_REG_LR, saved.lr);
    set_reg(UC_ARM_REG_PC, saved.pc);
    set_reg(UC_ARM_REG_XPSR_NZCVQ, saved.xpsr & 0xF8000000u);
}

// Makes room for data that the board hands to the image, rounded down to the 8-byte alignment that
// the calling convention asks for: an sp ending in 0xF40 less 10 bytes is 0xF36, and becomes
// 0xF30. The space is given back by restoring an sp taken beforehand with stack_pointer().
std::uint32_t CortexM0::reserve_stack(std::uint32_t bytes) {
    const std::uint32_t sp = (reg(UC_ARM_REG_SP) - bytes) & ~7u;
    if (sp < kRamBase) fault(FaultKind::BadAccess, "lock-up: the stack has run out of RAM");
    set_reg(UC_ARM_REG_SP, sp);
    return sp;
}

// Measures the deepest use so far, not the present one. The stack grows down from top, so the
// first byte from limit upwards that has lost the fill pattern marks the deepest point: with 900
// of 1024 bytes untouched the answer is 124. A range that is empty or reaches outside RAM gives 0.
std::uint32_t CortexM0::stack_depth(std::uint32_t limit, std::uint32_t top) const {
    if (limit < kRamBase || top > kRamBase + kRamSize || limit >= top) return 0;
    std::vector<std::uint8_t> stack(top - limit);
    read(limit, stack);
    const auto used = std::find_if(stack.begin(), stack.end(), [](std::uint8_t byte) { return byte != kRamFill; });
    return static_cast<std::uint32_t>(stack.end() - used);
}

std::uint32_t CortexM0::stack_pointer() const { return reg(UC_ARM_REG_SP); }

void CortexM0::set_stack_pointer(std::uint32_t sp) { set_reg(UC_ARM_REG_SP, sp); }

}  // namespace zy::sim::core
