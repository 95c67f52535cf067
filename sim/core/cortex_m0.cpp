/*
 * Runs the image in a unicorn engine and adds cycle counts, SysTick, exception entry and return,
 * port registers and call gates. run(), call() and elapse() all go through run_until(), which
 * starts the engine, waits for a hook to record a reason in stop_ and stop it, and lets
 * handle_stop() act outside the engine. Work that does not run the image may be done straight from
 * a hook, inside in_hook(), which keeps C++ exceptions out of unicorn's frames. cycles_ is the one
 * clock: the hooks add to it, and the timer, the progress limit and the fault reports read it.
 */
#include "sim/core/cortex_m0.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "sim/core/m0_timing.h"
#include "sim/hex.h"

namespace zy::sim::core {
namespace {

// unicorn's exception numbers (its ARM front end's).
constexpr std::uint32_t kTrapCallGate = 2;  // SVC
constexpr std::uint32_t kTrapPrefetchAbort = 3;
constexpr std::uint32_t kTrapExceptionExit = 8;  // a branch to an EXC_RETURN value

// A call from the board into the image returns here: mapped, never code.
constexpr std::uint32_t kReturnAddress = 0x30000000;
constexpr std::uint32_t kReturnPageSize = 0x1000;
constexpr std::uint32_t kPeripheralWindow = 0x1000;
constexpr std::uint8_t kRamFill = 0xA5;  // power-on RAM, so the stack's depth shows

// System control space, from its base: SysTick's registers, then the system
// handler priorities of PendSV and SysTick.
constexpr std::uint32_t kSysTickOffset = kSysTickBase - kSystemControlBase;
constexpr std::uint32_t kSysTickEnd = kSysTickOffset + 0x10;
constexpr std::uint32_t kShpr3 = 0xD20;
constexpr std::uint32_t kShpr3Implemented = 0xC0C00000u;  // two priority bits each

CortexM0& core_of(void* self) { return *static_cast<CortexM0*>(self); }

// Called from the constructor's initialiser list, so a wrong option throws before the
// constructor's body runs.
const CoreOptions& checked(const CoreOptions& options) {
    if (options.flash_wait_states > 1) throw std::invalid_argument("flash wait states: 0 or 1");
    return options;
}

// The image's flash contents; zero where it has none.
std::vector<std::uint8_t> flash_contents(const ElfImage& image) {
    std::vector<std::uint8_t> flash(kFlashSize, 0);
    // A segment counts only if it lies wholly in flash; power_on() copies those for RAM.
    for (const ElfSegment& segment : image.segments())
        if (in_flash(segment.address, segment.data.size()))
            std::copy(segment.data.begin(), segment.data.end(), flash.begin() + (segment.address - kFlashBase));
    return flash;
}

}  // namespace

CortexM0::CortexM0(const ElfImage& image, CoreBoard& board, CoreOptions options)
    : image_(image),
      board_(board),
      options_(checked(options)),
      flash_(flash_contents(image)),
      ram_(kRamSize, kRamFill),
      pricer_(flash_, ram_, options_.flash_wait_states,
              [this](std::uint32_t address) {
                  // Looks engine_ up at each call, so the pricer keeps working after reset() has
                  // put a new engine in its place.
                  std::array<std::uint8_t, 4> code{};
                  uc_mem_read(engine_.handle(), address, code.data(), code.size());
                  return code;
              }),
      engine_(open_engine()) {
    power_on();
}

CortexM0::~CortexM0() = default;

// Hands this to the callbacks as their user data, so the core must not move in memory while the
// engine exists. It also needs options_, flash_ and ram_ to be ready.
UnicornEngine CortexM0::open_engine() {
    UnicornEngine engine;
    uc_struct* uc = engine.handle();
    // Flash and RAM are the host's buffers: code is priced from there.
    engine.map_host_memory(kFlashBase, flash_, UC_PROT_READ | UC_PROT_EXEC, "map flash");
    engine.map_host_memory(kRamBase, ram_, UC_PROT_ALL, "map RAM");
    // Mapped so that a branch to it arrives at the code hook as an ordinary address instead of
    // failing as an unmapped fetch.
    check_unicorn(uc_mem_map(uc, kReturnAddress, kReturnPageSize, UC_PROT_READ | UC_PROT_EXEC), "map the return page");
    check_unicorn(uc_mmio_map(uc, kPortBlockBase, kPeripheralWindow, port_read, this, port_write, this),
                  "map the port block");
    check_unicorn(uc_mmio_map(uc, kSystemControlBase, kPeripheralWindow, system_read, this, system_write, this),
                  "map the core registers");
    uc_hook hook{};
    // A range that begins at 1 and ends at 0 is unicorn's way of saying every address. The hook
    // handle is overwritten by each call because no hook is ever removed singly.
    check_unicorn(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0), "code hook");
    check_unicorn(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0), "trap hook");
    check_unicorn(uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_bad_access), this, 1, 0),
                  "access hook");
    // Without wait states the hook would add zero cycles to each load, so it is left out.
    if (options_.flash_wait_states > 0)
        check_unicorn(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_flash_read), this, kFlashBase,
                                  kFlashBase + kFlashSize - 1),
                      "flash read hook");
    return engine;
}

