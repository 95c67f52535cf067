#include "app/console.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "app/command_names.h"
#include "app/word_list.h"
#include "robot.h"
#include "sim/servo_wiring.h"

namespace zy::app {
namespace {

constexpr const char* kPrompt = "zy> ";
constexpr std::size_t kReadBytes = 4096;

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

Step write_step(int number, std::string text, std::uint16_t handle, std::uint8_t value) {
    return Step{number, std::move(text), std::nullopt, Write{handle, {value}, true}};
}

std::uint8_t ticks(std::string_view token) {
    unsigned value = 0;
    std::istringstream in{std::string(token)};
    if (!(in >> value) || !in.eof() || value < sim::kFirstPosition || value > sim::kLastPosition)
        throw std::invalid_argument("'" + std::string(token) + "' is no servo position (ticks " +
                                    std::to_string(sim::kFirstPosition) + ".." + std::to_string(sim::kLastPosition) +
                                    ", 30 the middle)");
    return static_cast<std::uint8_t>(value);
}

// A step line of the scenario language, by the scripts' own parser.
std::vector<Step> scenario_line(const std::string& line, int number) {
    std::istringstream in(line);
    const std::string file = "console";
    try {
        Scenario scenario = parse_scenario(in, file);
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

std::string console_help() {
    // The command names, a few a line under the form that takes them: the help fits 80 columns.
    constexpr std::size_t kIndent = 22;
    std::string names(kIndent, ' ');
    std::size_t line = kIndent;
    for (const std::string_view name : command_short_names()) {
        if (line > kIndent && line + 1 + name.size() > 80) {
            names += "\n" + std::string(kIndent, ' ');
            line = kIndent;
        } else if (line > kIndent) {
            names += ' ';
            ++line;
        }
        names += name;
        line += name.size();
    }
    return "Console (--console, or standard input on a terminal without --script): the\n"
           "scenario steps above, one a line, and\n"
           "  command NAME|CODE   connect if need be, then write the command, by code or\n"
           "                      by one of these names:\n" +
           names +
           "\n"
           "  joint JOINT TICKS   connect if need be, then hold that joint of every leg\n"
           "                      (coxa, femur, tibia) at 20..40 ticks\n"
           "  help                these lines\n"
           "  quit                end the run (so does the end of input, Ctrl-D)\n";
}

ConsoleLine parse_console_line(const std::string& line, int number, bool connected) {
    const std::string text = line.substr(0, line.find('#'));
    const std::vector<std::string_view> tokens = words(text);
    ConsoleLine parsed;
    if (tokens.empty()) return parsed;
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
        parsed.steps = scenario_line(text, number);
        return parsed;
    }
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
    parsed.steps.push_back(write_step(number, typed + ": joint", ROBOT_JOINT_HANDLE, joint));
    parsed.steps.push_back(write_step(number, typed + ": angle", ROBOT_ANGLE_HANDLE, position));
    parsed.steps.push_back(write_step(number, typed + ": command set-joint", ROBOT_COMMAND_HANDLE, CMD_SET_JOINT));
    return parsed;
}

// GNU Readline in its callback mode: it takes a key at a time when the
// terminal has one, and hands over each line it completes. Its line handler is
// a plain function, so the editor in use is found through one pointer.
class Console::Editor final : public TerminalShare {
public:
    Editor(Console& console, StandardStreams& progress) : console_(console), progress_(progress) {
        current_ = this;
        // Ctrl-C and Ctrl-\ stop the run as they do without the console.
        rl_catch_signals = 0;
        rl_catch_sigwinch = 0;
        // The prompt and the echo belong on the terminal, not in a file that standard output may be.
        rl_outstream = ::isatty(STDOUT_FILENO) == 1 ? stdout : stderr;
        rl_callback_handler_install(kPrompt, &Editor::on_line);
        progress_.share_terminal(this);
    }
    ~Editor() override {
        progress_.share_terminal(nullptr);
        rl_callback_handler_remove();  // puts the terminal back as it was
        current_ = nullptr;
    }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    void read_key() { rl_callback_read_char(); }

    void step_aside() override { rl_clear_visible_line(); }
    void come_back() override {
        if (!console_.input_ended_) rl_forced_update_display();
    }

private:
    static void on_line(char* line) {
        Console& console = current_->console_;
        if (line == nullptr) {
            console.input_ended_ = true;
            std::fputc('\n', rl_outstream);  // the shell's prompt comes on a line of its own
            return;
        }
        if (*line != '\0') add_history(line);
        console.lines_.emplace_back(line);
        std::free(line);  // NOLINT(cppcoreguidelines-no-malloc): readline hands over malloc'd lines
    }

    static inline Editor* current_ = nullptr;
    Console& console_;
    StandardStreams& progress_;
};

bool Console::input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool Console::edits_lines() {
    return input_is_terminal() && (::isatty(STDOUT_FILENO) == 1 || ::isatty(STDERR_FILENO) == 1);
}

Console::Console(boost::asio::io_context& io, Simulation& simulation, ScenarioLog& log)
    : simulation_(simulation), log_(log), player_(simulation, log, "console"), input_(io, ::dup(STDIN_FILENO)) {
    if (edits_lines()) {
        editor_ = std::make_unique<Editor>(*this, simulation.streams());
    } else {
        buffer_.resize(kReadBytes);
    }
    read_more();
}

Console::~Console() = default;

void Console::read_more() {
    if (editor_) {
        input_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& e) {
            if (e == boost::asio::error::operation_aborted) return;
            if (e) {
                input_ended_ = true;
                return;
            }
            editor_->read_key();
            if (!input_ended_) read_more();
        });
        return;
    }
    input_.async_read_some(boost::asio::buffer(buffer_), [this](const boost::system::error_code& e, std::size_t n) {
        if (e == boost::asio::error::operation_aborted) return;
        take_bytes(n);
        if (!e) {
            read_more();
            return;
        }
        // The end of input ends a last line without its newline too.
        if (!partial_.empty()) lines_.push_back(std::exchange(partial_, {}));
        input_ended_ = true;
    });
}

void Console::take_bytes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (buffer_[i] == '\n') {
            lines_.push_back(std::exchange(partial_, {}));
        } else {
            partial_ += buffer_[i];
        }
    }
}

