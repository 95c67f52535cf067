// The width of the last complete high pulse on every pin, measured from the
// board's pin edges.
#pragma once

#include <array>
#include <optional>

#include "sim/gpio.h"

namespace zy::sim {

class PulseMeter final : public PinObserver {
public:
    explicit PulseMeter(Gpio& gpio) : gpio_(gpio) { gpio_.add_observer(*this); }
    ~PulseMeter() override { gpio_.remove_observer(*this); }
    PulseMeter(const PulseMeter&) = delete;
    PulseMeter& operator=(const PulseMeter&) = delete;

    void on_edge(const PinEdge& edge) override {
        if (edge.level) {
            rise_[edge.pin] = edge.time;
        } else if (rise_[edge.pin]) {
            width_[edge.pin] = edge.time - *rise_[edge.pin];
        }
    }

    std::optional<Cycles> last_width(PinId pin) const { return width_[pin]; }

private:
    Gpio& gpio_;
    std::array<std::optional<TimePoint>, PIN_COUNT> rise_{};
    std::array<std::optional<Cycles>, PIN_COUNT> width_{};
};

}  // namespace zy::sim
