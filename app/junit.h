// A scenario's results as a JUnit XML report, the form that CI systems show
// test results in: one test case per expectation ("file:line: expect ..."),
// with the expected and the actual value of one that did not hold, plus one for
// every central action that failed or was refused. Steps that a stop left
// undone are skipped. Times are virtual: the same run gives the same report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scenario_player.h"
#include "io/document_file.h"
#include "sim/virtual_time.h"

namespace zy::app {

class JunitReport {
public:
    // `file`: the scenario as the command line names it; `replay`: the replay
    // file of the run (--replay-html), which each failure's message names with
    // the moment to look at.
    explicit JunitReport(std::string file, std::optional<std::filesystem::path> replay = std::nullopt);

    // Whether the step is a test case of the report.
    bool add(const StepReport& step);
    // The whole document.
    std::string xml() const;

private:
    struct Case {
        std::string name;
        StepReport::Result result;
        std::string failure;
        bool expectation;
        sim::Cycles duration;
        sim::TimePoint time;
    };

    std::string file_;
    std::optional<std::filesystem::path> replay_;
    std::vector<Case> cases_;
    sim::TimePoint last_ = sim::kReset;
};

// The report on disk as the scenario goes: after each test case a regular file
// holds the whole report of the cases so far (io::DocumentFile), so a run
// killed outright leaves a valid report. Standard output, a pipe or a device
// gets the report once, at the end.
class JunitFile {
public:
    // `what`: the file as errors name it. Throws std::runtime_error("<what>:
    // cannot create <path>: <reason>").
    JunitFile(const std::filesystem::path& path, std::string_view what, std::string scenario_file,
              std::optional<std::filesystem::path> replay = std::nullopt);

    // After each step. A write error does not stop the scenario: the file
    // keeps the report before, and finish() tries again.
    void add(const StepReport& step);
    // The finished report. Throws std::runtime_error when it cannot be written.
    void finish();

private:
    std::string document() const { return report_.xml() + "\n"; }

    JunitReport report_;
    io::DocumentFile file_;
};

}  // namespace zy::app
