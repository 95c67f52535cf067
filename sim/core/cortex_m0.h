// An emulated Cortex-M0 (unicorn) that runs the chip image against the board:
// the image's flash and RAM, the output port block and the SysTick timer as
// memory-mapped registers, the exception entry and return of the core (unicorn
// has neither an NVIC nor a SysTick), and a cycle count from the shared M0
// timing table that is the board's virtual time. SVC instructions are call
// gates into the board; faults stop the run with the core's registers.
//
// Deterministic: cycles come from the instructions, never from the host.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/elf_image.h"
#include "sim/core/thumb_timing.h"

struct uc_struct;

namespace zy::sim::core {

// The part's memory map.
inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 256 * 1024;
inline constexpr std::uint32_t kRamBase = 0x20000000;
inline constexpr std::uint32_t kRamSize = 32 * 1024;
inline constexpr std::uint32_t kPortBlockBase = 0x40040000;
inline constexpr std::uint32_t kPortStride = 0x100;
inline constexpr std::uint8_t kPortCount = 5;
inline constexpr std::uint32_t kSystemControlBase = 0xE000E000;
inline constexpr int kSysTickException = 15;

struct CoreOptions {
    std::uint32_t flash_wait_states = 0;  // 0 or 1
    // A run of this many cycles without a call gate from the main loop is taken
    // as a core that has lost its way: 1 s of the part's clock.
    std::uint64_t cycles_without_progress = 48'000'000;
};

enum class FaultKind : std::uint8_t {
    BadAccess,
    UndefinedInstruction,
    Breakpoint,
    BadExceptionReturn,
    NoProgress,
    Other
};

struct CoreRegisters {
    std::array<std::uint32_t, 13> r{};
    std::uint32_t sp = 0, lr = 0, pc = 0, xpsr = 0;
};

// A fault of the image: the run cannot go on.
class CoreFault : public std::runtime_error {
public:
    CoreFault(FaultKind kind, const std::string& what, const CoreRegisters& registers, std::uint64_t cycle);
    FaultKind kind() const { return kind_; }
    const CoreRegisters& registers() const { return registers_; }
    std::uint64_t cycle() const { return cycle_; }
    // The cause and every register, one line each.
    std::string report() const;

private:
    FaultKind kind_;
    CoreRegisters registers_;
    std::uint64_t cycle_;
};

// What the core reaches beyond its memory: the board.
class CoreBoard {
public:
    virtual ~CoreBoard() = default;
    // The port's output levels changed, during the instruction that ends at `cycle`.
    virtual void on_port_levels(std::uint8_t port, std::uint32_t before, std::uint32_t after, std::uint64_t cycle) = 0;
    // SVC #number with its arguments in r0..r3; returns r0. It may run the
    // core again (let time go by, call the image's functions).
    virtual std::uint32_t call_gate(std::uint8_t number, std::span<const std::uint32_t, 4> arguments) = 0;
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
    // the registers from the vector table. The cycle count goes on.
    void reset();
    // Runs the image from where it is, for ever: only a fault (CoreFault) ends it.
    [[noreturn]] void run();
    // `cycles` go by with the current context waiting (a call gate's own time):
    // SysTick exceptions due meanwhile run the image's handler at their time.
    void elapse(std::uint64_t cycles);
    // Calls a function of the image, AAPCS, from inside a call gate; the core's
    // registers are back as they were afterwards.
    void call(std::uint32_t function, std::uint32_t r0, std::uint32_t r1);

    // Reserves `bytes` on the image's stack, below what it holds (8-byte
    // aligned): where a call gate puts what it hands to a call(). Taking SP
    // back to an earlier stack_pointer() gives it up.
    std::uint32_t reserve_stack(std::uint32_t bytes);
    std::uint32_t stack_pointer() const;
    void set_stack_pointer(std::uint32_t sp);

