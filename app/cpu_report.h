// --cpu-report: where the emulated core's cycles went during a run, as JSON.
#pragma once

#include <filesystem>

#include "sim/board.h"
#include "sim/core/emulated_firmware.h"

namespace zy::app {

// Writes the report to `path` ("-": standard output); throws std::runtime_error
// when the file cannot be created or written.
void write_cpu_report(const std::filesystem::path& path, const sim::Board& board,
                      const sim::core::EmulatedFirmware& firmware);

}  // namespace zy::app
