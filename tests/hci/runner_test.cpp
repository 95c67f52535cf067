// Pacing the board against the wall clock. The bounds checked here are upper
// bounds on virtual time (never ahead of the wall clock when paced), which hold
// on any machine however slow.
#include "sim/runner.h"

#include <gtest/gtest.h>

#include "sim/board.h"

namespace zy::sim {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

// Gives the runner a peer whose answer to peer_waiting() is fixed at construction, so a test
// chooses for its whole run whether a host holds the pace, and counts the service() calls the
// runner makes.
class CountingSource final : public IoSource {
public:
    explicit CountingSource(bool waiting) : waiting_(waiting) {}
    void service() override { ++services; }
    bool peer_waiting() const override { return waiting_; }
    int services = 0;

private:
    bool waiting_;
};

// The slack the bounds below grant on top of the slices: a slice may end up to one board pass
// late.
const Cycles kPass = BoardOptions{}.pass_duration;

// Runs the runner for about `wall` and returns the virtual time it allowed,
// with the wall time it actually took.
std::pair<Cycles, WallClock::duration> run_for_wall(Runner& runner, Board& board, WallClock::duration wall) {
    const auto start_virtual = board.now();
    const auto start = WallClock::now();
    runner.run_until([&] { return WallClock::now() - start >= wall; });
    // The wall clock is read after the board's time, so the wall time returned covers all the
    // virtual time returned and may exceed `wall`. Callers must compute their bound from this
    // value, not from the duration they asked for.
    return {board.now() - start_virtual, WallClock::now() - start};
}

TEST(Runner, UnlimitedSpeedRunsOneSliceEachStepAndServicesEveryStep) {
    Board board;
    Runner runner(board, {.speed = 0, .slice = 1ms});
    CountingSource source(false);
    runner.add(source);
    const TimePoint start = board.now();
    for (int i = 0; i < 10; ++i) runner.step();
    EXPECT_GE(board.now() - start, Cycles(10ms));
    // Ten steps of 1 ms give at least 10 ms, and each of the ten may overshoot by up to one pass.
    EXPECT_LT(board.now() - start, Cycles(10ms) + 10 * kPass);
    EXPECT_EQ(source.services, 10);
    EXPECT_FALSE(runner.paced());
}

struct PacingCase {
    const char* name;
    double speed;
    bool peer_waiting;
    // Without a waiting peer this equals speed. With one it is capped at 1.0, so 8.0 and the
    // unlimited 0.0 both become 1.0, while 0.5 stays 0.5.
    double wall_factor;  // most virtual time allowed per wall time
};

class RunnerPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(RunnerPacing, VirtualTimeNeverRunsAheadOfTheAllowedPace) {
    Board board;
    Runner runner(board, {.speed = GetParam().speed, .slice = 1ms});
    CountingSource source(GetParam().peer_waiting);
    runner.add(source);
    // Asked only after the source is added: in the case with speed 0 the waiting peer is the sole
    // reason for pacing.
    EXPECT_TRUE(runner.paced());
    const auto [virtual_time, wall] = run_for_wall(runner, board, 60ms);
    // At half speed, 60 ms of wall time allows 30 ms, plus one slice of 1 ms and one pass for the
    // step in progress.
    const auto allowed = std::chrono::duration_cast<Cycles>(
                             std::chrono::duration<double>(wall) * GetParam().wall_factor) +
                         Cycles(1ms) + kPass;
    EXPECT_LE(virtual_time, allowed);
    // Without this, a runner that never moved the board would meet the upper bound.
    EXPECT_GT(virtual_time, Cycles{0});
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, RunnerPacing,
    ::testing::Values(PacingCase{"RealTime", 1.0, false, 1.0}, PacingCase{"HalfSpeed", 0.5, false, 0.5},
                      PacingCase{"TwiceAsFast", 2.0, false, 2.0},
                      PacingCase{"UnlimitedButAHostWaits", 0.0, true, 1.0},
                      PacingCase{"FastButAHostWaits", 8.0, true, 1.0},
                      PacingCase{"SlowMotionStaysSlowForAWaitingHost", 0.5, true, 0.5}),
    [](const ::testing::TestParamInfo<PacingCase>& test) { return std::string(test.param.name); });

TEST(Runner, PacingThatResumesAfterAnUnlimitedStretchStartsFromTheBoardsTime) {
    Board board;
    Runner runner(board, {.speed = 0, .slice = 1ms});
    class Toggle final : public IoSource {
    public:
        void service() override {}
        bool peer_waiting() const override { return waiting; }
        bool waiting = true;
    } host;
    runner.add(host);
    run_for_wall(runner, board, 20ms);
    host.waiting = false;
    // With no peer waiting, speed 0 lets these 200 slices of 1 ms pass almost at once. If pacing
    // then resumed from its old starting point, the 40 ms run below could end before the board was
    // due to move.
    for (int i = 0; i < 200; ++i) runner.step();  // far ahead of the wall clock now
    host.waiting = true;
    const auto [virtual_time, wall] = run_for_wall(runner, board, 40ms);
    EXPECT_GT(virtual_time, Cycles{0}) << "the board must not stall until the wall clock catches up";
    EXPECT_LE(virtual_time, std::chrono::duration_cast<Cycles>(wall) + Cycles(1ms) + kPass);
}

TEST(Runner, StopEndsTheRunFromInsideAService) {
    Board board;
    Runner runner(board, {.speed = 0});
    class Stopper final : public IoSource {
    public:
        explicit Stopper(Runner& r) : runner_(r) {}
        void service() override {
            // The predicate given to run_until is never true, so this call alone ends the run. The
            // final count of exactly 3 shows that no further service follows the stop.
            if (++services == 3) runner_.stop();
        }
        int services = 0;

    private:
        Runner& runner_;
    } stopper(runner);
    runner.add(stopper);
    runner.run_until([] { return false; });
    EXPECT_EQ(stopper.services, 3);
}

// Speed 0 is valid and means unlimited, so the refused speed is a negative one. A slice of zero
// would give a step no virtual time to run.
TEST(Runner, RefusesMeaninglessOptions) {
    Board board;
    EXPECT_THROW(Runner(board, {.speed = -1}), std::invalid_argument);
    EXPECT_THROW(Runner(board, {.slice = Cycles{0}}), std::invalid_argument);
}

}  // namespace
}  // namespace zy::sim
