// Virtual durations as people write them on the command line and in scenarios:
// a number and a unit, "250us", "500ms", "30s", "1.5s", "10min", "2h".
#pragma once

#include <string>
#include <string_view>

#include "sim/virtual_time.h"

namespace zy::app {

// Throws std::invalid_argument with the reason when `text` is no duration or is
// not a whole number of cycles of the board's clock.
sim::Cycles parse_duration(std::string_view text);

// Seconds with six decimals, "12.000050s": exact for every whole microsecond.
std::string format_seconds(sim::Cycles duration);
inline std::string format_seconds(sim::TimePoint time) { return format_seconds(time.time_since_epoch()); }

}  // namespace zy::app
