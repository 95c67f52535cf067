// The exit codes of zy-sim, and the errors that end a run with one of them.
// kExitCodes is the one place that says what each code means: --help prints it
// and a test holds the README to it.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zy::app {

enum class ExitCode : int {
    Success = 0,
    ScenarioFailed = 1,
    Usage = 2,
    Io = 3,
    CoreFault = 4,
    PhysicsModel = 5,
    RecordMismatch = 6,
    Signal = 128,  // 128 + the signal's number
};

struct ExitCodeMeaning {
    ExitCode code;
    std::string_view meaning;
};

inline constexpr std::array<ExitCodeMeaning, 8> kExitCodes{{
    {ExitCode::Success, "the run came to its end (and a scenario met every expectation)"},
    {ExitCode::ScenarioFailed, "a scenario expectation did not hold, or a central action could not be done"},
    {ExitCode::Usage,
     "bad command line, a file to read (--script, --replay) that cannot be read, a scenario line that is no step "
     "(file:line: reason), or a chip image (--elf) that cannot be read or run"},
    {ExitCode::Io, "an output file, the HCI port or the page's port could not be opened or written"},
    {ExitCode::CoreFault,
     "--core m0: the chip image faulted (bad access, undefined instruction, bad exception return, no progress); its "
     "registers go to standard error"},
    {ExitCode::PhysicsModel, "--physics: MuJoCo refused the body's model (its reason follows)"},
    {ExitCode::RecordMismatch,
     "--replay: the file is no record this zy-sim reads, it was made by another zy-sim or with another chip image, "
     "or the replay left the recorded run's course"},
    {ExitCode::Signal, "stopped by signal N: 130 Ctrl-C, 143 SIGTERM; every file is complete up to that moment"},
}};

// The status the process ends with: the code itself, or 128 + N for signal N.
constexpr int exit_status(ExitCode code, int signal = 0) {
    return static_cast<int>(code) + (code == ExitCode::Signal ? signal : 0);
}

// The code as the help and the README show it: "2", "128+N".
inline std::string exit_code_text(ExitCode code) {
    const std::string number = std::to_string(static_cast<int>(code));
    return code == ExitCode::Signal ? number + "+N" : number;
}

// An error that ends the program with its own exit code; what() is the whole
// message, which follows "zy-sim: " on standard error.
class ExitError : public std::runtime_error {
public:
    ExitError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace zy::app
