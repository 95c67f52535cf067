// The emulated core's SysTick timer and output port block on their own,
// register by register at given cycles, without an engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "sim/core/port_block.h"
#include "sim/core/systick.h"

namespace zy::sim::core {
namespace {

// Drives the timer and the port block with plain calls that carry absolute cycle numbers, so time
// is only an argument and no code runs on a core. The timer moves on when a call names a later
// cycle, so the cycles given to one timer never go back. Most timer tests begin with started(),
// then look at the next wrap, the count flag and the pending request. The port tests look at the
// register contents after a write and at the change of levels that the write returns.
constexpr std::uint32_t kReload = 99;  // a wrap every 100 cycles
constexpr std::uint64_t kStart = 1000;

// SysTick with its reload set, started at kStart with or without its interrupt.
SysTick started(bool interrupt) {
    SysTick timer;
    // The reload goes in before the enable, because the first count is taken from it: enabled at
    // 1000 with 99, the timer wraps at 1100.
    timer.write(SysTick::kReload, kReload, 0);
    timer.write(SysTick::kControl, SysTick::kEnable | (interrupt ? SysTick::kInterrupt : 0u), kStart);
    return timer;
}

TEST(SysTickTimer, StoppedItNeitherCountsNorWraps) {
    SysTick timer;
    timer.write(SysTick::kReload, kReload, 0);
    EXPECT_EQ(timer.next_wrap(), SysTick::kNever);
    EXPECT_EQ(timer.read(SysTick::kValue, 5000), 0u);
    EXPECT_EQ(timer.read(SysTick::kControl, 5000) & SysTick::kCountFlag, 0u);
    EXPECT_FALSE(timer.pending());
}

TEST(SysTickTimer, CountsDownFromItsReloadAndWrapsAFullCountLater) {
    SysTick timer = started(false);
    EXPECT_EQ(timer.next_wrap(), kStart + kReload + 1);
    struct Reading {
        std::uint64_t at;
        std::uint32_t value;
    };
    // The enabling cycle still reads 0 and the reload shows one cycle later, so n cycles after the
    // start (1 to 100) the value is 100 - n: 50 at 1050, 0 at 1100, then 99 again.
    for (const Reading r : {Reading{kStart, 0}, Reading{kStart + 1, 99}, Reading{kStart + 50, 50},
                            Reading{kStart + 99, 1}, Reading{kStart + 100, 0}, Reading{kStart + 101, 99}})
        EXPECT_EQ(timer.read(SysTick::kValue, r.at), r.value) << "at " << r.at;
    // Nothing called settle here: the reads alone carried the timer past its wrap at 1100, so the
    // next is due at 1200.
    EXPECT_EQ(timer.next_wrap(), kStart + 2 * (kReload + 1));
}

TEST(SysTickTimer, AWrapSetsCountFlagWhichReadingControlClears) {
    SysTick timer = started(false);
    EXPECT_EQ(timer.read(SysTick::kControl, kStart + 99) & SysTick::kCountFlag, 0u);
    // This read both sees the flag of the wrap at 1100 and clears it, which is why the same read
    // one cycle later finds none.
    EXPECT_NE(timer.read(SysTick::kControl, kStart + 100) & SysTick::kCountFlag, 0u);
    EXPECT_EQ(timer.read(SysTick::kControl, kStart + 101) & SysTick::kCountFlag, 0u);
    EXPECT_FALSE(timer.pending()) << "no request without the interrupt";
}

TEST(SysTickTimer, ItsRequestStaysWithTheFirstWrapUntilTaken) {
    SysTick timer = started(true);
    timer.settle(kStart + 99);
    EXPECT_FALSE(timer.pending());
    // Three wraps while nothing takes the request: one request, from the first.
    timer.settle(kStart + 350);
    EXPECT_TRUE(timer.pending());
    EXPECT_EQ(timer.pending_since(), kStart + 100);
    timer.take();
    EXPECT_FALSE(timer.pending());
    // Taking the request does not shift the count: wraps passed at 1100, 1200 and 1300, so nothing
    // is due until 1400.
    timer.settle(kStart + 399);
    EXPECT_FALSE(timer.pending());
    timer.settle(kStart + 400);
    EXPECT_TRUE(timer.pending());
    EXPECT_EQ(timer.pending_since(), kStart + 400);
}

TEST(SysTickTimer, TurningItsInterruptOffDropsTheRequest) {
    SysTick timer = started(true);
    timer.settle(kStart + 100);
    ASSERT_TRUE(timer.pending());
    // Enable is written again without the interrupt bit. The running count keeps its phase, so the
    // next wrap stays at 1200 rather than 110 + 100 cycles after the start.
    timer.write(SysTick::kControl, SysTick::kEnable, kStart + 110);
    EXPECT_FALSE(timer.pending());
    EXPECT_EQ(timer.next_wrap(), kStart + 200) << "the counter runs on";
}

TEST(SysTickTimer, WritingTheCounterRestartsAFullCount) {
    SysTick timer = started(false);
    timer.settle(kStart + 100);
    // The value written is not taken as a count: 1234 is dropped and a full 100 cycles run from
    // the write, moving the wrap from 1200 to 1230.
    timer.write(SysTick::kValue, 1234, kStart + 130);
    EXPECT_EQ(timer.next_wrap(), kStart + 230);
    EXPECT_EQ(timer.read(SysTick::kControl, kStart + 131) & SysTick::kCountFlag, 0u) << "the write clears the flag";
}

TEST(SysTickTimer, StoppingAndAZeroReloadEndTheWraps) {
    SysTick stopped = started(true);
    stopped.write(SysTick::kControl, 0, kStart + 10);
    EXPECT_EQ(stopped.next_wrap(), SysTick::kNever);
    stopped.settle(kStart + 1000);
    EXPECT_FALSE(stopped.pending());

    // A reload of zero: the wrap already due comes, then no other.
    SysTick once = started(false);
    // A new reload only matters at the next wrap, so the count under way still ends at 1100.
    once.write(SysTick::kReload, 0, kStart + 10);
    once.settle(kStart + 100);
    EXPECT_EQ(once.next_wrap(), SysTick::kNever);
    EXPECT_NE(once.read(SysTick::kControl, kStart + 100) & SysTick::kCountFlag, 0u);
}

TEST(SysTickTimer, TheReloadHoldsTwentyFourBits) {
    SysTick timer;
    timer.write(SysTick::kReload, 0xFFFFFFFFu, 0);
    EXPECT_EQ(timer.read(SysTick::kReload, 0), 0x00FFFFFFu);
    EXPECT_EQ(timer.read(SysTick::kCalibration, 0), 0u);
}

// Port block: one write to a register of a port, and what it leaves.
struct PortCase {
    const char* name;
    std::uint32_t out_before;  // OUT of port 2 beforehand
    std::uint32_t reg;
    std::uint32_t value;
    std::uint32_t out_after;
    // True only if OUT really differs afterwards, not merely because a register was written.
    bool reports;  // a change of levels
};

class PortWrites : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortWrites, ChangeTheLevelsTheRegisterNames) {
    const PortCase& c = GetParam();
    // A port in the middle, so that a write landing on a neighbour on either side would show.
    constexpr std::uint64_t kPort2 = 2 * kPortStride;
    PortBlock ports;
    ports.write(kPort2 + PortBlock::kOut, c.out_before);
    const auto change = ports.write(kPort2 + c.reg, c.value);
    EXPECT_EQ(ports.read(kPort2 + PortBlock::kOut), c.out_after);
    EXPECT_EQ(ports.read(kPort2 + PortBlock::kIn), c.out_after) << "IN reads the outputs back";
    // Has to stop the test on a mismatch, since the fields below are compared only when a change
    // exists.
    ASSERT_EQ(change.has_value(), c.reports);
    if (change) {
        EXPECT_EQ(change->port, 2u);
        EXPECT_EQ(change->before, c.out_before);
        EXPECT_EQ(change->after, c.out_after);
    }
    for (const std::uint64_t other : {std::uint64_t{0}, std::uint64_t{kPortStride}, 3 * std::uint64_t{kPortStride}})
        EXPECT_EQ(ports.read(other + PortBlock::kOut), 0u) << "another port at " << other;
}

// Set ORs the mask in (0x0F with 0x30 gives 0x3F) and clear removes it (0x0F without 0x03 gives
// 0x0C). Each case's name becomes part of its test's name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Registers, PortWrites,
    ::testing::Values(PortCase{"OutWritesAll", 0x0F, PortBlock::kOut, 0xF0, 0xF0, true},
                      PortCase{"OutSetRaises", 0x0F, PortBlock::kOutSet, 0x30, 0x3F, true},
                      PortCase{"OutClearLowers", 0x0F, PortBlock::kOutClear, 0x03, 0x0C, true},
                      PortCase{"SetOfHighPinsChangesNothing", 0x0F, PortBlock::kOutSet, 0x01, 0x0F, false},
                      PortCase{"ClearOfLowPinsChangesNothing", 0x0F, PortBlock::kOutClear, 0x10, 0x0F, false},
                      PortCase{"SameLevelsChangeNothing", 0x0F, PortBlock::kOut, 0x0F, 0x0F, false},
                      PortCase{"DirectionIsNoLevel", 0x0F, PortBlock::kDirection, 0xFF, 0x0F, false},
                      PortCase{"InIsReadOnly", 0x0F, PortBlock::kIn, 0xFF, 0x0F, false}),
    [](const ::testing::TestParamInfo<PortCase>& param) { return std::string(param.param.name); });

TEST(PortBlockRegisters, DirectionIsKeptAndPortsBeyondTheBlockIgnored) {
    PortBlock ports;
    ports.write(kPortStride + PortBlock::kDirection, 0x81);
    EXPECT_EQ(ports.read(kPortStride + PortBlock::kDirection), 0x81u);
    EXPECT_EQ(ports.read(PortBlock::kDirection), 0u);
    // The first offset past the last port: a write there reports no change and a read gives 0.
    const std::uint64_t beyond = std::uint64_t{kPortCount} * kPortStride;
    EXPECT_FALSE(ports.write(beyond + PortBlock::kOut, 0xFF).has_value());
    EXPECT_EQ(ports.read(beyond + PortBlock::kOut), 0u);
}

}  // namespace
}  // namespace zy::sim::core
