// The emulated Cortex-M0 running the chip image on the virtual board.
#include <gtest/gtest.h>

#include "sim/core/emulated_firmware.h"
#include "tests/sim/core/core_testing.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

using testing::at_tick;

TEST(EmulatedCore, StartsTheImageAndTurnsTheMainLoop) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const core::ElfImage image(bytes);
    Board board({}, core::EmulatedFirmware::factory(image));
    board.run_until(at_tick(2000));
    const RobotState state = board.robot_state();
    EXPECT_EQ(state.command, CMD_STAND);
    EXPECT_GT(board.passes(), 100u);
    EXPECT_GT(board.ticks_taken(), 1900u);
}

}  // namespace
}  // namespace zy::sim
