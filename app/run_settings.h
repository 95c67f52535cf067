// What makes a run what it is, as its record's header holds it: the options
// that shape the board and its inputs (not the outputs, which a replay chooses
// afresh), the scenario's text, the chip image's digest and zy-sim's version.
// The header is JSON (docs/record-format.md); one table of its fields writes
// and reads it, and says which options a replay takes from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/run_record.h"

namespace zy::app {

// What the header names the run's files by.
struct RunFiles {
    std::optional<std::string> script_text;  // the scenario's, with --script
    std::string chip_image_sha256;           // with --core m0
};

// The same options give the same header, byte for byte.
RunSettings run_settings(const Options& options, const RunFiles& files);

// Puts the recorded run's settings into `options` (a replay's own options hold
// its outputs). Throws RecordError ("FILE: ...") for a record of another zy-sim
// or one whose header this zy-sim cannot read.
void take_run_settings(const RunSettings& settings, const std::string& record_name, Options& options);

// The options whose settings a replay takes from its record, so that its
// command line may not give them: those of the header's fields, and --console,
// which the record's inputs decide.
std::vector<std::string_view> recorded_options();

// The scenario's text, and the chip image's digest, as the header has them.
std::optional<std::string> recorded_script_text(const RunSettings& settings);
std::string recorded_chip_image_sha256(const RunSettings& settings);

}  // namespace zy::app
