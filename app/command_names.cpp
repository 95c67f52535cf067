/*
 * Maps a command code to a readable name through a table indexed by the code, checking the bounds
 * first.
 */
#include "app/command_names.h"

#include <array>

namespace zy::app {
namespace {

// The position is the code, so inserting a name shifts all that follow. Too few names would still
// compile and leave empty ones at the end.
constexpr std::array<std::string_view, kCommandCount> kNames{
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

}  // namespace

std::string_view command_name(std::uint8_t command) { return command < kNames.size() ? kNames[command] : ""; }

std::string describe_command(std::uint8_t command) {
    const std::string code = std::to_string(command);
    return command < kNames.size() ? code + " " + std::string(kNames[command])
                                   : code + " (no such command: holds still)";
}

}  // namespace zy::app
