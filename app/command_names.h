// The dispatcher's commands by name, for people reading zy-sim's output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zy::app {

// The dispatcher knows the codes 0 to kCommandCount - 1; any other holds still.
inline constexpr std::uint8_t kCommandCount = 12;

// "walk (demo 4)"; empty for a code the dispatcher does not know.
std::string_view command_name(std::uint8_t command);

// "8 walk (demo 4)"
std::string describe_command(std::uint8_t command);

}  // namespace zy::app
