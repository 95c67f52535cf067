// The facts of docs/physics.md and docs/link.md that can drift from the program:
// the relaxed servos' pulses, the walking text against its own table, and the
// way to wake a silent robot in zy-sim.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/scenario.h"
#include "robot.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

std::string text_of(const char* path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot read " << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(PhysicsDoc, RelaxedServosGetTheZeroWidthPulsesTheDocNames) {
    EXPECT_NE(text_of(ZY_PHYSICS_DOC)
                  .find("Under `CMD_RELAX` each pin is raised and lowered at the same moment, a "
                        "zero-width pulse"),
              std::string::npos);
    Board board(testing::without_stack());
    RobotCMD = CMD_RELAX;
    testing::PinRecorder pins(board);
    board.run_until(testing::at_tick(3 * testing::kFrameTicks));
    for (int pin = 0; pin < LEG_COUNT * JOINT_COUNT; ++pin) {
        const auto edges = pins.of(static_cast<PinId>(pin));
        ASSERT_GE(edges.size(), 4u) << "pin " << pin << " is raised every frame";
        for (std::size_t i = 0; i + 1 < edges.size(); i += 2)
            EXPECT_EQ(edges[i + 1].time, edges[i].time) << "pin " << pin << ", pulse " << i / 2;
    }
}

// The walking text's "(A to B mm of foot slip per cycle)" covers the table's
// figures for both walks.
TEST(PhysicsDoc, WalkingSlipInTheTextIsTheTablesFigure) {
    const std::string doc = text_of(ZY_PHYSICS_DOC);
    std::smatch range;
    ASSERT_TRUE(std::regex_search(doc, range, std::regex(R"(\(([0-9.]+) to ([0-9.]+) mm of foot slip per cycle\))")));
    const double low = std::stod(range[1]);
    const double high = std::stod(range[2]);
    const std::regex walk_row(R"(\| [89] walk[^\n]*\| ([0-9.]+) mm \|\n)");
    int rows = 0;
    for (auto row = std::sregex_iterator(doc.begin(), doc.end(), walk_row); row != std::sregex_iterator(); ++row) {
        ++rows;
        const double slip = std::stod((*row)[1]);
        EXPECT_GE(slip, low) << (*row)[0];
        EXPECT_LE(slip, high) << (*row)[0];
    }
    EXPECT_EQ(rows, 2) << "the table's rows for commands 8 and 9";
}

TEST(LinkDoc, ASilentRobotIsWokenByAStepZySimHas) {
    const std::string doc = text_of(ZY_LINK_DOC);
    std::smatch step;
    ASSERT_TRUE(std::regex_search(doc, step, std::regex(R"(in zy-sim the `([a-z-]+)` step)")));
    const auto& steps = app::scenario_steps();
    EXPECT_TRUE(
        std::any_of(steps.begin(), steps.end(), [name = step[1].str()](const auto& s) { return s.name == name; }))
        << step[1] << " is no scenario step";
}

}  // namespace
}  // namespace zy::sim
