// The command line of zy-sim.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "io/http_server.h"
#include "io/tcp_endpoint.h"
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
// The m0 preset's image for the emulated core, in the source tree's build/m0.
inline constexpr const char* kDefaultChipImage = ZY_DEFAULT_CHIP_IMAGE;

// Every output path may be "-": standard output (at most one output takes it).
// The page's files: beside an installed zy-sim (PREFIX/share/zy-sim/web) when
// they are there, else the source tree's web/ that the build was made from.
std::filesystem::path default_web_root();

struct Options {
    double speed = 1.0;  // virtual seconds per wall second; 0: as fast as the machine allows
    std::optional<sim::Cycles> duration;
    std::uint32_t pass_us = 50;
    std::optional<std::filesystem::path> script;
    std::optional<std::filesystem::path> log;    // the scenario's results; standard output without it
    std::optional<std::filesystem::path> junit;  // the scenario's expectations as a JUnit XML report
    std::optional<std::filesystem::path> vcd;
    std::optional<std::filesystem::path> trace;
    std::optional<std::filesystem::path> btsnoop;
    std::optional<HciAttachment> hci;                           // none: no outside host can attach
    std::optional<std::chrono::milliseconds> hci_idle_timeout;  // a silent host is let go after this; none: never
    std::optional<io::HttpEndpoint> http;                       // the browser page's server; none: no page
    std::filesystem::path web_root = default_web_root();        // the page's files
    bool quiet = false;          // no banner, notes or progress line; errors and failures still
    bool console = false;        // read steps from standard input (also when it is a terminal, without --script)
    bool wait_for_host = false;  // virtual time waits at 0 for the first HCI host (also when --fast alone)
    bool physics = false;        // the body on a floor in MuJoCo, driven by the servo pins
    std::uint32_t physics_step_us = 1000;
    std::optional<std::filesystem::path> gait_report;  // JSON figures of each motion command (needs physics)
    Core core = Core::Host;
    std::filesystem::path elf = kDefaultChipImage;    // with Core::M0
    std::uint32_t flash_wait_states = 0;              // with Core::M0
    std::optional<std::filesystem::path> cpu_report;  // with Core::M0: JSON written at the end
};

// "0.1.0": the project's version, as files that the program writes name it.
std::string_view program_version();
// "zy-sim 0.1.0 (<git describe>)", as --version prints it.
std::string version_line();

// The exit codes of zy-sim. kExitCodes below is the one place that says what
// each means: --help prints it and a test holds the README to it.
enum class ExitCode : int {
    Success = 0,
    ScenarioFailed = 1,
    Usage = 2,
    Io = 3,
    CoreFault = 4,
    Signal = 128,  // 128 + the signal's number
};

struct ExitCodeMeaning {
    ExitCode code;
    std::string_view meaning;
};

inline constexpr std::array<ExitCodeMeaning, 6> kExitCodes{{
    {ExitCode::Success, "the run came to its end (and a scenario met every expectation)"},
    {ExitCode::ScenarioFailed, "a scenario expectation did not hold, or a central action could not be done"},
    {ExitCode::Usage, "bad command line, or a scenario line that is no step (file:line: reason)"},
    {ExitCode::Io, "an output file or the HCI port could not be opened or written"},
    {ExitCode::CoreFault,
     "--core m0: the chip image faulted (bad access, undefined instruction, bad exception return, no progress); its "
     "registers go to standard error"},
    {ExitCode::Signal, "stopped by signal N: 130 Ctrl-C, 143 SIGTERM; every file is complete up to that moment"},
}};

// The status the process ends with: the code itself, or 128 + N for signal N.
constexpr int exit_status(ExitCode code, int signal = 0) {
    return static_cast<int>(code) + (code == ExitCode::Signal ? signal : 0);
}

// The code as the help and the README show it: "2", "128+N".
std::string exit_code_text(ExitCode code);

struct CommandLine {
    std::optional<Options> options;  // none: the program ends with exit_code (help, or an error)
    ExitCode exit_code = ExitCode::Success;
};

// Prints help or the error itself.
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace zy::app
