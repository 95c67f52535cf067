/*
 * Keeps the pins' levels and tells observers of each change, stamped with the clock's present
 * time, so callers must advance the clock before they write.
 */
#include "sim/gpio.h"

#include <algorithm>

namespace zy::sim {

Gpio::Gpio(const Clock& clock) : clock_(clock) {
    for (std::uint8_t pin = 0; pin < PIN_COUNT; ++pin) levels_[pin] = reset_level(static_cast<PinId>(pin));
}

void Gpio::write(PinId pin, std::uint8_t value) {
    const bool level = value != 0;
    if (levels_[pin] == level) return;
    // Stored before observers are told, so one that asks for the level gets the new one.
    levels_[pin] = level;
    const PinEdge edge{clock_.now(), pin, level};
    for (PinObserver* observer : observers_) observer->on_edge(edge);
}

void Gpio::add_observer(PinObserver& observer) { observers_.push_back(&observer); }

void Gpio::remove_observer(PinObserver& observer) { std::erase(observers_, &observer); }

}  // namespace zy::sim
