/*
 * Turns the steps of a scenario into an XML document and keeps it on disk. JunitReport::add()
 * times each step against the one before and stores those that count as test cases; xml() builds
 * the whole text anew from them. JunitFile rewrites its file after each stored case, and finish()
 * writes once more and closes it. Steps must come in order of time, as durations are differences.
 */
#include "app/junit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace zy::app {
namespace {

// Text for an XML attribute or element. Control characters have no place in
// XML 1.0; scenario lines hold none, a file name might.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // The cast matters where char is signed: bytes of UTF-8 from 0x80 up would be negative
        // there and turn into '?'.
        default: out += (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') ? '?' : c;
        }
    }
    return out;
}

// Seconds with every microsecond: "0.020000".
std::string seconds(sim::Cycles duration) {
    // The fraction is padded to six digits: 1,020,000 us gives "1.020000", where a bare remainder
    // would read "1.20000".
    const std::int64_t us = sim::to_us(duration);
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1'000'000),
                  static_cast<long long>(us % 1'000'000));
    return text;
}

std::string attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + escaped(value) + "\"";
}

}  // namespace

JunitReport::JunitReport(std::string file, std::optional<std::filesystem::path> replay)
    : file_(std::move(file)), replay_(std::move(replay)) {}

bool JunitReport::add(const StepReport& step) {
    const sim::Cycles duration = step.time - last_;
    // Moves on for steps that are not stored too, so a wait ending at 2 s is not charged to an
    // expectation met at 2.5 s, which gets 0.5 s.
    last_ = step.time;
    // Actions and waits that went as they should are no test.
    if (!step.expectation && step.result != StepReport::Result::Failed) return false;
    cases_.push_back({file_ + ":" + std::to_string(step.step.line) + ": " + step.step.text, step.result, step.failure,
                      step.expectation, duration, step.time});
    return true;
}

std::string JunitReport::xml() const {
    const auto count = [&](StepReport::Result result) {
        return std::to_string(
            std::count_if(cases_.begin(), cases_.end(), [&](const Case& c) { return c.result == result; }));
    };
    const std::string totals = attribute("tests", std::to_string(cases_.size())) +
                               attribute("failures", count(StepReport::Result::Failed)) + attribute("errors", "0") +
                               attribute("skipped", count(StepReport::Result::Skipped)) +
                               attribute("time", seconds(last_ - sim::kReset));
    // Readers split the class name at dots into a package and a class.
    std::string classname = std::filesystem::path(file_).stem().string();
    // "walk.v2.txt" has the stem "walk.v2" and ends up as "zy-sim.walk_v2".
    std::replace(classname.begin(), classname.end(), '.', '_');
    classname = "zy-sim." + classname;

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attribute("name", "zy-sim") + totals +
                      ">\n  <testsuite" + attribute("name", file_) + totals + ">\n";
    for (const Case& c : cases_) {
        xml += "    <testcase" + attribute("classname", classname) + attribute("name", c.name) +
               attribute("time", seconds(c.duration));
        switch (c.result) {
        case StepReport::Result::Passed: xml += "/>\n"; break;
        case StepReport::Result::Skipped:
            xml += ">\n      <skipped" + attribute("message", "the run was stopped before this step") + "/>\n";
            xml += "    </testcase>\n";
            break;
        case StepReport::Result::Failed: {
            const std::string message = replay_ ? c.failure + " (replay: " + io::display_name(*replay_) + " at " +
                                                      seconds(c.time - sim::kReset) + " s)"
                                                : c.failure;
            xml += ">\n      <failure" + attribute("message", message) +
                   attribute("type", c.expectation ? "expectation not met" : "central action failed") + ">" +
                   escaped(c.name + ": " + message) + "</failure>\n    </testcase>\n";
            break;
        }
        }
    }
    xml += "  </testsuite>\n</testsuites>";
    return xml;
}

// report_ must stay declared before file_: document() reads it while file_ is being constructed,
// to give the file a valid report with no cases.
JunitFile::JunitFile(const std::filesystem::path& path, std::string_view what, std::string scenario_file,
                     std::optional<std::filesystem::path> replay)
    : report_(std::move(scenario_file), std::move(replay)), file_(path, what, document()) {}

void JunitFile::add(const StepReport& step) {
    // A step that is no test case still advances the report's total time, which reaches the file
    // with the next write.
    if (!report_.add(step)) return;
    try {
        file_.replace(document());
    } catch (const std::runtime_error&) {
        // The file holds the report as it was; finish() writes it whole or says why not.
    }
}

void JunitFile::finish() {
    // Needed even if every earlier write succeeded, since later waits may have changed the total
    // time. Outside a try block, so an error reaches the caller.
    file_.replace(document());
    file_.close();
}

}  // namespace zy::app
