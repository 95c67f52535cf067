// What the emulated core measures while the robot walks: the passes that run
// the kinematics, the tick handler, the latency of the ticks, the stack; and
// what one flash wait state changes (time, never the course of the robot).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/central/virtual_central.h"
#include "sim/core/emulated_firmware.h"
#include "tests/sim/core/core_testing.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

constexpr std::uint16_t kCommandHandle = 23;
constexpr std::uint64_t kStepPasses = 10'001;  // a walking step

struct Walk {
    std::vector<RobotState> states;  // from the pass that delivered the write
    core::CpuProfile profile;
    core::CoreStatistics core;
    std::uint32_t stack_depth;
    TimePoint end;
};

Walk walk(const core::ElfImage& image, std::uint32_t flash_wait_states, std::uint64_t passes) {
    Board board({}, core::EmulatedFirmware::factory(image, {.flash_wait_states = flash_wait_states}));
    std::vector<RobotState> states;
    bool written = false;
    board.ble().set_event_listener(
        [&](const ble::DeliveredEvent& event) { written = written || event.code == CYBLE_EVT_GATTS_WRITE_REQ; });
    board.set_pass_listener([&] {
        if (written) states.push_back(board.robot_state());
    });
    central::VirtualCentral central(board);
    EXPECT_TRUE(central.connect());
    EXPECT_TRUE(central.write(kCommandHandle, {CMD_DEMO4}).is(ble::att::Opcode::WriteRsp));
    board.run_passes(passes - states.size());
    const auto& firmware = dynamic_cast<const core::EmulatedFirmware&>(board.runner());
    return {states, firmware.profile(), firmware.core().statistics(), firmware.stack_depth(), board.now()};
}

TEST(CpuProfile, WalkingShowsTheKinematicsPassesTheTickAndTheStack) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const core::ElfImage image(bytes);
    const Walk run = walk(image, 0, 2 * kStepPasses + 100);
    // Two steps, each one pass of IK_Calc: far longer than any other pass.
    ASSERT_EQ(run.profile.long_pass_count, 2u);
    EXPECT_EQ(run.profile.long_passes[1].pass - run.profile.long_passes[0].pass, kStepPasses);
    for (const auto& pass : run.profile.long_passes) {
        EXPECT_GT(pass.cycles, 100'000u);
        EXPECT_LT(pass.cycles, 250'000u);
    }
    std::uint64_t histogram_passes = 0;
    for (std::uint64_t count : run.profile.histogram) histogram_passes += count;
    EXPECT_EQ(histogram_passes, run.profile.passes);
    // The tick: entry, handler and return well within its 2400 cycles.
    ASSERT_GT(run.core.exceptions, 0u);
    const double mean = static_cast<double>(run.core.handler_cycles) / static_cast<double>(run.core.exceptions);
    EXPECT_GT(mean, 32.0);  // more than entry and return alone
    EXPECT_LT(mean, 200.0);
    EXPECT_LE(run.core.handler_cycles_max, 400u);
    // The longest instruction it waits for: a POP with PC of eight registers.
    EXPECT_LE(run.core.latency_max, 12u);
    // The kinematics' calls, and the exception frame beside them.
    EXPECT_GT(run.stack_depth, 64u);
    EXPECT_LT(run.stack_depth, 2048u);
}

TEST(CpuProfile, AFlashWaitStateTakesTimeButChangesNoState) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const core::ElfImage image(bytes);
    const Walk fast = walk(image, 0, kStepPasses + 100);
    const Walk slow = walk(image, 1, kStepPasses + 100);
    ASSERT_EQ(fast.states.size(), slow.states.size());
    for (std::size_t pass = 0; pass < fast.states.size(); ++pass)
        ASSERT_TRUE(fast.states[pass].same_course(slow.states[pass])) << "pass " << pass;
    ASSERT_EQ(fast.profile.long_pass_count, 1u);
    ASSERT_EQ(slow.profile.long_pass_count, 1u);
    // Every taken branch, call, return and literal load of the kinematics waits a cycle more.
    EXPECT_GT(slow.profile.long_passes[0].cycles, fast.profile.long_passes[0].cycles * 103 / 100);
    EXPECT_GT(slow.core.handler_cycles, fast.core.handler_cycles);
    EXPECT_GT(slow.end, fast.end);
}

// The part's image, its BLE operations served at their entry points, against
// the same firmware with call gates: the same course, and at zero wait states
// each pass's own cycles the same, since a served operation is priced as its
// gate's SVC and return. (With a wait state the two images' code differs in
// where it sits in its words, and so in its fetches.)
TEST(CpuProfile, ServedEntryPointsCostWhatTheCallGatesCost) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    ZY_LOAD_M0_IMAGE(gate_bytes, testing::gate_image_path());
    const core::ElfImage flashed(bytes);
    const core::ElfImage gated(gate_bytes);
    const Walk served = walk(flashed, 0, kStepPasses + 100);
    const Walk gates = walk(gated, 0, kStepPasses + 100);
    ASSERT_EQ(served.states.size(), gates.states.size());
    for (std::size_t pass = 0; pass < served.states.size(); ++pass)
        ASSERT_TRUE(served.states[pass].same_course(gates.states[pass])) << "pass " << pass;
    EXPECT_EQ(served.profile.passes, gates.profile.passes);
    EXPECT_EQ(served.profile.cycles, gates.profile.cycles);
    EXPECT_EQ(served.profile.histogram, gates.profile.histogram);
    EXPECT_EQ(served.profile.max, gates.profile.max);
    ASSERT_EQ(served.profile.long_pass_count, 1u);
    ASSERT_EQ(gates.profile.long_pass_count, 1u);
    EXPECT_EQ(served.profile.long_passes[0].cycles, gates.profile.long_passes[0].cycles);
}

TEST(CpuProfile, ZySimWritesTheReport) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    ASSERT_FALSE(bytes.empty());
    const auto dir = std::filesystem::temp_directory_path() / ("zy_cpu_report_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto report = dir / "cpu.json";
    const auto scenario = dir / "walk.zy";
    std::ofstream(scenario) << "connect\nwrite 23 08\nexpect ok\nwait 1100ms\n";
    const std::string command = testing::shell_word(ZY_SIM_PROGRAM) + " --core m0 --elf " +
                                testing::shell_word(testing::chip_image_path()) + " --fast --hci off --script " +
                                testing::shell_word(scenario.string()) + " --cpu-report " +
                                testing::shell_word(report.string()) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto json = nlohmann::json::parse(std::ifstream(report));
    EXPECT_GE(json["long_passes"]["count"].get<int>(), 1);
    EXPECT_GT(json["main_loop"]["passes"].get<int>(), 10'000);
    EXPECT_GT(json["tick"]["cpu_share"].get<double>(), 0.0);
    EXPECT_LT(json["tick"]["cpu_share"].get<double>(), 0.1);
    EXPECT_GT(json["stack"]["deepest_bytes"].get<int>(), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zy::sim