void CortexM0::reset() {
    // A fresh engine: what the last run translated (code that the start-up
    // copies into RAM, in particular) goes with the old one, which would
    // otherwise keep it for good. One that has run nothing serves as it is.
    if (engine_ran_) engine_ = open_engine();
    power_on();
}

// Sets the core to its power-on state. cycles_, statistics_ and served_entries_ are left as they
// are: time runs on across a reset, which is why the progress deadline is set from the current
// cycle and not from zero.
void CortexM0::power_on() {
    engine_ran_ = false;
    // Filled in place, because the engine has this very buffer mapped; reallocating it would leave
    // the engine with a dead pointer.
    std::fill(ram_.begin(), ram_.end(), kRamFill);
    for (const ElfSegment& segment : image_.segments())
        if (in_ram(segment.address, segment.data.size()))
            std::copy(segment.data.begin(), segment.data.end(), ram_.begin() + (segment.address - kRamBase));
    ports_ = {};
    systick_ = {};
    shpr3_ = 0;
    exceptions_.reset();
    // A run that ended by throwing may have left these two raised.
    call_depth_ = 0;
    stop_below_depth_ = 0;
    pricer_.reset();
    engine_.set_reg(UC_ARM_REG_PRIMASK, 0);
    engine_.set_reg(UC_ARM_REG_CONTROL, 0);
    CoreRegisters registers;
    // The vector table begins with the initial stack pointer, followed by the address of the reset
    // handler.
    registers.sp = read_value<std::uint32_t>(0);
    registers.lr = 0xFFFFFFFF;
    const std::uint32_t reset_vector = read_value<std::uint32_t>(4);
    // Bit 0 of a vector marks Thumb code and is not part of the address: 0xC1 starts at 0xC0. The
    // bit is tested last, when the registers are set, so that the fault's report shows them.
    registers.pc = reset_vector & ~1u;
    engine_.restore(registers);
    progress_deadline_ = cycles_ + options_.cycles_without_progress;
    if ((reset_vector & 1u) == 0)
        fault(FaultKind::BadAccess, "the reset vector " + hex_number(reset_vector, 8) + " is not Thumb code");
}

void CortexM0::read(std::uint32_t address, std::span<std::uint8_t> bytes) const { engine_.read(address, bytes); }

void CortexM0::write(std::uint32_t address, std::span<const std::uint8_t> bytes) { engine_.write(address, bytes); }

