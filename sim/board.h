// The virtual board: virtual time, the tick timer and its interrupt, the output
// pins and the BLE stack, with the firmware's own main running on a fiber: the
// host build's code, or the chip image on an emulated core (a FirmwareRunner).
//
// The firmware yields to the board's owner at the start of each pass's BLE event
// processing (CyBle_ProcessEvents). At such a point passes() dispatcher passes
// have completed and the next pass has run its battery update. The modelled
// duration of a pass elapses inside the event processing, after the yield point:
// ticks that fall due meanwhile run the tick handler at their own timestamps, then
// the BLE stack delivers its events, then the dispatcher of that pass runs.
// (A tick handler slower than the tick starves the main loop; run_until then
// returns from inside the ticks.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sim/ble/stack.h"
#include "sim/clock.h"
#include "sim/fiber.h"
#include "sim/firmware_runner.h"
#include "sim/gpio.h"
#include "sim/tick_timer.h"

namespace zy::sim {

struct BoardOptions {
    Cycles pass_duration{2400};       // one main-loop pass: 50 us
    Cycles tick_handler_duration{0};  // CPU time of one tick handler run, after its body
    ble::StackOptions ble{};
};

class Board {
public:
    // Restores the firmware's static initial values, then runs the firmware's
    // start-up up to its first yield point. One board exists at a time.
    explicit Board(BoardOptions options = {});
    // The same with another runner of the firmware, made once the board's
    // parts exist; the host build's code when `make_runner` gives none.
    using RunnerFactory = std::function<std::unique_ptr<FirmwareRunner>(Board&)>;
    Board(BoardOptions options, const RunnerFactory& make_runner);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Switches the robot off and on again, as its power switch would: the pins
    // fall back to their reset levels, the timer and the interrupt line stop,
    // the BLE stack goes down (a connected central loses its link, as by a
    // supervision timeout), the firmware's variables take their initial values
    // again and its main starts afresh, up to its first yield point. Virtual
    // time runs on: the same clock, with the start-up shifted to now. Pass and
    // tick counts start again from zero. Called between runs, never from the
    // pass listener.
    void power_cycle();

    // Run until `count` more dispatcher passes have completed.
    void run_passes(std::uint64_t count);
    // Run until the first yield point at or after `time`.
    void run_until(TimePoint time);
    void run_for(Cycles duration) { run_until(now() + duration); }
    // Run until `done` holds at a yield point, at most `max_passes` passes; returns
    // whether it held.
    bool run_until(const std::function<bool()>& done, std::uint64_t max_passes);

    TimePoint now() const { return clock_.now(); }
    // Dispatcher passes since the last power-up.
    std::uint64_t passes() const { return pass_entries_ - 1; }
    std::uint64_t ticks_taken() const { return ticks_taken_; }
    const BoardOptions& options() const { return options_; }

    Clock& clock() { return clock_; }
    Gpio& gpio() { return gpio_; }
    TickTimer& timer() { return timer_; }
    InterruptLine& interrupts() { return interrupts_; }
    ble::Stack& ble() { return ble_; }
    const FirmwareRunner& runner() const { return *runner_; }
    // The robot's state as the running firmware holds it.
    RobotState robot_state() const { return runner_->robot_state(gpio_); }
    // One field of it alone (Member: &RobotState::command, ...).
    template <auto Member>
    auto robot_field() const {
        return read_robot_field<Member>(
            [this](std::size_t index, std::span<std::byte> bytes) { runner_->read_state_variable(index, bytes); });
    }

    // Called at every yield point, on the firmware's fiber, whether or not the
    // board stops there: lets a recorder look at every pass without a switch.
    void set_pass_listener(std::function<void()> listener) { pass_listener_ = std::move(listener); }

    // The board behind the platform's C-style entry points.
    static Board& current() {
        if (current_board_ == nullptr) [[unlikely]]
            no_board();
        return *current_board_;
    }

    // Called from CyBle_ProcessEvents on the firmware's fiber.
    void main_loop_pass();
    // For runners, from inside the ticks: a tick handler that outlasts the tick
    // starves the main loop, as it would on the chip; the owner still gets
    // control back at its stop time.
    void yield_if_past_stop_time() {
        if (clock_.now() >= stop_.time) fiber_->yield();
    }
    void count_tick() { ++ticks_taken_; }

private:
    struct StopCondition {
        std::uint64_t pass_entry = UINT64_MAX;
        TimePoint time = kNever;
        const std::function<bool()>* done = nullptr;
    };

    bool should_stop() const {
        return pass_entries_ >= stop_.pass_entry || clock_.now() >= stop_.time || (stop_.done && (*stop_.done)());
    }
    // Runs the firmware from reset on a new fiber, up to its first yield point.
    void power_up();
    void resume(const StopCondition& stop);

    [[noreturn]] static void no_board();
    static inline Board* current_board_ = nullptr;
    BoardOptions options_;
    Clock clock_;
    Gpio gpio_;
    TickTimer timer_;
    InterruptLine interrupts_;
    ble::Stack ble_;
    StopCondition stop_;
    std::function<void()> pass_listener_;
    std::uint64_t pass_entries_ = 0;
    std::uint64_t ticks_taken_ = 0;
    std::unique_ptr<FirmwareRunner> runner_;
    std::optional<Fiber> fiber_;  // the firmware's main, from its last power-up
};

}  // namespace zy::sim
