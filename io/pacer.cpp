#include "io/pacer.h"

#include <algorithm>
#include <stdexcept>

#include "sim/board.h"

namespace zy::io {
namespace {
// A peer that floods the board with input still lets it run: at most this many
// handlers between two slices.
constexpr int kMaxHandlersPerRound = 64;
// The longest single wait, so that a slow-motion run still looks at stop().
constexpr auto kMaxWait = std::chrono::seconds(1);
// The longest single wait while time is held: a stop signal, which only sets a
// flag, ends the hold within a fraction of a second.
constexpr auto kMaxHeldWait = std::chrono::milliseconds(100);
}  // namespace

Pacer::Pacer(sim::Board& board, asio::io_context& io, PacerOptions options)
    : board_(board), io_(io), keep_io_waiting_(asio::make_work_guard(io)), options_(options) {
    set_speed(options_.speed);
    if (options_.slice <= sim::Cycles{0}) throw std::invalid_argument("pacer: a slice must be some virtual time");
}

void Pacer::set_speed(double speed) {
    if (speed < 0) throw std::invalid_argument("pacer: the speed must be 0 (unlimited) or positive");
    options_.speed = speed;
    anchor_speed_ = -1;  // the next step anchors the pacing afresh
}

bool Pacer::paced() const { return effective_speed() > 0; }

double Pacer::effective_speed() const {
    const bool waiting = std::any_of(peers_.begin(), peers_.end(), [](const auto& peer) { return peer(); });
    if (!waiting) return options_.speed;
    return options_.speed == 0 ? 1.0 : std::min(options_.speed, 1.0);
}

void Pacer::run_ready_handlers() {
    for (int n = 0; n < kMaxHandlersPerRound && !stop_requested_ && io_.poll_one() > 0; ++n) {}
}

bool Pacer::time_held() {
    if (release_ && release_()) release_ = nullptr;
    return release_ != nullptr;
}

void Pacer::step() {
    if (time_held()) {
        io_.run_one_for(kMaxHeldWait);
        return;
    }
    if (anchor_speed_ != 0 || options_.unpaced_poll_interval == std::chrono::microseconds{0}) {
        run_ready_handlers();
    } else if (const auto now = WallClock::now(); now - last_unpaced_poll_ >= options_.unpaced_poll_interval) {
        last_unpaced_poll_ = now;
        run_ready_handlers();
    }
    const double speed = effective_speed();
    if (speed == 0) {
        anchor_speed_ = 0;  // pacing, when it resumes, starts from the board's time then
        board_.run_for(options_.slice);
        return;
    }
    const auto wall_now = WallClock::now();
    if (speed != anchor_speed_) {
        // A change of pace starts from where the board is, with no jump.
        anchor_speed_ = speed;
        anchor_wall_ = wall_now;
        anchor_virtual_ = board_.now();
    }
    const auto due_after = std::chrono::duration<double>(wall_now - anchor_wall_) * speed;
    sim::TimePoint due = anchor_virtual_ + std::chrono::duration_cast<sim::Cycles>(due_after);
    const sim::Cycles lag_limit = std::chrono::duration_cast<sim::Cycles>(options_.max_lag);
    if (due - board_.now() > lag_limit) {
        anchor_wall_ = wall_now;
        anchor_virtual_ = board_.now() + lag_limit;
        due = anchor_virtual_;
    }
    if (due > board_.now()) {
        board_.run_until(std::min(due, board_.now() + options_.slice));
        return;
    }
    // Ahead of the wall clock: wait for a handler or until the next slice falls due.
    const auto until_due = std::chrono::duration_cast<WallClock::duration>(
        std::chrono::duration<double>(board_.now() + options_.slice - due) / speed);
    io_.run_one_for(std::min<WallClock::duration>(until_due, kMaxWait));
}

void Pacer::run_until(const std::function<bool()>& done) {
    stop_requested_ = false;
    while (!stop_requested_ && !done()) step();
}

}  // namespace zy::io