// Reads memory and registers without changing anything the image could notice. It goes byte by
// byte, so a range may cross from one region to the next. At the first address outside them it
// returns false, with the bytes before it already filled in.
bool CortexM0::peek(std::uint32_t address, std::span<std::uint8_t> bytes) const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        if (in_flash(at, 1)) {
            bytes[i] = flash_[at - kFlashBase];
        } else if (in_ram(at, 1)) {
            bytes[i] = ram_[at - kRamBase];
        } else if (at >= kPortBlockBase && at - kPortBlockBase < kPeripheralWindow) {
            // Registers are read as whole words and the wanted byte is cut out: offset 6 takes the
            // word at offset 4 and shifts it right by 16.
            bytes[i] = static_cast<std::uint8_t>(ports_.read((at - kPortBlockBase) & ~3u) >> (8 * (at & 3u)));
        } else if (at >= kSystemControlBase && at - kSystemControlBase < kPeripheralWindow) {
            const std::uint32_t offset = (at - kSystemControlBase) & ~3u;
            std::uint32_t word = offset == kShpr3 ? shpr3_ : 0;
            if (offset >= kSysTickOffset && offset < kSysTickEnd) {
                SysTick copy = systick_;  // a read settles the timer and clears COUNTFLAG: on a copy
                word = copy.read(offset - kSysTickOffset, cycles_);
            }
            bytes[i] = static_cast<std::uint8_t>(word >> (8 * (at & 3u)));
        } else {
            return false;
        }
    }
    return true;
}

// Throws at once, so it belongs in code that runs outside the engine or under in_hook(). A bare
// hook calls request_fault() instead.
void CortexM0::fault(FaultKind kind, const std::string& what) const {
    throw CoreFault(kind, what, registers(), cycles_);
}

// The engine only winds down here; run_until() reads the reason once start() has returned.
void CortexM0::stop_for(Stop why) {
    stop_ = why;
    engine_.stop();
}

void CortexM0::request_fault(FaultKind kind, std::string what) {
    // The first fault is the one reported, as later ones may be mere consequences. Any other
    // pending stop gives way to a fault.
    if (stop_ == Stop::Fault) return;
    fault_kind_ = kind;
    fault_what_ = std::move(what);
    stop_for(Stop::Fault);
}

template <typename Action>
void CortexM0::in_hook(Action action) {
    // The old value is put back at the end, so a nested use does not clear the mark too early.
    // While it is set, run_until() refuses to start the engine.
    const bool outer = std::exchange(in_hook_, true);
    try {
        action();
    } catch (...) {
        // Not through unicorn's frames: the run loop throws it again.
        hook_error_ = std::current_exception();
        // No fault text is set: run_until() rethrows hook_error_ before it would look at the
        // fault.
        stop_for(Stop::Fault);
    }
    in_hook_ = outer;
}

// A gate that stays outside the image is served here and the engine carries on. Any other may call
// back into the image, which needs a new start of the engine, so it is noted and left to
// handle_stop(). returns says that the PC must be set from LR afterwards.
void CortexM0::take_gate(std::uint8_t number, bool returns) {
    if (board_.gate_stays_outside_image(number)) {
        in_hook([this, number, returns] { carry_out_gate(number, returns); });
        return;
    }
    gate_number_ = number;
    gate_returns_ = returns;
    stop_for(Stop::Gate);
}

// ---- the engine's hooks ----

