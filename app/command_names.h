// The dispatcher's commands by name, for people reading zy-sim's output and
// typing at its console.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zy::app {

// The dispatcher knows the codes 0 to kCommandCount - 1; any other holds still.
inline constexpr std::uint8_t kCommandCount = 12;

// "walk (demo 4)"; empty for a code the dispatcher does not know.
std::string_view command_name(std::uint8_t command);

// "8 walk (demo 4)"
std::string describe_command(std::uint8_t command);

// The short name that the console takes for each command code, in code order:
// idle, relax, stand, set-joint, fold, sway, leg-lifts, joint-roll, walk, walk-back, demo6, demo7.
std::span<const std::string_view> command_short_names();
// The code of a short name, or of a decimal code 0..255; nothing for anything else.
std::optional<std::uint8_t> command_code(std::string_view name);

}  // namespace zy::app
