// A hobby servo as the robot's pins drive it: its control circuit measures the
// high time of each pulse, takes a width of about 0.5 to 2.5 ms as the position
// to hold and anything else, or a frame without a pulse, as no command at all
// (the motor is then left unpowered); its motor pushes towards the position
// with a torque that falls with speed, inside a deadband it does not push.
#pragma once

#include <optional>

#include "sim/gpio.h"
#include "sim/physics/robot_model.h"
#include "sim/virtual_time.h"

namespace zy::sim::physics {

// The pulse on one pin, as the servo's circuit sees it.
class PulseDecoder {
public:
    // An edge of the pin, in time order.
    void on_edge(TimePoint time, bool level);
    // The width of the pulse the servo holds to at `now`, in 50 us ticks, or none
    // when the last pulse was out of range or none has ended for a frame.
    std::optional<double> command_ticks(TimePoint now) const;

    static constexpr Cycles kShortest = std::chrono::microseconds(500);
    static constexpr Cycles kLongest = std::chrono::microseconds(2500);
    // A frame is 20 ms; a quarter more allows for a late pulse.
    static constexpr Cycles kHoldWithoutPulse = std::chrono::microseconds(25'000);

private:
    std::optional<TimePoint> rise_;
    std::optional<TimePoint> last_end_;
    std::optional<double> last_ticks_;  // none: the last pulse was out of range
};

// The torque of one servo's motor at its output, N m.
struct ServoDrive {
    ServoFigures figures;

    // The position servo: its circuit compares the pulse with the width its
    // potentiometer reads (`error_us`, command less position); no drive within the
    // deadband, full drive once the error passes it by the saturation width; the
    // motor's torque falls along its linear torque-speed line (`speed` in radians
    // a second), and brakes when driven against its turning.
    double torque(double error_us, double speed) const;
    double no_load_speed() const;
};

}  // namespace zy::sim::physics