void CortexM0::on_code(uc_struct* /*uc*/, std::uint64_t address, std::uint32_t /*size*/, void* self) {
    // Runs before each instruction. The order matters: the cost of the previous branch, the return
    // address, a due tick, the progress limit, and only then the price of the instruction at pc.
    CortexM0& core = core_of(self);
    if (core.stop_ != Stop::None) {
        // A stop asked for in the hook that wrote the PC: the engine goes on
        // to the new PC past it, and stops here.
        core.engine_.stop();
        return;
    }
    const auto pc = static_cast<std::uint32_t>(address);
    // Whether a conditional branch was taken shows only in the address that runs next, so the rest
    // of its cost is added here.
    core.cycles_ += core.pricer_.branch_outcome(pc);
    if (pc == kReturnAddress) {
        core.stop_for(Stop::CallReturn);
        return;
    }
    // The timer is settled only when it has wrapped or a tick is waiting, which keeps this path
    // short for most instructions. A tick held off by PRIMASK or by a running handler stays
    // pending and is tried again at the next instruction.
    if (core.cycles_ >= core.systick_.next_wrap() || core.systick_.pending()) {
        core.systick_.settle(core.cycles_);
        if (core.systick_.pending() && core.tick_takeable()) {
            // The instruction at pc runs once the handler has returned.
            core.in_hook([&core] { core.enter_exception(kSysTickException); });
            return;
        }
    }
    // carry_out_gate() moves this deadline on, so only an image that stops calling gates from its
    // main loop gets here.
    if (core.cycles_ > core.progress_deadline_) {
        core.request_fault(FaultKind::NoProgress, "no call into the BLE stack for " +
                                                      std::to_string(core.options_.cycles_without_progress) +
                                                      " cycles: the main loop has stopped turning");
        return;
    }
    // The observer gets the cycle at which the instruction starts, before its own price is added.
    if (core.observer_) core.observer_->before_instruction(pc, core.cycles_);
    const InstructionCost& cost = core.pricer_.cost_at(pc);
    switch (cost.kind) {
    case InstructionKind::Undefined:
        core.request_fault(FaultKind::UndefinedInstruction, "undefined instruction");
        return;
    case InstructionKind::Breakpoint:
        core.request_fault(FaultKind::Breakpoint, "breakpoint: the image stopped itself (an unexpected exception)");
        return;
    case InstructionKind::ServedEntry:
        // The gate's SVC and BX LR, then the gate itself.
        core.cycles_ += core.pricer_.charge(pc, cost);
        // Neither instruction is executed by the engine, so both are counted here, and passing
        // true makes the gate's end do the work of the BX LR.
        core.statistics_.instructions += 2;
        core.take_gate(core.served_entries_.at(pc), true);
        return;
    case InstructionKind::ConditionalBranch:
    case InstructionKind::Plain:
    case InstructionKind::CallGate: break;
    }
    // An SVC that is not a served entry is priced here like any other instruction; its trap then
    // arrives in on_interrupt().
    core.cycles_ += core.pricer_.charge(pc, cost);
    ++core.statistics_.instructions;
}

void CortexM0::on_flash_read(uc_struct* /*uc*/, int /*type*/, std::uint64_t /*address*/, int /*size*/,
                             std::int64_t /*value*/, void* self) {
    // Literal loads wait for the flash; instruction fetches are priced with the branches.
    core_of(self).cycles_ += core_of(self).options_.flash_wait_states;
}

void CortexM0::on_interrupt(uc_struct* /*uc*/, std::uint32_t number, void* self) {
    CortexM0& core = core_of(self);
    const std::uint32_t pc = core.engine_.reg(UC_ARM_REG_PC);
    if (number == kTrapCallGate) {
        std::array<std::uint8_t, 1> imm{};
        // By now the PC is past the two-byte SVC, whose low byte holds the number. As execution
        // goes on behind it, the gate is taken with returns false and the image's own code does
        // the return.
        core.engine_.read(pc - 2, imm);  // the SVC's number
        core.take_gate(imm[0], false);
        return;
    }
    // Bit 0 is masked off the base because the PC is read without its Thumb bit. Such a branch may
    // show up as either of the two traps.
    if ((number == kTrapExceptionExit || number == kTrapPrefetchAbort) && pc >= (kExcReturnBase & ~1u)) {
        // A return that ends what the run waits for stops it (as does one
        // outside any exception, a fault); the others are taken here.
        if (core.exceptions_.depth() > core.stop_below_depth_)
            core.in_hook([&core] { core.return_from_exception(); });
        else
            core.stop_for(Stop::ExceptionReturn);
        return;
    }
    core.request_fault(number == kTrapPrefetchAbort ? FaultKind::BadAccess : FaultKind::Other,
                       "hard fault: the core raised exception " + std::to_string(number) +
                           (number == kTrapPrefetchAbort ? " (instruction fetch from " + hex_number(pc, 8) + ")" : ""));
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
                                                          hex_number(static_cast<std::uint32_t>(address), 8) + " (" +
                                                          std::to_string(size) + " bytes)");
    // Tells unicorn that the access was not put right, so start() returns with an error.
    // run_until() prefers the fault recorded above to that error.
    return false;
}

