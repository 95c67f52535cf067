// The finished runs of a sweep as one table: a row per run in the plan's
// order, its axis values as columns, then its exit, the scenario's counts of
// expectations, the figures of its gait report (the stretch of the motion
// command with the most complete cycles) and of its CPU report, and the
// command that repeats it. Written as DIR/table.csv and DIR/table.jsonl; the
// same runs give the same bytes wherever they ran.
#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sweep_plan.h"

namespace zy::app {

struct SweepTable {
    std::vector<std::string> columns;  // in the order their first row has them
    std::vector<nlohmann::ordered_json> rows;
    std::size_t missing = 0;  // runs of the plan without a result
};

// Reads each run's files under DIR.
SweepTable merge_runs(const SweepPlan& plan, const std::filesystem::path& dir, const std::filesystem::path& program);

// An object's numbers, strings and booleans under dotted names
// ("per_cycle.forward_m", "duty_factor.leg2"); arrays of objects that name
// their "leg" go by it; notes, histograms, cycles, timelines and the CPU
// report's source lines and functions are left out.
void flatten(const nlohmann::ordered_json& value, const std::string& prefix, nlohmann::ordered_json& into);

// DIR/table.csv and DIR/table.jsonl.
void write_table(const SweepTable& table, const std::filesystem::path& dir);

}  // namespace zy::app
