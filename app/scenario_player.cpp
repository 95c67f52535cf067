#include "app/scenario_player.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "app/duration.h"
#include "app/pulse_meter.h"
#include "robot.h"
#include "sim/ble/smp.h"
#include "sim/bytes.h"
#include "sim/central/virtual_central.h"

namespace zy::app {
namespace {

using nlohmann::ordered_json;
namespace ble = sim::ble;

std::string hex(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// What the last central action ended with.
struct CentralResult {
    std::optional<std::string> failure;  // the action could not be done
    std::optional<std::uint8_t> error;   // an ATT Error Response's code, a Pairing Failed reason
    Bytes value;                         // what a read returned
    std::optional<std::uint16_t> mtu;    // what an MTU exchange settled on
};

enum class Verdict { Done, Failed, Met, NotMet, Stopped };

struct StepResult {
    Verdict verdict;
    ordered_json details{};  // an object of the fields the line adds, or null for none
    std::string failure{};   // for Failed and NotMet: "expected X, got Y", or the reason
};

StepResult failed(const std::string& reason) { return {Verdict::Failed, {{"reason", reason}}, reason}; }

// A value as the console shows it: text without quotes, numbers as they are.
std::string plain_text(const ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string expected_got(const std::string& expected, const std::string& actual) {
    return "expected " + expected + ", got " + actual;
}

// "error 0x03" or "ok": what a central action ended with.
std::string outcome_text(const std::optional<std::uint8_t>& error) {
    if (!error) return "ok";
    char text[16];
    std::snprintf(text, sizeof text, "error 0x%02x", *error);
    return text;
}

// `time` + `wait`, or kNever for a wait that reaches beyond the end of virtual time.
sim::TimePoint later(sim::TimePoint time, sim::Cycles wait) {
    return wait > sim::kNever - time ? sim::kNever : time + wait;
}

// The body's quantity now, in its unit (metres, degrees).
double measure(const ExpectBody& e, const sim::physics::Physics& physics) {
    switch (e.quantity) {
    case BodyQuantity::Height: return physics.body().z;
    case BodyQuantity::Travel: return physics.travel();
    case BodyQuantity::Tilt: return physics.tilt();
    }
    return 0;
}

template <typename T, typename U>
StepResult judge(const T& expected, const U& actual) {
    ordered_json details = {{"expected", expected}, {"actual", actual}};
    if (expected == actual) return {Verdict::Met, std::move(details)};
    std::string failure = expected_got(plain_text(details["expected"]), plain_text(details["actual"]));
    return {Verdict::NotMet, std::move(details), std::move(failure)};
}

class Player {
public:
    explicit Player(Simulation& simulation)
        : simulation_(simulation), central_(simulation.board()), pulses_(simulation.board().gpio()) {}

    // Whether the step after the next action judges how it ended (expect ok,
    // expect error): a refusal that nothing judges is a failed step.
    void set_outcome_judged(bool judged) { outcome_judged_ = judged; }

    StepResult operator()(const Connect&) {
        if (central_.connected()) return central_failed("already connected");
        if (!central_.connect()) return central_failed("the robot did not advertise within the connect timeout");
        return central_done({});
    }
    StepResult operator()(const Disconnect&) {
        if (!central_.connected()) return central_failed("not connected");
        central_.disconnect();
        return central_done({});
    }
    StepResult operator()(const Write& w) {
        if (!central_.connected()) return central_failed("not connected");
        if (!w.with_response) {
            central_.write_command(w.handle, w.value);
            return central_done({});
        }
        return att_answer(central_.write(w.handle, w.value), ble::att::Opcode::WriteRsp);
    }
    StepResult operator()(const Read& r) {
        if (!central_.connected()) return central_failed("not connected");
        return att_answer(central_.read(r.handle), ble::att::Opcode::ReadRsp);
    }
    StepResult operator()(const ExchangeMtu& m) {
        if (!central_.connected()) return central_failed("not connected");
        return att_answer(central_.exchange_mtu(m.mtu), ble::att::Opcode::ExchangeMtuRsp);
    }
    StepResult operator()(const Pair&) {
        if (!central_.connected()) return central_failed("not connected");
        const std::optional<Bytes> answer = central_.pair();
        if (!answer || answer->empty()) return central_failed("no SMP answer");
        CentralResult result;
        if ((*answer)[0] == static_cast<std::uint8_t>(ble::smp::Code::PairingFailed) &&
            answer->size() == ble::smp::kPairingFailedSize) {
            result.error = (*answer)[1];
        } else {
            result.value = *answer;
        }
        return central_done(result);
    }
    StepResult operator()(const PowerCycle&) {
        simulation_.power_cycle();
        return {Verdict::Done};
    }
    StepResult operator()(const WaitFor& w) {
        return waited(simulation_.advance(later(simulation_.board().now(), w.duration)));
    }
    StepResult operator()(const WaitPasses& w) { return waited(simulation_.advance_passes(w.passes)); }

    StepResult operator()(const ExpectOutcome& e) {
        if (!last_) return failed("no central action before it");
        const auto describe = [](const std::optional<std::uint8_t>& error) -> ordered_json {
            return error ? ordered_json(*error) : ordered_json("ok");
        };
        StepResult result = last_->failure ? judge(describe(e.error), ordered_json("failed: " + *last_->failure))
                                           : judge(describe(e.error), describe(last_->error));
        if (result.verdict == Verdict::NotMet)
            result.failure = expected_got(outcome_text(e.error),
                                          last_->failure ? "failed: " + *last_->failure : outcome_text(last_->error));
        return result;
    }
    StepResult operator()(const ExpectValue& e) {
        if (!last_) return failed("no central action before it");
        return judge(hex(e.value), hex(last_->value));
    }
    StepResult operator()(const ExpectMtu& e) {
        if (!last_ || !last_->mtu) return failed("no MTU exchange before it");
        return judge(e.mtu, *last_->mtu);
    }
    StepResult operator()(const ExpectServo& e) {
        return judge(int{e.ticks}, int{simulation_.board().robot_state().servo[e.leg][e.joint]});
    }
    StepResult operator()(const ExpectLegParameter& e) {
        return judge(int{e.value}, int{simulation_.board().robot_state().legs[e.leg][e.column]});
    }
    StepResult operator()(const ExpectCommand& e) {
        return judge(int{e.command}, int{simulation_.board().robot_state().command});
    }
    StepResult operator()(const ExpectPin& e) {
        const auto level = [](bool high) { return high ? "high" : "low"; };
        return judge(std::string(level(e.high)), std::string(level(simulation_.board().gpio().level(e.pin))));
    }
    StepResult operator()(const ExpectPulse& e) {
        const std::optional<sim::Cycles> width = pulses_.last_width(e.pin);
        ordered_json details = {{"expected_us", sim::to_us(e.width)}};
        const std::string expected = std::to_string(sim::to_us(e.width)) + " us";
        if (!width) {
            details["actual"] = "no complete pulse yet";
            return {Verdict::NotMet, details, expected_got(expected, "no complete pulse yet")};
        }
        details["actual_us"] = sim::to_us(*width);
        if (e.width == *width) return {Verdict::Met, details};
        return {Verdict::NotMet, details, expected_got(expected, std::to_string(sim::to_us(*width)) + " us")};
    }

    StepResult operator()(const ExpectBody& e) {
        const sim::physics::Physics* physics = simulation_.physics();
        if (!physics) return failed("the body is simulated only with --physics");
        const double actual = measure(e, *physics);
        return {holds(e, actual) ? Verdict::Met : Verdict::NotMet,
                {{"expected", describe(e)}, {"actual", std::round(actual * 1e6) / 1e6}}};
    }

private:
    StepResult central_failed(const std::string& reason) {
        simulation_.observe();
        last_ = CentralResult{};
        last_->failure = reason;
        return failed(reason);
    }

    // `error_name`: the ATT error's name, for an ATT Error Response.
    StepResult central_done(CentralResult result, const char* error_name = nullptr) {
        simulation_.observe();
        StepResult step{Verdict::Done};
        if (result.error) {
            step.details["error"] = *result.error;
            if (error_name != nullptr) step.details["error_name"] = error_name;
            if (!outcome_judged_) {
                step.verdict = Verdict::Failed;
                step.failure = "refused with " + outcome_text(result.error) +
                               (error_name != nullptr ? std::string(" (") + error_name + ")" : std::string()) +
                               ", and no expect error follows";
                step.details["reason"] = step.failure;
            }
        }
        if (!result.value.empty()) step.details["value"] = hex(result.value);
        if (result.mtu) step.details["mtu"] = *result.mtu;
        last_ = std::move(result);
        return step;
    }

    StepResult att_answer(const sim::central::AttReply& reply, ble::att::Opcode expected) {
        if (!reply.received()) return central_failed(central_.connected() ? "no ATT answer" : "the connection ended");
        CentralResult result;
        if (const auto error = reply.error()) {
            result.error = ble::att::code(*error);
            return central_done(result, ble::att::name(*error));
        }
        if (!reply.is(expected))
            return central_failed(std::string("answered with ") +
                                  ble::att::name(static_cast<ble::att::Opcode>(reply.opcode())));
        if (expected == ble::att::Opcode::ReadRsp) result.value = reply.value();
        if (expected == ble::att::Opcode::ExchangeMtuRsp && reply.pdu().size() == ble::att::kExchangeMtuRspSize)
            result.mtu = sim::get_le16(reply.pdu(), 1);
        return central_done(result);
    }

    static StepResult waited(bool to_the_end) { return {to_the_end ? Verdict::Done : Verdict::Stopped}; }

    Simulation& simulation_;
    sim::central::VirtualCentral central_;
    PulseMeter pulses_;
    std::optional<CentralResult> last_;
    bool outcome_judged_ = false;
};

std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
    case Verdict::Done: return "ok";
    case Verdict::Failed: return "failed";
    case Verdict::Met: return "met";
    case Verdict::NotMet: return "not met";
    case Verdict::Stopped: return "stopped";
    }
    return "?";
}

// {"line":4,"step":"write 23 08","time_us":250,"pass":5,"result":"ok"} and the
// details, byte for byte as the JSON library prints one object. The fields of
// every line are put together here, as building them into an object was most
// of a line's cost; the step's text and the details' values are the library's
// to print, the keys are this file's own plain names.
void append_number(std::string& out, std::int64_t value) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// A JSON string as the library prints it. Plain printable ASCII, which is what
// steps are, needs no escapes; anything else is the library's to escape.
void append_json_string(std::string& out, const std::string& text) {
    const bool plain =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    if (!plain) {
        out += ordered_json(text).dump();
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Into `line`, which keeps its storage from one step to the next.
void log_line(std::string& line, const Step& step, const sim::Board& board, const StepResult& result) {
    using namespace std::string_view_literals;
    line.clear();
    line += "{\"line\":"sv;
    append_number(line, step.line);
    line += ",\"step\":"sv;
    append_json_string(line, step.text);
    line += ",\"time_us\":"sv;
    append_number(line, sim::to_us(board.now()));
    line += ",\"pass\":"sv;
    append_number(line, static_cast<std::int64_t>(board.passes()));
    line += ",\"result\":\""sv;
    line += verdict_name(result.verdict);
    line += '"';
    if (result.details.is_object()) {  // most steps add nothing, not even an empty object
        for (const auto& [key, value] : result.details.items()) {
            line += ",\""sv;
            line += key;
            line += "\":"sv;
            line += value.dump();
        }
    }
    line += '}';
}

// "1 step", "2 steps".
std::string count(int n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

template <typename T, typename... Kinds>
constexpr bool kOneOf = (std::is_same_v<T, Kinds> || ...);

// Whether the step checks the robot or the last action, rather than acting.
bool is_expectation(const Action& action) {
    return std::visit(
        [](const auto& a) {
            return kOneOf<std::decay_t<decltype(a)>, ExpectOutcome, ExpectValue, ExpectMtu, ExpectServo,
                          ExpectLegParameter, ExpectCommand, ExpectPin, ExpectPulse>;
        },
        action);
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

std::string ScenarioOutcome::summary() const {
    std::string text = count(steps, "step", "steps") + ", " + count(met, "expectation met", "expectations met") + ", " +
                       count(failures, "failure", "failures");
    if (!finished) text += ", stopped before its end";
    return text;
}

std::string_view ScenarioOutcome::result() const {
    if (!finished) return "stopped";
    return failures == 0 ? "pass" : "fail";
}

ScenarioLog::ScenarioLog(const std::optional<std::filesystem::path>& path, ProgressLine& progress)
    : progress_(progress) {
    if (path && !io::is_standard_output(*path)) file_.emplace(*path, "log");
}

void ScenarioLog::write(const std::string& line) {
    if (file_) {
        file_->write_line(line);
    } else {
        progress_.print_result(line);
    }
}

void ScenarioLog::flush() {
    if (file_) {
        file_->flush();
    } else {
        progress_.flush();
    }
}

// The player of this file's own, behind the header's name.
class StepPlayer::Actions : public Player {
    using Player::Player;
};

StepPlayer::StepPlayer(Simulation& simulation, ScenarioLog& log, std::string file)
    : simulation_(simulation), log_(log), file_(std::move(file)), actions_(std::make_unique<Actions>(simulation)) {}

StepPlayer::~StepPlayer() = default;

bool StepPlayer::play(const Step& step, bool outcome_judged, const StepReporter& report) {
    const bool expectation = is_expectation(step.action);
    actions_->set_outcome_judged(outcome_judged);
    StepResult result{Verdict::Done};
    if (step.at && simulation_.board().now() > *step.at) {
        result = failed("the scenario is already at " + format_seconds(simulation_.board().now()));
    } else if (step.at && !simulation_.advance(*step.at)) {
        result = {Verdict::Stopped};
    } else {
        result = std::visit(static_cast<Player&>(*actions_), step.action);
    }

    log_line(line_, step, simulation_.board(), result);
    log_.write(line_);

    if (result.verdict == Verdict::Stopped) {
        outcome_.finished = false;
        return false;
    }
    ++outcome_.steps;
    if (expectation) ++outcome_.expectations;
    if (result.verdict == Verdict::Met) ++outcome_.met;
    const bool failed = result.verdict == Verdict::Failed || result.verdict == Verdict::NotMet;
    if (failed) {
        ++outcome_.failures;
        // As compilers write it, so that editors and CI logs lead to the line.
        const std::string where = file_ + ":" + std::to_string(step.line) + ": ";
        simulation_.progress().print_error(expectation ? where + result.failure
                                                       : where + step.text + ": " + result.failure);
    }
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
        const bool judged =
            next + 1 < scenario.steps.size() && std::holds_alternative<ExpectOutcome>(scenario.steps[next + 1].action);
        if (!player.play(scenario.steps[next], judged, report)) break;
    }
    ScenarioOutcome outcome = player.outcome();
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
