#include "app/command_names.h"

#include <iterator>

namespace zy::app {

std::string describe_command(std::uint8_t command) {
    static constexpr const char* kNames[] = {
        "idle",
        "relax",
        "stand",
        "set joint",
        "fold",
        "sway (demo 1)",
        "leg lifts (demo 2)",
        "joint roll (demo 3)",
        "walk (demo 4)",
        "walk the other way (demo 5)",
        "demo 6 (holds still)",
        "demo 7 (holds still)",
    };
    const std::string code = std::to_string(command);
    return command < std::size(kNames) ? code + " " + kNames[command] : code + " (no such command: holds still)";
}

}  // namespace zy::app
