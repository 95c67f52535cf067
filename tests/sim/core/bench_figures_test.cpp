// The emulated core against the cycle bench (bench/m0/m0_cycles.py, a model of
// its own over another emulator): the same ticks and the same kinematics call
// of zy_m0.elf cost exactly the bench's cycles, at zero and one flash wait
// state. The bench writes its figures and their inputs first (the test
// fixture m0.bench_figures); the core runs the image to its first event pass
// and takes each tick inside it, from the state the bench set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ble_gates.h"
#include "sim/core/cortex_m0.h"
#include "tests/sim/core/core_testing.h"

namespace zy::sim::core {
namespace {

constexpr std::uint64_t kTickPeriod = 2400;  // SysTick's reload of 2399

// The image's board for the measurements: its first event pass runs them.
class MeasuringBoard final : public CoreBoard {
public:
    void on_port_levels(std::uint8_t /*port*/, std::uint32_t /*before*/, std::uint32_t /*after*/,
                        std::uint64_t /*cycle*/) override {}
    std::uint32_t call_gate(std::uint8_t number, std::span<const std::uint32_t, 4> /*arguments*/) override {
        if (number == m0::kGateProcessEvents) {
            measure();
            throw Measured{};
        }
        return 0;
    }
    struct Measured {};
    std::function<void()> measure;
};

// The bench's figures, or nothing (the test skips, or fails where the images are required).
std::optional<nlohmann::json> bench_figures() {
    std::ifstream file(ZY_M0_BENCH_FIGURES);
    if (!file) return std::nullopt;
    return nlohmann::json::parse(file);
}

class BenchFigures : public ::testing::Test {
protected:
    // Runs the image to its first event pass and there calls `measure`.
    void run(const std::vector<std::uint8_t>& bytes, std::uint32_t flash_wait_states,
             const std::function<void()>& measure) {
        image_.emplace(bytes);
        core_.emplace(*image_, board_, CoreOptions{.flash_wait_states = flash_wait_states});
        for (const m0::BleEntryPoint& operation : m0::kBleEntryPoints)
            core_->serve_entry(image_->require(operation.symbol).address, operation.gate);
        board_.measure = [&] {
            core_->elapse(kTickPeriod);  // a tick that was due before the pass is taken now
            measure();
        };
        EXPECT_THROW(core_->run(), MeasuringBoard::Measured);
    }

    void set_state(std::uint16_t servo_timer, const std::vector<std::uint8_t>& positions) {
        write("ServoTimer", {reinterpret_cast<const std::uint8_t*>(&servo_timer), sizeof servo_timer});
        write("Servo_Position", positions);
    }
    void write(const char* symbol, std::span<const std::uint8_t> bytes) {
        const ElfSymbol where = image_->require(symbol);
        ASSERT_EQ(where.size, bytes.size()) << symbol;
        core_->write(where.address, bytes);
    }
    // One tick, its entry and return included.
    std::uint64_t tick() {
        const CoreStatistics before = core_->statistics();
        core_->elapse(kTickPeriod);
        EXPECT_EQ(core_->statistics().exceptions, before.exceptions + 1);
        return core_->statistics().handler_cycles - before.handler_cycles;
    }

    MeasuringBoard board_;
    std::optional<ElfImage> image_;
    std::optional<CortexM0> core_;
};

// NOLINTBEGIN(bugprone-macro-parentheses): `figures` names the variable it declares.
#define ZY_LOAD_BENCH_FIGURES(figures)                                                          \
    const auto figures##_read = bench_figures();                                                \
    if (!figures##_read) {                                                                      \
        if (std::getenv("ZY_REQUIRE_M0_IMAGE")) FAIL() << "no figures at " ZY_M0_BENCH_FIGURES; \
        GTEST_SKIP() << "no figures at " ZY_M0_BENCH_FIGURES ": the m0 build and the bench";    \
    }                                                                                           \
    const nlohmann::json& figures = *figures##_read
// NOLINTEND(bugprone-macro-parentheses)

class BenchTickFigures : public BenchFigures, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(BenchTickFigures, TheTicksCostTheBenchsCycles) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    ZY_LOAD_BENCH_FIGURES(figures);
    const nlohmann::json& inputs = figures["inputs"];
    const nlohmann::json& bench = figures["ticks"][std::to_string(GetParam())];
    const auto frame_ticks = inputs["frame_ticks"].get<std::uint16_t>();
    const auto stand = inputs["stand_pose"].get<std::vector<std::uint8_t>>();
    const auto window_tick = inputs["window_tick"].get<std::uint16_t>();
    const auto held = inputs["window_held"].get<std::uint8_t>();
    const auto frame_start = static_cast<std::uint16_t>(frame_ticks - 1);
    // The window tick on which the cells `falling` reach their position.
    const auto window = [&](const std::function<bool(std::size_t)>& falling) {
        std::vector<std::uint8_t> positions(stand.size(), held);
        for (std::size_t cell = 0; cell < positions.size(); ++cell)
            if (falling(cell)) positions[cell] = static_cast<std::uint8_t>(window_tick);
        set_state(frame_start, positions);
        tick();
        set_state(static_cast<std::uint16_t>(window_tick - 1), positions);
        return tick();
    };
    run(bytes, GetParam(), [&] {
        set_state(frame_start, stand);
        std::vector<std::uint64_t> frame;
        for (std::uint16_t i = 0; i < frame_ticks; ++i) frame.push_back(tick());
        EXPECT_EQ(frame, bench["frame"].get<std::vector<std::uint64_t>>());
        set_state(100, stand);
        EXPECT_EQ(tick(), bench["idle"].get<std::uint64_t>());
        set_state(frame_start, stand);
        EXPECT_EQ(tick(), bench["frame_start"].get<std::uint64_t>());
        EXPECT_EQ(window([](std::size_t) { return false; }), bench["window_0"].get<std::uint64_t>());
        std::vector<std::uint64_t> one_falls;
        for (std::size_t cell = 0; cell < stand.size(); ++cell)
            one_falls.push_back(window([cell](std::size_t c) { return c == cell; }));
        EXPECT_EQ(one_falls, bench["window_1_by_cell"].get<std::vector<std::uint64_t>>());
        EXPECT_EQ(window([](std::size_t) { return true; }), bench["window_12"].get<std::uint64_t>());
    });
}

INSTANTIATE_TEST_SUITE_P(WaitStates, BenchTickFigures, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& param) {
                             return std::to_string(param.param) + "ws";
                         });

// The bench times the kinematics at zero wait states only.
TEST_F(BenchFigures, TheKinematicsCostTheBenchsCyclesWithoutWaitStates) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    ZY_LOAD_BENCH_FIGURES(figures);
    const auto row = figures["inputs"]["initial_row"].get<std::vector<std::int8_t>>();
    std::vector<std::uint8_t> table;
    for (int leg = 0; leg < 4; ++leg)
        for (const std::int8_t value : row) table.push_back(static_cast<std::uint8_t>(value));
    run(bytes, 0, [&] {
        write("Leg_Parameter", table);
        const std::uint64_t cycles = core_->cycles();
        const std::uint64_t in_ticks = core_->statistics().handler_cycles;
        core_->call(image_->require("_Z7IK_Calcv").address | 1u, 0, 0);
        // The ticks that preempted it are the tick's, not the kinematics'.
        EXPECT_EQ(core_->cycles() - cycles - (core_->statistics().handler_cycles - in_ticks),
                  figures["ik_calc_initial_table"].get<std::uint64_t>());
    });
}

}  // namespace
}  // namespace zy::sim::core
