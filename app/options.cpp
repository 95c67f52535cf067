#include "app/options.h"

#include <CLI/CLI.hpp>

#include <stdexcept>

#include "app/duration.h"

namespace zy::app {
namespace {

constexpr const char* kFooter = R"(Scenario scripts (--script): one step a line, '#' starts a comment.
  connect | disconnect | pair | mtu N | read HANDLE
  write HANDLE [BYTES] | write-without-response HANDLE [BYTES]     BYTES in hex: 08, 05 09
  wait DURATION | wait N passes
  expect ok | expect error CODE | expect value BYTES | expect mtu N  (the last central action)
  expect servo LEG JOINT TICKS | expect leg LEG PARAMETER VALUE | expect command CODE
  expect pin PIN high|low | expect pulse PIN DURATION
  at TIME STEP                                      (waits until that virtual time first)
Durations: 250us, 500ms, 30s, 1.5s, 10min, 2h (virtual time).

Exit codes:
  0    the run came to its end (and a scenario met every expectation)
  1    a scenario expectation did not hold, or a central action could not be done
  2    bad command line, or a scenario line that is no step (file:line: reason)
  3    an output file or the HCI port could not be opened or written
  130  stopped by Ctrl-C (143: SIGTERM); every file is complete up to that moment)";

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

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    Options o;
    CLI::App app{
        "zy-sim: the four-legged walking robot's firmware on its virtual board, with a BLE controller for "
        "outside hosts, scripted centrals, pin traces and state traces.",
        "zy-sim"};
    app.footer(kFooter);
    app.require_subcommand(0, 1);
    app.add_subcommand("run", "Run the virtual robot (the default): in real time until stopped, unless told "
                              "otherwise")
        ->fallthrough();

    CLI::Option* speed = app.add_option("--speed", o.speed, "Virtual seconds per wall second (default 1: real time)")
                             ->check(CLI::PositiveNumber);
    bool fast = false;
    app.add_flag("--fast", fast, "As fast as the machine allows (hosts attached over HCI still get real time)")
        ->excludes(speed);
    std::string duration;
    app.add_option("--duration", duration, "Stop after this much virtual time (500ms, 30s, 2h); with --script, "
                                           "run on after the script until then")
        ->check(duration_check());
    app.add_option("--pass-us", o.pass_us, "Duration of one main-loop pass in microseconds (default 50)")
        ->check(CLI::Range(1u, 1'000'000u));
    std::string script, log, vcd, trace, btsnoop;
    app.add_option("--script", script, "Run this scenario of central actions and expectations; the run ends "
                                       "with it");
    app.add_option("--log", log, "Write the scenario's results, one JSON line per step, here (default: standard "
                                 "output)");
    app.add_option("--vcd", vcd, "Record the 12 servo pins and LED_B as a VCD file (GTKWave, PulseView, sigrok)");
    app.add_option("--trace", trace, "Record the robot's state as JSON lines, a line whenever it changes");
    app.add_option("--btsnoop", btsnoop, "Record the HCI traffic of attached hosts as btsnoop (Wireshark, btmon)");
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
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return {std::nullopt, code == 0 ? kExitSuccess : kExitUsage};
    }
    return {o, kExitSuccess};
}

}  // namespace zy::app
