// The gait report as it is written during the run: each stretch of a command
// reaches the file whole when it ends, the file is a whole document at every
// moment (a run killed outright leaves one), and the finished file is the
// compact JSON of the document, byte for byte, however it was pieced together.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gait_report.h"
#include "io/json_array_file.h"
#include "robot.h"
#include "sim/robot_state.h"
#include "tests/app/zy_sim_fixture.h"
#include "tests/sim/physics/physical_robot.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using sim::physics::testing::PhysicalRobot;
using sim::physics::testing::seconds;
using testing::read_file;

// A fresh folder for each test, and zy-sim.
class GaitReportFile : public testing::ZySim {};

// The finished report is the one-piece compact rendering of the document it
// holds: no stray separator, space or number written otherwise.
void expect_compact_document(const std::string& text) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text, ordered_json::parse(text).dump() + "\n");
}

// Each stretch's cycles are its complete ones, and its per-cycle figures their means.
void expect_whole_stretches(const ordered_json& report) {
    for (const auto& run : report["commands"]) {
        const auto& cycles = run["cycles"];
        ASSERT_EQ(cycles.size(), run["cycles_complete"].get<std::size_t>()) << run["name"];
        double travel = 0;
        for (const auto& cycle : cycles) travel += cycle["travel_m"].get<double>();
        if (!cycles.empty()) {
            EXPECT_NEAR(run["per_cycle"]["travel_m"].get<double>(), travel / static_cast<double>(cycles.size()), 1e-6);
        }
        const auto& timeline = run["timeline"];
        ASSERT_FALSE(timeline.empty()) << run["name"];
        EXPECT_NEAR(timeline[0][0].get<double>(), run["start_s"].get<double>(), 1e-3);
        EXPECT_LE(timeline.back()[0].get<double>(), run["end_s"].get<double>());
    }
}

// Stretches of several commands, one after another and parted by the stand: the
// file holds each ended stretch as soon as it ends, and only ended ones; what it
// held then stays as it was.
TEST_F(GaitReportFile, TakesEachStretchWhenItEndsAndEndsAsTheCompactDocument) {
    struct Stretch {
        std::uint8_t command;
        double seconds;
    };
    const std::vector<Stretch> stretches = {
        {CMD_DEMO4, 11.5}, {CMD_DEMO1, 5}, {CMD_STAND, 1}, {CMD_DEMO2, 4}, {CMD_DEMO5, 6}};
    const fs::path path = file("gait.json");
    PhysicalRobot robot;
    GaitReport report(path);
    robot.after_pass = [&] { report.sample(robot.physics, sim::RobotState::read(robot.board.gpio())); };
    robot.run_for(seconds(0.5));
    EXPECT_EQ(read_file(path), "{\"commands\":[]}\n") << "a whole document from the start";
    std::vector<ordered_json> seen;  // the file after each stretch
    // The motion stretches before the one under way: the next command ended each.
    std::size_t ended = 0;
    for (const Stretch& stretch : stretches) {
        RobotCMD = stretch.command;
        robot.run_for(seconds(stretch.seconds));
        const ordered_json now = ordered_json::parse(read_file(path));
        ASSERT_EQ(now["commands"].size(), ended) << "during command " << int{stretch.command};
        seen.push_back(now);
        if (stretch.command != CMD_STAND) ++ended;
    }
    report.close();
    const std::string text = read_file(path);
    expect_compact_document(text);
    const ordered_json final_report = ordered_json::parse(text);
    ASSERT_EQ(final_report["commands"].size(), 4u);
    expect_whole_stretches(final_report);
    for (const ordered_json& earlier : seen)
        for (std::size_t i = 0; i < earlier["commands"].size(); ++i)
            EXPECT_EQ(earlier["commands"][i], final_report["commands"][i]) << "stretch " << i;
    std::vector<int> commands;
    for (const auto& run : final_report["commands"]) commands.push_back(run["command"]);
    EXPECT_EQ(commands, (std::vector<int>{CMD_DEMO4, CMD_DEMO1, CMD_DEMO2, CMD_DEMO5}));
}

// Walk, sway, then walk on: two stretches end early, the last lasts as long as
// the script's final wait.
std::string two_stretches_then_walk(const std::string& last_wait) {
    return "connect\nwrite 23 08\nwait 11s\nwrite 23 05\nwait 6s\nwrite 23 08\nwait " + last_wait + "\n";
}

std::vector<std::string> reporting_run(const std::string& script, const std::string& report) {
    return {"--quiet", "--fast", "--physics", "--script", script, "--log", "/dev/null", "--gait-report", report};
}

