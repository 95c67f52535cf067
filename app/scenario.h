// Scenarios: what a central does to the robot, and what should then be true,
// one step a line, run in virtual time.
//
//   # walk two steps, then let go
//   connect
//   write 23 08                 # write request: handle, value bytes in hex
//   wait 20002 passes           # or a duration: 500ms, 1.5s, 2min
//   expect servo 1 coxa 27      # leg 0..3, joint coxa/femur/tibia or 0..2, ticks
//   at 3s disconnect            # at: wait until that virtual time first
//
// The steps and what they mean are listed once, in scenario_steps(): the parser
// reads it, --help prints it and a test holds the README to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/body_expectations.h"
#include "platform/pin_map.h"
#include "sim/virtual_time.h"

namespace zy::app {

using Bytes = std::vector<std::uint8_t>;

struct Connect {};
struct Disconnect {};
struct Write {
    std::uint16_t handle;
    Bytes value;
    bool with_response;
};
struct Read {
    std::uint16_t handle;
};
struct ExchangeMtu {
    std::uint16_t mtu;
};
struct Pair {};
struct PowerCycle {};
struct WaitFor {
    sim::Cycles duration;
};
struct WaitPasses {
    std::uint64_t passes;
};

// What the last central action must have ended with: success, or this error
// (an ATT Error Response's code, a Pairing Failed reason).
struct ExpectOutcome {
    std::optional<std::uint8_t> error;
};
struct ExpectValue {
    Bytes value;
};
struct ExpectMtu {
    std::uint16_t mtu;
};
struct ExpectServo {
    std::uint8_t leg;
    std::uint8_t joint;
    std::uint8_t ticks;
};
struct ExpectLegParameter {
    std::uint8_t leg;
    std::uint8_t column;
    std::int8_t value;
};
struct ExpectCommand {
    std::uint8_t command;
};
struct ExpectPin {
    PinId pin;
    bool high;
};
struct ExpectPulse {
    PinId pin;
    sim::Cycles width;
};

using Action = std::variant<Connect, Disconnect, Write, Read, ExchangeMtu, Pair, PowerCycle, WaitFor, WaitPasses,
                            ExpectOutcome, ExpectValue, ExpectMtu, ExpectServo, ExpectLegParameter, ExpectCommand,
                            ExpectPin, ExpectPulse, ExpectBody>;

struct Step {
    int line;
    std::string text;  // the line as written, without its comment
    std::optional<sim::TimePoint> at;
    Action action;
};

struct Scenario {
    std::string file;
    std::vector<Step> steps;
};

// One form of a step as scripts write it, and how it is read.
struct StepSyntax {
    std::string_view name;       // its keywords: "write", "expect servo"
    std::string_view arguments;  // what follows them: "HANDLE [BYTES]", "" for none
    std::string_view meaning;    // one line for --help and the README
    // Reads the arguments into `step`; throws std::invalid_argument with the reason.
    void (*parse)(const StepSyntax& syntax, std::span<const std::string_view> arguments, Step& step);

    std::string usage() const;  // "write HANDLE [BYTES]"
};

// Every step form, in the order --help and the README show them. A step with
// two forms ("wait DURATION", "wait N passes") has a row for each, with the
// same parse function.
std::span<const StepSyntax> scenario_steps();

// "file:line: reason" for a line that is not a step; "file: reason" for a file
// that cannot be read.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Scenario parse_scenario(std::istream& in, const std::string& file);
// With `text`, also the file's bytes as the parser read them (all of them, for
// a scenario that parses), for a record that keeps the scenario.
Scenario load_scenario(const std::filesystem::path& path, std::string* text = nullptr);

// A joint column as steps name it: coxa, femur, tibia or 0..2; throws
// std::invalid_argument with the reason for anything else.
std::uint8_t parse_joint(std::string_view token);

}  // namespace zy::app
