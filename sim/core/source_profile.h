// What the chip image ran (execution_profile.h) by source line and function
// (source_lines.h): the figures that coverage and the CPU report give.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/core/execution_profile.h"
#include "sim/core/source_lines.h"

namespace zy::sim::core {

struct LineFigures {
    std::uint64_t count = 0;         // the most runs of any one of its instructions
    std::uint64_t instructions = 0;  // its instructions' runs, added up
    std::uint64_t cycles = 0;
};

struct BranchFigures {
    std::uint32_t address;
    std::uint64_t runs, taken, not_taken;
};

struct FunctionFigures {
    const CodeFunction* function;
    std::uint64_t calls;   // runs of its entry
    std::uint64_t cycles;  // its own instructions', not those of what it calls
};

struct FileFigures {
    std::map<std::uint32_t, LineFigures> lines;                    // every line with code, by number
    std::map<std::uint32_t, std::vector<BranchFigures>> branches;  // by line, each line's by address
    std::vector<FunctionFigures> functions;                        // those whose entry is in the file, by address
};

struct SourceProfile {
    std::vector<FileFigures> files;          // as SourceLines::files()
    std::vector<FunctionFigures> functions;  // every function, by address
    std::uint64_t cycles_without_line = 0;   // of instructions that the line table does not cover
};

SourceProfile profile_by_source(const SourceLines& lines, const ExecutionProfile& profile);

}  // namespace zy::sim::core
