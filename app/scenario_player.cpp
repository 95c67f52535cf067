/*
 * Carries out a scenario's steps in order on a running simulation and turns each result into a log
 * line, counts and, if wanted, a report. play_scenario notes a step as an input and hands it to
 * StepPlayer::play, which first brings virtual time up to the step's `at`, then has Player
 * dispatch on the action's type. Player keeps the last central result for later expectations to be
 * judged against, so the order of steps matters. A stop signal ends the loop early, and the steps
 * left over are reported as skipped before the summary line.
 */
#include "app/scenario_player.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "app/central_actions.h"
#include "app/duration.h"
#include "app/expectations.h"
#include "sim/hex.h"

namespace zy::app {
namespace {

using nlohmann::ordered_json;

// `time` + `wait`, or kNever for a wait that reaches beyond the end of virtual time.
sim::TimePoint later(sim::TimePoint time, sim::Cycles wait) {
    // Compares with the room left instead of adding first, so the sum cannot overflow: 10 cycles
    // before kNever, a wait of 20 exceeds the 10 left and gives kNever.
    return wait > sim::kNever - time ? sim::kNever : time + wait;
}

// "1 step", "2 steps".
std::string count(int n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// {"summary":{"steps":3,"expectations":2,"met":2,"failed":0,"result":"pass","virtual_time_us":1500}}
std::string summary_line(const ScenarioOutcome& o) {
    return ordered_json{{"summary",
                         {{"steps", o.steps},
                          {"expectations", o.expectations},
                          {"met", o.met},
                          {"failed", o.failures},
                          {"result", o.result()},
                          {"virtual_time_us", sim::to_us(o.end)}}}}
        .dump();
}

}  // namespace

// The central, its last result and the expectations, from step to step.
class StepPlayer::Player {
public:
    explicit Player(Simulation& simulation)
        : simulation_(simulation), central_(simulation.board()), expectations_(simulation) {
        central_.set_connection_interval(simulation.connection_interval());
    }

    // `outcome_judged`: the next step judges how this central action ends
    // (expect ok, expect error); a refusal that nothing judges is a failed step.
    StepResult play(const Action& action, bool outcome_judged) {
        outcome_judged_ = outcome_judged;
        return std::visit(
            [this](const auto& step) -> StepResult {
                // Decided at compile time, so act() is not looked up for expectation types; a new
                // action type needs either kIsExpectation or its own act overload.
                if constexpr (kIsExpectation<std::decay_t<decltype(step)>>) {
                    return expectations_.judge(step, last_);
                } else {
                    return act(step);
                }
            },
            action);
    }

private:
    StepResult act(const Connect&) { return central_done(central_.connect()); }
    StepResult act(const Disconnect&) { return central_done(central_.disconnect()); }
    StepResult act(const Write& w) {
        return central_done(w.with_response ? central_.write(w.handle, w.value)
                                            : central_.write_command(w.handle, w.value));
    }
    StepResult act(const Read& r) { return central_done(central_.read(r.handle)); }
    StepResult act(const ExchangeMtu& m) { return central_done(central_.exchange_mtu(m.mtu)); }
    StepResult act(const Pair&) { return central_done(central_.pair()); }
    // Leaves last_ alone: an expectation after the power cycle is still given the central's result
    // from before it.
    StepResult act(const PowerCycle&) {
        simulation_.power_cycle();
        return {Verdict::Done};
    }
    StepResult act(const WaitFor& w) {
        return waited(simulation_.advance(later(simulation_.board().now(), w.duration)));
    }
    StepResult act(const WaitPasses& w) { return waited(simulation_.advance_passes(w.passes)); }

    // The action's line: a failure, or success with what came back; a refusal
    // fails the step unless the next step judges it.
    StepResult central_done(CentralResult result) {
        // The central works on the board itself, not through advance(), so what its action brought
        // about is told here.
        simulation_.observe();
        StepResult step{Verdict::Done};
        // A failure outranks a refusal and fails the step even when the next step judges the
        // outcome.
        if (result.failure) {
            step = failed(*result.failure);
        } else if (result.error) {
            step.details["error"] = *result.error;
            if (result.error_name != nullptr) step.details["error_name"] = result.error_name;
            if (!outcome_judged_) {
                step.verdict = Verdict::Failed;
                step.failure =
                    "refused with " + outcome_text(result.error) +
                    (result.error_name != nullptr ? std::string(" (") + result.error_name + ")" : std::string()) +
                    ", and no expect error follows";
                step.details["reason"] = step.failure;
            }
        }
        // Set after failed() may have replaced the whole step, so that these details are not lost
        // with it.
        if (!result.value.empty()) step.details["value"] = sim::hex_bytes(result.value);
        if (result.mtu) step.details["mtu"] = *result.mtu;
        // Last, because the move empties what the lines above read. A failed action replaces the
        // earlier result too.
        last_ = std::move(result);
        return step;
    }