    void read(std::uint32_t address, std::span<std::uint8_t> bytes) const;
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    template <typename T>
    T read_value(std::uint32_t address) const {
        T value{};
        read(address, {reinterpret_cast<std::uint8_t*>(&value), sizeof value});
        return value;
    }

    std::uint64_t cycles() const { return cycles_; }
    const CoreStatistics& statistics() const { return statistics_; }
    CoreRegisters registers() const;
    std::uint8_t systick_priority() const { return static_cast<std::uint8_t>(shpr3_ >> 30); }
    bool in_exception() const { return !active_.empty(); }
    // The deepest the stack has been since reset, in bytes below `top`: RAM
    // holds its power-on fill below that (`limit` is the lowest stack address).
    std::uint32_t stack_depth(std::uint32_t limit, std::uint32_t top) const;

private:
    enum class Stop : std::uint8_t { None, TickDue, ExceptionReturn, Gate, CallReturn, Fault };

    struct SysTick {
        std::uint32_t control = 0;
        std::uint32_t reload = 0;
        std::uint32_t value_when_stopped = 0;
        std::uint64_t next_wrap = UINT64_MAX;
        std::uint64_t pending_since = 0;  // the wrap that raised the pending request
        bool pending = false;
    };

    static void on_code(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void on_interrupt(uc_struct* uc, std::uint32_t number, void* self);
    static bool on_bad_access(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
    static void on_flash_read(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
    static std::uint64_t port_read(uc_struct* uc, std::uint64_t offset, unsigned size, void* self);
    static void port_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
    static std::uint64_t system_read(uc_struct* uc, std::uint64_t offset, unsigned size, void* self);
    static void system_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);

    // Runs until `done` (checked after each stop that is handled) holds.
    template <typename Done>
    void run_until(Done done);
    void handle_stop();
    const InstructionCost& cost_at(std::uint32_t address);
    void fetch_from_flash(std::uint32_t pc, std::uint8_t size);
    bool tick_takeable();
    void settle_systick();
    void enter_exception(int number);
    void return_from_exception();
    [[noreturn]] void fault(FaultKind kind, const std::string& what) const;
    void request_fault(FaultKind kind, std::string what);
    std::uint32_t reg(int id) const;
    void set_reg(int id, std::uint32_t value);

    const ElfImage& image_;
    CoreBoard& board_;
    CoreOptions options_;
    uc_struct* uc_ = nullptr;
    std::vector<std::uint8_t> flash_;           // the host's copy, for pricing
    std::vector<InstructionCost> flash_costs_;  // per halfword, decoded on first use
    std::vector<bool> flash_priced_;
    std::vector<std::uint8_t> ram_;  // the part's RAM, mapped into the core
    struct RamCost {
        std::uint32_t code = 0;  // the two halfwords it was priced from
        InstructionCost cost{};
        bool priced = false;
    };
    std::vector<RamCost> ram_costs_;           // per halfword
    std::uint32_t fetched_word_ = UINT32_MAX;  // the last word of code read from flash
    std::uint32_t straight_on_ = UINT32_MAX;   // where a straight run goes on
    InstructionCost other_cost_{};
    std::uint64_t cycles_ = 0;
    std::uint64_t progress_deadline_ = UINT64_MAX;
    InstructionCost pending_{};
    bool pending_conditional_ = false;
    std::uint32_t fall_through_ = 0;
    Stop stop_ = Stop::None;
    std::uint8_t gate_number_ = 0;
    FaultKind fault_kind_ = FaultKind::Other;
    std::string fault_what_;
    std::array<std::uint32_t, kPortCount> port_out_{};
    std::array<std::uint32_t, kPortCount> port_dir_{};
    SysTick systick_;
    std::uint32_t shpr3_ = 0;
    std::vector<int> active_;  // exceptions being handled, innermost last
    std::uint32_t call_depth_ = 0;
    std::uint64_t handler_entered_at_ = 0;
    CoreStatistics statistics_;
    std::exception_ptr board_error_;  // thrown by the board inside a memory hook
};

}  // namespace zy::sim::core
