#include "app/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/duration.h"
#include "app/scenario.h"
#include "io/record_file.h"

namespace zy::app {
namespace {

// The help's width: it reads the same on every terminal and fits the narrowest usual one.
constexpr std::size_t kHelpColumns = 80;

// `text` in lines of at most `width` characters (a longer word has a line of
// its own), each but the first indented by `indent` spaces.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent) {
    std::string out;
    std::size_t line = 0;  // characters on the present line
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = text.find_first_not_of(' ', i);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        if (line > 0 && line + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        i = end;
    }
    return out;
}

// "  LEFT   RIGHT", RIGHT starting at column `at` (on the next line when LEFT
// reaches it) and wrapped within the help's width.
std::string row(const std::string& left, std::string_view right, std::size_t at) {
    std::string text = "  " + left;
    if (text.size() + 2 > at) {
        text += "\n" + std::string(at, ' ');
    } else {
        text += std::string(at - text.size(), ' ');
    }
    return text + wrapped(right, kHelpColumns - at, at) + "\n";
}

// Lines of two columns, the second aligned.
std::string columns(const std::vector<std::pair<std::string, std::string_view>>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    std::string text;
    for (const auto& [left, right] : rows) text += row(left, right, width + 4);
    return text;
}

// CLI11's layout, with every description wrapped within the help's width and
// each option shown with its own argument text alone ("--speed X"), not the
// type names and constraints that CLI11 adds.
class HelpFormatter final : public CLI::Formatter {
public:
    static constexpr std::size_t kOptionColumn = 24;

