// The robot's advertising in virtual time, the stack-on event, and the rules
// by which the stack starts advertising or refuses to.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/robot_link.h"

namespace zy::sim::ble {
namespace {

using central::ScanReport;
using central::VirtualCentral;
using namespace std::chrono_literals;
using testing::EventLog;

// The scan test compares whole vectors, so a change in the order, length or value of one byte here
// fails it for each advert heard.
const Bytes kAdvertisingData{0x02, 0x01, 0x06, 0x03, 0x09, 'Z', 'y', 0x05, 0x03, 0x0F, 0x18, 0xFD, 0x3C};
// Expected on the air when the board has no stored address, and also when the stored one is all
// zeros, as the DeviceAddress cases show.
const BdAddr kConfiguredAddress{0x00, 0x00, 0x00, 0x50, 0xA0, 0x00};

// Changes the stack's options alone. The pass duration and the rest of the board keep their
// defaults.
BoardOptions with_stack(StackOptions stack) {
    BoardOptions options;
    options.ble = stack;
    return options;
}

// Copies the matching reports in the order they were heard, so times taken from neighbouring
// entries can be subtracted to give gaps.
std::vector<ScanReport> of_type(const std::vector<ScanReport>& reports, AdvPduType type) {
    std::vector<ScanReport> out;
    for (const ScanReport& report : reports)
        if (report.type == type) out.push_back(report);
    return out;
}

// One 200 s scan covers the whole course: 30 s fast, 150 s slow, then about 20 s in which nothing
// may be heard.
TEST(AdvertisingTimeline, FastForThirtySecondsSlowForOneHundredFiftyThenSilent) {
    // Coarser passes than the default keep the 200 s short to run; advertising
    // events keep their own exact times.
    Board board(BoardOptions{.pass_duration = Cycles{48'000}});
    VirtualCentral central(board);
    // Attached before the scan runs the board, so the count at the end includes the very first
    // start report.
    EventLog log(board.ble());
    const std::vector<ScanReport> heard = central.scan(200s, ScanMode::Active);
    EXPECT_EQ(RobotCMD, CMD_STAND);

    const std::vector<ScanReport> adverts = of_type(heard, AdvPduType::AdvInd);
    const std::vector<ScanReport> responses = of_type(heard, AdvPduType::ScanRsp);
    ASSERT_GT(adverts.size(), 1000u);
    // An active scan asks after each advert, so each must have brought one response, even though
    // the response carries no data.
    ASSERT_EQ(responses.size(), adverts.size());
    for (const ScanReport& report : adverts) {
        EXPECT_EQ(report.data, kAdvertisingData);
        EXPECT_EQ(report.address, kConfiguredAddress);
        EXPECT_EQ(report.address_type, 0);
    }
    for (const ScanReport& report : responses) EXPECT_TRUE(report.data.empty());

    const TimePoint start = adverts.front().time;
    std::size_t fast = 0;
    std::size_t slow = 0;
    for (std::size_t i = 1; i < adverts.size(); ++i) {
        const Cycles gap = adverts[i].time - adverts[i - 1].time;
        // A gap is judged by both its ends. If the later advert falls before 30 s the gap is fast,
        // and if the earlier one falls at or after 30 s it is slow. The one gap that straddles the
        // change fits neither range and is checked apart, against the change itself.
        if (adverts[i].time < start + 30s) {
            ++fast;
            EXPECT_GE(gap, 20ms);
            EXPECT_LE(gap, 30ms);
        } else if (adverts[i - 1].time >= start + 30s) {
            ++slow;
            EXPECT_GE(gap, 1000ms);
            EXPECT_LE(gap, 10240ms);
        } else {
            // Slow advertising starts as the fast one times out.
            EXPECT_LE(adverts[i].time, start + 30s + board.options().pass_duration);
        }
    }
    EXPECT_GT(fast, 1000u);
    // Over 100 gaps in 150 s means they average less than 1.5 s, so slow advertising has to stay
    // near the short end of its permitted 1 s to 10.24 s.
    EXPECT_GT(slow, 100u);
    // 180 s is the 30 s of fast advertising plus the 150 s of slow.
    EXPECT_LT(adverts.back().time, start + 180s);
    EXPECT_FALSE(board.ble().advertising_on_air());
    EXPECT_EQ(board.ble().gap_state(), GapState::Disconnected);

    // Start, fast timeout (slow starts), slow start report, slow timeout.
    const auto codes = log.to_application();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP), 4);
}

TEST(AdvertisingTimeline, SameTimesOnEveryRun) {
    // Builds a new board and central on each call, so nothing carries over from the first run to
    // the second.
    const auto heard = [] {
        Board board;
        VirtualCentral central(board);
        std::vector<TimePoint> times;
        for (const ScanReport& report : central.scan(1s, ScanMode::Passive)) times.push_back(report.time);
        return times;
    };
    const std::vector<TimePoint> first = heard();
    // At gaps of at most 30 ms, one second holds about 33 adverts. The check also keeps two empty
    // runs from passing as equal.
    EXPECT_GT(first.size(), 30u);
    EXPECT_EQ(heard(), first);
}

TEST(AdvertisingTimeline, PassiveScanHearsNoScanResponse) {
    Board board;
    VirtualCentral central(board);
    const std::vector<ScanReport> heard = central.scan(200ms, ScanMode::Passive);
    // Shows that the scan did hear adverts; without it, the missing scan responses would prove
    // nothing.
    EXPECT_FALSE(heard.empty());
    EXPECT_TRUE(of_type(heard, AdvPduType::ScanRsp).empty());
}

TEST(AdvertisingTimeline, TheRecordsCarryTheSettingInForce) {
    Board board(BoardOptions{.pass_duration = Cycles{48'000}});
    board.run_passes(10);
    // Intervals are in units of 0.625 ms: 32 and 48 give the 20 ms and 30 ms of the fast timeline,
    // and 1600 and 16384 further down give the 1000 ms and 10240 ms of the slow one. The timeouts
    // are in seconds.
    EXPECT_EQ(cyBle_discoveryParam.advIntvMin, 32);
    EXPECT_EQ(cyBle_discoveryParam.advIntvMax, 48);
    EXPECT_EQ(cyBle_discoveryModeInfo.advTo, 30);
    EXPECT_EQ(board.ble().advertising_type(), CYBLE_ADVERTISING_FAST);
    // One second more than the fast timeout of 30 s, so the records must have been rewritten with
    // the slow setting by now.
    board.run_for(31s);
    EXPECT_EQ(cyBle_discoveryParam.advIntvMin, 1600);
    EXPECT_EQ(cyBle_discoveryParam.advIntvMax, 16384);
    EXPECT_EQ(cyBle_discoveryModeInfo.advTo, 150);
    EXPECT_EQ(board.ble().advertising_type(), CYBLE_ADVERTISING_SLOW);
}

class StackOn : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(StackOn, ComesAfterTheConfiguredPassesWithTheResetCommandBeforeIt) {
    const std::uint32_t passes_before = GetParam();
    StackOptions stack;
    stack.passes_before_stack_on = passes_before;
    Board board(with_stack(stack));
    std::uint64_t stack_on_pass = 0;
    // The listener runs inside the pass that delivers the event, before that pass is counted,
    // hence the + 1. With 3 passes before the event, passes() is still 3 and the event belongs to
    // pass 4.
    board.ble().set_event_listener([&](const DeliveredEvent& event) {
        if (event.code == CYBLE_EVT_STACK_ON) stack_on_pass = board.passes() + 1;
    });
    // Steps one pass at a time to see the reset command still in force before each. With a
    // parameter of 0 the loop is skipped and the first pass brings the event.
    for (std::uint32_t pass = 0; pass < passes_before; ++pass) {
        EXPECT_EQ(RobotCMD, CMD_DEMO2) << "pass " << pass;
        EXPECT_EQ(board.ble().gap_state(), GapState::Starting);
        board.run_passes(1);
    }
    board.run_passes(1);
    EXPECT_EQ(stack_on_pass, passes_before + 1u);
    EXPECT_EQ(RobotCMD, CMD_STAND);
    // The reset command ran once per pass before the event, and never after it.
    EXPECT_EQ(Control_Timer, passes_before);
    EXPECT_TRUE(board.ble().advertising_on_air());
}

INSTANTIATE_TEST_SUITE_P(Passes, StackOn, ::testing::Values(0u, 1u, 3u, 25u));

TEST(StackNeverOn, TheResetCommandStaysAndNothingAdvertises) {
    StackOptions stack;
    // An empty optional means that the stack-on event never comes, unlike 0, which brings it in
    // the first pass.
    stack.passes_before_stack_on = std::nullopt;
    Board board(with_stack(stack));
    VirtualCentral central(board);
    EXPECT_TRUE(central.scan(std::chrono::seconds(1)).empty());
    EXPECT_EQ(RobotCMD, CMD_DEMO2);
    EXPECT_EQ(board.ble().gap_state(), GapState::Starting);
}

// The checks build on one another: a single stack is taken from starting through advertising,
// connected and disconnected to silent, so their order matters.
TEST(StartAdvertisement, RefusalRules) {
    Board board(BoardOptions{.pass_duration = Cycles{48'000}});
    Stack& stack = board.ble();
    EXPECT_EQ(stack.start_advertisement(CYBLE_ADVERTISING_FAST), CYBLE_ERROR_INVALID_STATE) << "before stack on";
    while (stack.gap_state() == GapState::Starting) board.run_passes(1);
    // The firmware's start is still pending until the stack reports it.
    ASSERT_TRUE(stack.start_pending());
    // The loop above runs single passes so that it stops while the start is still pending. A
    // longer step could run past this state.
    EXPECT_EQ(stack.start_advertisement(CYBLE_ADVERTISING_FAST), CYBLE_ERROR_INVALID_STATE);
    board.run_passes(1);
    EXPECT_EQ(stack.gap_state(), GapState::Advertising);
    EXPECT_EQ(stack.start_advertisement(CYBLE_ADVERTISING_SLOW), CYBLE_ERROR_INVALID_STATE);
    // The stack is advertising here, which alone would give an invalid state. Getting the
    // parameter error instead shows that the type is checked first.
    EXPECT_EQ(stack.start_advertisement(3), CYBLE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(stack.start_advertisement(255), CYBLE_ERROR_INVALID_PARAMETER);

    VirtualCentral central(board);
    ASSERT_TRUE(central.connect());
    EXPECT_EQ(stack.start_advertisement(CYBLE_ADVERTISING_FAST), CYBLE_ERROR_INVALID_STATE) << "while connected";
    central.disconnect();
    // The state reads Disconnected although a new start has already been asked for; it is
    // start_pending() that tells this apart from real silence.
    EXPECT_EQ(stack.gap_state(), GapState::Disconnected);
    EXPECT_TRUE(stack.start_pending()) << "the firmware started fast advertising again";

    // Silent after both timeouts; only a new start brings advertising back.
    board.run_for(181s);
    EXPECT_FALSE(stack.advertising_on_air());
    // Longer than the longest slow gap of 10.24 s, so hearing nothing cannot be just a pause
    // between two adverts.
    EXPECT_TRUE(central.scan(15s).empty());
    EXPECT_EQ(stack.start_advertisement(CYBLE_ADVERTISING_FAST), CYBLE_ERROR_OK);
    // Fast gaps are at most 30 ms, so 100 ms is long enough to hear the new advertising.
    EXPECT_FALSE(central.scan(100ms).empty());
}

TEST(DeviceAddress, AValidStoredAddressIsUsedInsteadOfTheConfiguredOne) {
    const BdAddr stored{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const struct {
        std::optional<BdAddr> stored;
        BdAddr advertised;
    } cases[] = {{std::nullopt, kConfiguredAddress}, {BdAddr{}, kConfiguredAddress}, {stored, stored}};
    // Each case gets its own board, as the stored address is passed in with the options at
    // construction. The address is then checked twice: as a central hears it and as the stack
    // reports it.
    for (const auto& c : cases) {
        StackOptions stack;
        stack.stored_address = c.stored;
        Board board(with_stack(stack));
        VirtualCentral central(board);
        const std::vector<ScanReport> heard = central.scan(100ms, ScanMode::Passive);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front().address, c.advertised);
        EXPECT_EQ(board.ble().address(), c.advertised);
    }
}

}  // namespace
}  // namespace zy::sim::ble