std::uint64_t CortexM0::port_read(uc_struct* /*uc*/, std::uint64_t offset, unsigned /*size*/, void* self) {
    return core_of(self).ports_.read(offset);
}

void CortexM0::port_write(uc_struct* /*uc*/, std::uint64_t offset, unsigned /*size*/, std::uint64_t value, void* self) {
    CortexM0& core = core_of(self);
    const auto change = core.ports_.write(offset, static_cast<std::uint32_t>(value));
    // The board hears only of writes that changed a level. It is called from inside the hook, so
    // it must not run the image from there.
    if (!change) return;
    core.in_hook(
        [&core, &change] { core.board_.on_port_levels(change->port, change->before, change->after, core.cycles_); });
}

std::uint64_t CortexM0::system_read(uc_struct* /*uc*/, std::uint64_t offset, unsigned /*size*/, void* self) {
    CortexM0& core = core_of(self);
    if (offset >= kSysTickOffset && offset < kSysTickEnd)
        return core.systick_.read(static_cast<std::uint32_t>(offset - kSysTickOffset), core.cycles_);
    // Registers that are not modelled read as zero, the same as in peek().
    return offset == kShpr3 ? core.shpr3_ : 0;
}

void CortexM0::system_write(uc_struct* /*uc*/, std::uint64_t offset, unsigned /*size*/, std::uint64_t value,
                            void* self) {
    // Writes to registers that are not modelled are dropped. Of SHPR3 only the implemented bits
    // stay: writing 0xFFFFFFFF reads back as 0xC0C00000.
    CortexM0& core = core_of(self);
    const auto bits = static_cast<std::uint32_t>(value);
    if (offset >= kSysTickOffset && offset < kSysTickEnd)
        core.systick_.write(static_cast<std::uint32_t>(offset - kSysTickOffset), bits, core.cycles_);
    else if (offset == kShpr3)
        core.shpr3_ = bits & kShpr3Implemented;
}

// ---- exceptions ----

bool CortexM0::tick_takeable() const {
    if (engine_.reg(UC_ARM_REG_PRIMASK) & 1u) return false;
    // Only SysTick is ever active here: an exception preempts only a lower
    // priority (a higher number), never its own level.
    return !exceptions_.active();
}

// Latency is taken before the entry cost is added, so it covers just the wait from the tick
// becoming pending to the core taking it. pending_since() is read after take(), which must
// therefore leave that time in place.
void CortexM0::enter_exception(int number) {
    exceptions_.enter(engine_, number, cycles_);
    if (number == kSysTickException) {
        systick_.take();
        const std::uint64_t latency = cycles_ - systick_.pending_since();
        statistics_.latency_cycles += latency;
        statistics_.latency_min = std::min(statistics_.latency_min, latency);
        statistics_.latency_max = std::max(statistics_.latency_max, latency);
    }
    // Noted before the entry cost, so the handler's time includes both entry and return.
    handler_entered_at_ = cycles_;
    cycles_ += timing::exception_entry + options_.flash_wait_states;  // the vector's fetch
    pricer_.jump();
    ++statistics_.exceptions;
}

