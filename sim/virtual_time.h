// Virtual time of the board, counted exactly in cycles of the 48 MHz
// high-frequency clock from reset. Every conversion of it to and from other
// units goes through this header, so the clock rate is written once.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace zy::sim {

struct VirtualClock {
    using rep = std::int64_t;
    using period = std::ratio<1, 48'000'000>;
    using duration = std::chrono::duration<rep, period>;
    using time_point = std::chrono::time_point<VirtualClock, duration>;
    static constexpr bool is_steady = true;
};

using Cycles = VirtualClock::duration;
using TimePoint = VirtualClock::time_point;

inline constexpr TimePoint kReset{};
inline constexpr TimePoint kNever = TimePoint::max();

inline constexpr std::int64_t kCyclesPerSecond = VirtualClock::period::den / VirtualClock::period::num;
static_assert(kCyclesPerSecond % 1'000'000 == 0, "every whole microsecond is a whole number of cycles");
inline constexpr std::int64_t kClockMhz = kCyclesPerSecond / 1'000'000;

// Whole microseconds, truncated towards zero (a time between two microseconds
// counts as the one before it).
constexpr std::int64_t to_us(Cycles d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }
constexpr std::int64_t to_us(TimePoint t) { return to_us(t.time_since_epoch()); }

// Whole nanoseconds since reset (exact for every time that is a whole number of
// 1/48 us steps divisible to ns; otherwise truncated).
constexpr std::int64_t to_ns(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace zy::sim
