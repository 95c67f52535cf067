// The command line of zy-sim.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/exit_codes.h"
#include "app/run_record.h"
#include "app/version.h"
#include "io/http_server.h"
#include "io/tcp_endpoint.h"
#include "sim/physics/robot_model.h"
#include "sim/virtual_time.h"

namespace zy::app {

// Where outside BLE hosts attach: H4 over TCP, or a pseudo-terminal (with an
// optional symbolic link to it at a fixed path).
struct HciOverPty {
    std::optional<std::filesystem::path> link;
};
using HciAttachment = std::variant<io::TcpEndpoint, HciOverPty>;

inline constexpr const char* kDefaultHci = "127.0.0.1:7450";

// What runs the firmware: the host build's code, or the chip image on an
// emulated Cortex-M0.
enum class Core : std::uint8_t { Host, M0 };

// Files that come with zy-sim, found from the program's own place: beside an
// installed zy-sim (PREFIX/share/zy-sim/...) when they are there, else where
// the build tree that made it has them. The page's files: the source tree's
// web/; the chip image: the m0 preset's build.
std::filesystem::path default_web_root();
std::filesystem::path default_chip_image();
// The script that draws a sweep's report (zy-sim sweep): the source tree's tools/.
std::filesystem::path default_sweep_report();

// Beyond a million times real time no machine keeps up, which is --fast; below a
// millionth one slice of a millisecond takes a quarter of an hour. Outside these
// the pacer's sums of wall and virtual time would overflow.
inline constexpr double kMinSpeed = 1e-6;
inline constexpr double kMaxSpeed = 1e6;

struct Options {
    double speed = 1.0;  // virtual seconds per wall second; 0: as fast as the machine allows
    std::optional<sim::Cycles> duration;
    std::uint32_t pass_us = 50;
    std::optional<std::filesystem::path> script;
    std::optional<std::uint32_t> central_seed;  // the scenario: random central visits from this seed
    // The in-process centrals' connection interval, in units of 1.25 ms
    // (sim::ble::kConnectionIntervalUnit); none: their link carries at once.
    std::optional<std::uint16_t> connection_interval;
    // The outputs (kOutputOptions); "-" is standard output.
    std::optional<std::filesystem::path> log;    // the scenario's results; standard output without it
    std::optional<std::filesystem::path> junit;  // the scenario's expectations as a JUnit XML report
    std::optional<std::filesystem::path> vcd;
    std::optional<std::filesystem::path> trace;
    std::optional<std::filesystem::path> btsnoop;
    std::optional<std::filesystem::path> gait_report;  // JSON figures of each motion command (needs physics)
    std::optional<std::filesystem::path> cpu_report;   // with Core::M0: JSON written at the end
    std::optional<std::filesystem::path> coverage;     // with Core::M0: an lcov tracefile written at the end
    std::optional<std::filesystem::path> replay_html;  // the run as one page that plays it back
    std::optional<std::filesystem::path> record;       // every input from outside the board, to replay the run
    // A record to replay: the run's settings come from it (RunSettings), its
    // outputs from this command line. Virtual time stops at `until` if given.
    std::optional<std::filesystem::path> replay;
    std::optional<sim::TimePoint> until;
    std::optional<HciAttachment> hci;  // none: no outside host can attach
    // An HCI host that sends nothing for this long is let go; none: never.
    std::optional<std::chrono::milliseconds> hci_idle_timeout;
    std::optional<io::HttpEndpoint> http;                 // the browser page's server; none: no page
    std::filesystem::path web_root = default_web_root();  // the page's files (--http, --replay-html)
    bool quiet = false;          // no banner, notes or progress line; errors and failures still
    bool console_json = false;   // the console's results as the log's JSON lines, not in words
    bool console = false;        // --console: read steps from standard input (see reads_console)
    bool wait_for_host = false;  // virtual time waits at 0 for the first HCI host (also when --fast alone)
    bool physics = false;        // the body on a floor in MuJoCo, driven by the servo pins
    std::uint32_t physics_step_us = 1000;
    // The body's figures under --physics (docs/physics.md gives the defaults' sources).
    sim::physics::MassFigures mass{};
    sim::physics::ServoFigures servo{};
    sim::physics::FloorFigures floor{};
    Core core = Core::Host;
    std::filesystem::path elf = default_chip_image();  // with Core::M0
    std::uint32_t flash_wait_states = 0;               // with Core::M0
    std::optional<io::TcpEndpoint> gdb;                // with Core::M0: the debugger's port
};

// The body's figures that --physics takes (--body-mass ...), each a number in
// a range that keeps the model sound. The command line and the record's header
// are both built from this table.
struct BodyFigure {
    const char* name;  // "--body-mass"
    double sim::physics::MassFigures::*mass;
    double sim::physics::ServoFigures::*servo;
    double sim::physics::FloorFigures::*floor;
    double low, high;
    const char* help;
};

inline constexpr std::array<BodyFigure, 9> kBodyFigures{{
    {"--body-mass", &sim::physics::MassFigures::body, nullptr, nullptr, 0.005, 5,
     "Mass of the body box in kg: frame, coxa servos, controller, battery"},
    {"--hip-mass", &sim::physics::MassFigures::hip, nullptr, nullptr, 0.001, 1,
     "Mass of each hip link with its femur servo in kg"},
    {"--thigh-mass", &sim::physics::MassFigures::thigh, nullptr, nullptr, 0.001, 1,
     "Mass of each femur link with its tibia servo in kg"},
    {"--shank-mass", &sim::physics::MassFigures::shank, nullptr, nullptr, 0.0005, 1, "Mass of each tibia in kg"},
    {"--servo-stall-torque", nullptr, &sim::physics::ServoFigures::stall_torque, nullptr, 0.01, 5,
     "Each servo's stall torque in N m"},
    {"--servo-speed", nullptr, &sim::physics::ServoFigures::seconds_per_60_degrees, nullptr, 0.02, 2,
     "Each servo's no-load speed as seconds per 60 degrees"},
    {"--servo-deadband", nullptr, &sim::physics::ServoFigures::deadband_us, nullptr, 0, 100,
     "Each servo's deadband in microseconds either side of its target"},
    {"--floor-friction", nullptr, nullptr, &sim::physics::FloorFigures::friction, 0.01, 5,
     "Friction of the feet on the floor"},
    {"--floor-slope", nullptr, nullptr, &sim::physics::FloorFigures::slope_degrees, -45, 45,
     "Slope of the floor in degrees, rising along the body's starting +x"},
}};

// The figure's number in `options` (an Options, or a const one).
template <typename SomeOptions>
requires std::same_as<std::remove_const_t<SomeOptions>, Options>
auto& body_figure(SomeOptions& options, const BodyFigure& figure) {
    return figure.mass ? options.mass.*figure.mass
                       : (figure.servo ? options.servo.*figure.servo : options.floor.*figure.floor);
}

// A connection interval in milliseconds as a count of 1.25 ms units; none when
// it is none that the link layer takes (7.5 to 4000 ms in steps of 1.25 ms).
std::optional<std::uint16_t> connection_interval_units(double ms);
double connection_interval_ms(std::uint16_t units);
// "7.5 to 4000 ms in steps of 1.25 ms", for help and errors.
std::string connection_interval_range();
// The in-process centrals' connection interval of a run, in virtual time.
std::optional<sim::Cycles> connection_interval(const Options& options);

// Whether a scenario runs: --script, or --central-seed's.
bool has_scenario(const Options& options);

// Whether the run reads steps from standard input: --console, or a terminal
// there without --script.
bool reads_console(const Options& options);

// What an output asks of the rest of the command line.
enum class OutputNeeds : std::uint8_t { Nothing, ScenarioOrConsole, Script, Hci, Physics, EmulatedCore };

// An option that names a file the run writes. The table below declares them,
// checks them (standard output at most once, no two one file, what each
// needs) and names them in the banner.
struct OutputOption {
    std::string_view name;         // "--vcd"
    std::string_view placeholder;  // "FILE"
    std::string_view help;
    std::optional<std::filesystem::path> Options::*member;
    std::string_view what;       // the file as errors name it: "vcd: cannot create ..."
    std::string_view recording;  // the banner's "recording <this> to FILE"; empty: not in the banner
    OutputNeeds needs;
    std::string_view purpose;  // why it needs that: "--btsnoop: <purpose>; it needs --hci"
};

inline constexpr std::array<OutputOption, 10> kOutputOptions{{
    {"--log", "FILE",
     "Write the scenario's results, one JSON line per step and a summary, here (default: standard output)",
     &Options::log, "log", "", OutputNeeds::ScenarioOrConsole, "holds a scenario's results"},
    {"--junit", "FILE", "Write the scenario's expectations as a JUnit XML report, for CI", &Options::junit, "junit", "",
     OutputNeeds::Script, "reports a scenario's expectations"},
    {"--vcd", "FILE", "Record the 12 servo pins and LED_B as a VCD file (GTKWave, PulseView, sigrok)", &Options::vcd,
     "vcd", "pins (VCD)", OutputNeeds::Nothing, ""},
    {"--trace", "FILE", "Record the robot's state as JSON lines, a line whenever it changes", &Options::trace, "trace",
     "state trace", OutputNeeds::Nothing, ""},
    {"--btsnoop", "FILE", "Record the HCI traffic of attached hosts as btsnoop (Wireshark, btmon)", &Options::btsnoop,
     "btsnoop", "HCI traffic (btsnoop)", OutputNeeds::Hci, "records what hosts send over HCI"},
    {"--gait-report", "FILE",
     "With --physics: write each motion command's travel, heading, height, tilt, slip and foot contacts as JSON",
     &Options::gait_report, "gait report", "gait report", OutputNeeds::Physics, "reports how the body moves"},
    {"--cpu-report", "FILE",
     "With --core m0: write the emulated core's figures here as JSON at the end (cycles per pass, long passes, tick "
     "handler share, edge jitter, stack depth, cycles by source line and function)",
     &Options::cpu_report, "cpu report", "", OutputNeeds::EmulatedCore, "reports the emulated core's figures"},
    {"--coverage", "FILE",
     "With --core m0: write the chip image's line, branch and function coverage here as an lcov tracefile at the "
     "end (lcov, genhtml)",
     &Options::coverage, "coverage", "", OutputNeeds::EmulatedCore,
     "follows the chip image's source lines as the emulated core runs them (the host build's code has no such "
     "record: run the image)"},
    {"--replay-html", "FILE",
     "Write the run as one HTML file that plays it back in a browser, from disk with no server: a timeline to "
     "scrub, the 3D view, the pulses and plots, the scenario's steps and failures (from the page's files in "
     "--web-root)",
     &Options::replay_html, "replay", "replay (HTML)", OutputNeeds::Nothing, ""},
    {"--record", "FILE",
     "Record every input from outside the board (HCI hosts, the console, the page, stops) with its virtual moment, "
     "so that --replay runs the same board again (docs/recording.md)",
     &Options::record, "record", "the run's inputs", OutputNeeds::Nothing, ""},
}};

// The table's row of an output, found as the program compiles: output_option(&Options::vcd).what.
consteval const OutputOption& output_option(std::optional<std::filesystem::path> Options::*member) {
    for (const OutputOption& output : kOutputOptions)
        if (output.member == member) return output;
    throw std::logic_error("no output option holds this member");
}

struct CommandLine {
    std::optional<Options> options;  // none: the program ends with exit_code (help, or an error)
    ExitCode exit_code = ExitCode::Success;
    std::optional<RunRecord> replayed;  // with --replay: the record, read whole
};

// Prints help or the error itself.
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace zy::app
