#include "app/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "app/duration.h"
#include "app/scenario.h"

namespace zy::app {
namespace {

// Lines of two columns, the second aligned.
std::string columns(const std::vector<std::pair<std::string, std::string_view>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    std::string text;
    for (const auto& [left, right] : rows)
        text += "  " + left + std::string(width + 2 - left.size(), ' ') + std::string(right) + "\n";
    return text;
}

// The scenario steps and the exit codes, from the tables the program itself uses.
std::string footer() {
    std::vector<std::pair<std::string, std::string_view>> steps;
    steps.reserve(scenario_steps().size());
    for (const StepSyntax& step : scenario_steps()) steps.emplace_back(step.usage(), step.meaning);
    std::vector<std::pair<std::string, std::string_view>> codes;
    codes.reserve(std::size(kExitCodes));
    for (const ExitCodeMeaning& code : kExitCodes) codes.emplace_back(exit_code_text(code.code), code.meaning);
    std::string text = "Scenario scripts (--script): one step a line, '#' starts a comment.\n" + columns(steps) +
                       "Durations: 250us, 500ms, 30s, 1.5s, 10min, 2h (virtual time).\n\nExit codes:\n" +
                       columns(codes);
    text.pop_back();
    return text;
}

std::optional<HciAttachment> parse_hci(const std::string& text) {
    if (text == "off") return std::nullopt;
    if (text == "pty") return HciOverPty{};
    if (text.starts_with("pty:")) {
        if (text.size() == 4) throw std::invalid_argument("pty: needs a path after the colon");
        return HciOverPty{std::filesystem::path(text.substr(4))};
    }
    return io::HciEndpoint::parse(text);
}

CLI::Validator duration_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            try {
                parse_duration(text);
                return {};
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
        },
        "DURATION");
}

// Beyond a million times real time no machine keeps up, which is --fast; below a
// millionth one slice of a millisecond takes a quarter of an hour. Outside these
// the pacer's sums of wall and virtual time would overflow.
constexpr double kMinSpeed = 1e-6;
constexpr double kMaxSpeed = 1e6;

// A number as people write it: 0.000001, 1000000.
std::string plain(double value) {
    char text[32];
    return {text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr};
}

std::string speed_range() { return plain(kMinSpeed) + " to " + plain(kMaxSpeed); }

CLI::Validator speed_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double speed = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), speed);
            if (error == std::errc{} && end == text.data() + text.size() && speed >= kMinSpeed && speed <= kMaxSpeed)
                return {};
            return "'" + text + "' is no speed from " + speed_range() + " (--fast: as fast as the machine allows)";
        },
        "SPEED");
}

namespace fs = std::filesystem;

// A file that the run reads or writes, with the option that names it.
struct NamedFile {
    std::string option;
    fs::path path;
    bool replaced = false;  // a pty link: it takes the place of what is there, never writes through it
};

// Where `path` leads: its last part followed or not.
fs::path place(const fs::path& path, bool follow) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    const fs::path known = follow ? absolute : absolute.parent_path();
    fs::path resolved = fs::weakly_canonical(known, error);
    if (error) resolved = known;
    return follow ? resolved : resolved / absolute.filename();
}

bool is_null_device(const fs::path& path) {
    std::error_code error;
    return fs::equivalent(path, "/dev/null", error);
}

// Whether two of the run's files are one: the same file by any path (a hard
// link, a symbolic link, ./x and x), or the same place for one yet to be made.
// The null device may take any number of outputs; a terminal or other character
// device may be read for the script and written as well, as nothing overwrites it.
bool same_file(const NamedFile& a, const NamedFile& b, bool a_is_read) {
    std::error_code error;
    if (!a.replaced && !b.replaced && fs::exists(a.path, error) && fs::exists(b.path, error)) {
        if (!fs::equivalent(a.path, b.path, error)) return false;
        return !(is_null_device(a.path) || (a_is_read && fs::is_character_file(a.path, error)));
    }
    const bool follow = !a.replaced && !b.replaced;
    return place(a.path, follow) == place(b.path, follow);
}

