/*
 * Spreads the per-address figures of a run over source lines, branches and functions in three
 * passes, each walking its own list from the image and asking the profile for figures. The
 * function figures point into `lines`, which must therefore outlive the result.
 */
#include "sim/core/source_profile.h"

#include <algorithm>

namespace zy::sim::core {

SourceProfile profile_by_source(const SourceLines& lines, const ExecutionProfile& profile) {
    SourceProfile result;
    result.files.resize(lines.files().size());
    std::uint64_t cycles_on_lines = 0;
    for (const CodeRange& range : lines.ranges()) {
        // Made before looking for figures, so a line that never ran still appears, with zeros.
        LineFigures& figures = result.files[range.source.file].lines[range.source.line];
        for (std::uint32_t address = range.begin; address < range.end; address += 2) {
            const InstructionFigures* instruction = profile.at(address);
            if (!instruction) continue;
            // Two instructions run 3 and 5 times give a count of 5, but 8 instructions.
            figures.count = std::max(figures.count, instruction->runs);
            figures.instructions += instruction->runs;
            figures.cycles += instruction->cycles;
            cycles_on_lines += instruction->cycles;
        }
    }
    // Ranges do not overlap, so no address was added twice and the rest is what no line covers.
    result.cycles_without_line = profile.instruction_cycles() - cycles_on_lines;
    for (const std::uint32_t address : lines.conditional_branches()) {
        const auto source = lines.at(address);
        const InstructionFigures* instruction = profile.at(address);
        if (!source || !instruction) continue;
        result.files[source->file].branches[source->line].push_back(
            {address, instruction->runs, instruction->taken, instruction->not_taken});
    }
    for (const CodeFunction& function : lines.functions()) {
        FunctionFigures figures{&function, 0, 0};
        if (const InstructionFigures* entry = profile.at(function.address)) figures.calls = entry->runs;
        // Names that share an address each get the full cycles, so adding up the functions can
        // count cycles twice.
        for (std::uint32_t address = function.address; address < function.address + function.size; address += 2)
            if (const InstructionFigures* instruction = profile.at(address)) figures.cycles += instruction->cycles;
        result.functions.push_back(figures);
        if (function.source) result.files[function.source->file].functions.push_back(figures);
    }
    return result;
}

}  // namespace zy::sim::core