    std::string make_option(const CLI::Option* option, bool positional) const override {
        return row(make_option_name(option, positional) + make_option_opts(option), make_option_desc(option),
                   kOptionColumn);
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_option_text().empty() ? std::string() : " " + option->get_option_text();
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        return row(sub->get_display_name(), sub->get_description(), kOptionColumn);
    }
    std::string make_description(const CLI::App* app) const override {
        return wrapped(app->get_description(), kHelpColumns, 0) + "\n\n";
    }
};

// The scenario steps and the exit codes, from the tables the program itself uses.
std::string footer() {
    std::vector<std::pair<std::string, std::string_view>> steps;
    steps.reserve(scenario_steps().size());
    for (const StepSyntax& step : scenario_steps()) steps.emplace_back(step.usage(), step.meaning);
    std::vector<std::pair<std::string, std::string_view>> codes;
    codes.reserve(std::size(kExitCodes));
    for (const ExitCodeMeaning& code : kExitCodes) codes.emplace_back(exit_code_text(code.code), code.meaning);
    std::string text = "Scenario scripts (--script): one step a line, '#' starts a comment.\n" + columns(steps) +
                       "Durations: 250us, 500ms, 30s, 1.5s, 10min, 2h (virtual time).\n\n" + console_help() +
                       "\nExit codes:\n" + columns(codes);
    text.pop_back();
    return text;
}

// Refuses two outputs on standard output ("-"). A scenario's results take it
// unless --log names a file.
void check_standard_output(const Options& o) {
    std::string holder;  // what has standard output so far
    if (o.script && (!o.log || io::is_standard_output(*o.log)))
        holder = o.log ? "--log -" : "the scenario's results (give --log FILE for them)";
    for (const auto& [option, path] : {std::pair{"--junit", &o.junit}, std::pair{"--vcd", &o.vcd},
                                       std::pair{"--trace", &o.trace}, std::pair{"--btsnoop", &o.btsnoop}}) {
        if (!*path || !io::is_standard_output(**path)) continue;
        if (!holder.empty())
            throw CLI::ValidationError(std::string(option) + " -: standard output is taken by " + holder);
        holder = std::string(option) + " -";
    }
}

std::optional<HciAttachment> parse_hci(const std::string& text) {
    if (text == "off") return std::nullopt;
    if (text == "pty") return HciOverPty{};
    if (text.starts_with("pty:")) {
        if (text.size() == 4) throw std::invalid_argument("pty: needs a path after the colon");
        return HciOverPty{std::filesystem::path(text.substr(4))};
    }
    return io::TcpEndpoint::parse(text, "HCI");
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
         {std::pair{"--script", &o.script}, std::pair{"--log", &o.log}, std::pair{"--junit", &o.junit},
          std::pair{"--vcd", &o.vcd}, std::pair{"--trace", &o.trace}, std::pair{"--btsnoop", &o.btsnoop},
          std::pair{"--gait-report", &o.gait_report}, std::pair{"--cpu-report", &o.cpu_report}})
        if (*path && !(option != std::string_view("--script") && io::is_standard_output(**path)))
            files.push_back({option, **path});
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

std::filesystem::path default_web_root() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::path installed = program.parent_path().parent_path() / "share/zy-sim/web";
        if (std::filesystem::is_directory(installed, error)) return installed;
    }
    return ZY_WEB_ROOT;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
    Options o;
    CLI::App app{
        "zy-sim: the four-legged walking robot's firmware on its virtual board, with a BLE controller for "
        "outside hosts, scripted centrals, pin traces and state traces. Notes and errors go to standard error, "
        "results to standard output.",
        "zy-sim"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.footer(footer());
    app.require_subcommand(0, 1);
    app.add_subcommand("run",
                       "Run the virtual robot (the default): in real time until stopped, unless told "
                       "otherwise")
        ->fallthrough();
    app.set_version_flag("--version", version_line(), "Print the program's version and exit");

    CLI::Option* speed =
        app.add_option("--speed", o.speed,
                       "Virtual seconds per wall second, from " + speed_range() + " (default 1: real time)")
            ->option_text("X")
            ->check(speed_check());
    bool fast = false;
    app.add_flag("--fast", fast,
                 "As fast as the machine allows (hosts attached over HCI still get real time); not with --speed")
        ->excludes(speed);
    std::string duration;
    app.add_option("--duration", duration,
                   "Stop after this much virtual time (500ms, 30s, 2h); with --script, "
                   "run on after the script until then")
        ->option_text("TIME")
        ->check(duration_check());
    app.add_option("--pass-us", o.pass_us, "Duration of one main-loop pass in microseconds, 1 to 1000000 (default 50)")
        ->option_text("N")
        ->check(CLI::Range(1u, 1'000'000u));
    app.add_flag("--quiet", o.quiet, "No banner, notes or progress line: errors and failures only");

    // Files; "-" is standard output.
    std::string script, log, junit, vcd, trace, btsnoop;
    app.add_option("--script", script,
                   "Run this scenario of central actions and expectations; the run ends "
                   "with it")
        ->option_text("FILE");
    app.add_option("--log", log,
                   "Write the scenario's results, one JSON line per step and a summary, here (default: standard "
                   "output)")
        ->option_text("FILE");
    app.add_option("--junit", junit, "Write the scenario's expectations as a JUnit XML report, for CI")
        ->option_text("FILE");
    app.add_option("--vcd", vcd, "Record the 12 servo pins and LED_B as a VCD file (GTKWave, PulseView, sigrok)")
        ->option_text("FILE");
    app.add_option("--trace", trace, "Record the robot's state as JSON lines, a line whenever it changes")
        ->option_text("FILE");
    app.add_option("--btsnoop", btsnoop, "Record the HCI traffic of attached hosts as btsnoop (Wireshark, btmon)")
        ->option_text("FILE");
    app.add_option("--core", o.core,
                   "What runs the firmware: 'host' (its host build, the default) or 'm0' (the chip image on an "
                   "emulated Cortex-M0)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, Core>{{"host", Core::Host}, {"m0", Core::M0}}))
        ->option_text("host|m0");
    CLI::Option* elf =
        app.add_option("--elf", o.elf, std::string("The chip image for --core m0 (default ") + kDefaultChipImage + ")")
            ->option_text("FILE");
    CLI::Option* wait_states = app.add_option("--flash-wait-states", o.flash_wait_states,
                                              "Flash wait states of the emulated core, 0 (default) or 1")
                                   ->check(CLI::Range(0u, 1u));
    std::string cpu_report;
    CLI::Option* cpu_report_option = app.add_option("--cpu-report", cpu_report,
                                                    "With --core m0: write the emulated core's figures here as JSON at "
                                                    "the end (cycles per pass, long passes, "
                                                    "tick handler share, edge jitter, stack depth)")
                                         ->option_text("FILE");
    std::string hci;
    app.add_option("--hci", hci,
                   std::string("Where BLE hosts attach: [HOST:]PORT for H4 over TCP (a name or an address, [IPv6] "
                               "in brackets), 'pty' or 'pty:LINK' for a pseudo-terminal, 'off' (default ") +
                       kDefaultHci + ", off with --script)")
        ->option_text("WHERE");
    std::string hci_idle_timeout;

    app.add_option("--hci-idle-timeout", hci_idle_timeout,
                   "Let go of an HCI host that sends nothing for this long in wall time (30s, 10min), so "
                   "that another may attach (default: never)")
        ->option_text("TIME")
        ->check(duration_check());
    std::string http, web_root;
    app.add_option("--http", http,
                   "Serve the browser page at [HOST:]PORT (loopback unless a name or an address is given; port 0 "
                   "picks a free one)")
        ->option_text("WHERE");
    std::vector<std::string> allowed_origins;
    app.add_option("--http-allow-origin", allowed_origins,
                   "Let the page served at ORIGIN (http://HOST:PORT) use the WebSocket too (repeatable)")
        ->option_text("ORIGIN");
    app.add_option("--web-root", web_root,
                   "Serve the page's files from this folder (default " + default_web_root().string() + ")")
        ->option_text("DIR");

    app.add_flag("--console", o.console,
                 "Read steps from standard input, as typed (the default on a terminal without --script)");
    app.add_flag("--wait-for-host", o.wait_for_host,
                 "Hold virtual time at 0 until the first BLE host attaches over HCI (the default with --fast, an "
                 "HCI port, and neither --duration nor --script)");

    CLI::Option* physics = app.add_flag("--physics", o.physics,
                                        "Put the robot's body on a floor (MuJoCo), its servos driven by the pins; "
                                        "--trace lines gain the body's pose and the feet's contacts");
    app.add_option("--physics-step", o.physics_step_us, "Physics step in microseconds (default 1000)")
        ->check(CLI::Range(50u, 20'000u))
        ->needs(physics);
    std::string gait_report;
    app.add_option("--gait-report", gait_report,
                   "Write each motion command's travel, heading, height, tilt, slip and foot contacts as JSON")
        ->needs(physics);

    try {
        app.parse(argc, argv);
        if (!gait_report.empty()) o.gait_report = gait_report;
        if (!duration.empty()) o.duration = parse_duration(duration);
        if (fast) o.speed = 0;
        for (const auto& [text, path] :
             {std::pair{&script, &o.script}, std::pair{&log, &o.log}, std::pair{&junit, &o.junit},
              std::pair{&vcd, &o.vcd}, std::pair{&trace, &o.trace}, std::pair{&btsnoop, &o.btsnoop}})
            if (!text->empty()) *path = *text;
        if (o.log && !o.script && !o.console)
            throw CLI::ValidationError("--log", "holds a scenario's results; it needs --script or --console");
        if (o.junit && !o.script)
            throw CLI::ValidationError("--junit", "reports a scenario's expectations; it needs --script");
        try {
            o.hci = parse_hci(hci.empty() ? (o.script ? "off" : kDefaultHci) : hci);
        } catch (const std::invalid_argument& e) {
            throw CLI::ValidationError("--hci", e.what());
        }
        if (o.wait_for_host && !o.hci)
            throw CLI::ValidationError("--wait-for-host", "waits for an HCI host; it needs --hci");
        if (o.btsnoop && !o.hci)
            throw CLI::ValidationError("--btsnoop", "records what hosts send over HCI; it needs --hci");
        if (!hci_idle_timeout.empty()) {
            if (!o.hci) throw CLI::ValidationError("--hci-idle-timeout", "lets go of HCI hosts; it needs --hci");
            const auto timeout =
                std::chrono::duration_cast<std::chrono::milliseconds>(parse_duration(hci_idle_timeout));
            if (timeout.count() <= 0) throw CLI::ValidationError("--hci-idle-timeout", "must be 1ms or more");
            o.hci_idle_timeout = timeout;
        }
        check_standard_output(o);
        if (!http.empty()) {
            try {
                o.http = io::HttpEndpoint{io::TcpEndpoint::parse(http, "HTTP"), {}};
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--http", e.what());
            }
        }
        for (const std::string& origin : allowed_origins) {
            if (!o.http)
                throw CLI::ValidationError("--http-allow-origin", "lets a page use --http's server; it needs --http");
            try {
                o.http->allowed_origins.push_back(io::normal_origin(origin));
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--http-allow-origin", e.what());
            }
        }
        if (!web_root.empty()) {
            if (!o.http) throw CLI::ValidationError("--web-root", "holds the page that --http serves; it needs --http");
            if (!std::filesystem::is_directory(web_root))
                throw CLI::ValidationError("--web-root", web_root + " is no folder");
            o.web_root = web_root;
        }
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

std::string_view program_version() { return ZY_VERSION; }

std::string version_line() {
    const std::string_view described = ZY_GIT_DESCRIBE;
    return "zy-sim " + std::string(program_version()) +
           (described.empty() ? std::string() : " (" + std::string(described) + ")");
}

std::string exit_code_text(ExitCode code) {
    const std::string number = std::to_string(static_cast<int>(code));
    return code == ExitCode::Signal ? number + "+N" : number;
}

}  // namespace zy::app
