// The emulated core's own mechanisms on a small image (images/tick_probe.S):
// SysTick's wraps, an exception held off by PRIMASK and taken at the first
// instruction after CPSIE, the cycles of exception entry and return, pin edges
// at the cycle their store ends, and a context that comes back whole.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/cortex_m0.h"
#include "sim/core/m0_timing.h"
#include "tests/sim/core/core_testing.h"
#include "tests/sim/core/tick_probe.h"

namespace zy::sim::core {
namespace {

using namespace timing;

// Reset to SysTick running (its CTRL store ends the eighth instruction).
constexpr std::uint64_t kTimerStarted = load_store + alu + load_store + alu + load_store + alu + alu + load_store;
// The masked wait: movs, then 99 turns of subs and a taken bne, one untaken.
constexpr std::uint64_t kMaskedWaitEnds =
    kTimerStarted + alu + 99 * (alu + branch) + alu + branch_not_taken + alu /* cpsie */;
// The handler up to the end of its OUT_SET store, and to its return.
constexpr std::uint64_t kHandlerToRise = load_store * 4 + alu + alu + load_store;
constexpr std::uint64_t kHandlerToFall = kHandlerToRise + load_store;
constexpr std::uint64_t kHandler = kHandlerToFall + branch_exchange;

TEST_F(TickProbe, AMaskedTickIsTakenRightAfterCpsieWithItsEntryAndReturnCycles) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    load(bytes);
    std::uint64_t at_gate1 = 0;
    std::uint32_t ticks_at_gate1 = 0;
    board_.gate = [&](std::uint8_t number) {
        if (number == 1) {
            at_gate1 = core_->cycles();
            ticks_at_gate1 = ticks();
            return;
        }
        throw StopRun{};
    };
    EXPECT_THROW(core_->run(), StopRun);
    // The wraps while masked make one pending request, taken before the SVC.
    EXPECT_EQ(ticks_at_gate1, 1u);
    const std::uint64_t entered = kMaskedWaitEnds;
    EXPECT_EQ(core_->statistics().latency_max, entered - (kTimerStarted + kWrap));
    ASSERT_GE(board_.edges.size(), 2u);
    EXPECT_EQ(board_.edges[0].after, 1u);
    EXPECT_EQ(board_.edges[0].cycle, entered + exception_entry + kHandlerToRise);
    EXPECT_EQ(board_.edges[1].after, 0u);
    EXPECT_EQ(board_.edges[1].cycle, entered + exception_entry + kHandlerToFall);
    EXPECT_EQ(at_gate1, entered + exception_entry + kHandler + exception_return + call_gate);
}

// Time that goes by inside a gate takes every wrap at its own cycle: the pin
// rises exactly a wrap apart, and the interrupted context comes back whole,
// with the stack pointer on an 8-byte boundary or 4 bytes off it.
TEST_F(TickProbe, TicksInsideAGateComeAtTheirWrapsAndRestoreTheContext) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    for (const std::uint32_t misalign : {0u, 4u}) {
        SCOPED_TRACE(misalign);
        load(bytes);
        board_.edges.clear();
        int calls = 0;
        CoreRegisters before, after;
        board_.gate = [&](std::uint8_t number) {
            if (number != 2) return;
            if (calls++ == 1) throw StopRun{};
            const std::uint32_t sp = core_->stack_pointer();
            core_->set_stack_pointer((sp & ~7u) - misalign);
            before = core_->registers();
            core_->elapse(10 * kWrap);
            after = core_->registers();
            core_->set_stack_pointer(sp);
        };
        EXPECT_THROW(core_->run(), StopRun);
        EXPECT_EQ(after.r, before.r);
        EXPECT_EQ(after.sp, before.sp);
        EXPECT_EQ(after.pc, before.pc);
        EXPECT_EQ(after.lr, before.lr);
        EXPECT_EQ(after.xpsr & 0xF0000000u, before.xpsr & 0xF0000000u);
        std::vector<std::uint64_t> rises;
        for (const Edge& edge : board_.edges)
            if (edge.after == 1u) rises.push_back(edge.cycle);
        ASSERT_EQ(rises.size(), 11u);  // the masked one, then ten inside the gate
        for (std::size_t i = 2; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], kWrap);
        // Taken at the wrap itself: nothing was running to wait for.
        EXPECT_EQ((rises[1] - exception_entry - kHandlerToRise - kTimerStarted) % kWrap, 0u);
        EXPECT_EQ(ticks(), 11u);
    }
}

