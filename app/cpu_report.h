// --cpu-report: where the emulated core's cycles went during a run, as JSON.
#pragma once

#include <filesystem>

#include "sim/board.h"
#include "sim/core/emulated_firmware.h"
#include "sim/core/execution_profile.h"
#include "sim/core/source_lines.h"
#include "sim/core/source_profile.h"

namespace zy::app {

// What the report says of the cycles by source line and function.
struct CyclesBySource {
    const sim::core::SourceLines& lines;
    const sim::core::ExecutionProfile& execution;
    const sim::core::SourceProfile& profile;
};

// Writes the report to `path` ("-": standard output); throws std::runtime_error
// when the file cannot be created or written.
void write_cpu_report(const std::filesystem::path& path, const sim::Board& board,
                      const sim::core::EmulatedFirmware& firmware, const CyclesBySource& by_source);

}  // namespace zy::app
