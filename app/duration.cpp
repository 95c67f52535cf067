/*
 * Converts between durations as people write them and cycles of the board's clock, using integers
 * so that parsing never rounds. parse_duration splits off the unit, reads the number's digits as
 * one integer, multiplies by the unit's cycles and divides by the power of ten for the decimals,
 * refusing a remainder. format_seconds goes the other way through whole microseconds.
 */
#include "app/duration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "app/word_list.h"

namespace zy::app {
namespace {

using namespace std::chrono_literals;

struct Unit {
    std::string_view name;
    std::int64_t cycles;
};

constexpr std::array<Unit, 5> kUnits{{
    {"us", sim::Cycles{1us}.count()},
    {"ms", sim::Cycles{1ms}.count()},
    {"s", sim::Cycles{1s}.count()},
    {"min", sim::Cycles{1min}.count()},
    {"h", sim::Cycles{1h}.count()},
}};

std::string unit_names() {
    std::array<std::string_view, kUnits.size()> names;
    std::transform(kUnits.begin(), kUnits.end(), names.begin(), [](const Unit& unit) { return unit.name; });
    return word_list(names, " or ");
}

std::invalid_argument bad(std::string_view text, std::string_view reason) {
    return std::invalid_argument("'" + std::string(text) + "' is not a duration: " + std::string(reason));
}

}  // namespace

sim::Cycles parse_duration(std::string_view text) {
    // Anything but a digit or a point starts the unit, so "-5s" has no number and "5 s" has the
    // unknown unit " s".
    const auto unit_start = text.find_first_not_of("0123456789.");
    if (unit_start == 0 || text.empty()) throw bad(text, "it must start with a number");
    if (unit_start == std::string_view::npos) throw bad(text, "it needs a unit (" + unit_names() + ")");
    const std::string_view number = text.substr(0, unit_start);
    const std::string_view unit_name = text.substr(unit_start);

    const Unit* unit = nullptr;
    for (const Unit& u : kUnits)
        if (u.name == unit_name) unit = &u;
    if (unit == nullptr) throw bad(text, "unknown unit '" + std::string(unit_name) + "' (use " + unit_names() + ")");

    const auto point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view{} : number.substr(point + 1);
    // "5." and ".5" both pass, as one side may be empty; a lone point or a second point does not.
    if (fraction.find('.') != std::string_view::npos || (whole.empty() && fraction.empty()))
        throw bad(text, "malformed number");
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);

    // value = digits / 10^(decimals), in the unit; computed exactly in cycles.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // For 1.500s the trailing zeros are already gone, so digits becomes 15 and scale 10, and the
    // result is the cycles of 15 seconds divided by 10.
    std::int64_t digits = 0;
    std::int64_t scale = 1;
    for (const std::string_view part : {whole, fraction})
        for (const char c : part) {
            // Checked before multiplying, so that digits * 10 + 9, the largest next value, still
            // fits.
            if (digits > (kMax - 9) / 10) throw bad(text, "too long");
            digits = digits * 10 + (c - '0');
        }
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (scale > kMax / 10) throw bad(text, "too many decimals");
        scale *= 10;
    }
    // The product has to fit before the division by scale, so a number with many decimals can be
    // refused although its value is small.
    if (digits > kMax / unit->cycles) throw bad(text, "too long");
    const std::int64_t scaled = digits * unit->cycles;
    if (scaled % scale != 0) throw bad(text, "not a whole number of " + std::to_string(sim::kClockMhz) + " MHz cycles");
    return sim::Cycles{scaled / scale};
}

// What "%lld.%06llds" prints of the whole seconds and the microseconds after
// them, without printf's cost: a scenario that changes the robot's command on
// every pass prints a time on every pass.
std::string format_seconds(sim::Cycles duration) {
    const std::int64_t us = sim::to_us(duration);
    const std::int64_t fraction = us % 1'000'000;
    const std::string digits = std::to_string(fraction < 0 ? -fraction : fraction);
    const std::size_t width = fraction < 0 ? 5 : 6;  // %06 pads after the sign, which counts toward the six
    std::string text = std::to_string(us / 1'000'000);
    text += fraction < 0 ? ".-" : ".";
    // For 12 seconds and 50 microseconds digits is "50", and four zeros in front make it
    // 12.000050s.
    if (digits.size() < width) text.append(width - digits.size(), '0');
    text += digits;
    text += 's';
    return text;
}

}  // namespace zy::app
