// The robot's link as zy-sim's notes and the page show it, read from the
// board's stack through a whole course: start-up, fast and slow advertising, a
// connection, and the end of advertising for good.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/board.h"
#include "sim/central/virtual_central.h"
#include "sim/link_state.h"

namespace zy::sim {
namespace {

using namespace std::chrono_literals;

// Millisecond passes: minutes of advertising in few of them.
BoardOptions millisecond_passes() { return BoardOptions{.pass_duration = std::chrono::milliseconds(1)}; }

// The states the link went through while the board ran for `duration`, each once per stretch.
std::vector<LinkState> course(Board& board, Cycles duration) {
    std::vector<LinkState> seen{link_state(board.ble())};
    const TimePoint end = board.now() + duration;
    while (board.now() < end) {
        board.run_passes(1);
        if (const LinkState now = link_state(board.ble()); now != seen.back()) seen.push_back(now);
    }
    return seen;
}

TEST(LinkState, AdvertisesFastThenSlowThenStopsForGood) {
    Board board(millisecond_passes());
    // Each advertising is due for a pass before the stack's events start it.
    EXPECT_EQ(course(board, 200s),
              (std::vector{LinkState::Starting, LinkState::AdvertisingFastDue, LinkState::AdvertisingFast,
                           LinkState::AdvertisingSlowDue, LinkState::AdvertisingSlow, LinkState::AdvertisingOver}));
}

TEST(LinkState, AConnectionAndItsEndLeadBackToFastAdvertising) {
    Board board(millisecond_passes());
    central::VirtualCentral central(board);
    ASSERT_TRUE(central.connect());
    EXPECT_EQ(link_state(board.ble()), LinkState::Connected);
    central.disconnect();
    const std::vector<LinkState> after = course(board, 100ms);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.back(), LinkState::AdvertisingFast);
    for (const LinkState state : after)
        EXPECT_NE(state, LinkState::AdvertisingOver) << "a disconnection starts advertising again";
}

TEST(LinkState, APowerCycleBringsAdvertisingBackAfterItsEnd) {
    Board board(millisecond_passes());
    course(board, 200s);
    ASSERT_EQ(link_state(board.ble()), LinkState::AdvertisingOver);
    board.power_cycle();
    EXPECT_EQ(course(board, 1s),
              (std::vector{LinkState::Starting, LinkState::AdvertisingFastDue, LinkState::AdvertisingFast}));
}

}  // namespace
}  // namespace zy::sim
