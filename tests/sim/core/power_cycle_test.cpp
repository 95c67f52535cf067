// The emulated core across power cycles: each start-up leaves nothing of the
// one before behind, above all not the code its engine translated, which sits
// in an executable mapping of its own that would grow with every cycle.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/core/emulated_firmware.h"
#include "tests/sim/core/core_testing.h"

namespace zy::sim {
namespace {

// The process's anonymous executable mappings (translated code): how many, and
// how much of them is resident.
struct CodeMappings {
    std::size_t count = 0;
    std::uint64_t resident_kb = 0;
};

CodeMappings code_mappings() {
    std::ifstream smaps("/proc/self/smaps");
    CodeMappings mappings;
    bool counting = false;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first, perms, offset, device, inode, path;
        fields >> first;
        if (first == "Rss:") {
            std::uint64_t kb = 0;
            fields >> kb;
            if (counting) mappings.resident_kb += kb;
        } else if (first.find('-') != std::string::npos && fields >> perms >> offset >> device >> inode) {
            fields >> path;
            counting = perms.find('x') != std::string::npos && inode == "0" && path.empty();
            if (counting) ++mappings.count;
        }
    }
    return mappings;
}

void power_cycles(Board& board, int count) {
    for (int i = 0; i < count; ++i) {
        board.power_cycle();
        board.run_passes(3);
    }
}

TEST(PowerCycles, LeaveTheTranslatedCodeAsItWas) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const core::ElfImage image(bytes);
    Board board({}, core::EmulatedFirmware::factory(image));
    board.run_passes(3);
    const std::uint8_t first_command = board.robot_state().command;
    power_cycles(board, 10);
    const CodeMappings before = code_mappings();
    ASSERT_GT(before.count, 0u) << "no translated code found";
    // Each start-up translates the image's code again: some 100 KB a cycle if
    // the engine kept what it translated before.
    power_cycles(board, 150);
    const CodeMappings after = code_mappings();
    EXPECT_EQ(after.count, before.count);
    EXPECT_LE(after.resident_kb, before.resident_kb + 1024) << "from " << before.resident_kb << " KB";
    // And each start-up goes as the first did.
    EXPECT_EQ(board.robot_state().command, first_command);
}

}  // namespace
}  // namespace zy::sim