    static StepResult waited(bool to_the_end) { return {to_the_end ? Verdict::Done : Verdict::Stopped}; }

    Simulation& simulation_;
    CentralActions central_;
    Expectations expectations_;
    std::optional<CentralResult> last_;
    bool outcome_judged_ = false;
};

std::string ScenarioOutcome::summary() const {
    std::string text = count(steps, "step", "steps") + ", " + count(met, "expectation met", "expectations met") + ", " +
                       count(failures, "failure", "failures");
    if (!finished) text += ", stopped before its end";
    return text;
}

// A stop outranks failures: two failures and then a stop give "stopped", not "fail".
std::string_view ScenarioOutcome::result() const {
    if (!finished) return "stopped";
    return failures == 0 ? "pass" : "fail";
}

StepPlayer::StepPlayer(Simulation& simulation, ScenarioLog& log, std::string file)
    : simulation_(simulation), log_(log), file_(std::move(file)), player_(std::make_unique<Player>(simulation)) {}

// Defined here, where Player is complete; unique_ptr could not delete the type that the header
// only declares.
StepPlayer::~StepPlayer() = default;

bool StepPlayer::play(const Step& step, bool outcome_judged, const StepReporter& report) {
    const bool expectation = is_expectation(step.action);
    StepResult result{Verdict::Done};
    // A step whose `at` has passed fails without being carried out; one due exactly now still
    // runs.
    if (step.at && simulation_.board().now() > *step.at) {
        result = failed("the scenario is already at " + format_seconds(simulation_.board().now()));
    } else if (step.at && !simulation_.advance(*step.at)) {
        result = {Verdict::Stopped};
    } else {
        result = player_->play(step.action, outcome_judged);
    }

    log_line(line_, step, simulation_.board(), result);
    log_.write(line_);

    // A stopped step has its log line but is neither counted nor reported here; play_scenario
    // reports it as skipped.
    if (result.verdict == Verdict::Stopped) {
        outcome_.finished = false;
        return false;
    }
    ++outcome_.steps;
    if (expectation) ++outcome_.expectations;
    if (result.verdict == Verdict::Met) ++outcome_.met;
    // From here on this flag hides the function failed() that is called further up.
    const bool failed = result.verdict == Verdict::Failed || result.verdict == Verdict::NotMet;
    if (failed) {
        ++outcome_.failures;
        // As compilers write it, so that editors and CI logs lead to the line.
        simulation_.streams().print_error(file_ + ":" + std::to_string(step.line) + ": " + step.text + ": " +
                                          result.failure);
    }
    // The report refers to the step rather than copying it, so a reporter that keeps it must not
    // outlive the scenario.
    if (report)
        report({step, expectation, failed ? StepReport::Result::Failed : StepReport::Result::Passed, result.failure,
                simulation_.board().now()});
    return true;
}

ScenarioOutcome play_scenario(const Scenario& scenario, Simulation& simulation, ScenarioLog& log,
                              const StepReporter& report) {
    StepPlayer player(simulation, log, scenario.file);
    std::size_t next = 0;
    for (; next < scenario.steps.size(); ++next) {
        // Only the directly following step counts: with a wait between a write and its expect, a
        // refused write fails by itself.
        const bool judged =
            next + 1 < scenario.steps.size() && std::holds_alternative<ExpectOutcome>(scenario.steps[next + 1].action);
        const Step& step = scenario.steps[next];
        // Noted before the step runs, so that in a record it precedes the inputs it causes, such
        // as a power cycle.
        simulation.note(InputKind::ScenarioStep, std::to_string(step.line) + " " + step.text);
        // Breaking out skips the increment, so `next` still names the stopped step and the loop
        // below starts with it.
        if (!player.play(step, judged, report)) break;
    }
    ScenarioOutcome outcome = player.outcome();
    // The player does not fill in `end`; the skipped reports and the summary line both need it.
    outcome.end = simulation.board().now();
    // What a stop left undone, for a report that counts it as skipped.
    if (report)
        for (; next < scenario.steps.size(); ++next) {
            const Step& step = scenario.steps[next];
            report({step, is_expectation(step.action), StepReport::Result::Skipped, {}, outcome.end});
        }
    log.write(summary_line(outcome));
    return outcome;
}

}  // namespace zy::app
