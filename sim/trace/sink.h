// Where a trace writer's bytes go: the writer forms them and its owner keeps
// them (a file, a buffer in a test). A sink throws to report that it could not.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace zy::sim::trace {

using Sink = std::function<void(std::span<const std::uint8_t> bytes)>;

}  // namespace zy::sim::trace