// The probe's function in flash, called before the image runs (SysTick off):
// PUSH and POP count LR and PC as registers, the literal load waits for the
// flash once, and the straight run of nine 16-bit instructions fetches its
// five words once each.
TEST_F(TickProbe, PushPopOfLrALiteralLoadAndAStraightRunCostTheirCycles) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    constexpr std::uint64_t kInstructions =
        (multiple + 2) /* push {r4, lr} */ + load_store + 6 * alu + (pop_pc + 2) /* pop {r4, pc} */;
    constexpr std::uint64_t kCodeWords = 5;
    constexpr std::uint64_t kLiteralLoads = 1;
    for (const std::uint32_t wait_states : {0u, 1u}) {
        SCOPED_TRACE(wait_states);
        load(bytes, {.flash_wait_states = wait_states});
        const std::uint32_t function = image_->require("probe_straight_run").address;
        ASSERT_EQ(function % 4, 0u);
        const std::uint64_t before = core_->cycles();
        core_->call(function | 1u, 0, 0);
        EXPECT_EQ(core_->cycles() - before, kInstructions + wait_states * (kCodeWords + kLiteralLoads));
        EXPECT_EQ(core_->statistics().exceptions, 0u);
    }
}

// A gate the board serves without the image is carried out inside the
// engine's hook, a served entry point among them: each gate comes at the cycle
// a stop would give it, with the ticks that fall due around it (in the gate's
// own instruction too) at theirs, and the context the same.
TEST_F(TickProbe, GatesServedInsideTheHookComeAtTheCyclesOfAStop) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    constexpr std::uint8_t kServedEntryGate = 5;
    struct Outcome {
        std::vector<std::uint64_t> gates, edges;
        std::vector<std::uint32_t> pcs;
        std::uint64_t latency_max = 0;
        bool operator==(const Outcome&) const = default;
    };
    const auto run = [&](bool in_hook) {
        load(bytes);
        board_.edges.clear();
        Outcome outcome;
        board_.gate = [&](std::uint8_t number) {
            outcome.gates.push_back(core_->cycles());
            outcome.pcs.push_back(core_->registers().pc);
            // Each pass calls the count-down, an entry point the board serves.
            if (number == 2) core_->call(image_->require("probe_count_down").address | 1u, 3, 0);
            if (outcome.gates.size() >= 600) throw StopRun{};
        };
        core_->serve_entry(image_->require("probe_count_down").address, kServedEntryGate);
        board_.served_in_hook = in_hook ? kServedEntryGate : -1;
        EXPECT_THROW(core_->run(), StopRun);
        for (const Edge& edge : board_.edges) outcome.edges.push_back(edge.cycle);
        outcome.latency_max = core_->statistics().latency_max;
        return outcome;
    };
    const Outcome stopped = run(false);
    EXPECT_GT(stopped.edges.size(), 40u);  // ticks among the gates
    EXPECT_EQ(run(true), stopped);
    // And the SVC gate of the main loop served there too.
    const auto svc_gate_cycles = [&](int served_in_hook) {
        load(bytes);
        board_.served_in_hook = served_in_hook;
        std::vector<std::uint64_t> cycles;
        board_.gate = [&](std::uint8_t) {
            cycles.push_back(core_->cycles());
            if (cycles.size() >= 300) throw StopRun{};
        };
        EXPECT_THROW(core_->run(), StopRun);
        return cycles;
    };
    EXPECT_EQ(svc_gate_cycles(2), svc_gate_cycles(-1));
}

// A board that lets the image run from a gate it said it serves without it is
// told so, as an error of the run: the engine cannot start from its own hook.
TEST_F(TickProbe, ABoardThatRunsTheImageFromAGateServedInsideTheHookIsToldSo) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    load(bytes);
    board_.served_in_hook = 2;
    board_.gate = [&](std::uint8_t number) {
        if (number == 2) core_->elapse(10 * kWrap);
    };
    try {
        core_->run();
        FAIL() << "the run went on";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("inside the engine's hook"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace zy::sim::core
