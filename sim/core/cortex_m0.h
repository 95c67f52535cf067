// An emulated Cortex-M0 (unicorn) that runs the chip image against the board:
// the image's flash and RAM, the output port block (port_block.h) and the
// SysTick timer (systick.h) as memory-mapped registers, the exception entry
// and return of the core (exception_frame.h: unicorn has neither an NVIC nor a
// SysTick), and a cycle count (instruction_pricer.h) that is the board's
// virtual time. SVC instructions are call gates into the board, and so are the
// entry points of functions the board serves in the image's stead (each then
// returns to LR at once); faults stop the run with the core's registers. This is the loop that runs the engine
// and takes each of its stops. A start of the engine costs far more than an
// instruction, so what needs no other run is done inside the engine's hooks:
// the tick's entry and return, and the gates the board serves without the
// image. The engine stops only where a run must end or another must begin.
//
// Deterministic: cycles come from the instructions, never from the host.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "sim/core/core_fault.h"
#include "sim/core/elf_image.h"
#include "sim/core/exception_frame.h"
#include "sim/core/instruction_observer.h"
#include "sim/core/instruction_pricer.h"
#include "sim/core/memory_map.h"
#include "sim/core/port_block.h"
#include "sim/core/systick.h"
#include "sim/core/unicorn_engine.h"

struct uc_struct;

namespace zy::sim::core {

inline constexpr int kSysTickException = 15;

struct CoreOptions {
    std::uint32_t flash_wait_states = 0;  // 0 or 1
    // A run of this many cycles without a call gate from the main loop is taken
    // as a core that has lost its way: 1 s of the part's clock.
    std::uint64_t cycles_without_progress = 48'000'000;
};

// What the core reaches beyond its memory: the board.
class CoreBoard {
public:
    virtual ~CoreBoard() = default;
    // The port's output levels changed, during the instruction that ends at `cycle`.
    virtual void on_port_levels(std::uint8_t port, std::uint32_t before, std::uint32_t after, std::uint64_t cycle) = 0;
    // Call gate `number` (SVC #number, or an entry point the core serves) with
    // its arguments in r0..r3; returns r0. It may run the core again (let time
    // go by, call the image's functions).
    virtual std::uint32_t call_gate(std::uint8_t number, std::span<const std::uint32_t, 4> arguments) = 0;
    // Whether call gate `number` never runs the core again (nor leaves the
    // board's fiber): the core then carries it out without stopping the engine.
    virtual bool gate_stays_outside_image(std::uint8_t /*number*/) const { return false; }
};

struct CoreStatistics {
    std::uint64_t instructions = 0;
    std::uint64_t exceptions = 0;
    std::uint64_t handler_cycles = 0;      // in the tick exception, entry and return included
    std::uint64_t handler_cycles_max = 0;  // of one tick
    // From SysTick's wrap to the first instruction of the exception's entry:
    // what moves a tick's pin edges off the tick.
    std::uint64_t latency_cycles = 0;
    std::uint64_t latency_min = UINT64_MAX;
    std::uint64_t latency_max = 0;
};

class CortexM0 {
public:
    CortexM0(const ElfImage& image, CoreBoard& board, CoreOptions options = {});
    ~CortexM0();
    CortexM0(const CortexM0&) = delete;
    CortexM0& operator=(const CortexM0&) = delete;

    // Memory as at power-on (the image's segments, zero elsewhere), SysTick off,
    // the registers from the vector table, on a fresh engine: nothing the last
    // run translated stays. The cycle count goes on.
    void reset();
    // Runs the image from where it is, for ever: only a fault (CoreFault) ends it.
    [[noreturn]] void run();
    // `cycles` go by with the current context waiting (a call gate's own time):
    // SysTick exceptions due meanwhile run the image's handler at their time.
    void elapse(std::uint64_t cycles);
    // Calls a function of the image, AAPCS, from inside a call gate; the core's
    // registers are back as they were afterwards.
    void call(std::uint32_t function, std::uint32_t r0, std::uint32_t r1);
    // The function at `entry` becomes call gate `gate`: whenever the image
    // branches there, the board carries the gate out and the function returns
    // at once, priced as an SVC and a BX LR. Before the core runs.
    void serve_entry(std::uint32_t entry, std::uint8_t gate);
    // `observer` (which must outlive the core, or be taken away with nullptr)
    // is told of every instruction from now on.
    void set_observer(InstructionObserver* observer) { observer_ = observer; }
    InstructionObserver* observer() const { return observer_; }

