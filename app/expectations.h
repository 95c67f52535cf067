// The expect steps of scenarios and the console: each judged against the
// robot's state, its pins, its body on the floor or the last central action's
// result, with what was expected and what was found, for the log
// ("expected", "actual") and for people ("expected X, got Y").
#pragma once

#include <chrono>
#include <optional>
#include <type_traits>

#include "app/central_actions.h"
#include "app/scenario.h"
#include "app/simulation.h"
#include "app/step_log.h"
#include "sim/pulse_meter.h"

namespace zy::app {

// The steps that judge rather than act. The player carries out a step through
// the judge() for its kind when it is listed here, else as an action; a kind in
// neither place does not compile.
template <typename Kind>
inline constexpr bool kIsExpectation =
    std::is_same_v<Kind, ExpectOutcome> || std::is_same_v<Kind, ExpectValue> || std::is_same_v<Kind, ExpectMtu> ||
    std::is_same_v<Kind, ExpectServo> || std::is_same_v<Kind, ExpectLegParameter> ||
    std::is_same_v<Kind, ExpectCommand> || std::is_same_v<Kind, ExpectPin> || std::is_same_v<Kind, ExpectPulse> ||
    std::is_same_v<Kind, ExpectBody>;

bool is_expectation(const Action& action);

// The firmware raises every servo pin when a 20 ms frame of ticks has run, the
// first one counted from start-up: no pulse is complete before this much time
// and a pulse width have passed.
inline constexpr sim::Cycles kFirstServoFrame = std::chrono::milliseconds(20);

// A pulse against the last complete one measured on its pin (none yet: not
// met), to the cycle. The log has both in microseconds, with the fraction of
// one that is not whole (to 0.001 us, finer than the 1/48 us of a cycle).
StepResult judge_pulse(const ExpectPulse& expectation, std::optional<sim::Cycles> width);
// A bound on the body against the quantity measured (metres, degrees).
StepResult judge_body(const ExpectBody& expectation, double actual);

class Expectations {
public:
    explicit Expectations(Simulation& simulation) : simulation_(simulation), pulses_(simulation.board().gpio()) {}

    // `last`: what the last central action ended with, if there was one.
    using Last = std::optional<CentralResult>;
    StepResult judge(const ExpectOutcome& e, const Last& last) const;
    StepResult judge(const ExpectValue& e, const Last& last) const;
    StepResult judge(const ExpectMtu& e, const Last& last) const;
    StepResult judge(const ExpectServo& e, const Last& last) const;
    StepResult judge(const ExpectLegParameter& e, const Last& last) const;
    StepResult judge(const ExpectCommand& e, const Last& last) const;
    StepResult judge(const ExpectPin& e, const Last& last) const;
    StepResult judge(const ExpectPulse& e, const Last& last) const;
    StepResult judge(const ExpectBody& e, const Last& last) const;

private:
    Simulation& simulation_;
    sim::PulseMeter pulses_;
};

}  // namespace zy::app
