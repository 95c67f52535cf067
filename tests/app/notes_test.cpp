// zy-sim's notes on standard error carry the virtual time at which the robot
// showed what they tell (the pass), not the end of the slice of virtual time
// that the run was paced in when they were printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app/command_names.h"
#include "app/duration.h"
#include "robot.h"
#include "tests/support/program.h"
#include "zy_sim_fixture.h"

namespace zy::app {
namespace {

using testing::json_lines;
using testing::read_file;

constexpr std::int64_t kPassUs = 50;

struct PaceCase {
    const char* name;
    std::vector<std::string> args;
    std::int64_t slice_us;  // the pacer's slice at that pace
    friend std::ostream& operator<<(std::ostream& out, const PaceCase& c) { return out << c.name; }
};

class Notes : public testing::ZySim, public ::testing::WithParamInterface<PaceCase> {};

// The times of the notes, in the order printed.
std::vector<double> note_times(const std::string& err) {
    std::vector<double> times;
    const std::regex note(R"(zy-sim: (\d+\.\d+)s: )");
    for (std::sregex_iterator it(err.begin(), err.end(), note), end; it != end; ++it)
        times.push_back(std::stod((*it)[1]));
    return times;
}

TEST_P(Notes, CarryThePassAtWhichTheRobotShowedTheChange) {
    std::vector<std::string> args{"--duration", "30ms", "--hci", "off", "--trace", "trace.jsonl"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const testing::Finished run = zy_sim(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    // The start-up's stand command: its note at the time of the trace's line for it.
    std::optional<std::int64_t> stand_us;
    for (const auto& line : json_lines(read_file(file("trace.jsonl"))))
        if (line["command"] == CMD_STAND) {
            stand_us = line["time_us"].get<std::int64_t>();
            break;
        }
    ASSERT_TRUE(stand_us);
    ASSERT_LT(*stand_us, GetParam().slice_us) << "the change must fall inside the first slice to show anything";
    const std::string stand = "zy-sim: " + format_seconds(sim::kReset + std::chrono::microseconds(*stand_us)) +
                              ": command " + describe_command(CMD_STAND) + "\n";
    EXPECT_NE(run.err.find(stand), std::string::npos) << run.err;

    // The advertising that follows it: at a pass of its own, before the slice ends.
    std::smatch advertising;
    ASSERT_TRUE(std::regex_search(run.err, advertising, std::regex(R"(zy-sim: (\d+)\.(\d{6})s: advertising \(fast\))")))
        << run.err;
    const std::int64_t advertising_us = std::stoll(advertising[1]) * 1'000'000 + std::stoll(advertising[2]);
    EXPECT_EQ(advertising_us % kPassUs, 0) << run.err;
    EXPECT_GE(advertising_us, *stand_us);
    EXPECT_LT(advertising_us, GetParam().slice_us);

    const std::vector<double> times = note_times(run.err);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << "notes out of time order\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Paces, Notes,
                         ::testing::Values(PaceCase{"AsFastAsPossible", {"--fast"}, 10'000},
                                           PaceCase{"RealTime", {}, 1'000}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zy::app
