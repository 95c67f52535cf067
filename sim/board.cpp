#include "sim/board.h"

#include <stdexcept>

#include "sim/firmware_state.h"

int zy_firmware_main();  // the firmware's own main, renamed on the host

namespace zy::sim {

Board::Board(BoardOptions options) : options_(options), gpio_(clock_), ble_(clock_, options.ble) {
    if (current_board_ != nullptr) throw std::logic_error("only one virtual board can run at a time");
    if (options_.pass_duration <= Cycles{0}) throw std::invalid_argument("a main-loop pass must take some time");
    current_board_ = this;
    power_up();
}

void Board::power_cycle() {
    ble_.power_cycle();
    // The old main is dropped where it stood, as the chip drops it: nothing on
    // its stack holds anything that needs to be let go.
    fiber_.reset();
    timer_ = TickTimer{};
    interrupts_ = InterruptLine{};
    for (std::uint8_t pin = 0; pin < PIN_COUNT; ++pin) {
        const auto id = static_cast<PinId>(pin);
        gpio_.write(id, Gpio::reset_level(id) ? 1 : 0);
    }
    pass_entries_ = 0;
    ticks_taken_ = 0;
    power_up();
}

void Board::power_up() {
    restore_firmware_state();
    fiber_.emplace([] { zy_firmware_main(); });
    // Start-up, up to the event processing of the first pass.
    StopCondition start;
    start.pass_entry = 1;
    resume(start);
}

Board::~Board() { current_board_ = nullptr; }

void Board::no_board() { throw std::logic_error("no virtual board is running"); }

void Board::run_passes(std::uint64_t count) {
    StopCondition stop;
    stop.pass_entry = pass_entries_ + count;
    resume(stop);
}

void Board::run_until(TimePoint time) {
    StopCondition stop;
    stop.time = time;
    resume(stop);
}

bool Board::run_until(const std::function<bool()>& done, std::uint64_t max_passes) {
    if (done()) return true;
    StopCondition stop;
    stop.pass_entry = pass_entries_ + max_passes;
    stop.done = &done;
    resume(stop);
    return done();
}

void Board::resume(const StopCondition& stop) {
    stop_ = stop;
    if (should_stop()) return;
    fiber_->resume();
    if (fiber_->finished()) throw std::logic_error("the firmware's main returned");
}

void Board::main_loop_pass() {
    ++pass_entries_;
    if (pass_listener_) pass_listener_();
    if (should_stop()) fiber_->yield();
    advance(options_.pass_duration);
    ble_.process_events();
}

void Board::advance(Cycles duration) {
    const TimePoint end = clock_.now() + duration;
    for (TimePoint tick; (tick = timer_.next_terminal_count()) <= end;) {
        clock_.advance_to(tick);
        timer_.terminal_count();
        take_tick_interrupts();
    }
    clock_.advance_to(end);
}

void Board::take_tick_interrupts() {
    // The request stays raised until the handler clears it, so a terminal count
    // that falls while the handler runs is taken as soon as it returns.
    while (timer_.interrupt_requested() && interrupts_.can_take()) {
        interrupts_.handler()();
        ++ticks_taken_;
        if (options_.tick_handler_duration > Cycles{0}) spend_in_handler(options_.tick_handler_duration);
        // A handler that outlasts the tick starves the main loop, as it would on
        // the chip; the owner still gets control back at its stop time.
        if (clock_.now() >= stop_.time) fiber_->yield();
    }
}

void Board::spend_in_handler(Cycles duration) {
    const TimePoint busy_until = clock_.now() + duration;
    for (TimePoint tick; (tick = timer_.next_terminal_count()) <= busy_until;) {
        clock_.advance_to(tick);
        timer_.terminal_count();
    }
    clock_.advance_to(busy_until);
}

}  // namespace zy::sim