    // Reserves `bytes` on the image's stack, below what it holds (8-byte
    // aligned): where a call gate puts what it hands to a call(). Taking SP
    // back to an earlier stack_pointer() gives it up.
    std::uint32_t reserve_stack(std::uint32_t bytes);
    std::uint32_t stack_pointer() const;
    void set_stack_pointer(std::uint32_t sp);

    void read(std::uint32_t address, std::span<std::uint8_t> bytes) const;
    // Memory as the image would read it, the peripherals' registers included,
    // with none of a read's effects (SysTick's COUNTFLAG stays): a debugger's
    // view. False when some of it is mapped nowhere.
    bool peek(std::uint32_t address, std::span<std::uint8_t> bytes) const;
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    template <typename T>
    T read_value(std::uint32_t address) const {
        T value{};
        read(address, {reinterpret_cast<std::uint8_t*>(&value), sizeof value});
        return value;
    }

    std::uint64_t cycles() const { return cycles_; }
    const CoreStatistics& statistics() const { return statistics_; }
    CoreRegisters registers() const { return engine_.registers(); }
    std::uint8_t systick_priority() const { return static_cast<std::uint8_t>(shpr3_ >> 30); }
    bool in_exception() const { return exceptions_.active(); }
    // The deepest the stack has been since reset, in bytes below `top`: RAM
    // holds its power-on fill below that (`limit` is the lowest stack address).
    std::uint32_t stack_depth(std::uint32_t limit, std::uint32_t top) const;

private:
    enum class Stop : std::uint8_t { None, ExceptionReturn, Gate, CallReturn, Fault };

    static void on_code(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void on_interrupt(uc_struct* uc, std::uint32_t number, void* self);
    static bool on_bad_access(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
    static void on_flash_read(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
    static std::uint64_t port_read(uc_struct* uc, std::uint64_t offset, unsigned size, void* self);
    static void port_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
    static std::uint64_t system_read(uc_struct* uc, std::uint64_t offset, unsigned size, void* self);
    static void system_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);

    // An engine with the part's memory mapped and this core's hooks.
    UnicornEngine open_engine();
    // Memory, registers and peripherals as at power-on, on a fresh engine.
    void power_on();
    // Runs until `done` (checked after each stop that is handled) holds. Of
    // the exception returns only one that leaves fewer than `stop_below_depth`
    // exceptions active stops the engine: the others are taken in the hook.
    template <typename Done>
    void run_until(Done done, std::size_t stop_below_depth = 0);
    void handle_stop();
    // Call gate `number` is due: carried out in the hook when the board never
    // runs the image for it, else at a stop. `returns`: a served entry point.
    void take_gate(std::uint8_t number, bool returns);
    // Call gate `number` with r0..r3, then back to LR if it `returns`.
    void carry_out_gate(std::uint8_t number, bool returns);
    // Inside a hook, where nothing may be thrown through the engine: what
    // `action` throws stops the run, and the run loop throws it again.
    template <typename Action>
    void in_hook(Action action);
    bool tick_takeable() const;
    void enter_exception(int number);
    void return_from_exception();
    [[noreturn]] void fault(FaultKind kind, const std::string& what) const;
    void request_fault(FaultKind kind, std::string what);
    void stop_for(Stop why);

    const ElfImage& image_;
    CoreBoard& board_;
    CoreOptions options_;
    std::vector<std::uint8_t> flash_;  // the image's flash, mapped into the core
    std::vector<std::uint8_t> ram_;    // the part's RAM, mapped into the core
    InstructionPricer pricer_;
    UnicornEngine engine_;
    bool engine_ran_ = false;  // since power-on
    PortBlock ports_;
    SysTick systick_;
    std::uint32_t shpr3_ = 0;
    ExceptionFrames exceptions_;
    std::uint64_t cycles_ = 0;
    std::uint64_t progress_deadline_ = UINT64_MAX;
    Stop stop_ = Stop::None;
    std::uint8_t gate_number_ = 0;
    bool gate_returns_ = false;                             // the gate is a served entry point: it returns to LR
    std::size_t stop_below_depth_ = 0;                      // of the run going on (run_until)
    std::map<std::uint32_t, std::uint8_t> served_entries_;  // entry point -> its gate
    FaultKind fault_kind_ = FaultKind::Other;
    std::string fault_what_;
    std::uint32_t call_depth_ = 0;
    std::uint64_t handler_entered_at_ = 0;
    CoreStatistics statistics_;
    InstructionObserver* observer_ = nullptr;
    std::exception_ptr hook_error_;  // thrown inside a hook
    bool in_hook_ = false;           // in_hook's action runs
};

}  // namespace zy::sim::core
