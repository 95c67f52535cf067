// The gait report as it is written during the run: each stretch of a command
// reaches the file whole when it ends, the file is a whole document at every
// moment (a run killed outright leaves one), and the finished file is the
// compact JSON of the document, byte for byte, however it was pieced together.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gait_report.h"
#include "robot.h"
#include "sim/robot_state.h"
#include "tests/app/program.h"
#include "tests/physics/physical_robot.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using sim::physics::testing::PhysicalRobot;
using sim::physics::testing::seconds;
using testing::read_file;

class GaitReportFile : public ::testing::Test {
protected:
    GaitReportFile() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) / ("gait_report_" + std::string(info->name()) + "_" +
                                                 std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~GaitReportFile() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }
    fs::path file(const std::string& name) const { return dir_ / name; }

    fs::path dir_;
};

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
    std::size_t ended = 0;  // the motion stretches before the one under way: the next command ended each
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

const fs::path kZySim = ZY_SIM_PATH;

// Walk, sway, then walk on: two stretches end early, the last lasts as long as
// the script's final wait.
std::string two_stretches_then_walk(const std::string& last_wait) {
    return "connect\nwrite 23 08\nwait 11s\nwrite 23 05\nwait 6s\nwrite 23 08\nwait " + last_wait + "\n";
}

std::vector<std::string> zy_sim(const std::string& script, const std::string& report) {
    return {kZySim.string(), "--quiet", "--fast", "--physics", "--script", script, "--log", "/dev/null",
            "--gait-report", report};
}

// Killed outright during an hour-long stretch, zy-sim leaves a report that is
// a whole document with the two stretches before it, the same as a run that
// ends normally reports them.
TEST_F(GaitReportFile, AKilledRunLeavesAValidDocumentWithTheStretchesItCompleted) {
    std::ofstream(file("long.zy")) << two_stretches_then_walk("1h");
    std::ofstream(file("short.zy")) << two_stretches_then_walk("1s");
    const testing::Finished complete = testing::run(zy_sim("short.zy", "short.json"), dir_, "short");
    ASSERT_EQ(complete.exit_code, 0) << complete.err;
    const ordered_json reference = ordered_json::parse(read_file(file("short.json")));

    testing::Process zy(zy_sim("long.zy", "long.json"), dir_, "long");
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
    const testing::Finished to_file = testing::run(zy_sim("walk.zy", "gait.json"), dir_, "to_file");
    ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
    const testing::Finished to_pipe =
        testing::run({"sh", "-c", "\"$@\" | cat", "pipe", kZySim.string(), "--quiet", "--fast", "--physics", "--script",
                      "walk.zy", "--log", "/dev/null", "--gait-report", "-"},
                     dir_, "to_pipe");
    ASSERT_EQ(to_pipe.exit_code, 0) << to_pipe.err;
    const std::string text = read_file(file("gait.json"));
    expect_compact_document(text);
    EXPECT_EQ(ordered_json::parse(text)["commands"].size(), 3u);
    EXPECT_EQ(to_pipe.out, text);
}

}  // namespace
}  // namespace zy::app
