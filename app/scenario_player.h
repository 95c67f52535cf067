// Plays a scenario on a running simulation: the central actions through an
// in-process central (central_actions.h), the waits through the simulation's
// pacing, the expectations (expectations.h) against the robot's state, its
// pins, its body and the central's last result. Every step's result is one JSON
// line of the log (step_log.h), and a summary line ends it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/scenario.h"
#include "app/simulation.h"
#include "app/step_log.h"

namespace zy::app {

struct ScenarioOutcome {
    bool finished = true;  // false: a stop signal ended it early
    int steps = 0;         // steps carried out
    int expectations = 0;  // expectations judged
    int met = 0;           // expectations that held
    int failures = 0;      // expectations that did not hold, central actions that could not be done or were refused
    sim::TimePoint end{};  // virtual time when the scenario ended

    // "3 steps, 1 expectation met, 0 failures"
    std::string summary() const;
    // "pass", "fail", or "stopped" before its end
    std::string_view result() const;
};

// One step as a test report sees it.
struct StepReport {
    enum class Result { Passed, Failed, Skipped };  // Skipped: a stop came first

    const Step& step;
    bool expectation;  // an expect step, else a central action or a wait
    Result result;
    std::string failure;  // "expected X, got Y", or why the step failed
    sim::TimePoint time;  // virtual time when it was done
};
using StepReporter = std::function<void(const StepReport&)>;

// Every step's result goes to `log`, a failure also to the console as
// "file:line: step: expected X, got Y", each step to `report` if given; the log ends
// with a summary line, {"summary":{...}}. A central action that the robot
// refuses (an ATT Error Response, Pairing Failed) is a failed step unless the
// next step judges its outcome (expect error CODE, expect ok).
ScenarioOutcome play_scenario(const Scenario& scenario, Simulation& simulation, ScenarioLog& log,
                              const StepReporter& report = {});

// Plays steps one at a time, as a scenario or the console brings them: one
// central, and the last central action's result, serve every step. Failures are
// told as "FILE:LINE: ..." on the console.
class StepPlayer {
public:
    StepPlayer(Simulation& simulation, ScenarioLog& log, std::string file);
    ~StepPlayer();
    StepPlayer(const StepPlayer&) = delete;
    StepPlayer& operator=(const StepPlayer&) = delete;

    // Carries out the step, logs its result line, counts it and reports it to
    // `report` if given; false when a stop signal ended it before its end.
    // `outcome_judged`: the next step judges this central action's outcome, so
    // a refusal is no failure of its own.
    bool play(const Step& step, bool outcome_judged = false, const StepReporter& report = {});
    const ScenarioOutcome& outcome() const { return outcome_; }

private:
    class Player;
    Simulation& simulation_;
    ScenarioLog& log_;
    std::string file_;
    std::unique_ptr<Player> player_;
    ScenarioOutcome outcome_;
    std::string line_;  // each result line, in storage kept from step to step
};

}  // namespace zy::app
