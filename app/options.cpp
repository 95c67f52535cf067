/*
 * Turns the program's command line into one Options value, or into an exit code when there is
 * nothing to run. CLI11 writes simple values straight into the Options fields and leaves the
 * others as text in locals, which are converted once parsing is done. For a replay, the settings
 * of its record are then laid over the same fields. The cross-checks between options come after
 * that, because they judge the settled values rather than the typed words. A check refuses by
 * throwing a CLI11 error, and a single handler at the end turns that into a message and an exit
 * code.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/duration.h"
#include "app/help_format.h"
#include "app/run_settings.h"
#include "app/scenario.h"
#include "io/file_identity.h"
#include "io/line_input.h"
#include "io/record_file.h"
#include "sim/ble/link.h"

namespace zy::app {
namespace {

// The scenario steps and the exit codes, from the tables the program itself uses.
std::string footer() {
    // The left column is composed text that the pair must own, while the meaning stays a view into
    // the step's own entry, which has to outlive the help_columns call below.
    std::vector<std::pair<std::string, std::string_view>> steps;
    steps.reserve(scenario_steps().size());
    for (const StepSyntax& step : scenario_steps()) steps.emplace_back(step.usage(), step.meaning);
    std::vector<std::pair<std::string, std::string_view>> codes;
    codes.reserve(std::size(kExitCodes));
    for (const ExitCodeMeaning& code : kExitCodes) codes.emplace_back(exit_code_text(code.code), code.meaning);
    std::string text = "Scenario scripts (--script): one step a line, '#' starts a comment.\n" + help_columns(steps) +
                       "Durations: 250us, 500ms, 30s, 1.5s, 10min, 2h (virtual time).\n\n" + console_help() +
                       "\nExit codes:\n" + help_columns(codes);
    // Drops the last character of the last column block. The literal headings guarantee that there
    // is one to drop.
    text.pop_back();
    return text;
}

// Refuses two outputs on standard output ("-"). The results of a scenario or
// of the console take it unless --log names a file.
void check_standard_output(const Options& o) {
    // Empty means that standard output is free. The first option found with "-" becomes the holder
    // and passes; a second one is refused with a message that names the first. With --log given,
    // even as "-", the results make no claim of their own here.
    std::string holder;  // what has standard output so far
    if (!o.log && has_scenario(o)) holder = "the scenario's results (give --log FILE for them)";
    // Excludes the case above, so a run with both a scenario and a console names the scenario as
    // the holder.
    if (!o.log && !has_scenario(o) && reads_console(o)) holder = "the console's results (give --log FILE for them)";
    for (const OutputOption& output : kOutputOptions) {
        const auto& path = o.*output.member;
        if (!path || !io::is_standard_output(*path)) continue;
        if (!holder.empty())
            throw CLI::ValidationError(std::string(output.name) + " -: standard output is taken by " + holder);
        holder = std::string(output.name) + " -";
    }
}

// Tells whether the settled options meet a need. It looks at fields that parse_command_line fills
// late (hci, core, script), so it gives the right answer once those are converted, not straight
// after CLI11's parse.
bool has(const Options& o, OutputNeeds needs) {
    switch (needs) {
    case OutputNeeds::Nothing: return true;
    case OutputNeeds::ScenarioOrConsole: return has_scenario(o) || reads_console(o);
    case OutputNeeds::Script: return has_scenario(o);
    case OutputNeeds::Hci: return o.hci.has_value();
    case OutputNeeds::Physics: return o.physics;
    case OutputNeeds::EmulatedCore: return o.core == Core::M0;
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new need gets no case.
    return false;
}

// The options to name when a need is not met; keep it in step with has(). The empty text for
// Nothing reaches no message, since has() is true for that need.
std::string_view needs_text(OutputNeeds needs) {
    switch (needs) {
    case OutputNeeds::Nothing: break;
    case OutputNeeds::ScenarioOrConsole: return "--script or --console";
    case OutputNeeds::Script: return "--script";
    case OutputNeeds::Hci: return "--hci";
    case OutputNeeds::Physics: return "--physics";
    case OutputNeeds::EmulatedCore: return "--core m0";
    }
    return "";
}

// Refuses an output without what it needs (--btsnoop without an HCI port).
void check_output_needs(const Options& o) {
    // A row whose output was not asked for is skipped, whatever it needs.
    for (const OutputOption& output : kOutputOptions)
        if (o.*output.member && !has(o, output.needs))
            throw CLI::ValidationError(std::string(output.name), std::string(output.purpose) + "; it needs " +
                                                                     std::string(needs_text(output.needs)));
}

// No value means that no HCI port is opened. The fixed words are tried first, so what is left is
// taken as a TCP endpoint. "pty" gives a pseudo-terminal without a link, "pty:/tmp/zy" one with
// the link /tmp/zy. Bad text throws std::invalid_argument, which the caller must turn into a CLI11
// error.
std::optional<HciAttachment> parse_hci(const std::string& text) {
    if (text == "off") return std::nullopt;
    if (text == "pty") return HciOverPty{};
    if (text.starts_with("pty:")) {
        // Four characters are "pty:" alone; without this test the link would be an empty path.
        if (text.size() == 4) throw std::invalid_argument("pty: needs a path after the colon");
        return HciOverPty{std::filesystem::path(text.substr(4))};
    }
    return io::TcpEndpoint::parse(text, "HCI");
}

// A CLI11 validator answers with an empty string to accept and with a message to refuse. The
// parsed duration is thrown away here and parsed again in parse_command_line. That second call
// sits where a std::invalid_argument would not be caught, so each option whose text is parsed
// there needs this check.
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

// A number as people write it: 0.000001, 1000000.
std::string plain(double value) {
    // Without a precision, std::to_chars writes the shortest digits that read back as the same
    // value, and adds no terminator, hence the string built from two pointers. The fixed form of
    // the value must fit in these 32 characters, so this suits bounds and defaults, not arbitrary
    // doubles.
    char text[32];
    return {text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr};
}

std::string speed_range() { return plain(kMinSpeed) + " to " + plain(kMaxSpeed); }

CLI::Validator speed_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double speed = 0;
            // std::from_chars ignores the locale and stops at the first character it cannot use,
            // so the end must be the end of the text: "2x" reads as 2 but is refused. A "nan"
            // parses, then fails both comparisons.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), speed);
            if (error == std::errc{} && end == text.data() + text.size() && speed >= kMinSpeed && speed <= kMaxSpeed)
                return {};
            return "'" + text + "' is no speed from " + speed_range() + " (--fast: as fast as the machine allows)";
        },
        "SPEED");
}

CLI::Validator connection_interval_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double ms = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
            // Range and step are both left to connection_interval_units, the function that later
            // converts the value, so what passes here also converts there.
            if (error == std::errc{} && end == text.data() + text.size() && connection_interval_units(ms)) return {};
            return "'" + text + "' is no connection interval from " + connection_interval_range();
        },
        "MS");
}

// A file that the run reads or writes, with the option that names it.
struct NamedFile {
    // The option's name as the user knows it, for the message.
    std::string option;
    std::filesystem::path path;
    // Decides whether two equal paths matter at all, and is passed on to io::same_file for the
    // comparison.
    io::FileUse use;
};

// Refuses two of the run's files that are one, before any of them is opened: an
// output would overwrite the script, or two outputs would write into each other.
void check_files_apart(const Options& o) {
    // Collects the files this run will really touch, then compares each pair once. It needs the
    // final paths, defaults and recorded ones included.
    std::vector<NamedFile> files;
    if (o.replay) files.push_back({"--replay", *o.replay, io::FileUse::Read});
    // A replay reads its scenario from the record and opens no terminal.
    if (o.script && !o.replay) files.push_back({"--script", *o.script, io::FileUse::Read});
    // Listed even when --elf was not typed, since the default image could be overwritten by an
    // output just as well.
    if (o.core == Core::M0) files.push_back({"--elf", o.elf, io::FileUse::Read});
    for (const OutputOption& output : kOutputOptions)
        if (const auto& path = o.*output.member; path && !io::is_standard_output(*path))
            files.push_back({std::string(output.name), *path, io::FileUse::Written});
    // Yields a pointer just when the run opens a pseudo-terminal that has a link. A TCP endpoint,
    // HCI off, a replay and a plain "pty" all leave nothing to compare.
    if (const auto* pty = o.hci && !o.replay ? std::get_if<HciOverPty>(&*o.hci) : nullptr; pty && pty->link)
        files.push_back({"--hci", *pty->link, io::FileUse::Replaced});
    // Starting at the second entry leaves a list of none or one without any comparison. The inner
    // loop stays below the outer, so no file meets itself and the message names the later entry
    // first.
    for (std::size_t later = 1; later < files.size(); ++later)
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const NamedFile& a = files[earlier];
            const NamedFile& b = files[later];
            // Two readers of one file do not disturb each other; a clash takes at least one side
            // that writes or replaces.
            if (a.use == io::FileUse::Read && b.use == io::FileUse::Read) continue;
            if (io::same_file(a.path, a.use, b.path, b.use))
                throw CLI::ValidationError(b.option + " " + b.path.string() + " names the same file as " + a.option +
                                           " " + a.path.string());
        }
}

// `installed` under PREFIX/share/zy-sim when it is there beside an installed
// zy-sim, else `built`, a path relative to the program's folder in its build tree.
std::filesystem::path beside_program(std::string_view installed, std::string_view built) {
    // On Linux this link names the running executable, however it was started and whatever the
    // working folder is.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without the program's own place, `built` is returned as it stands and so counts from the
    // working folder.
    if (error) return built;
    // Two steps up from the program, so PREFIX/bin/zy-sim leads to PREFIX: /usr/bin/zy-sim with
    // "web" gives /usr/share/zy-sim/web.
    std::filesystem::path there = program.parent_path().parent_path() / "share/zy-sim" / installed;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // absent.
    if (std::filesystem::exists(there, error)) return there;
    // Tidies the path as text alone, without looking at the disk: /src/build/app with "../../web"
    // becomes /src/web. Whether anything is there is left to whoever opens it.
    return (program.parent_path() / built).lexically_normal();
}

// Adds one option for each row of kBodyFigures, with the row's limits as its range. CLI11 keeps a
// reference to the field inside `o`, so `o` must stay in place until parsing is done.
void add_body_options(CLI::App& app, Options& o, CLI::Option* physics) {
    for (const BodyFigure& figure : kBodyFigures) {
        // Still holds the default at this point, which is why the help text below can quote it.
        double& target = body_figure(o, figure);
        app.add_option(figure.name, target, std::string(figure.help) + " (default " + plain(target) + ")")
            ->option_text("X")
            ->check(CLI::Range(figure.low, figure.high))
            ->needs(physics);
    }
}

}  // namespace

std::filesystem::path default_web_root() { return beside_program("web", ZY_BUILT_WEB_ROOT); }

std::filesystem::path default_chip_image() { return beside_program("zy_m0.elf", ZY_BUILT_CHIP_IMAGE); }

std::filesystem::path default_sweep_report() { return beside_program("sweep-report.py", ZY_BUILT_SWEEP_REPORT); }

// Converts milliseconds to whole interval units, or gives nothing if they are out of range or
// between two steps. With Bluetooth's unit of 1.25 ms, 30 ms is 24 units, while 31 ms is 24.8 and
// is refused. Multiples of 1.25 are exact in binary, so the test for a whole number needs no
// tolerance.
std::optional<std::uint16_t> connection_interval_units(double ms) {
    const double units = ms / connection_interval_ms(1);
    // Asks for "inside the range" and negates it, so NaN and infinity fail here too. What gets
    // past is within the link's limits, which the cast below relies on.
    if (!(units >= sim::ble::kMinConnectionInterval && units <= sim::ble::kMaxConnectionInterval) ||
        units != std::floor(units))
        return std::nullopt;
    return static_cast<std::uint16_t>(units);
}

double connection_interval_ms(std::uint16_t units) {
    // The floating-point duration keeps fractions: one unit of 1.25 ms stays 1.25 rather than
    // being cut to 1.
    return std::chrono::duration<double, std::milli>(units * sim::ble::kConnectionIntervalUnit).count();
}

std::string connection_interval_range() {
    return plain(connection_interval_ms(sim::ble::kMinConnectionInterval)) + " to " +
           plain(connection_interval_ms(sim::ble::kMaxConnectionInterval)) + " ms in steps of " +
           plain(connection_interval_ms(1)) + " ms";
}

// The option holds a count of units, not milliseconds; this gives the time between connection
// events. No value means a link that carries at once.
std::optional<sim::Cycles> connection_interval(const Options& options) {
    if (!options.connection_interval) return std::nullopt;
    return *options.connection_interval * sim::ble::kConnectionIntervalUnit;
}

// Asks whether a seed was given, not what it is: --central-seed 0 is a scenario too.
bool has_scenario(const Options& options) { return options.script || options.central_seed; }

bool reads_console(const Options& options) {
    // A replay's console reads the record's lines, when the recorded run had a console.
    if (options.replay) return options.console;
    // Without --console, steps are read just when no scenario is set and standard input is a
    // terminal, so piped input needs the option.
    return options.console || (!has_scenario(options) && io::LineInput::is_terminal());
}

// The result holds options when there is a run to make, and otherwise just the exit code to leave
// with; messages are printed before it returns. A replay's record is handed back too, as the
// caller takes the scenario and the chip image's hash from it.
CommandLine parse_command_line(int argc, const char* const* argv) {
    Options o;
    CLI::App app{
        "zy-sim: the four-legged walking robot's firmware on its virtual board, with a BLE controller for "
        "outside hosts, scripted centrals, pin traces and state traces. Notes and errors go to standard error, "
        "results to standard output.",
        "zy-sim"};
    app.formatter(help_formatter());
    app.footer(footer());
    app.require_subcommand(0, 1);
    // The subcommand has no options of its own. Fallthrough hands those typed after it to the main
    // app, so "zy-sim run --fast" equals "zy-sim --fast".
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
    // Has no field of its own; it becomes speed 0 after parsing.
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
    std::string script;
    // Must be registered before --central-seed, which refers to it by name: CLI11 looks the name
    // up at once and throws if it is not there.
    app.add_option("--script", script,
                   "Run this scenario of central actions and expectations; the run ends "
                   "with it")
        ->option_text("FILE");
    app.add_option("--central-seed", o.central_seed,
                   "Run centrals that come and go at random, made from this seed as the soak bench makes its "
                   "visits, as the scenario (not with --script)")
        ->option_text("N")
        ->excludes("--script");
    // Zero is no sign of "not given"; the option's count decides that after parsing.
    double interval_ms = 0;
    app.add_option("--connection-interval", interval_ms,
                   "Connection events this many ms apart, " + connection_interval_range() +
                       ", on the links of the scenario's, the console's and the page's centrals: what they send "
                       "reaches the robot at the next event, its answers leave at the next (default: none, the link "
                       "carries at once, as it always does for HCI hosts)")
        ->option_text("MS")
        ->check(connection_interval_check());
    // One text for each row of kOutputOptions, matched by index here and again after parsing.
    // CLI11 holds references to the elements, which a fixed array keeps in place. An empty text
    // means that the output was not asked for.
    std::array<std::string, kOutputOptions.size()> outputs;
    for (std::size_t i = 0; i < kOutputOptions.size(); ++i)
        app.add_option(std::string(kOutputOptions[i].name), outputs[i], std::string(kOutputOptions[i].help))
            ->option_text(std::string(kOutputOptions[i].placeholder));
    app.add_option("--core", o.core,
                   "What runs the firmware: 'host' (its host build, the default) or 'm0' (the chip image on an "
                   "emulated Cortex-M0)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, Core>{{"host", Core::Host}, {"m0", Core::M0}}))
        ->option_text("host|m0");
    // The pointer is kept because o.elf holds a path whether or not the option was typed; its
    // count tells the two apart.
    CLI::Option* elf = app.add_option("--elf", o.elf,
                                      "The chip image for --core m0 (default: zy_m0.elf in PREFIX/share/zy-sim "
                                      "beside an installed zy-sim, else the m0 preset's build of the source tree "
                                      "zy-sim was built from: cmake --preset m0 && cmake --build --preset m0)")
                           ->option_text("FILE");
    CLI::Option* wait_states = app.add_option("--flash-wait-states", o.flash_wait_states,
                                              "Flash wait states of the emulated core, 0 (default) or 1")
                                   ->option_text("N")
                                   ->check(CLI::Range(0u, 1u));
    std::string gdb;
    CLI::Option* gdb_option =
        app.add_option("--gdb", gdb,
                       "Serve the GDB remote protocol at [HOST:]PORT for the chip image (loopback unless a name or an "
                       "address is given): the core waits at its reset vector until gdb continues (needs --core m0)")
            ->option_text("WHERE");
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
                   "Serve the page's files from this folder, and inline them in --replay-html (default: "
                   "PREFIX/share/zy-sim/web beside an installed "
                   "zy-sim, else the web/ folder of the source tree zy-sim was built from)")
        ->option_text("DIR");

    app.add_flag("--console", o.console,
                 "Read steps from standard input, as typed (the default on a terminal without --script)");
    app.add_flag("--console-json", o.console_json,
                 "Print the console's results as JSON lines, as a scenario's log has them, not in words");
    app.add_flag("--wait-for-host", o.wait_for_host,
                 "Hold virtual time at 0 until the first BLE host attaches over HCI (the default with --fast, an "
                 "HCI port, and neither --duration nor --script)");

    CLI::Option* physics = app.add_flag("--physics", o.physics,
                                        "Put the robot's body on a floor (MuJoCo), its servos driven by the pins; "
                                        "--trace lines gain the body's pose and the feet's contacts");
    app.add_option("--physics-step", o.physics_step_us, "Physics step in microseconds (default 1000)")
        ->option_text("US")
        ->check(CLI::Range(50u, 20'000u))
        ->needs(physics);
    add_body_options(app, o, physics);

    std::string replay, until;
    app.add_option("--replay", replay,
                   "Run the board of a record made with --record again, with its inputs at their moments and no "
                   "host, as fast as the machine allows; give the outputs to write (docs/recording.md)")
        ->option_text("FILE");
    app.add_option("--until", until, "With --replay: stop at this virtual time (1.5s, 10min)")
        ->option_text("TIME")
        ->check(duration_check());
    // What a replay takes from its record rather than from the command line.
    std::vector<const CLI::Option*> recorded;
    // Looks up options by name and throws on one it does not know, so this must follow every
    // registration.
    for (const std::string_view name : recorded_options()) recorded.push_back(app.get_option(std::string(name)));

    // Declared outside the try block because it is returned after it.
    std::optional<RunRecord> replayed;
    try {
        app.parse(argc, argv);
        if (!replay.empty()) {
            // Counts mentions, not changes: a recorded option is refused even when its value
            // equals the recorded one. Its text local then stays empty, so the conversions further
            // down leave what the record set.
            for (const CLI::Option* option : recorded)
                if (option->count() > 0)
                    throw CLI::ValidationError(option->get_name(),
                                               "a replay runs as its record says; it takes the outputs, --quiet, "
                                               "--elf, --web-root and --until");
            o.replay = replay;
            try {
                replayed = read_record(replay);
                // Fills the same fields the command line would, and before the checks below, which
                // therefore judge a replay by its recorded core and settings.
                take_run_settings(replayed->settings, replay, o);
            } catch (const RecordUnreadable& e) {
                std::fprintf(stderr, "zy-sim: --replay %s\n", e.what());
                return {std::nullopt, ExitCode::Usage, std::nullopt};
            } catch (const RecordError& e) {
                // Returned directly, because a CLI11 error would end as Usage in the handler
                // below, and a record that does not fit has an exit code of its own.
                std::fprintf(stderr, "zy-sim: --replay %s\n", e.what());
                return {std::nullopt, ExitCode::RecordMismatch, std::nullopt};
            }
            // The run notes ConsoleOpened among its inputs when its console starts, so that
            // input's presence tells whether the replay has a console to play.
            o.console = std::any_of(replayed->inputs.begin(), replayed->inputs.end(),
                                    [](const RecordedInput& input) { return input.kind == InputKind::ConsoleOpened; });
            // A typed --elf wins. Otherwise the recorded path is used if it still exists, and if
            // not, o.elf stays as it was. The path proves nothing about the contents: main
            // compares the image's hash with the recorded one.
            if (const auto recorded_elf = replayed->settings.value("elf", std::string());
                o.core == Core::M0 && elf->count() == 0 && !recorded_elf.empty() &&
                std::filesystem::exists(recorded_elf))
                o.elf = recorded_elf;
        }
        if (!until.empty()) {
            if (!o.replay)
                throw CLI::ValidationError("--until",
                                           "stops a replay; it needs --replay (a run stops with --duration)");
            // An absolute moment counted from reset, unlike o.duration, which stays a length of
            // time.
            o.until = sim::kReset + parse_duration(until);
        }
        if (!duration.empty()) o.duration = parse_duration(duration);
        // The validator has already accepted this text, so a typed interval yields units here.
        if (app.get_option("--connection-interval")->count() > 0)
            o.connection_interval = connection_interval_units(interval_ms);
        // Set past speed_check, which sees typed text alone.
        if (fast) o.speed = 0;
        // Must come before the HCI default and the checks below: has_scenario looks at this field,
        // and with it unset a scripted run would open an HCI port.
        if (!script.empty()) o.script = script;
        for (std::size_t i = 0; i < kOutputOptions.size(); ++i)
            if (!outputs[i].empty()) o.*kOutputOptions[i].member = outputs[i];
        if (o.replay && o.record)
            throw CLI::ValidationError("--record", "a replay takes no input from outside to record");
        try {
            // An explicit --hci wins over both defaults, so a scripted run can still have a port.
            // A replay skips this.
            if (!o.replay) o.hci = parse_hci(hci.empty() ? (has_scenario(o) ? "off" : kDefaultHci) : hci);
        } catch (const std::invalid_argument& e) {
            throw CLI::ValidationError("--hci", e.what());
        }
        // Also refuses --script with --wait-for-host and no --hci, since a scenario turns the port
        // off by default.
        if (o.wait_for_host && !o.hci)
            throw CLI::ValidationError("--wait-for-host", "waits for an HCI host; it needs --hci");
        // Goes by the option being typed, not by its value: --flash-wait-states 0 without the m0
        // core is refused although 0 is the default.
        for (const CLI::Option* option : {elf, wait_states})
            if (option->count() > 0 && o.core != Core::M0)
                throw CLI::ValidationError(option->get_name(), "is for the emulated core: it needs --core m0");
        if (gdb_option->count() > 0) {
            if (o.core != Core::M0)
                throw CLI::ValidationError("--gdb",
                                           "debugs the chip image on the emulated core: it needs --core m0 "
                                           "(the host build is debugged with plain gdb: gdb --args zy-sim ...)");
            try {
                o.gdb = io::TcpEndpoint::parse(gdb, "GDB");
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--gdb", e.what());
            }
        }
        // Needs the outputs, o.hci and o.core settled, so it cannot move above their conversions.
        check_output_needs(o);
        if (!hci_idle_timeout.empty()) {
            if (!o.hci) throw CLI::ValidationError("--hci-idle-timeout", "lets go of HCI hosts; it needs --hci");
            // The cast cuts towards zero: 1500us becomes 1 ms, and 250us becomes 0, which the next
            // test refuses.
            const auto timeout =
                std::chrono::duration_cast<std::chrono::milliseconds>(parse_duration(hci_idle_timeout));
            if (timeout.count() <= 0) throw CLI::ValidationError("--hci-idle-timeout", "must be 1ms or more");
            o.hci_idle_timeout = timeout;
        }
        check_standard_output(o);
        if (!http.empty()) {
            try {
                // The list of allowed origins starts empty and is filled by the loop below, which
                // therefore has to follow.
                o.http = io::HttpEndpoint{io::TcpEndpoint::parse(http, "HTTP"), {}};
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--http", e.what());
            }
        }
        for (const std::string& origin : allowed_origins) {
            if (!o.http)
                throw CLI::ValidationError("--http-allow-origin", "lets a page use --http's server; it needs --http");
            try {
                // Stored in the form io::normal_origin gives, not as typed.
                o.http->allowed_origins.push_back(io::normal_origin(origin));
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError("--http-allow-origin", e.what());
            }
        }
        if (!web_root.empty()) {
            if (!o.http && !o.replay_html)
                throw CLI::ValidationError("--web-root",
                                           "holds the page that --http serves and --replay-html inlines; it needs "
                                           "--http or --replay-html");
            if (!std::filesystem::is_directory(web_root))
                throw CLI::ValidationError("--web-root", web_root + " is no folder");
            o.web_root = web_root;
        }
        // Comes last because it compares final paths: the outputs, the chip image a record may
        // have set and the pseudo-terminal's link.
        check_files_apart(o);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too. app.exit prints the help, the
        // version or the error and returns 0 for the first two, which become Success without
        // options; CLI11's other codes all become Usage.
        const int code = app.exit(e);
        return {std::nullopt, code == 0 ? ExitCode::Success : ExitCode::Usage, std::nullopt};
    }
    return {o, ExitCode::Success, std::move(replayed)};
}

}  // namespace zy::app
