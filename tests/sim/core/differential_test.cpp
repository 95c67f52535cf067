// The host build and the chip image on the emulated core, driven alike: the
// robot goes through the same states pass for pass, and its pins carry the
// same pulses. What may differ is time, and only so:
//  - the chip's start-up (copying .data, clearing .bss, setting up the ports,
//    the firmware's initialisation) takes its cycles before the tick timer
//    starts, where the host's takes none: every tick, and so every pin edge,
//    comes that much later, some tens of microseconds;
//  - pin edges come later on the core, by the tick's interrupt latency (the
//    instruction under way, 16 cycles of exception entry, the handler's
//    instructions up to the store to the port): well under 10 us here;
//  - a pass lasts its modelled 50 us plus the firmware's own cycles on the core
//    (the battery update, the dispatcher, the ticks that preempt it), so the same
//    pass comes at a later virtual time, and a central's write, which arrives at
//    a virtual time, lands on a different pass: states are compared counted
//    from the pass that delivered each write;
//  - for the same reason a moving servo reaches each position at another
//    virtual time, so a 20 ms frame samples other positions: pulses are
//    compared edge for edge where the pose holds (start-up), and for moving
//    commands through the states that feed them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "sim/central/virtual_central.h"
#include "sim/core/emulated_firmware.h"
#include "tests/sim/core/core_testing.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

using central::Characteristic;
using central::Service;
using central::VirtualCentral;

constexpr std::uint16_t kCommandHandle = 23;
constexpr Cycles kLatencyBound = std::chrono::microseconds(10);
constexpr Cycles kStartUpBound = std::chrono::microseconds(200);

// One board with a recorder of its states, pass by pass, and of its pin edges.
struct RecordedBoard {
    explicit RecordedBoard(const core::ElfImage* image)
        : board({}, image ? core::EmulatedFirmware::factory(*image) : Board::RunnerFactory{}), pins(board) {
        board.set_pass_listener([this] { states.push_back(board.robot_state()); });
        board.ble().set_event_listener([this](const ble::DeliveredEvent& event) {
            if (event.code == CYBLE_EVT_GATTS_WRITE_REQ) write_passes.push_back(states.size());
        });
    }
    Board board;
    testing::PinRecorder pins;
    std::vector<RobotState> states;
    std::vector<std::size_t> write_passes;  // index into states of the pass that delivered each write
};

bool same_state(const RobotState& a, const RobotState& b) {
    return a.same_course(b) && a.control_timer == b.control_timer && a.servo_timer == b.servo_timer &&
           a.battery == b.battery;
}

// The pulse widths of each pin, in order.
std::map<int, std::vector<Cycles>> pulse_widths(const std::vector<PinEdge>& edges) {
    std::map<int, std::vector<Cycles>> widths;
    std::map<int, TimePoint> rose;
    for (const PinEdge& edge : edges) {
        if (edge.level) {
            rose[edge.pin] = edge.time;
        } else if (rose.contains(edge.pin)) {
            widths[edge.pin].push_back(edge.time - rose[edge.pin]);
        }
    }
    return widths;
}

TEST(HostAgainstChip, StartUpGivesTheSameStatesPassForPassAndTheSamePulses) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const core::ElfImage image(bytes);
    // One board at a time: each run keeps what it recorded.
    struct Recording {
        std::vector<RobotState> states;
        std::vector<PinEdge> edges;
    };
    std::vector<Recording> runs;
    for (const core::ElfImage* firmware : {static_cast<const core::ElfImage*>(nullptr), &image}) {
        RecordedBoard run(firmware);
        run.board.run_passes(4000);  // past the stack-on and a few frames
        runs.push_back({run.states, run.pins.edges});
    }
    const Recording& host = runs[0];
    const Recording& chip = runs[1];
    ASSERT_EQ(host.states.size(), chip.states.size());
    for (std::size_t pass = 0; pass < host.states.size(); ++pass)
        ASSERT_TRUE(same_state(host.states[pass], chip.states[pass])) << "pass " << pass;

    // Every edge of the host comes on the chip too, the start-up's time and a
    // latency later; the chip's run reaches further in time, so it has more.
    const std::vector<PinEdge>& expected = host.edges;
    ASSERT_GE(chip.edges.size(), expected.size());
    ASSERT_GT(expected.size(), 100u);
    const Cycles start_up = chip.edges[0].time - expected[0].time;
    EXPECT_GT(start_up, Cycles{0});
    EXPECT_LT(start_up, kStartUpBound);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PinEdge& edge = chip.edges[i];
        ASSERT_EQ(edge.pin, expected[i].pin) << "edge " << i;
        ASSERT_EQ(edge.level, expected[i].level) << "edge " << i;
        const Cycles jitter = edge.time - expected[i].time - start_up;
        ASSERT_LE(jitter < Cycles{0} ? -jitter : jitter, kLatencyBound) << "edge " << i;
    }
    // Pulse widths: whole ticks on the host; on the chip a tick's width, give or
    // take the difference of two latencies.
    const auto host_widths = pulse_widths(expected);
    const auto chip_widths = pulse_widths(chip.edges);
    for (const auto& [pin, widths] : host_widths) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const Cycles off = chip_widths.at(pin).at(i) - widths[i];
            EXPECT_LE(off < Cycles{0} ? -off : off, kLatencyBound) << "pin " << pin << " pulse " << i;
            EXPECT_EQ(widths[i] % testing::kTick, Cycles{0});
        }
    }
}

