#include "sim/board.h"

#include <stdexcept>

#include "sim/firmware_state.h"

int zy_firmware_main();  // the firmware's own main, renamed on the host

namespace zy::sim {

namespace {

// The host build's firmware, called directly: the tick handler runs at the
// timer's terminal counts, taking no time of its own unless the board's
// options give it some.
class HostFirmware final : public FirmwareRunner {
public:
    explicit HostFirmware(Board& board) : board_(board) {}

    void run() override {
        restore_firmware_state();
        zy_firmware_main();
    }

    void elapse(Cycles duration) override {
        const TimePoint end = board_.now() + duration;
        TickTimer& timer = board_.timer();
        for (TimePoint tick; (tick = timer.next_terminal_count()) <= end;) {
            board_.clock().advance_to(tick);
            timer.terminal_count();
            take_tick_interrupts();
        }
        board_.clock().advance_to(end);
    }

    RobotState robot_state(const Gpio& gpio) const override { return RobotState::read(gpio); }
    void read_state_variable(std::size_t index, std::span<std::byte> bytes) const override {
        read_host_variable(index, bytes);
    }

private:
    void take_tick_interrupts() {
        // The request stays raised until the handler clears it, so a terminal count
        // that falls while the handler runs is taken as soon as it returns.
        InterruptLine& interrupts = board_.interrupts();
        const Cycles handler_duration = board_.options().tick_handler_duration;
        while (board_.timer().interrupt_requested() && interrupts.can_take()) {
            interrupts.handler()();
            board_.count_tick();
            if (handler_duration > Cycles{0}) spend_in_handler(handler_duration);
            board_.yield_if_past_stop_time();
        }
    }

    // The tick handler's own CPU time, during which terminal counts still fall.
    void spend_in_handler(Cycles duration) {
        const TimePoint busy_until = board_.now() + duration;
        TickTimer& timer = board_.timer();
        for (TimePoint tick; (tick = timer.next_terminal_count()) <= busy_until;) {
            board_.clock().advance_to(tick);
            timer.terminal_count();
        }
        board_.clock().advance_to(busy_until);
    }

    Board& board_;
};

}  // namespace

Board::Board(BoardOptions options) : Board(options, nullptr) {}

Board::Board(BoardOptions options, const RunnerFactory& make_runner)
    : options_(options), gpio_(clock_), ble_(clock_, options.ble) {
    if (current_board_ != nullptr) throw std::logic_error("only one virtual board can run at a time");
    if (options_.pass_duration <= Cycles{0}) throw std::invalid_argument("a main-loop pass must take some time");
    current_board_ = this;
    // A runner that throws leaves no board behind.
    struct Undo {
        Board* board;
        ~Undo() {
            if (board) current_board_ = nullptr;
        }
    } undo{this};
    runner_ = make_runner ? make_runner(*this) : nullptr;
    if (!runner_) runner_ = std::make_unique<HostFirmware>(*this);
    power_up();
    undo.board = nullptr;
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
    fiber_.emplace([this] { runner_->run(); });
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
    runner_->elapse(options_.pass_duration);
    ble_.process_events();
}

}  // namespace zy::sim