ScenarioOutcome Console::run(sim::TimePoint until) {
    ScenarioOutcome outcome;
    while (!quit_) {
        if (lines_.empty()) {
            if (input_ended_ || simulation_.board().now() >= until) break;
            if (!simulation_.advance_until(until, [this] { return !lines_.empty() || input_ended_; })) {
                quit_ = true;
                break;
            }
            continue;
        }
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        play(line);
        log_.flush();
    }
    outcome = player_.outcome();
    if (simulation_.stopping()) outcome.finished = false;
    return outcome;
}

void Console::play(const std::string& line) {
    ++line_number_;
    StandardStreams& progress = simulation_.streams();
    ConsoleLine parsed;
    try {
        parsed = parse_console_line(line, line_number_, simulation_.board().ble().connected());
    } catch (const std::invalid_argument& e) {
        progress.print("zy-sim: console:" + std::to_string(line_number_) + ": " + e.what());
        return;
    }
    switch (parsed.kind) {
    case ConsoleLine::Kind::Nothing: return;
    case ConsoleLine::Kind::Quit: quit_ = true; return;
    case ConsoleLine::Kind::Help: {
        std::string steps = "Scenario steps:\n";
        for (const StepSyntax& syntax : scenario_steps())
            steps += "  " + syntax.usage() + "  " + std::string(syntax.meaning) + "\n";
        std::istringstream text(steps + console_help());
        for (std::string help_line; std::getline(text, help_line);) progress.print(help_line);
        return;
    }
    case ConsoleLine::Kind::Steps:
        for (const Step& step : parsed.steps)
            if (!player_.play(step)) {
                quit_ = true;
                return;
            }
        return;
    }
}

}  // namespace zy::app
