#include "app/command_names.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace zy::app {
namespace {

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

// The one-word forms the console takes.
constexpr std::array<std::string_view, kCommandCount> kShortNames{
    "idle",      "relax",      "stand", "set-joint", "fold",  "sway",
    "leg-lifts", "joint-roll", "walk",  "walk-back", "demo6", "demo7",
};

}  // namespace

std::string_view command_name(std::uint8_t command) { return command < kNames.size() ? kNames[command] : ""; }

std::string describe_command(std::uint8_t command) {
    const std::string code = std::to_string(command);
    return command < kNames.size() ? code + " " + std::string(kNames[command])
                                   : code + " (no such command: holds still)";
}

std::span<const std::string_view> command_short_names() { return kShortNames; }

std::optional<std::uint8_t> command_code(std::string_view name) {
    const auto named = std::find(kShortNames.begin(), kShortNames.end(), name);
    if (named != kShortNames.end()) return static_cast<std::uint8_t>(named - kShortNames.begin());
    std::uint8_t code = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), code);
    if (name.empty() || error != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    return code;
}

}  // namespace zy::app
