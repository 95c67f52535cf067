/*
 * Each step services the I/O sources, then either runs the board for up to one slice or sleeps in
 * poll(). When paced, it decides by an anchor, a pair of wall and virtual times: the wall time
 * since then, multiplied by the speed, gives the virtual time now due. A change of speed or too
 * great a lag sets the anchor anew.
 */
#include "sim/runner.h"

#include <algorithm>
#include <stdexcept>

#include "sim/board.h"

namespace zy::sim {

Runner::Runner(Board& board, RunnerOptions options) : board_(board), options_(options) {
    if (options_.speed < 0) throw std::invalid_argument("runner: the speed must be 0 (unlimited) or positive");
    if (options_.slice <= Cycles{0}) throw std::invalid_argument("runner: a slice must be some virtual time");
}

bool Runner::paced() const { return effective_speed() > 0; }

double Runner::effective_speed() const {
    const bool waiting = std::any_of(sources_.begin(), sources_.end(), [](const IoSource* s) { return s->peer_waiting(); });
    if (!waiting) return options_.speed;
    // Unlimited is stored as 0, so min() alone would leave it unlimited; a speed of 0.5 stays 0.5.
    return options_.speed == 0 ? 1.0 : std::min(options_.speed, 1.0);
}

void Runner::service_all() {
    for (IoSource* source : sources_) source->service();
}

void Runner::sleep_for(WallClock::duration timeout) {
    std::vector<pollfd> fds;
    for (IoSource* source : sources_) source->watch(fds);
    // Rounded up, so that a wait of 0.3 ms sleeps for 1 ms instead of polling in a busy loop.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(ms, 0, 1000)));
}

void Runner::step() {
    service_all();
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
    TimePoint due = anchor_virtual_ + std::chrono::duration_cast<Cycles>(due_after);
    const Cycles lag_limit = std::chrono::duration_cast<Cycles>(options_.max_lag);
    // The limit is in virtual time: at 100 ms, a board 250 ms behind gets a due time 100 ms ahead,
    // and the other 150 ms are dropped.
    if (due - board_.now() > lag_limit) {
        anchor_wall_ = wall_now;
        anchor_virtual_ = board_.now() + lag_limit;
        due = anchor_virtual_;
    }
    if (due > board_.now()) {
        board_.run_until(std::min(due, board_.now() + options_.slice));
        return;
    }
    // Ahead of the wall clock: wait for I/O or until the next slice falls due.
    const auto until_due = std::chrono::duration<double>(
        std::chrono::duration_cast<std::chrono::duration<double>>(board_.now() + options_.slice - due) / speed);
    // At speed 0.5, a board exactly on time waits 2 ms for a 1 ms slice.
    sleep_for(std::chrono::duration_cast<WallClock::duration>(until_due));
}

void Runner::run_until(const std::function<bool()>& done) {
    stop_requested_ = false;
    while (!stop_requested_ && !done()) step();
}

}  // namespace zy::sim
