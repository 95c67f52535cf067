/*
 * Judges expect steps by comparing what a step asks for with the board, the body or the last
 * central action's result. Each judge overload fetches its actual value and hands it to compare,
 * judge_pulse or judge_body, which return the verdict, the log's details and, if not met, a
 * sentence for people. An overload whose subject is absent, such as a missing central action,
 * returns a failure without comparing.
 */
#include "app/expectations.h"
#include "sim/hex.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <variant>

namespace zy::app {
namespace {

using nlohmann::ordered_json;

// A value as people read it: text without quotes, numbers as they are.
std::string plain_text(const ordered_json& value) {
    // dump() would put quotes around a string, so text is taken out directly.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string expected_got(const std::string& expected, const std::string& actual) {
    return "expected " + expected + ", got " + actual;
}

// Compares the values themselves; the JSON only reports them. The failure sentence is made before
// details is moved away. Expected 5 and actual 7 give "expected 5, got 7".
template <typename T, typename U>
StepResult compare(const T& expected, const U& actual) {
    ordered_json details = {{"expected", expected}, {"actual", actual}};
    if (expected == actual) return {Verdict::Met, std::move(details)};
    std::string failure = expected_got(plain_text(details["expected"]), plain_text(details["actual"]));
    return {Verdict::NotMet, std::move(details), std::move(failure)};
}

// Microseconds: a whole number as one, else to 0.001 us, so that widths a
// cycle apart (1/48 us) never read alike.
ordered_json microseconds(sim::Cycles width) {
    // At 48 cycles to the microsecond, 72000 cycles give the integer 1500, while 72001 give
    // 1500.021.
    if (width % std::chrono::microseconds(1) == sim::Cycles::zero()) return sim::to_us(width);
    const double us = std::chrono::duration<double, std::micro>(width).count();
    return std::round(us * 1000) / 1000;
}

std::string microseconds_text(sim::Cycles width) { return microseconds(width).dump() + " us"; }

// The body's quantity now, in its unit (metres, degrees).
double measure(const ExpectBody& e, const sim::physics::Physics& physics) {
    switch (e.quantity) {
    case BodyQuantity::Height: return physics.body().z;
    case BodyQuantity::Travel: return physics.travel();
    case BodyQuantity::Tilt: return physics.tilt();
    }
    // Reached only if the quantity is none of the enumerators.
    return 0;
}

// The leading space lets the unit be appended straight to a number.
const char* unit(BodyQuantity quantity) { return quantity == BodyQuantity::Tilt ? " degrees" : " m"; }

}  // namespace

bool is_expectation(const Action& action) {
    return std::visit([](const auto& a) { return kIsExpectation<std::decay_t<decltype(a)>>; }, action);
}

// Equality is tested on cycles, not on the rounded microseconds: a pulse of 72001 cycles does not
// meet 72000. A missing width counts as not met, with the earliest possible time of a pulse in the
// sentence.
StepResult judge_pulse(const ExpectPulse& e, std::optional<sim::Cycles> width) {
    ordered_json details = {{"expected", microseconds(e.width)}};
    if (!width) {
        details["actual"] = "no complete pulse yet";
        return {Verdict::NotMet, std::move(details),
                expected_got(microseconds_text(e.width),
                             "no complete pulse yet (the first servo frame completes " +
                                 std::to_string(
                                     std::chrono::duration_cast<std::chrono::milliseconds>(kFirstServoFrame).count()) +
                                 " ms after start-up, and its pulses end a pulse width after that)")};
    }
    details["actual"] = microseconds(*width);
    if (e.width == *width) return {Verdict::Met, std::move(details)};
    return {Verdict::NotMet, std::move(details), expected_got(microseconds_text(e.width), microseconds_text(*width))};
}

StepResult judge_body(const ExpectBody& e, double actual) {
    const ordered_json shown = std::round(actual * 1e6) / 1e6;
    ordered_json details = {{"expected", describe(e)}, {"actual", shown}};
    if (holds(e, actual)) return {Verdict::Met, std::move(details)};
    return {Verdict::NotMet, std::move(details),
            expected_got(describe(e) + unit(e.quantity), shown.dump() + unit(e.quantity))};
}

StepResult Expectations::judge(const ExpectOutcome& e, const Last& last) const {
    if (!last) return failed("no central action before it");
    const auto describe = [](const std::optional<std::uint8_t>& error) -> ordered_json {
        return error ? ordered_json(*error) : ordered_json("ok");
    };
    // An action that could not be done becomes "failed: ..." text, which equals neither "ok" nor
    // an error number, so it cannot meet any expected outcome.
    StepResult result = last->failure ? compare(describe(e.error), ordered_json("failed: " + *last->failure))
                                      : compare(describe(e.error), describe(last->error));
    // The log keeps the bare error number, while the sentence is replaced by one with the
    // outcome's wording.
    if (result.verdict == Verdict::NotMet)
        result.failure = expected_got(outcome_text(e.error),
                                      last->failure ? "failed: " + *last->failure : outcome_text(last->error));
    return result;
}

StepResult Expectations::judge(const ExpectValue& e, const Last& last) const {
    if (!last) return failed("no central action before it");
    // Compared as hex text, so log and sentence show the bytes in the same form.
    return compare(sim::hex_bytes(e.value), sim::hex_bytes(last->value));
}

StepResult Expectations::judge(const ExpectMtu& e, const Last& last) const {
    if (!last || !last->mtu) return failed("no MTU exchange before it");
    return compare(e.mtu, *last->mtu);
}

StepResult Expectations::judge(const ExpectServo& e, const Last&) const {
    // The braces widen to int and refuse to compile for a type that might not fit. Leg and joint
    // index the array directly and must be in range already.
    return compare(int{e.ticks}, int{simulation_.board().robot_state().servo[e.leg][e.joint]});
}

StepResult Expectations::judge(const ExpectLegParameter& e, const Last&) const {
    return compare(int{e.value}, int{simulation_.board().robot_state().legs[e.leg][e.column]});
}

StepResult Expectations::judge(const ExpectCommand& e, const Last&) const {
    return compare(int{e.command}, int{simulation_.board().robot_state().command});
}

StepResult Expectations::judge(const ExpectPin& e, const Last&) const {
    const auto level = [](bool high) { return high ? "high" : "low"; };
    // Both sides are made std::string because comparing two const char* would compare addresses,
    // not words.
    return compare(std::string(level(e.high)), std::string(level(simulation_.board().gpio().level(e.pin))));
}

StepResult Expectations::judge(const ExpectPulse& e, const Last&) const {
    // The meter is attached to the pins when Expectations is constructed, so the object has to
    // exist before the pulses it is asked about.
    return judge_pulse(e, pulses_.last_width(e.pin));
}

StepResult Expectations::judge(const ExpectBody& e, const Last&) const {
    // Without --physics the pointer is null, and the step fails with that reason.
    const sim::physics::Physics* physics = simulation_.physics();
    if (!physics) return failed("the body is simulated only with --physics");
    return judge_body(e, measure(e, *physics));
}

}  // namespace zy::app
