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
// Central actions: connect, disconnect, write HANDLE [BYTES], write-without-response
// HANDLE [BYTES], read HANDLE, mtu N, pair. Waits: wait DURATION, wait N passes.
// Expectations: expect ok | error CODE | value BYTES | mtu N (the last central
// action's result), expect servo LEG JOINT TICKS, expect leg LEG COLUMN VALUE,
// expect command CODE, expect pin PIN high|low, expect pulse PIN DURATION (the
// last complete high pulse on the pin).
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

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

using Action = std::variant<Connect, Disconnect, Write, Read, ExchangeMtu, Pair, WaitFor, WaitPasses, ExpectOutcome,
                            ExpectValue, ExpectMtu, ExpectServo, ExpectLegParameter, ExpectCommand, ExpectPin,
                            ExpectPulse>;

struct Step {
    int line;
    std::string text;              // the line as written, without its comment
    std::optional<sim::TimePoint> at;
    Action action;
};

struct Scenario {
    std::string file;
    std::vector<Step> steps;
};

// "file:line: reason" for a line that is not a step; "file: reason" for a file
// that cannot be read.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Scenario parse_scenario(std::istream& in, const std::string& file);
Scenario load_scenario(const std::filesystem::path& path);

}  // namespace zy::app