// Killed outright during an hour-long stretch, zy-sim leaves a report that is
// a whole document with the two stretches before it, the same as a run that
// ends normally reports them.
TEST_F(GaitReportFile, AKilledRunLeavesAValidDocumentWithTheStretchesItCompleted) {
    std::ofstream(file("long.zy")) << two_stretches_then_walk("1h");
    std::ofstream(file("short.zy")) << two_stretches_then_walk("1s");
    const testing::Finished complete = zy_sim(reporting_run("short.zy", "short.json"), "short");
    ASSERT_EQ(complete.exit_code, 0) << complete.err;
    const ordered_json reference = ordered_json::parse(read_file(file("short.json")));

    std::vector<std::string> args = reporting_run("long.zy", "long.json");
    args.insert(args.begin(), testing::kZySim.string());
    testing::Process zy(args, dir_, "long");
    const auto stretches_in_file = [&] {
        const auto report = ordered_json::parse(read_file(file("long.json")), nullptr, false);
        return report.is_discarded() ? 0 : report["commands"].size();
    };
    EXPECT_TRUE(testing::eventually([&] { return stretches_in_file() == 2; }));
    // Well into the third stretch, whose cycles and timeline are not yet in the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    zy.signal(SIGKILL);
    EXPECT_EQ(zy.wait().exit_code, 128 + SIGKILL);

    const std::string text = read_file(file("long.json"));
    expect_compact_document(text);
    const ordered_json killed = ordered_json::parse(text);
    ASSERT_EQ(killed["commands"].size(), 2u);
    expect_whole_stretches(killed);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(killed["commands"][i], reference["commands"][i]) << "stretch " << i;
}

// On standard output (a pipe), where nothing can be written over, the stretches
// come in order and the document's end last: the same bytes as in a file.
TEST_F(GaitReportFile, OnStandardOutputTheSameBytesAsInAFile) {
    std::ofstream(file("walk.zy")) << two_stretches_then_walk("4s");
    const testing::Finished to_file = zy_sim(reporting_run("walk.zy", "gait.json"), "to_file");
    ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
    std::vector<std::string> through_a_pipe = {"sh", "-c", "\"$@\" | cat", "pipe", testing::kZySim.string()};
    for (std::string& arg : reporting_run("walk.zy", "-")) through_a_pipe.push_back(std::move(arg));
    const testing::Finished to_pipe = testing::run(through_a_pipe, dir_, "to_pipe");
    ASSERT_EQ(to_pipe.exit_code, 0) << to_pipe.err;
    const std::string text = read_file(file("gait.json"));
    expect_compact_document(text);
    EXPECT_EQ(ordered_json::parse(text)["commands"].size(), 3u);
    EXPECT_EQ(to_pipe.out, text);
}

// A stretch that meets a full disk (here the file size limit, which makes a
// write stop part way as a full disk does) is not left half in the file: the
// file is the document it was, and the error names it.
TEST_F(GaitReportFile, AStretchCutShortLeavesTheDocumentAsItWas) {
    const fs::path path = file("gait.json");
    io::JsonArrayFile report(path, "gait report", "{\"commands\":[", "]}\n");
    report.element().append("{\"first\":\"" + std::string(1000, 'a') + "\"}");
    report.add_element();
    const std::string before = read_file(path);
    ASSERT_EQ(ordered_json::parse(before)["commands"].size(), 1u);

    ::rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const ::rlimit small{before.size() + 100, limit.rlim_max};
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);  // else the limit's signal ends the process
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    report.element().append("{\"second\":\"" + std::string(500, 'b') + "\"}");  // fits a temporary file
    try {
        report.add_element();
        ADD_FAILURE() << "a write past the limit went through";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("gait report: cannot write " + path.string() + ": ")) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, ignored);
    EXPECT_EQ(read_file(path), before);
}

TEST(GaitReportJson, GivesEachCommandsCyclesContactsAndTimeline) {
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "gait_report_json.json";
    PhysicalRobot robot;
    GaitReport report(path);
    robot.after_pass = [&] { report.sample(robot.physics, sim::RobotState::read(robot.board.gpio())); };
    robot.run_for(seconds(0.5));
    RobotCMD = CMD_DEMO4;
    robot.run_for(seconds(11.5));
    report.close();
    const auto json = nlohmann::json::parse(std::ifstream(path));
    std::filesystem::remove(path);
    ASSERT_EQ(json["commands"].size(), 1u);
    const auto& run = json["commands"][0];
    EXPECT_EQ(run["command"], CMD_DEMO4);
    EXPECT_EQ(run["cycles_complete"], 2);
    EXPECT_EQ(run["cycles"].size(), 2u);
    EXPECT_NEAR(run["cycles"][0]["duration_s"].get<double>(), 10 * 10'001 * 50e-6, 0.002);
    EXPECT_EQ(run["contact"].size(), std::size_t{LEG_COUNT});
    EXPECT_FALSE(run["fell"].get<bool>());
    const auto& timeline = run["timeline"];
    ASSERT_GT(timeline.size(), 500u);
    EXPECT_NEAR(timeline[1][0].get<double>() - timeline[0][0].get<double>(), 0.020, 1e-9);
    const double per_cycle = run["per_cycle"]["travel_m"];
    const double first = run["cycles"][0]["travel_m"], second = run["cycles"][1]["travel_m"];
    EXPECT_NEAR(per_cycle, (first + second) / 2, 1e-6);
}

}  // namespace
}  // namespace zy::app