// Refuses two of the run's files that are one, before any of them is opened: an
// output would overwrite the script, or two outputs would write into each other.
void check_files_apart(const Options& o) {
    std::vector<NamedFile> files;
    for (const auto& [option, path] :
         {std::pair{"--script", &o.script}, std::pair{"--log", &o.log}, std::pair{"--vcd", &o.vcd},
          std::pair{"--trace", &o.trace}, std::pair{"--btsnoop", &o.btsnoop}, std::pair{"--cpu-report", &o.cpu_report}})
        if (*path) files.push_back({option, **path});
    if (const auto* pty = o.hci ? std::get_if<HciOverPty>(&*o.hci) : nullptr; pty && pty->link)
        files.push_back({"--hci", *pty->link, true});
    for (std::size_t later = 1; later < files.size(); ++later)
        for (std::size_t earlier = 0; earlier < later; ++earlier)
            if (same_file(files[earlier], files[later], earlier == 0 && o.script))
                throw CLI::ValidationError(files[later].option + " " + files[later].path.string() +
                                           " names the same file as " + files[earlier].option + " " +
                                           files[earlier].path.string());
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    Options o;
    CLI::App app{
        "zy-sim: the four-legged walking robot's firmware on its virtual board, with a BLE controller for "
        "outside hosts, scripted centrals, pin traces and state traces.",
        "zy-sim"};
    app.footer(footer());
    app.require_subcommand(0, 1);
    app.add_subcommand("run",
                       "Run the virtual robot (the default): in real time until stopped, unless told "
                       "otherwise")
        ->fallthrough();

    CLI::Option* speed =
        app.add_option("--speed", o.speed,
                       "Virtual seconds per wall second, from " + speed_range() + " (default 1: real time)")
            ->check(speed_check());
    bool fast = false;
    app.add_flag("--fast", fast, "As fast as the machine allows (hosts attached over HCI still get real time)")
        ->excludes(speed);
    std::string duration;
    app.add_option("--duration", duration,
                   "Stop after this much virtual time (500ms, 30s, 2h); with --script, "
                   "run on after the script until then")
        ->check(duration_check());
    app.add_option("--pass-us", o.pass_us, "Duration of one main-loop pass in microseconds (default 50)")
        ->check(CLI::Range(1u, 1'000'000u));
    std::string script, log, vcd, trace, btsnoop;
    app.add_option("--script", script,
                   "Run this scenario of central actions and expectations; the run ends "
                   "with it");
    app.add_option("--log", log,
                   "Write the scenario's results, one JSON line per step, here (default: standard "
                   "output)");
    app.add_option("--vcd", vcd, "Record the 12 servo pins and LED_B as a VCD file (GTKWave, PulseView, sigrok)");
    app.add_option("--trace", trace, "Record the robot's state as JSON lines, a line whenever it changes");
    app.add_option("--btsnoop", btsnoop, "Record the HCI traffic of attached hosts as btsnoop (Wireshark, btmon)");
    app.add_option("--core", o.core,
                   "What runs the firmware: 'host' (its host build, the default) or 'm0' (the chip image on an "
                   "emulated Cortex-M0)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, Core>{{"host", Core::Host}, {"m0", Core::M0}}));
    CLI::Option* elf =
        app.add_option("--elf", o.elf, std::string("The chip image for --core m0 (default ") + kDefaultChipImage + ")");
    CLI::Option* wait_states = app.add_option("--flash-wait-states", o.flash_wait_states,
                                              "Flash wait states of the emulated core, 0 (default) or 1")
                                   ->check(CLI::Range(0u, 1u));
    std::string cpu_report;
    CLI::Option* cpu_report_option = app.add_option(
        "--cpu-report", cpu_report,
        "With --core m0: write the emulated core's figures here as JSON at the end (cycles per pass, long passes, "
        "tick handler share, edge jitter, stack depth)");
    std::string hci;
    app.add_option("--hci", hci,
                   std::string("Where BLE hosts attach: [ADDRESS:]PORT for H4 over TCP, 'pty' or 'pty:LINK' for a "
                               "pseudo-terminal, 'off' (default ") +
                       kDefaultHci + ", off with --script)");

    try {
        app.parse(argc, argv);
        if (!duration.empty()) o.duration = parse_duration(duration);
        if (fast) o.speed = 0;
        if (!script.empty()) o.script = script;
        if (!log.empty()) o.log = log;
        if (!vcd.empty()) o.vcd = vcd;
        if (!trace.empty()) o.trace = trace;
        if (!btsnoop.empty()) o.btsnoop = btsnoop;
        if (o.log && !o.script) throw CLI::ValidationError("--log", "holds a scenario's results; it needs --script");
        try {
            o.hci = parse_hci(hci.empty() ? (o.script ? "off" : kDefaultHci) : hci);
        } catch (const std::invalid_argument& e) {
            throw CLI::ValidationError("--hci", e.what());
        }
        if (o.btsnoop && !o.hci)
            throw CLI::ValidationError("--btsnoop", "records what hosts send over HCI; it needs --hci");
        if (!cpu_report.empty()) o.cpu_report = cpu_report;
        for (const CLI::Option* option : {elf, wait_states, cpu_report_option})
            if (option->count() > 0 && o.core != Core::M0)
                throw CLI::ValidationError(option->get_name(), "is for the emulated core: it needs --core m0");
        check_files_apart(o);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return {std::nullopt, code == 0 ? ExitCode::Success : ExitCode::Usage};
    }
    return {o, ExitCode::Success};
}

std::string exit_code_text(ExitCode code) {
    const std::string number = std::to_string(static_cast<int>(code));
    return code == ExitCode::Signal ? number + "+N" : number;
}

}  // namespace zy::app
