/*
 * Takes lines from standard input or from a record, turns each into steps and plays them while the
 * board keeps running. run() is the loop: next_line() hands over a line, play() parses it and
 * gives its steps to player_, and when none waits the board advances until one comes, the input
 * ends or the time is up. Results come back through log_, which the constructor diverts to tell()
 * unless JSON is wanted. The constructor also settles the source for good: either replaying_ or
 * input_ is set, never both.
 */
#include "app/console.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "app/command_names.h"
#include "app/duration.h"
#include "app/help_format.h"

namespace zy::app {
namespace {

constexpr const char* kPrompt = "zy> ";

// A result line of the log in words: "0.512000s  read 23: ok, value 08".
std::string in_words(const nlohmann::ordered_json& result) {
    // Absent keys fall back to 0 or an empty string, so a result without them still prints. A
    // time_us of 512000 becomes 0.512000s.
    std::string text = format_seconds(std::chrono::duration_cast<sim::Cycles>(
                           std::chrono::microseconds(result.value("time_us", std::int64_t{0})))) +
                       "  " + result.value("step", std::string()) + ": " + result.value("result", std::string());
    // What is left over follows in the order the log wrote it; strings lose their JSON quotes,
    // other values are printed as JSON.
    for (const auto& [key, value] : result.items()) {
        if (key == "line" || key == "step" || key == "time_us" || key == "pass" || key == "result") continue;
        text += ", " + key + " " + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    return text;
}

}  // namespace

std::string console_help() {
    // The command names, a few a line under the form that takes them: the help fits 80 columns.
    constexpr std::size_t kIndent = 22;
    std::string all;
    for (const std::string_view name : command_short_names()) (all += name) += ' ';
    // kIndent is the width of "  command NAME|CODE   " below, 2 + 17 + 3, so the names line up
    // under that form's description.
    const std::string names = std::string(kIndent, ' ') + wrapped(all, kHelpColumns - kIndent, kIndent);
    return "Console (--console, or standard input on a terminal without --script): one\n"
           "line at a time, Tab completes a word; these forms and every scenario step:\n"
           "  command NAME|CODE   connect if need be, then write the command, by code or\n"
           "                      by one of these names:\n" +
           names +
           "\n"
           "  joint JOINT TICKS   connect if need be, then hold that joint of every leg\n"
           "                      (coxa, femur, tibia) at 20..40 ticks\n"
           "  help                these lines\n"
           "  quit                end the run (so does the end of input, Ctrl-D)\n";
}

bool console_starts(const Options& options, StandardStreams& progress) {
    if (!reads_console(options)) return false;
    if (options.replay) return true;  // its lines come from the record
    if (io::LineInput::is_terminal() && !io::LineInput::in_foreground()) {
        progress.print(
            "zy-sim: no console: zy-sim runs in the background of its terminal (start it in the "
            "foreground to type steps)");
        return false;
    }
    return true;
}

// The progress line's notes go above the prompt and the line being typed.
class Console::Share final : public TerminalShare {
public:
    // Registers its own address with the streams and withdraws it on destruction, hence no copies.
    Share(io::LineInput& input, StandardStreams& progress) : input_(input), progress_(progress) {
        progress_.share_terminal(this);
    }
    ~Share() override { progress_.share_terminal(nullptr); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    void step_aside() override { input_.step_aside(); }
    void come_back() override { input_.come_back(); }

private:
    io::LineInput& input_;
    StandardStreams& progress_;
};

Console::Console(boost::asio::io_context& io, Simulation& simulation, ScenarioLog& log, bool json)
    : simulation_(simulation), log_(log), player_(simulation, log, "console"), replaying_(simulation.replaying()) {
    if (!replaying_) input_.emplace(io, kPrompt, &console_completions);
    // Sharing matters only where lines are edited in place. share_ is declared after input_, so it
    // is destroyed first and the streams let go of input_ while it still exists.
    if (input_ && io::LineInput::edits_lines()) share_ = std::make_unique<Share>(*input_, simulation.streams());
    if (!json) log_.divert([this](std::string_view line) { tell(line); });
    if (share_)
        simulation.streams().print("zy-sim: console: type a step, or help (Tab completes; quit or Ctrl-D ends)");
}

// The diverted log holds a lambda with this object's address, and the log outlives the console.
Console::~Console() { log_.divert({}); }

void Console::tell(std::string_view result_line) {
    // Parsed without exceptions: text that is no JSON gives a discarded value, which is no object
    // and is passed over.
    const nlohmann::ordered_json result = nlohmann::ordered_json::parse(result_line, nullptr, false);
    if (!result.is_object()) return;
    const std::string verdict = result.value("result", std::string());
    // A failure is told on standard error already, with its line; a stop needs no word.
    if (verdict == "failed" || verdict == "not met" || verdict == "stopped") return;
    simulation_.streams().print_result(in_words(result));
}

std::optional<io::InputLine> Console::next_line() {
    const sim::TimePoint now = simulation_.board().now();
    if (replaying_) {
        const RecordedInput* line = replaying_->due(InputKind::ConsoleLine, now);
        if (!line) line = replaying_->due(InputKind::ConsoleLineCut, now);
        if (!line) return std::nullopt;
        // The text is copied out of the entry before take() consumes it.
        io::InputLine taken{.text = line->data, .cut = line->kind == InputKind::ConsoleLineCut};
        replaying_->take();
        return taken;
    }
    std::optional<io::InputLine> line = input_->next();
    // Noted when the console takes it, not when it was typed, so a replay hands the line over at
    // the virtual time it took effect.
    if (line) simulation_.note(line->cut ? InputKind::ConsoleLineCut : InputKind::ConsoleLine, line->text);
    return line;
}

// Wakes run() out of advance_until(). It has to cover whatever the loop reacts to, or a line or
// the end of input would be left waiting until the time limit.
bool Console::line_or_end_waits() {
    const sim::TimePoint now = simulation_.board().now();
    if (replaying_)
        return replaying_->due(InputKind::ConsoleLine, now) || replaying_->due(InputKind::ConsoleLineCut, now) ||
               input_ended();
    return input_->has_line() || input_->ended();
}

bool Console::input_ended() {
    if (replaying_) return replaying_->due(InputKind::ConsoleEnded, simulation_.board().now()) != nullptr;
    return input_->ended();
}

// Empty for a plain end of input. A replay reads back the text that run() noted at the end, so it
// reports the same failure.
std::string Console::input_failure() {
    if (!replaying_) return input_->failure();
    const RecordedInput* end = replaying_->due(InputKind::ConsoleEnded, simulation_.board().now());
    return end ? end->data : std::string();
}

ScenarioOutcome Console::run(sim::TimePoint until) {
    std::string failure;
    while (!quit_) {
        // Lines are taken before the end of input or the time limit is looked at, so what was
        // typed ahead is still played.
        std::optional<io::InputLine> line = next_line();
        if (!line) {
            if (input_ended()) {
                failure = input_failure();
                simulation_.note(InputKind::ConsoleEnded, failure);
                break;
            }
            if (simulation_.board().now() >= until) break;
            if (!simulation_.advance_until(until, [this] { return line_or_end_waits(); })) {
                quit_ = true;
                break;
            }
            continue;
        }
        play(*line);
        log_.flush();
    }
    // After quit or the time limit nobody has asked how the input fared, so a failure there is
    // picked up now.
    if (failure.empty() && input_) failure = input_->failure();
    if (!failure.empty()) simulation_.streams().print_error("zy-sim: console: " + failure);
    ScenarioOutcome outcome = player_.outcome();
    if (simulation_.stopping()) outcome.finished = false;
    return outcome;
}

void Console::play(const io::InputLine& line) {
    // Blank, cut and rejected lines count too, so the numbers in messages match the lines taken.
    ++line_number_;
    StandardStreams& progress = simulation_.streams();
    const std::string where = "zy-sim: console:" + std::to_string(line_number_) + ": ";
    // The beginning of an overlong line could read as a valid but different step, so nothing of it
    // is played.
    if (line.cut) {
        progress.print(where + "line longer than " + std::to_string(io::LineInput::kMaxLineBytes) + " bytes: left out");
        return;
    }
    ConsoleLine parsed;
    try {
        parsed = parse_console_line(line.text, line_number_, simulation_.board().ble().connected());
    } catch (const std::invalid_argument& e) {
        progress.print(where + e.what());
        return;
    }
    switch (parsed.kind) {
    case ConsoleLine::Kind::Nothing: return;
    case ConsoleLine::Kind::Quit: quit_ = true; return;
    case ConsoleLine::Kind::Help: print_help(); return;
    case ConsoleLine::Kind::Steps:
        // When the player returns false, the line's remaining steps are dropped and run() takes no
        // further line.
        for (const Step& step : parsed.steps)
            if (!player_.play(step)) {
                quit_ = true;
                return;
            }
        return;
    }
}

void Console::print_help() {
    std::string steps = "Scenario steps:\n";
    for (const StepSyntax& syntax : scenario_steps())
        steps += "  " + syntax.usage() + "  " + std::string(syntax.meaning) + "\n";
    std::istringstream text(console_help() + steps);
    // The prompt steps aside once for the whole help, not for each of its lines.
    if (input_) input_->step_aside();
    for (std::string help_line; std::getline(text, help_line);) simulation_.streams().print(help_line);
    if (input_) input_->come_back();
}

}  // namespace zy::app
