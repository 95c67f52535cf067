#include "app/cpu_report.h"

#include <nlohmann/json.hpp>

#include "app/options.h"
#include "app/output_file.h"

namespace zy::app {
namespace {

double mean(std::uint64_t total, std::uint64_t count) {
    return count == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(count);
}

}  // namespace

void write_cpu_report(const std::filesystem::path& path, const sim::Board& board,
                      const sim::core::EmulatedFirmware& firmware) {
    using nlohmann::ordered_json;
    const sim::core::CoreStatistics& core = firmware.core().statistics();
    const sim::core::CpuProfile& profile = firmware.profile();
    const std::uint64_t cycles = firmware.core().cycles();

    ordered_json histogram = ordered_json::array();
    for (std::size_t bucket = 0; bucket < profile.histogram.size(); ++bucket) {
        if (profile.histogram[bucket] == 0) continue;
        histogram.push_back({{"from", bucket == 0 ? 0 : std::uint64_t{1} << bucket},
                             {"to", (std::uint64_t{2} << bucket) - 1},
                             {"passes", profile.histogram[bucket]}});
    }
    ordered_json long_passes = ordered_json::array();
    for (const auto& pass : profile.long_passes) long_passes.push_back({{"pass", pass.pass}, {"cycles", pass.cycles}});

    const double seconds = static_cast<double>(cycles) / sim::kCyclesPerSecond;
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
    };
    OutputFile file(path, output_option(&Options::cpu_report).what);
    file.write_line(report.dump(2));
    file.flush();
}

}  // namespace zy::app
