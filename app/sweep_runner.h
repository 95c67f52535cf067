// The runs of a sweep as zy-sim processes (this same program), several at a
// time, each writing its log and reports into its own folder under
// DIR/runs/NNNNN/. A run is finished when its result.json is there: the
// runner writes it, whole, once the process has ended by itself. A stop signal
// ends the runs under way, which leave no result, and keeps every finished
// one; a later sweep into the same DIR runs only what is left.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/sweep_plan.h"

namespace zy::app {

// Where a run's files are.
struct SweepRunFiles {
    std::filesystem::path folder, log, gait_report, cpu_report, stdout_file, stderr_file, result;
};
SweepRunFiles run_files(const std::filesystem::path& dir, std::size_t index);

// The arguments of a run with its outputs in `files`: those of the plan, then
// --log and the reports its options allow.
std::vector<std::string> run_arguments(const SweepPlan& plan, const PlannedRun& run, const SweepRunFiles& files);

// `words` as exec takes them: pointers into `words`, ended by a null.
std::vector<char*> exec_arguments(std::vector<std::string>& words);

// A word as a POSIX shell reads it back: quoted unless it is plain.
std::string shell_word(const std::string& word);

// The command that repeats a run alone, its results on standard output.
std::string repeat_command(const std::filesystem::path& program, const PlannedRun& run);

// Writes DIR/plan.json, or checks that the plan there is this one: a sweep
// resumed into DIR must be the sweep that began there. Throws SweepError.
void keep_plan(const SweepPlan& plan, const std::filesystem::path& dir);
SweepPlan read_plan(const std::filesystem::path& dir);

struct RunnerOptions {
    std::filesystem::path program;  // zy-sim itself
    std::size_t jobs = 1;
    // How the runner shows its progress: a redrawn bar on a terminal, else lines.
    bool terminal = false;
};

struct RunnerOutcome {
    std::size_t finished = 0, failed = 0, skipped = 0;  // skipped: finished before
    bool stopped = false;                               // a stop signal ended the runner
    int signal = 0;
};

// Runs those of `selection` (indexes into plan.runs) without a result yet.
RunnerOutcome run_sweep(const SweepPlan& plan, const std::filesystem::path& dir,
                        const std::vector<std::size_t>& selection, const RunnerOptions& options);

// The number of runs of the plan with a result in DIR.
std::size_t finished_runs(const SweepPlan& plan, const std::filesystem::path& dir);

}  // namespace zy::app
