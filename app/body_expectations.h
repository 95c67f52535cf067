// Scenario expectations on the body, with --physics: its height, how far it
// has gone, whether it stands upright.
//
//   expect body.z > 0.04         # metres above the floor
//   expect body.z 0.047 +-0.002  # within a tolerance
//   expect travel < 0.01         # metres from where it started, along the floor
//   expect upright               # tilted less than kUprightTilt
//
// Reading them needs nothing of the physics (the fuzzed parser links without it).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zy::app {

struct StepSyntax;
struct Step;

enum class BodyQuantity { Height, Travel, Tilt };
enum class Comparison { Above, Below, Near };

struct ExpectBody {
    BodyQuantity quantity;
    Comparison comparison;
    double value;
    double tolerance = 0;
};

inline constexpr double kUprightTilt = 30.0;  // degrees

void parse_expect_height(const StepSyntax& syntax, std::span<const std::string_view> args, Step& step);
void parse_expect_travel(const StepSyntax& syntax, std::span<const std::string_view> args, Step& step);
void parse_expect_upright(const StepSyntax& syntax, std::span<const std::string_view> args, Step& step);

bool holds(const ExpectBody& expectation, double actual);
// "> 0.05", "0.047 +-0.002", "< 30": what was expected, for the log.
std::string describe(const ExpectBody& expectation);

}  // namespace zy::app