// Every command on a connected robot: from the pass that delivered the write
// on, the same states for as long as both runs go (long enough for the
// sequences' steps and their kinematics).
class EveryCommand : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(EveryCommand, RunsTheSameStatesFromItsWrite) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const core::ElfImage image(bytes);
    constexpr std::uint64_t kPassesAfter = 20'500;  // two sequence steps
    std::vector<std::vector<RobotState>> runs;
    for (const core::ElfImage* firmware : {static_cast<const core::ElfImage*>(nullptr), &image}) {
        RecordedBoard run(firmware);
        VirtualCentral central(run.board);
        ASSERT_TRUE(central.connect());
        const auto reply = central.write(kCommandHandle, {GetParam()});
        ASSERT_TRUE(reply.is(ble::att::Opcode::WriteRsp));
        ASSERT_EQ(run.write_passes.size(), 1u);
        const std::size_t from = run.write_passes[0];
        run.board.run_passes(kPassesAfter - (run.states.size() - from));
        runs.emplace_back(run.states.begin() + static_cast<std::ptrdiff_t>(from), run.states.end());
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_EQ(runs[1].front().command, GetParam());
    for (std::size_t pass = 0; pass < runs[0].size(); ++pass)
        ASSERT_TRUE(runs[0][pass].same_course(runs[1][pass]) &&
                    runs[0][pass].control_timer == runs[1][pass].control_timer &&
                    runs[0][pass].servo_timer == runs[1][pass].servo_timer)
            << "pass " << pass << " after the write";
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCommand, ::testing::Range<std::uint8_t>(0, 12));

// A central that walks the table, writes and leaves: the same answers, and the
// robot stands and advertises again on both.
TEST(HostAgainstChip, ACentralWalksTheTableAndDisconnects) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const core::ElfImage image(bytes);
    std::vector<std::vector<std::uint16_t>> handles;
    for (const core::ElfImage* firmware : {static_cast<const core::ElfImage*>(nullptr), &image}) {
        RecordedBoard run(firmware);
        VirtualCentral central(run.board);
        ASSERT_TRUE(central.connect());
        std::vector<std::uint16_t> seen;
        for (const Service& service : central.discover_services()) {
            seen.push_back(service.start);
            for (const Characteristic& c : central.discover_characteristics(service.start, service.end))
                seen.push_back(c.value_handle);
        }
        handles.push_back(seen);
        ASSERT_TRUE(central.write(kCommandHandle, {CMD_DEMO4}).is(ble::att::Opcode::WriteRsp));
        run.board.run_passes(200);
        EXPECT_EQ(run.board.robot_state().command, CMD_DEMO4);
        central.disconnect();
        run.board.run_for(std::chrono::milliseconds(50));
        EXPECT_EQ(run.board.robot_state().command, CMD_STAND);
        EXPECT_TRUE(run.board.ble().advertising_on_air() || run.board.ble().gap_state() == ble::GapState::Advertising);
    }
    EXPECT_EQ(handles[0], handles[1]);
    EXPECT_GT(handles[0].size(), 5u);
}

// The scenarios of zy-sim's own tests, played by zy-sim on both: every step
// the same, with the same result, except that a pulse measured on the chip may
// be off its whole tick by the difference of two latencies (under a
// microsecond), which an exact `expect pulse` then reports as not met.
class Scenarios : public ::testing::TestWithParam<std::string> {};

std::vector<nlohmann::json> play(const std::filesystem::path& scenario, const std::string& firmware,
                                 const std::filesystem::path& log) {
    const std::string command = testing::shell_word(ZY_SIM_PROGRAM) + " " + firmware + " --fast --script " +
                                testing::shell_word(scenario.string()) + " --log " + testing::shell_word(log.string()) +
                                " >/dev/null 2>&1";
    (void)std::system(command.c_str());  // the results say how it went
    std::vector<nlohmann::json> steps;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) steps.push_back(nlohmann::json::parse(line));
    return steps;
}

TEST_P(Scenarios, GiveTheSameResultsOnBoth) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    ASSERT_FALSE(bytes.empty());
    const std::filesystem::path scenario = std::filesystem::path(ZY_SCENARIOS) / GetParam();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zy_core_scenario_" + std::to_string(::getpid()) + "_" + scenario.stem().string());
    std::filesystem::create_directories(dir);
    const auto host = play(scenario, "--core host", dir / "host.jsonl");
    const auto chip =
        play(scenario, "--core m0 --elf " + testing::shell_word(testing::chip_image_path()), dir / "m0.jsonl");
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(host.empty());
    ASSERT_EQ(host.size(), chip.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        nlohmann::json expected = host[i];
        nlohmann::json actual = chip[i];
        SCOPED_TRACE(expected.dump());
        // The summary counts the pulse measurements' results too.
        if (!expected.contains("step")) continue;
        // Virtual time and pass numbers differ: the chip's passes are longer.
        for (const char* when : {"time_us", "pass"}) {
            expected.erase(when);
            actual.erase(when);
        }
        if (expected["step"].get<std::string>().starts_with("expect pulse")) {
            EXPECT_EQ(actual["step"], expected["step"]);
            // In whole microseconds (the log has the chip's fraction of one too), and up to one more: on
            // the chip the frame start's twelve rises come 6 cycles apart, so a pin that rises late in
            // it and falls early in its window tick (L3T) has a pulse up to 1.4 us short.
            EXPECT_LE(std::abs(std::floor(actual["actual"].get<double>()) - expected["actual"].get<double>()), 2);
            continue;
        }
        EXPECT_EQ(actual, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Scenarios, ::testing::Values("joint_set.zy", "link.zy", "walk.zy"),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             return std::filesystem::path(param.param).stem().string();
                         });

}  // namespace
}  // namespace zy::sim
