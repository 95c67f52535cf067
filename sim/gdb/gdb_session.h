// A GDB remote-protocol session on the emulated core: the debugger's
// registers, memory, breakpoints, watchpoints, stepping and continuing, and
// going back (execution_history.h), answered while the core waits before an
// instruction. While it waits the whole board waits: virtual time does not
// move, no tick fires, no BLE event comes.
//
// The core waits at its first instruction (the reset vector) until the
// debugger first lets it run. Packets it does not know are answered empty, as
// the protocol asks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/cortex_m0.h"
#include "sim/core/instruction_observer.h"
#include "sim/gdb/debug_settings.h"
#include "sim/gdb/execution_history.h"
#include "sim/gdb/gdb_channel.h"
#include "sim/gdb/rsp_framing.h"

namespace zy::sim::gdb {

// A `monitor NAME` command of the board's own; `run` gives its text.
struct MonitorCommand {
    std::string name;
    std::string help;
    std::function<std::string()> run;
};

// The ARMv6-M registers in the order of the target description and 'g':
// r0..r12, sp, lr, pc, xpsr.
inline constexpr std::size_t kRegisterCount = 17;

// The target description that the session serves as target.xml.
std::string_view target_description();

class GdbSession final : public core::InstructionObserver {
public:
    // `core`, `channel` and `history` (none: no going back) must outlive the
    // session; it watches the core from now on, and hands each instruction on
    // to the observer the core had (a profile), which sees the run as if
    // nothing stood in between.
    GdbSession(core::CortexM0& core, GdbChannel& channel, std::vector<MonitorCommand> monitor,
               ExecutionHistory* history = nullptr);
    ~GdbSession() override;
    GdbSession(const GdbSession&) = delete;
    GdbSession& operator=(const GdbSession&) = delete;

    void before_instruction(std::uint32_t address, std::uint64_t cycle) override;

    // Called when the debugger resumes the core (to take up the wall clock
    // from there) and when it kills the run.
    void on_resume(std::function<void()> resumed) { resumed_ = std::move(resumed); }
    void on_kill(std::function<void()> killed) { killed_ = std::move(killed); }
    // The run has ended with `exit_code`: a debugger waiting for a stop is told.
    void run_ended(int exit_code);

    // Instructions the core has been about to run since the session began.
    std::uint64_t position() const { return position_; }

private:
    enum class Mode : std::uint8_t { Attaching, Continue, Step, GoTo, Scan, Detached };
    enum class Resumption : std::uint8_t { Stay, Run, Rewind };

    void watch(std::uint32_t address, std::uint64_t cycle);
    // The stop reply due before the instruction at `address`, if the core stops here.
    std::optional<std::string> stop_due(std::uint32_t address);
    // The stop reply of the watchpoint that the instruction at `address` meets, if any.
    std::optional<std::string> watched_access(std::uint32_t address) const;
    // Talks to the debugger until it lets the core go on.
    void serve(std::optional<std::string> reply);
    Resumption answer(const std::string& packet, std::string& reply);
    void send_packet(std::string_view payload);
    void poll_for_interrupt();
    void carry_out(const Order& order);
    void resume(Mode mode);
    void rewind(bool step);
    // Detach or Kill: the debugger goes, the core runs on without stops.
    void end_session(Order::Kind how);
    void detach();
    void kill();

    std::string read_registers() const;
    std::string read_register(std::string_view number) const;
    std::string read_memory(std::string_view arguments) const;
    std::string write_memory(std::string_view arguments);
    std::string change_point(std::string_view arguments, bool insert);
    std::string read_features(std::string_view arguments) const;
    std::string monitor(std::string_view hex_command);
    std::string monitor_help() const;

    core::CortexM0& core_;
    core::InstructionObserver* next_;
    GdbChannel& channel_;
    std::vector<MonitorCommand> monitor_;
    ExecutionHistory* history_;
    RspDecoder decoder_;
    DebugSettings settings_;
    Mode mode_ = Mode::Attaching;
    std::uint64_t position_ = 0;
    bool started_ = false;  // position_ counts from the first instruction
    std::uint32_t pc_ = 0;
    std::uint64_t cycle_ = 0;
    std::uint64_t resumed_at_ = UINT64_MAX;  // the position it last resumed from
    bool interrupt_ = false;
    std::uint32_t poll_countdown_ = 0;
    std::string last_reply_ = "S05";
    Order order_;      // GoTo and Scan: where to, what to answer
    ScanResult scan_;  // Scan: the last stop so far
    std::function<void()> resumed_;
    std::function<void()> killed_;
};

}  // namespace zy::sim::gdb
