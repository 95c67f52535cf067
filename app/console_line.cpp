/*
 * Turns one typed line into a ConsoleLine and offers words for Tab. A line is cut at '#', split
 * into words and sorted by its first: quit, exit and help stand alone, command and joint become
 * BLE writes, and a scenario step goes to the scripts' parser as a script of one line. Bad input
 * is reported by std::invalid_argument, whose text the console prints with the line number. The
 * completions draw on the same step table as the verb check.
 */
#include "app/console_line.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

#include "app/command_names.h"
#include "app/line_words.h"
#include "app/word_list.h"
#include "robot.h"
#include "sim/servo_wiring.h"

namespace zy::app {
namespace {

// The console's own forms, in the order help and messages list them.
constexpr std::array<std::string_view, 4> kForms{"command", "joint", "help", "quit"};

// Writes a single byte; `text` labels the step, which tells apart the writes made from one joint
// line.
Step write_step(int number, std::string text, std::uint16_t handle, std::uint8_t value) {
    return Step{number, std::move(text), std::nullopt, Write{handle, {value}, true}};
}

std::uint8_t ticks(std::string_view token) {
    unsigned value = 0;
    std::istringstream in{std::string(token)};
    // eof() refuses trailing characters: "30x" reads 30 but stops at the x. "-5" wraps to a huge
    // unsigned value and fails the upper limit.
    if (!(in >> value) || !in.eof() || value < sim::kFirstPosition || value > sim::kLastPosition)
        throw std::invalid_argument("'" + std::string(token) + "' is no servo position (ticks " +
                                    std::to_string(sim::kFirstPosition) + ".." + std::to_string(sim::kLastPosition) +
                                    ", 30 the middle)");
    return static_cast<std::uint8_t>(value);
}

std::string_view first_word(std::string_view name) { return name.substr(0, name.find(' ')); }

// The first words of the scenario steps, each once, in the table's order.
std::vector<std::string_view> step_verbs() {
    // "expect ok" and "expect servo" both give expect, which is kept once.
    std::vector<std::string_view> verbs;
    for (const StepSyntax& syntax : scenario_steps())
        if (std::find(verbs.begin(), verbs.end(), first_word(syntax.name)) == verbs.end())
            verbs.push_back(first_word(syntax.name));
    return verbs;
}

// The console's forms, then the steps: what a line may start with.
std::vector<std::string_view> line_verbs() {
    std::vector<std::string_view> verbs(kForms.begin(), kForms.end());
    const std::vector<std::string_view> steps = step_verbs();
    verbs.insert(verbs.end(), steps.begin(), steps.end());
    return verbs;
}

// A step line of the scenario language, by the scripts' own parser.
std::vector<Step> scenario_line(const std::string& line, int number) {
    std::istringstream in(line);
    const std::string file = "console";
    try {
        Scenario scenario = parse_scenario(in, file);
        // The parser saw a script of one line and counted from 1; the steps get the console's own
        // line number.
        for (Step& step : scenario.steps) step.line = number;
        return std::move(scenario.steps);
    } catch (const ScenarioError& e) {
        // "console:1: reason": the reason is what matters; the caller names the line.
        const std::string_view message = e.what();
        const std::string prefix = file + ":1: ";
        throw std::invalid_argument(std::string(message.starts_with(prefix) ? message.substr(prefix.size()) : message));
    }
}

}  // namespace

ConsoleLine parse_console_line(const std::string& line, int number, bool connected) {
    std::string text;
    escape_line(std::string_view(line).substr(0, line.find('#')), text);
    // The tokens are views into `text`, which must stay unchanged while they are used.
    std::vector<std::string_view> tokens;
    split_words(text, tokens);
    ConsoleLine parsed;
    if (tokens.empty()) return parsed;
    // The words joined by single spaces, to label the steps: "command   walk  # go" gives "command
    // walk".
    const std::string typed = [&] {
        std::string joined;
        for (const std::string_view token : tokens) joined += (joined.empty() ? "" : " ") + std::string(token);
        return joined;
    }();
    const std::string_view verb = tokens[0];
    if ((verb == "quit" || verb == "exit" || verb == "help") && tokens.size() == 1) {
        parsed.kind = verb == "help" ? ConsoleLine::Kind::Help : ConsoleLine::Kind::Quit;
        return parsed;
    }
    parsed.kind = ConsoleLine::Kind::Steps;
    if (verb != "command" && verb != "joint") {
        const std::vector<std::string_view> steps = step_verbs();
        // Checked ahead of the parser so that the message can list the console's own forms beside
        // the steps.
        if (std::find(steps.begin(), steps.end(), verb) == steps.end())
            throw std::invalid_argument("unknown step '" + std::string(verb) + "' (" + word_list(line_verbs(), ", ") +
                                        ")");
        parsed.steps = scenario_line(line.substr(0, line.find('#')), number);
        return parsed;
    }
    // Unconnected, "command walk" becomes "command walk: connect" and then "command walk". If a
    // check below throws, `parsed` is lost with it, so a mistyped name connects nothing.
    if (!connected) parsed.steps.push_back(Step{number, typed + ": connect", std::nullopt, Connect{}});
    if (verb == "command") {
        if (tokens.size() != 2) throw std::invalid_argument("expected: command NAME|CODE");
        const std::optional<std::uint8_t> code = command_code(tokens[1]);
        if (!code)
            throw std::invalid_argument("'" + std::string(tokens[1]) + "' is no command (" +
                                        word_list(command_short_names(), ", ") + ", or a code 0..255)");
        parsed.steps.push_back(write_step(number, typed, ROBOT_COMMAND_HANDLE, *code));
        return parsed;
    }
    if (tokens.size() != 3) throw std::invalid_argument("expected: joint JOINT TICKS");
    const std::uint8_t joint = parse_joint(tokens[1]);
    const std::uint8_t position = ticks(tokens[2]);
    // The command goes last, so that the joint and the angle are already written when the robot is
    // told to set it.
    parsed.steps.push_back(write_step(number, typed + ": joint", ROBOT_JOINT_HANDLE, joint));
    parsed.steps.push_back(write_step(number, typed + ": angle", ROBOT_ANGLE_HANDLE, position));
    parsed.steps.push_back(write_step(number, typed + ": command set-joint", ROBOT_COMMAND_HANDLE, CMD_SET_JOINT));
    return parsed;
}

std::vector<std::string> console_completions(std::string_view before, std::string_view word) {
    std::vector<std::string_view> words;
    split_words(before, words);
    // "at TIME" delays a step: what follows it is a line's start again.
    std::span<const std::string_view> step(words);
    while (step.size() >= 2 && step[0] == "at") step = step.subspan(2);

    std::vector<std::string_view> candidates;
    const auto after = [&](std::initializer_list<std::string_view> start) {
        // Given both ends, std::equal compares the lengths too, so this matches exactly these
        // words and no more.
        return std::equal(start.begin(), start.end(), step.begin(), step.end());
    };
    if (step.empty()) {
        // Equal sizes mean that no "at TIME" was dropped. After one, only scenario steps are
        // offered, not the console's forms.
        candidates = step.size() == words.size() ? line_verbs() : step_verbs();
    } else if (after({"command"})) {
        candidates.assign(command_short_names().begin(), command_short_names().end());
    } else if (after({"joint"}) || (step.size() == 3 && step[0] == "expect" && step[1] == "servo")) {
        // In "expect servo 2 " the joint comes next; the third word itself is not looked at.
        candidates.assign(sim::kJointNames.begin(), sim::kJointNames.end());
    } else if (step.size() == 1) {
        // The second words of two-word steps: expect ok, expect servo, ...
        for (const StepSyntax& syntax : scenario_steps()) {
            const std::string_view name = syntax.name;
            // "expect servo" leaves servo once expect is typed. The size check keeps one-word
            // names out, for which substr() would start past the end and throw.
            if (first_word(name) == step[0] && name.size() > step[0].size())
                candidates.push_back(name.substr(step[0].size() + 1));
        }
    }
    std::vector<std::string> matches;
    // An empty word is a prefix of every candidate, so Tab after a space lists them all.
    for (const std::string_view candidate : candidates)
        if (candidate.starts_with(word) && std::find(matches.begin(), matches.end(), candidate) == matches.end())
            matches.emplace_back(candidate);
    std::sort(matches.begin(), matches.end());
    return matches;
}

}  // namespace zy::app
