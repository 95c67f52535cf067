// Helpers of the whole-board tests: tick arithmetic, a board without a BLE stack,
// and a recorder of every pin edge while it is in scope.
#pragma once

#include <vector>

#include "sim/board.h"

namespace zy::sim::testing {

inline constexpr Cycles kTick = TickTimer::kPeriod;
inline constexpr std::int64_t kFrameTicks = 400;

constexpr TimePoint at_tick(std::int64_t tick) { return kReset + tick * kTick; }

// A board whose BLE stack never comes up: the reset command stays in force.
inline BoardOptions without_stack(BoardOptions options = {}) {
    options.ble.passes_before_stack_on = std::nullopt;
    return options;
}

class PinRecorder final : public PinObserver {
public:
    explicit PinRecorder(Board& board) : gpio_(board.gpio()) { gpio_.add_observer(*this); }
    ~PinRecorder() override { gpio_.remove_observer(*this); }
    PinRecorder(const PinRecorder&) = delete;
    PinRecorder& operator=(const PinRecorder&) = delete;

    void on_edge(const PinEdge& edge) override { edges.push_back(edge); }

    std::vector<PinEdge> of(PinId pin) const {
        std::vector<PinEdge> result;
        for (const PinEdge& edge : edges)
            if (edge.pin == pin) result.push_back(edge);
        return result;
    }

    std::vector<PinEdge> edges;

private:
    Gpio& gpio_;
};

}  // namespace zy::sim::testing