void CortexM0::return_from_exception() {
    // leave() gives the number of the exception that ended, and only SysTick's time goes into the
    // handler statistics.
    const int left = exceptions_.leave(engine_, cycles_);
    cycles_ += timing::exception_return;
    pricer_.jump();
    if (left == kSysTickException) {
        const std::uint64_t spent = cycles_ - handler_entered_at_;
        statistics_.handler_cycles += spent;
        statistics_.handler_cycles_max = std::max(statistics_.handler_cycles_max, spent);
    }
}

// ---- running ----

void CortexM0::handle_stop() {
    switch (stop_) {
    case Stop::ExceptionReturn: return_from_exception(); break;
    // The number is passed by value and the flag cleared before the gate is served, since serving
    // it may run the image again and meet further gates.
    case Stop::Gate: carry_out_gate(gate_number_, std::exchange(gate_returns_, false)); break;
    // fault() throws, so this case does not run on into the next.
    case Stop::Fault: fault(fault_kind_, fault_what_);
    case Stop::CallReturn:
    case Stop::None: break;
    }
}

// Passes r0 to r3 to the board as the gate's arguments and puts the result in r0, as a C call
// would.
void CortexM0::carry_out_gate(std::uint8_t number, bool returns) {
    constexpr std::array<int, 4> kArguments{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    std::array<std::uint32_t, 4> arguments{};
    engine_.read_regs(kArguments, arguments);
    // Only a gate called from the main program counts as progress. One from a tick handler, or
    // from a function the board itself called, does not show that the main loop still turns.
    if (!exceptions_.active() && call_depth_ == 0) progress_deadline_ = cycles_ + options_.cycles_without_progress;
    const std::uint32_t result = board_.call_gate(number, arguments);
    // Written after the gate has been served, because a call() made meanwhile restores the
    // registers it found and would wipe out an earlier result.
    engine_.set_reg(UC_ARM_REG_R0, result);
    if (returns) engine_.set_reg(UC_ARM_REG_PC, engine_.reg(UC_ARM_REG_LR) | kThumbPcBit);
}

// Starts the engine again and again from its current PC, until done() is true after a stop has
// been handled. done() is told whether the image reached kReturnAddress.
template <typename Done>
void CortexM0::run_until(Done done, std::size_t stop_below_depth) {
    // The engine cannot start again from inside its own hook.
    if (in_hook_)
        throw std::logic_error(
            "emulated core: the board ran the image from inside the engine's hook (from a call gate "
            "it serves outside the image, or a port write)");
    // Runs nest when a gate calls the image, so the outer run's depth is kept and put back at the
    // end.
    const std::size_t outer_stop_below_depth = std::exchange(stop_below_depth_, stop_below_depth);
    for (;;) {
        stop_ = Stop::None;
        engine_ran_ = true;
        const auto error = engine_.start(engine_.reg(UC_ARM_REG_PC) | kThumbPcBit, kReturnAddress);
        // Comes before any look at stop_, which in this case says Fault without a text. The
        // exchange clears the pointer, so the next run does not throw the same error again.
        if (hook_error_) std::rethrow_exception(std::exchange(hook_error_, nullptr));
        const Stop stop = stop_;
        // The engine may halt at its end address without calling the code hook there; that counts
        // as a return as well.
        if (stop == Stop::None && engine_.reg(UC_ARM_REG_PC) == kReturnAddress) stop_ = Stop::CallReturn;
        // The engine's own message is used only when no hook has named a cause.
        if (error && stop != Stop::Fault) fault(FaultKind::Other, "hard fault: " + *error);
        // Worked out before handle_stop(), which may run the image again and overwrite stop_.
        const bool returned = stop_ == Stop::CallReturn;
        handle_stop();
        if (done(returned)) break;
    }
    stop_below_depth_ = outer_stop_below_depth;
}

// Has no normal end: it is left by an exception, whether a fault or one thrown by the board.
void CortexM0::run() {
    run_until([](bool returned) {
        return returned;  // nothing calls the thread: a return here is a return from main
    });
    fault(FaultKind::Other, "the image's reset handler returned");
}

// Lets time pass without running the main program, but stops at each timer wrap so that a tick is
// taken when it is due. From cycle 1000 with 500 to pass and a wrap at 1200, the clock jumps to
// 1200, a handler runs until perhaps 1300, and the rest leads to 1500, not 1600, since the end is
// fixed at the start.
void CortexM0::elapse(std::uint64_t cycles) {
    const std::uint64_t end = cycles_ + cycles;
    for (;;) {
        systick_.settle(cycles_);
        if (systick_.pending() && tick_takeable()) {
            enter_exception(kSysTickException);
            const std::size_t depth = exceptions_.depth();
            // Ends when this handler has returned, whatever gates it stopped for on the way. The
            // loop then settles the timer again, because the handler may have run past another
            // wrap.
            run_until([&](bool) { return exceptions_.depth() < depth; }, depth);
            continue;
        }
        if (systick_.next_wrap() > end) break;
        cycles_ = std::max(cycles_, systick_.next_wrap());
    }
    // A handler that ran beyond the end leaves the clock where it is; time never goes back.
    cycles_ = std::max(cycles_, end);
}

// Calls a function of the image with up to two arguments and returns once it branches to
// kReturnAddress. All saved registers are put back, so the caller's code goes on undisturbed and
// the function's result in r0 is dropped.
void CortexM0::call(std::uint32_t function, std::uint32_t r0, std::uint32_t r1) {
    const CoreRegisters saved = registers();
    engine_.set_reg(UC_ARM_REG_R0, r0);
    engine_.set_reg(UC_ARM_REG_R1, r1);
    engine_.set_reg(UC_ARM_REG_LR, kReturnAddress | 1u);
    engine_.set_reg(UC_ARM_REG_PC, function & ~1u);
    // While this is above zero, gates the function calls do not move the progress deadline.
    ++call_depth_;
    run_until([](bool returned) { return returned; });
    --call_depth_;
    engine_.restore(saved);
}

// Both steps are needed: the pricer's mark makes on_code() see a served entry, and the map then
// gives its gate number. The map is searched by PC, so entry must be given without the Thumb bit.
void CortexM0::serve_entry(std::uint32_t entry, std::uint8_t gate) {
    pricer_.serve(entry);
    served_entries_[entry] = gate;
}

std::uint32_t CortexM0::reserve_stack(std::uint32_t bytes) {
    // Rounds down to the 8-byte alignment that the ARM calling convention asks for: 10 bytes below
    // 0x20000FF4 is 0x20000FEA, which becomes 0x20000FE8. The space stays taken until the stack
    // pointer is set back.
    const std::uint32_t sp = (engine_.reg(UC_ARM_REG_SP) - bytes) & ~7u;
    if (sp < kRamBase) fault(FaultKind::BadAccess, "lock-up: the stack has run out of RAM");
    engine_.set_reg(UC_ARM_REG_SP, sp);
    return sp;
}

// Finds the deepest use since power-on by looking up from the limit for the first byte that no
// longer holds the fill. If the lowest 900 bytes of a 1024-byte stack are untouched, the depth is
// 124. An empty range, or one that reaches outside RAM, gives 0.
std::uint32_t CortexM0::stack_depth(std::uint32_t limit, std::uint32_t top) const {
    if (limit < kRamBase || top > kRamBase + kRamSize || limit >= top) return 0;
    const auto stack = std::span<const std::uint8_t>(ram_).subspan(limit - kRamBase, top - limit);
    const auto used = std::find_if(stack.begin(), stack.end(), [](std::uint8_t byte) { return byte != kRamFill; });
    return static_cast<std::uint32_t>(stack.end() - used);
}

std::uint32_t CortexM0::stack_pointer() const { return engine_.reg(UC_ARM_REG_SP); }

void CortexM0::set_stack_pointer(std::uint32_t sp) { engine_.set_reg(UC_ARM_REG_SP, sp); }

}  // namespace zy::sim::core
