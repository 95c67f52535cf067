// The board's thirteen output pins. Every write is atomic and changes only its
// own pin; every change of level is an edge, reported with its virtual time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pin_map.h"
#include "sim/clock.h"

namespace zy::sim {

struct PinEdge {
    TimePoint time;
    PinId pin;
    bool level;
};

class PinObserver {
public:
    virtual ~PinObserver() = default;
    virtual void on_edge(const PinEdge& edge) = 0;
};

class Gpio {
public:
    explicit Gpio(const Clock& clock);

    void write(PinId pin, std::uint8_t value);
    bool level(PinId pin) const { return levels_[pin]; }
    // Level of every pin at reset, as the start-up code configures them.
    static constexpr bool reset_level(PinId pin) { return pin == PIN_LED_B; }

    void add_observer(PinObserver& observer);
    void remove_observer(PinObserver& observer);

private:
    const Clock& clock_;
    std::array<bool, PIN_COUNT> levels_{};
    std::vector<PinObserver*> observers_;
};

}  // namespace zy::sim
