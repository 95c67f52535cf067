/*
 * Turns the edges of a servo pin into a commanded position, and a position error into motor
 * torque. The decoder times each rise to the fall that follows it. The drive works from its
 * figures and arguments alone and keeps nothing between calls.
 */
#include "sim/physics/servo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zy::sim::physics {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

}  // namespace

void PulseDecoder::on_edge(TimePoint time, bool level) {
    if (level) {
        rise_ = time;
        return;
    }
    if (!rise_) return;
    const Cycles width = time - *rise_;
    rise_.reset();
    last_end_ = time;
    if (width >= kShortest && width <= kLongest) {
        last_ticks_ = std::chrono::duration<double, std::micro>(width).count() / kUsPerTick;
    } else {
        last_ticks_.reset();
    }
}

std::optional<double> PulseDecoder::command_ticks(TimePoint now) const {
    if (!last_end_ || now - *last_end_ > kHoldWithoutPulse) return std::nullopt;
    return last_ticks_;
}

double ServoDrive::no_load_speed() const { return 60.0 * kRadiansPerDegree / figures.seconds_per_60_degrees; }

double ServoDrive::torque(double error_us, double speed) const {
    const double beyond = std::max(0.0, std::abs(error_us) - figures.deadband_us);
    const double drive = std::copysign(std::min(1.0, beyond / figures.full_drive_us), error_us);
    // With no drive the speed term remains and brakes the motor. Full drive at half the no-load
    // speed gives 0.5 of the stall torque; against a full-speed reverse turn it gives 2, clamped
    // to 1.
    const double torque = figures.stall_torque * (drive - speed / no_load_speed());
    return std::clamp(torque, -figures.stall_torque, figures.stall_torque);
}

}  // namespace zy::sim::physics
