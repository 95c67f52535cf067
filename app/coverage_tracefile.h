// --coverage: the chip image's lines, branches and functions as the emulated
// core ran them, as an lcov tracefile (what lcov and genhtml read).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sim/core/source_lines.h"
#include "sim/core/source_profile.h"

namespace zy::app {

// One record per source file with code. `test_name` is the TN line's: letters,
// digits and underscores (anything else becomes an underscore).
std::string lcov_tracefile(const sim::core::SourceLines& lines, const sim::core::SourceProfile& profile,
                           std::string_view test_name);

// Writes it to `path` ("-": standard output); throws std::runtime_error when
// the file cannot be created or written.
void write_coverage(const std::filesystem::path& path, const sim::core::SourceLines& lines,
                    const sim::core::SourceProfile& profile, std::string_view test_name);

}  // namespace zy::app
