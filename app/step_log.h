// What a step ended with, and the log that records it: one JSON line a step,
//   {"line":4,"step":"write 23 08","time_us":250,"pass":5,"result":"ok"}
// with the fields the step adds, and a summary line at the end.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/output_file.h"
#include "app/scenario.h"
#include "app/standard_streams.h"
#include "sim/board.h"

namespace zy::app {

enum class Verdict { Done, Failed, Met, NotMet, Stopped };

struct StepResult {
    Verdict verdict;
    nlohmann::ordered_json details{};  // an object of the fields the line adds, or null for none
    std::string failure{};             // for Failed and NotMet: "expected X, got Y", or the reason
};

// A step that could not be done, for `reason`.
StepResult failed(const std::string& reason);

// "ok", "failed", "met", "not met", "stopped": a line's "result".
std::string_view verdict_name(Verdict verdict);

// The step's line of the log, into `line`, which keeps its storage from one
// step to the next.
void log_line(std::string& line, const Step& step, const sim::Board& board, const StepResult& result);

// Where the results go: the --log file, or standard output (no --log, or "-"). A scenario of short steps writes many
// thousands of lines a second, so they are buffered; flush() hands them on, and the run calls it about once a second
// of wall time and at its end. Lines still buffered when the log is destroyed (an error ends the run) are written then.
class ScenarioLog {
public:
    // Throws std::runtime_error("log: cannot create <path>: <reason>").
    ScenarioLog(const std::optional<std::filesystem::path>& path, StandardStreams& progress);

    void write(const std::string& line);
    // From now on (until called with an empty reader) each line goes to `reader`
    // too, and no more to standard output: the console tells results in words.
    void divert(std::function<void(std::string_view)> reader) { reader_ = std::move(reader); }
    // Throws std::runtime_error on a write error of the file.
    void flush();

private:
    std::optional<OutputFile> file_;
    StandardStreams& progress_;
    std::function<void(std::string_view)> reader_;
};

}  // namespace zy::app
