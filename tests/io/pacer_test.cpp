// Pacing the board against the wall clock. The bounds checked here are upper
// bounds on virtual time (never ahead of the wall clock when paced), which hold
// on any machine however slow.
#include "io/pacer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include "sim/board.h"

namespace zy::io {
namespace {

using namespace std::chrono_literals;
using sim::Board;
using sim::BoardOptions;
using sim::Cycles;
using sim::TimePoint;
using WallClock = std::chrono::steady_clock;

const Cycles kPass = BoardOptions{}.pass_duration;

// Runs the pacer for about `wall` and returns the virtual time it allowed,
// with the wall time it actually took.
std::pair<Cycles, WallClock::duration> run_for_wall(Pacer& pacer, Board& board, WallClock::duration wall) {
    const auto start_virtual = board.now();
    const auto start = WallClock::now();
    pacer.run_until([&] { return WallClock::now() - start >= wall; });
    return {board.now() - start_virtual, WallClock::now() - start};
}

TEST(Pacer, UnlimitedSpeedRunsOneSliceEachStepAndRunsTheReadyHandlersEveryStep) {
    Board board;
    asio::io_context io;
    Pacer pacer(board, io, {.speed = 0, .slice = 1ms});
    int handled = 0;
    const TimePoint start = board.now();
    for (int i = 0; i < 10; ++i) {
        asio::post(io, [&] { ++handled; });
        pacer.step();
        EXPECT_EQ(handled, i + 1);
    }
    EXPECT_GE(board.now() - start, Cycles(10ms));
    EXPECT_LT(board.now() - start, Cycles(10ms) + 10 * kPass);
    EXPECT_FALSE(pacer.paced());
}

struct PacingCase {
    const char* name;
    double speed;
    bool peer_waiting;
    double wall_factor;  // most virtual time allowed per wall time
};

class PacerPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(PacerPacing, VirtualTimeNeverRunsAheadOfTheAllowedPace) {
    Board board;
    asio::io_context io;
    Pacer pacer(board, io, {.speed = GetParam().speed, .slice = 1ms});
    pacer.hold_while([] { return GetParam().peer_waiting; });
    EXPECT_TRUE(pacer.paced());
    const auto [virtual_time, wall] = run_for_wall(pacer, board, 60ms);
    const auto allowed =
        std::chrono::duration_cast<Cycles>(std::chrono::duration<double>(wall) * GetParam().wall_factor) + Cycles(1ms) +
        kPass;
    EXPECT_LE(virtual_time, allowed);
    EXPECT_GT(virtual_time, Cycles{0});
}

INSTANTIATE_TEST_SUITE_P(Speeds, PacerPacing,
                         ::testing::Values(PacingCase{"RealTime", 1.0, false, 1.0},
                                           PacingCase{"HalfSpeed", 0.5, false, 0.5},
                                           PacingCase{"TwiceAsFast", 2.0, false, 2.0},
                                           PacingCase{"UnlimitedButAHostWaits", 0.0, true, 1.0},
                                           PacingCase{"FastButAHostWaits", 8.0, true, 1.0},
                                           PacingCase{"SlowMotionStaysSlowForAWaitingHost", 0.5, true, 0.5}),
                         [](const ::testing::TestParamInfo<PacingCase>& test) { return std::string(test.param.name); });

TEST(Pacer, PacingThatResumesAfterAnUnlimitedStretchStartsFromTheBoardsTime) {
    Board board;
    asio::io_context io;
    Pacer pacer(board, io, {.speed = 0, .slice = 1ms});
    bool waiting = true;
    pacer.hold_while([&] { return waiting; });
    run_for_wall(pacer, board, 20ms);
    waiting = false;
    for (int i = 0; i < 200; ++i) pacer.step();  // far ahead of the wall clock now
    waiting = true;
    const auto [virtual_time, wall] = run_for_wall(pacer, board, 40ms);
    EXPECT_GT(virtual_time, Cycles{0}) << "the board must not stall until the wall clock catches up";
    EXPECT_LE(virtual_time, std::chrono::duration_cast<Cycles>(wall) + Cycles(1ms) + kPass);
}

TEST(Pacer, StopEndsTheRunFromInsideAHandler) {
    Board board;
    asio::io_context io;
    Pacer pacer(board, io, {.speed = 0});
    int handled = 0;
    // Each handler posts the next; the one that asks to stop is the last to run.
    std::function<void()> handler = [&] {
        if (++handled == 3) pacer.stop();
        asio::post(io, [&] { handler(); });
    };
    asio::post(io, [&] { handler(); });
    pacer.run_until([] { return false; });
    EXPECT_EQ(handled, 3);
}

TEST(Pacer, AWaitAheadOfTheWallClockEndsWhenAHandlerIsReady) {
    Board board;
    asio::io_context io;
    Pacer pacer(board, io, {.speed = 0.001, .slice = 1ms});  // the first slice falls due after a second
    bool fired = false;
    asio::steady_timer timer(io, 20ms);
    timer.async_wait([&](const boost::system::error_code&) { fired = true; });
    const auto start = WallClock::now();
    pacer.step();
    EXPECT_TRUE(fired);
    EXPECT_LT(WallClock::now() - start, 500ms) << "the pacer waited for the wall clock, not for the handler";
}

// Time held for the first host: the handlers run (the host's coming is one),
// the board does not, until the release first holds; then it runs on for good.
TEST(Pacer, HeldTimeStandsStillUntilTheReleaseAndRunsOnAfterIt) {
    Board board;
    asio::io_context io;
    Pacer pacer(board, io, {.speed = 0, .slice = 1ms});
    bool released = false;
    pacer.hold_time_until([&] { return released; });
    int handled = 0;
    const TimePoint start = board.now();
    for (int i = 0; i < 5; ++i) {
        asio::post(io, [&] { ++handled; });
        pacer.step();
        EXPECT_TRUE(pacer.time_held());
    }
    EXPECT_EQ(handled, 5) << "a held board still runs its outside connections";
    EXPECT_EQ(board.now(), start) << "virtual time moved while held";

    released = true;
    EXPECT_FALSE(pacer.time_held());
    released = false;  // a host that leaves again holds nothing
    pacer.step();
    EXPECT_FALSE(pacer.time_held());
    EXPECT_GE(board.now() - start, Cycles(1ms));
}

TEST(Pacer, AStopEndsAHeldWait) {
    Board board;
    asio::io_context io;
    Pacer pacer(board, io, {.speed = 0});
    pacer.hold_time_until([] { return false; });
    int rounds = 0;
    asio::post(io, [&] { pacer.stop(); });
    pacer.run_until([&] { return ++rounds > 100; });
    EXPECT_LE(rounds, 2) << "the held rounds went on after stop()";
    EXPECT_TRUE(pacer.time_held());
}

TEST(Pacer, RefusesMeaninglessOptions) {
    Board board;
    asio::io_context io;
    EXPECT_THROW(Pacer(board, io, {.speed = -1}), std::invalid_argument);
    EXPECT_THROW(Pacer(board, io, {.slice = Cycles{0}}), std::invalid_argument);
}

}  // namespace
}  // namespace zy::io
