// A scenario's results as a JUnit XML report, the form that CI systems show
// test results in: one test case per expectation ("file:line: expect ..."),
// with the expected and the actual value of one that did not hold, plus one for
// every central action that failed or was refused. Steps that a stop left
// undone are skipped. Times are virtual: the same run gives the same report.
#pragma once

#include <string>
#include <vector>

#include "app/scenario_player.h"
#include "sim/virtual_time.h"

namespace zy::app {

class JunitReport {
public:
    // `file`: the scenario as the command line names it.
    explicit JunitReport(std::string file);

    void add(const StepReport& step);
    // The whole document.
    std::string xml() const;

private:
    struct Case {
        std::string name;
        StepReport::Result result;
        std::string failure;
        bool expectation;
        sim::Cycles duration;
    };

    std::string file_;
    std::vector<Case> cases_;
    sim::TimePoint last_ = sim::kReset;
};

}  // namespace zy::app
