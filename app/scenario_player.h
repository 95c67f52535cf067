// Plays a scenario on a running simulation: the central actions through an
// in-process central, the waits through the simulation's pacing, the
// expectations against the robot's state, its pins and the central's last
// result. Every step's result is one JSON line of the log.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/output_file.h"
#include "app/progress_line.h"
#include "app/scenario.h"
#include "app/simulation.h"

namespace zy::app {

struct ScenarioOutcome {
    bool finished = true;  // false: a stop signal ended it early
    int steps = 0;         // steps carried out
    int met = 0;           // expectations that held
    int failures = 0;      // expectations that did not hold, and central actions that could not be done

    std::string summary() const;
};

// Where the results go: the --log file, or standard output beside the progress
// line. A scenario of short steps writes many thousands of lines a second, so
// they are buffered; flush() hands them on, and the run calls it about once a
// second of wall time and at its end. Lines still buffered when the log is
// destroyed (an error ends the run) are written then.
class ScenarioLog {
public:
    // Throws std::runtime_error("log: cannot create <path>: <reason>").
    ScenarioLog(const std::optional<std::filesystem::path>& path, ProgressLine& progress);

    void write(const std::string& line);
    // Throws std::runtime_error on a write error of the file.
    void flush();

private:
    std::optional<OutputFile> file_;
    ProgressLine& progress_;
};

ScenarioOutcome play_scenario(const Scenario& scenario, Simulation& simulation, ScenarioLog& log);

// Plays steps one at a time as they come (the console): one central, and the
// last central action's result, serve every step.
class StepPlayer {
public:
    StepPlayer(Simulation& simulation, ScenarioLog& log);
    ~StepPlayer();
    StepPlayer(const StepPlayer&) = delete;
    StepPlayer& operator=(const StepPlayer&) = delete;

    // Carries out the step, logs its result line and counts it; false when a
    // stop signal ended it before its end.
    bool play(const Step& step);
    const ScenarioOutcome& outcome() const { return outcome_; }

private:
    class Actions;
    Simulation& simulation_;
    ScenarioLog& log_;
    std::unique_ptr<Actions> actions_;
    ScenarioOutcome outcome_;
    std::string line_;  // each result line, in storage kept from step to step
};

}  // namespace zy::app
