#include "app/scenario_player.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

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
};

StepResult failed(const std::string& reason) { return {Verdict::Failed, {{"reason", reason}}}; }

// `time` + `wait`, or kNever for a wait that reaches beyond the end of virtual time.
sim::TimePoint later(sim::TimePoint time, sim::Cycles wait) {
    return wait > sim::kNever - time ? sim::kNever : time + wait;
}

template <typename T, typename U>
StepResult judge(const T& expected, const U& actual) {
    return {expected == actual ? Verdict::Met : Verdict::NotMet, {{"expected", expected}, {"actual", actual}}};
}

class Player {
public:
    explicit Player(Simulation& simulation)
        : simulation_(simulation), central_(simulation.board()), pulses_(simulation.board().gpio()) {}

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
    StepResult operator()(const WaitFor& w) {
        return waited(simulation_.advance(later(simulation_.board().now(), w.duration)));
    }
    StepResult operator()(const WaitPasses& w) { return waited(simulation_.advance_passes(w.passes)); }

    StepResult operator()(const ExpectOutcome& e) {
        if (!last_) return failed("no central action before it");
        const auto describe = [](const std::optional<std::uint8_t>& error) -> ordered_json {
            return error ? ordered_json(*error) : ordered_json("ok");
        };
        if (last_->failure) return judge(describe(e.error), ordered_json("failed: " + *last_->failure));
        return judge(describe(e.error), describe(last_->error));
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
        if (!width) {
            details["actual"] = "no complete pulse yet";
            return {Verdict::NotMet, details};
        }
        details["actual_us"] = sim::to_us(*width);
        return {e.width == *width ? Verdict::Met : Verdict::NotMet, details};
    }

private:
    StepResult central_failed(const std::string& reason) {
        simulation_.observe();
        last_ = CentralResult{};
        last_->failure = reason;
        return failed(reason);
    }

    StepResult central_done(CentralResult result) {
        simulation_.observe();
        StepResult step{Verdict::Done};
        if (result.error) {
            step.details["error"] = *result.error;
        }
        if (!result.value.empty()) step.details["value"] = hex(result.value);
        if (result.mtu) step.details["mtu"] = *result.mtu;
        last_ = std::move(result);
        return step;
    }

    StepResult att_answer(const ble::AttReply& reply, ble::att::Opcode expected) {
        if (!reply.received()) return central_failed(central_.connected() ? "no ATT answer" : "the connection ended");
        CentralResult result;
        if (const auto error = reply.error()) {
            result.error = ble::att::code(*error);
            StepResult step = central_done(result);
            step.details["error_name"] = ble::att::name(*error);
            return step;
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
    ble::VirtualCentral central_;
    PulseMeter pulses_;
    std::optional<CentralResult> last_;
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

}  // namespace

std::string ScenarioOutcome::summary() const {
    std::string text = std::to_string(steps) + " steps, " + std::to_string(met) + " expectations met, " +
                       std::to_string(failures) + (failures == 1 ? " failure" : " failures");
    if (!finished) text += ", stopped before its end";
    return text;
}

ScenarioLog::ScenarioLog(const std::optional<std::filesystem::path>& path, ProgressLine& progress)
    : progress_(progress) {
    if (path) file_.emplace(*path, "log");
}

void ScenarioLog::write(const std::string& line) {
    if (file_) {
        file_->write_line(line);
    } else {
        progress_.print_buffered(line);
    }
}

void ScenarioLog::flush() {
    if (file_) {
        file_->flush();
    } else {
        progress_.flush();
    }
}

ScenarioOutcome play_scenario(const Scenario& scenario, Simulation& simulation, ScenarioLog& log) {
    Player player(simulation);
    ScenarioOutcome outcome;
    std::string line;
    for (const Step& step : scenario.steps) {
        StepResult result{Verdict::Done};
        if (step.at && simulation.board().now() > *step.at) {
            result = failed("the scenario is already at " + format_seconds(simulation.board().now()));
        } else if (step.at && !simulation.advance(*step.at)) {
            result = {Verdict::Stopped};
        } else {
            result = std::visit(player, step.action);
        }

        log_line(line, step, simulation.board(), result);
        log.write(line);

        if (result.verdict == Verdict::Stopped) {
            outcome.finished = false;
            break;
        }
        ++outcome.steps;
        if (result.verdict == Verdict::Met) ++outcome.met;
        if (result.verdict == Verdict::Failed || result.verdict == Verdict::NotMet) ++outcome.failures;
    }
    return outcome;
}

}  // namespace zy::app
