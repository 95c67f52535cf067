// The record of a run (--record, --replay; docs/record-format.md): what makes
// the run what it is (its settings, the chip image's digest, zy-sim's version)
// and every input the board took from outside, each stamped with the virtual
// moment at which the board took it. The board is deterministic, so these are
// all a replay needs to run the same board again, bit for bit.
//
// A record is written as the run goes, one write(2) per input, so a run that is
// killed leaves a record that is whole up to its last input; a reader takes
// such a record up to there and says where it was cut.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/hci_link.h"
#include "io/record_file.h"
#include "sim/clock.h"
#include "sim/virtual_time.h"

namespace zy::app {

// The file's first bytes, then the format's version.
inline constexpr std::string_view kRecordMagic = "ZYSIMREC";
inline constexpr std::uint8_t kRecordFormatVersion = 1;

// What an input is. The numbers are the format's: never reuse or renumber one.
enum class InputKind : std::uint8_t {
    HostArrived = 1,     // an HCI host is served from now on: its name
    HostSent = 2,        // bytes the HCI host sent, as one read brought them
    HostLeft = 3,        // the HCI host's session ended: why
    ConsoleOpened = 4,   // the console starts reading lines
    ConsoleLine = 5,     // the console took this line
    ConsoleLineCut = 6,  // the console took a line too long to keep (its first part)
    ConsoleEnded = 7,    // the console's input ended: why, when it failed
    PageMessage = 8,     // a WebSocket message of the page, as the robot's remote took it
    PageLeft = 9,        // the last page has gone
    ScenarioStep = 10,   // a scenario step begins: its line number and text (a check)
    PowerCycle = 11,     // the robot was switched off and on (a check)
    Reached = 12,        // the board had run this far (written now and then)
    Stopped = 13,        // a stop signal ended the run here: its number
    Ended = 14,          // the run ended: its exit status
};

// "host-sent", as messages and the format's document name a kind.
std::string_view input_kind_name(InputKind kind);

struct RecordedInput {
    sim::TimePoint time;
    InputKind kind;
    std::string data;  // its bytes, as the kind says
};

// What makes the run what it is, as the record's header holds it (JSON).
using RunSettings = nlohmann::ordered_json;

// NOLINTNEXTLINE(bugprone-exception-escape): a JSON value's destructor may allocate to take a deep value apart
struct RunRecord {
    RunSettings settings;
    std::vector<RecordedInput> inputs;
    // Why the record ends before its Ended input ("cut off in an input at byte
    // 1234"), or nothing for a whole record.
    std::optional<std::string> cut;
};

// A file that is no record this zy-sim can read: "FILE: reason".
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A record's file that cannot be read at all (there is none, it is a folder):
// "FILE: cannot be read: reason".
class RecordUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the header and of one input, as the file holds them.
std::vector<std::uint8_t> encode_header(const RunSettings& settings);
void encode_input(std::vector<std::uint8_t>& out, sim::Cycles since_previous, InputKind kind,
                  std::span<const std::uint8_t> data);
// A record from its bytes; `name` names it in errors. Throws RecordError.
RunRecord decode_record(std::span<const std::uint8_t> bytes, const std::string& name);
// The record in `path`, read whole. Throws RecordUnreadable, or RecordError.
RunRecord read_record(const std::filesystem::path& path);

// Writes a record as the run goes, each input stamped with the clock's time.
// It hears the HCI link's hosts as their observer.
class RecordWriter final : public io::HostTrafficObserver {
public:
    // Writes the header at once; throws std::runtime_error("record: cannot create ...").
    RecordWriter(const std::filesystem::path& path, const RunSettings& settings, const sim::Clock& clock);

    void write(InputKind kind, std::span<const std::uint8_t> data = {});
    void write(InputKind kind, std::string_view text);
    // A Reached input, when the board has moved since the last input.
    void note_progress();

    void host_arrived(std::string_view name) override { write(InputKind::HostArrived, name); }
    void host_sent(std::span<const std::uint8_t> bytes) override { write(InputKind::HostSent, bytes); }
    void host_left(std::string_view reason) override { write(InputKind::HostLeft, reason); }

private:
    io::RecordFile file_;
    const sim::Clock& clock_;
    sim::TimePoint last_{};
    std::vector<std::uint8_t> buffer_;  // one input's bytes, kept from input to input
};

}  // namespace zy::app
