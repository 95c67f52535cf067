// The dispatcher's commands by name, for people reading zy-sim's output.
#pragma once

#include <cstdint>
#include <string>

namespace zy::app {

// "8 walk (demo 4)"
std::string describe_command(std::uint8_t command);

}  // namespace zy::app
