/*
 * Gathers the cycle counts of the emulated core, the main loop's passes, the tick handler and the
 * source profile into one JSON document and writes it. write_cpu_report builds the whole document
 * in memory from counters it only reads, with cycles_by_source supplying the part by line and
 * function. The output is opened once the document is complete. Objects are ordered_json, so keys
 * appear in the order they are listed here.
 */
#include "app/cpu_report.h"

#include <cxxabi.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "app/options.h"
#include "app/output_file.h"

namespace zy::app {
namespace {

// A run without passes or exceptions gives 0.0 here instead of a division of zero by zero, whose
// NaN the JSON library would write as null.
double mean(std::uint64_t total, std::uint64_t count) {
    return count == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(count);
}

// The symbol as the source names the function: IK_Calc() for _Z7IK_Calcv.
std::string demangled(const std::string& symbol) {
    int status = 0;
    // __cxa_demangle allocates the text with malloc, so it has to be released with free, not
    // delete. When it fails, status is not 0 and the symbol is reported as it stands.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : symbol;
}

// The lines and functions that took cycles, the most first.
nlohmann::ordered_json cycles_by_source(const CyclesBySource& by_source) {
    using nlohmann::ordered_json;
    // A sortable reference to one line's figures. The pointer leads into the profile, which must
    // stay unchanged while the list is in use.
    struct Line {
        std::uint32_t file, line;
        const sim::core::LineFigures* figures;
    };
    std::vector<Line> lines;
    for (std::uint32_t file = 0; file < by_source.profile.files.size(); ++file)
        for (const auto& [line, figures] : by_source.profile.files[file].lines)
            if (figures.cycles > 0) lines.push_back({file, line, &figures});
    // Paths ahead of file indices: the order holds however the line table lists the files.
    const auto& paths = by_source.lines.files();
    // Only the cycles are swapped between a and b, which sorts them downwards while path and line
    // go upwards. A line with 900 cycles precedes one with 500, and two lines of the same file
    // with 500 each stay in line order.
    std::ranges::sort(lines, [&](const Line& a, const Line& b) {
        return std::tie(b.figures->cycles, paths[a.file], a.line) < std::tie(a.figures->cycles, paths[b.file], b.line);
    });
    ordered_json line_list = ordered_json::array();
    for (const Line& line : lines)
        line_list.push_back({{"file", paths[line.file]},
                             {"line", line.line},
                             {"cycles", line.figures->cycles},
                             {"instructions", line.figures->instructions}});

    // A function that was called but has no cycles of its own is still listed, so its call count
    // is not lost.
    std::vector<const sim::core::FunctionFigures*> functions;
    for (const sim::core::FunctionFigures& function : by_source.profile.functions)
        if (function.cycles > 0 || function.calls > 0) functions.push_back(&function);
    // Functions with equal cycles keep the profile's order, so the same profile gives the same
    // list.
    std::ranges::stable_sort(functions, [](const auto* a, const auto* b) { return a->cycles > b->cycles; });
    ordered_json function_list = ordered_json::array();
    for (const sim::core::FunctionFigures* figures : functions) {
        const sim::core::CodeFunction& function = *figures->function;
        ordered_json entry = {{"function", demangled(function.name)}, {"symbol", function.name}};
        // A function without a known source gets no "file" and "line" keys at all, rather than
        // null ones.
        if (function.source) {
            entry["file"] = paths[function.source->file];
            entry["line"] = function.source->line;
        }
        entry["cycles"] = figures->cycles;
        entry["calls"] = figures->calls;
        function_list.push_back(std::move(entry));
    }

    const sim::core::ExecutionProfile& execution = by_source.execution;
    // The list becomes a JSON object because each element is a pair that starts with a string.
    return {{"note",
             "each instruction's own cycles, on its source line and in its function (not those of the functions it "
             "calls); a tick's exception entry and return and the board's modelled time of the BLE operations are "
             "counted apart"},
            {"instruction_cycles", execution.instruction_cycles()},
            {"without_line_cycles", by_source.profile.cycles_without_line},
            {"exception_entry_cycles", execution.exception_entry_cycles()},
            {"exception_return_cycles", execution.exception_return_cycles()},
            {"board_cycles", execution.board_cycles()},
            {"lines", line_list},
            {"functions", function_list}};
}

}  // namespace

void write_cpu_report(const std::filesystem::path& path, const sim::Board& board,
                      const sim::core::EmulatedFirmware& firmware, const CyclesBySource& by_source) {
    using nlohmann::ordered_json;
    const sim::core::CoreStatistics& core = firmware.core().statistics();
    const sim::core::CpuProfile& profile = firmware.profile();
    const std::uint64_t cycles = firmware.core().cycles();

    ordered_json histogram = ordered_json::array();
    for (std::size_t bucket = 0; bucket < profile.histogram.size(); ++bucket) {
        if (profile.histogram[bucket] == 0) continue;
        // Bucket b covers 2^b to 2^(b+1) - 1 cycles: bucket 10 is 1024 to 2047. Bucket 0 is shown
        // from 0, so it covers 0 and 1. The 64-bit constants keep the shifts from overflowing an
        // int in high buckets.
        histogram.push_back({{"from", bucket == 0 ? 0 : std::uint64_t{1} << bucket},
                             {"to", (std::uint64_t{2} << bucket) - 1},
                             {"passes", profile.histogram[bucket]}});
    }
    ordered_json long_passes = ordered_json::array();
    for (const auto& pass : profile.long_passes) long_passes.push_back({{"pass", pass.pass}, {"cycles", pass.cycles}});

    const double seconds = static_cast<double>(cycles) / sim::kCyclesPerSecond;
    // Figures that need at least one exception are guarded: without any, the means, the CPU share
    // and the least latency are reported as 0, so the minimum's starting value does not show.
    // "count" under long_passes is the profile's own counter, not the length of the "first" list.
    ordered_json report = {
        {"clock_hz", sim::kCyclesPerSecond},
        {"cycles", cycles},
        {"virtual_seconds", seconds},
        {"instructions", core.instructions},
        {"main_loop",
         {{"note", "the firmware's own cycles of each pass: the pass less its modelled BLE time and the ticks"},
          {"passes", profile.passes},
          {"mean_cycles", mean(profile.cycles, profile.passes)},
          {"max_cycles", profile.max},
          {"histogram", histogram}}},
        {"long_passes",
         {{"note", "passes of at least this many cycles: those that run IK_Calc"},
          {"at_least_cycles", sim::core::CpuProfile::kLongPassCycles},
          {"count", profile.long_pass_count},
          {"first", long_passes}}},
        {"tick",
         {{"handled", core.exceptions},
          {"mean_cycles", mean(core.handler_cycles, core.exceptions)},
          {"max_cycles", core.handler_cycles_max},
          {"cpu_share", cycles ? static_cast<double>(core.handler_cycles) / static_cast<double>(cycles) : 0.0}}},
        {"edge_jitter",
         {{"note", "cycles from SysTick's wrap to the exception's entry: how late a tick's pin edges come"},
          {"min_cycles", core.exceptions ? core.latency_min : 0},
          {"mean_cycles", mean(core.latency_cycles, core.exceptions)},
          {"max_cycles", core.latency_max},
          {"max_us", static_cast<double>(core.latency_max) * 1e6 / sim::kCyclesPerSecond}}},
        {"stack", {{"deepest_bytes", firmware.stack_depth()}}},
        {"board", {{"passes", board.passes()}, {"ticks", board.ticks_taken()}}},
        {"cycles_by_source", cycles_by_source(by_source)},
    };
    OutputFile file(path, output_option(&Options::cpu_report).what);
    file.write_line(report.dump(2));
    // Flushed here, while a failed write can still be thrown to the caller.
    file.flush();
}

}  // namespace zy::app
