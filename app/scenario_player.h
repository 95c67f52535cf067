// Plays a scenario on a running simulation: the central actions through an
// in-process central, the waits through the simulation's pacing, the
// expectations against the robot's state, its pins and the central's last
// result. Every step's result is one JSON line of the log.
#pragma once

#include <functional>
#include <string>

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

using LogLine = std::function<void(const std::string&)>;

ScenarioOutcome play_scenario(const Scenario& scenario, Simulation& simulation, const LogLine& log);

}  // namespace zy::app
