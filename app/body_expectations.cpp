/*
 * Turns the words of a body expectation into an ExpectBody in the step's action, and later judges
 * a measured number against it or writes it out for the log. Height and travel share one grammar
 * and differ in the quantity they set; upright takes no words and becomes a fixed upper bound on
 * tilt. Malformed words throw std::invalid_argument before the action is assigned.
 */
#include "app/body_expectations.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "app/scenario.h"

namespace zy::app {
namespace {

using Tokens = std::span<const std::string_view>;

double decimal(std::string_view token, const char* what) {
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The check on end refuses trailing characters, so 0.04m is an error and not 0.04. from_chars
    // also reads inf and nan, which isfinite turns away.
    if (token.empty() || error != std::errc{} || end != token.data() + token.size() || !std::isfinite(value))
        throw std::invalid_argument(std::string(what) + " '" + std::string(token) + "' is not a number");
    return value;
}

// "> V", "< V" or "V +-T".
ExpectBody bound(const StepSyntax& syntax, Tokens args, BodyQuantity quantity) {
    if (args.size() != 2) throw std::invalid_argument("expected: " + syntax.usage());
    if (args[0] == ">" || args[0] == "<")
        return {quantity, args[0] == ">" ? Comparison::Above : Comparison::Below, decimal(args[1], "value")};
    if (!args[1].starts_with("+-")) throw std::invalid_argument("expected: " + syntax.usage());
    // For +-0.002 the number starts after two characters. A further sign, as in +--1, arrives here
    // as -1 and fails the next check.
    const double tolerance = decimal(args[1].substr(2), "tolerance");
    if (tolerance < 0) throw std::invalid_argument("a tolerance is not negative");
    return {quantity, Comparison::Near, decimal(args[0], "value"), tolerance};
}

}  // namespace

void parse_expect_height(const StepSyntax& syntax, Tokens args, Step& step) {
    step.action = bound(syntax, args, BodyQuantity::Height);
}

void parse_expect_travel(const StepSyntax& syntax, Tokens args, Step& step) {
    step.action = bound(syntax, args, BodyQuantity::Travel);
}

void parse_expect_upright(const StepSyntax& syntax, Tokens args, Step& step) {
    if (!args.empty()) throw std::invalid_argument("expected: " + syntax.usage());
    step.action = ExpectBody{BodyQuantity::Tilt, Comparison::Below, kUprightTilt};
}

bool holds(const ExpectBody& e, double actual) {
    switch (e.comparison) {
    case Comparison::Above: return actual > e.value;
    case Comparison::Below: return actual < e.value;
    // Near includes both ends of its range, while the other two are strict. A NaN measurement
    // meets none of the three.
    case Comparison::Near: return std::abs(actual - e.value) <= e.tolerance;
    }
    return false;
}

std::string describe(const ExpectBody& e) {
    const auto text = [](double v) {
        char buffer[32];
        // to_chars writes the shortest digits that read back as the same double, at most 24
        // characters, so the buffer is large enough.
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
    };
    switch (e.comparison) {
    case Comparison::Above: return "> " + text(e.value);
    case Comparison::Below: return "< " + text(e.value);
    case Comparison::Near: return text(e.value) + " +-" + text(e.tolerance);
    }
    return {};
}

}  // namespace zy::app
