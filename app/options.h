// The command line of zy-sim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "io/hci_endpoint.h"
#include "sim/virtual_time.h"

namespace zy::app {

// Where outside BLE hosts attach: H4 over TCP, or a pseudo-terminal (with an
// optional symbolic link to it at a fixed path).
struct HciOverPty {
    std::optional<std::filesystem::path> link;
};
using HciAttachment = std::variant<io::HciEndpoint, HciOverPty>;

inline constexpr const char* kDefaultHci = "127.0.0.1:7450";

struct Options {
    double speed = 1.0;  // virtual seconds per wall second; 0: as fast as the machine allows
    std::optional<sim::Cycles> duration;
    std::uint32_t pass_us = 50;
    std::optional<std::filesystem::path> script;
    std::optional<std::filesystem::path> log;  // the scenario's results; standard output without it
    std::optional<std::filesystem::path> vcd;
    std::optional<std::filesystem::path> trace;
    std::optional<std::filesystem::path> btsnoop;
    std::optional<HciAttachment> hci;  // none: no outside host can attach
};

// The documented exit codes of zy-sim.
enum ExitCode : int {
    kExitSuccess = 0,       // the run came to its end; a scenario met every expectation
    kExitScenarioFailed = 1,  // an expectation did not hold, or a central action could not be done
    kExitUsage = 2,         // bad command line, or a scenario line that is no step
    kExitIo = 3,            // an output file or the HCI port could not be opened or written
    kExitSignalBase = 128,  // stopped by a signal: 128 + its number (130 Ctrl-C, 143 SIGTERM)
};

struct CommandLine {
    std::optional<Options> options;  // none: the program ends with exit_code (help, or an error)
    int exit_code = kExitSuccess;
};

// Prints help or the error itself.
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace zy::app
