// Expectations as the log and people see them: a pulse judged to the cycle of
// the board's clock and shown so that widths a cycle apart read differently,
// and when the first pulses can be there at all.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "app/expectations.h"
#include "sim/board.h"
#include "sim/pulse_meter.h"
#include "sim/servo_wiring.h"

namespace zy::app {
namespace {

using namespace std::chrono_literals;

struct PulseCase {
    sim::Cycles width;
    Verdict verdict;
    const char* details;  // the fields the log line adds
    const char* failure;
};

// Widths a few cycles either side of a whole millisecond, on a real pin and
// meter: whole microseconds alone would call them all 1000 us.
TEST(PulseExpectation, IsJudgedToTheCycleAndShowsTheFraction) {
    sim::Clock clock;
    sim::Gpio gpio(clock);
    sim::PulseMeter meter(gpio);
    const ExpectPulse expectation{PIN_L1F, 1ms};
    for (const PulseCase& c : {
             PulseCase{48'000 * sim::Cycles{1}, Verdict::Met, R"({"expected":1000,"actual":1000})", ""},
             PulseCase{48'003 * sim::Cycles{1}, Verdict::NotMet, R"({"expected":1000,"actual":1000.063})",
                       "expected 1000 us, got 1000.063 us"},
             PulseCase{48'001 * sim::Cycles{1}, Verdict::NotMet, R"({"expected":1000,"actual":1000.021})",
                       "expected 1000 us, got 1000.021 us"},
             PulseCase{47'999 * sim::Cycles{1}, Verdict::NotMet, R"({"expected":1000,"actual":999.979})",
                       "expected 1000 us, got 999.979 us"},
             PulseCase{1001us, Verdict::NotMet, R"({"expected":1000,"actual":1001})", "expected 1000 us, got 1001 us"},
         }) {
        clock.advance_to(clock.now() + 20ms);
        gpio.write(PIN_L1F, 1);
        clock.advance_to(clock.now() + c.width);
        gpio.write(PIN_L1F, 0);
        const StepResult result = judge_pulse(expectation, meter.last_width(PIN_L1F));
        SCOPED_TRACE(std::to_string(c.width.count()) + " cycles");
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.details.dump(), c.details);
        EXPECT_EQ(result.failure, c.failure);
    }
}

TEST(PulseExpectation, BeforeTheFirstPulseSaysWhenTheFirstFrameCompletes) {
    const StepResult result = judge_pulse(ExpectPulse{PIN_L3T, 1500us}, std::nullopt);
    EXPECT_EQ(result.verdict, Verdict::NotMet);
    EXPECT_EQ(result.details.dump(), R"({"expected":1500,"actual":"no complete pulse yet"})");
    EXPECT_TRUE(
        result.failure.starts_with("expected 1500 us, got no complete pulse yet (the first servo frame "
                                   "completes 20 ms after start-up"))
        << result.failure;
}

// What the message above tells holds of the firmware: every servo pin rises
// first when kFirstServoFrame has run from start-up.
TEST(PulseExpectation, FirstPulsesRiseWhenTheFirstServoFrameHasRun) {
    struct FirstRises final : sim::PinObserver {
        std::array<std::optional<sim::TimePoint>, PIN_COUNT> time{};
        void on_edge(const sim::PinEdge& edge) override {
            if (edge.level && !time[edge.pin]) time[edge.pin] = edge.time;
        }
    } rises;
    sim::Board board;
    board.gpio().add_observer(rises);
    board.run_for(kFirstServoFrame + 5ms);
    board.gpio().remove_observer(rises);
    for (const auto& leg : sim::kServoPins)
        for (const PinId pin : leg) EXPECT_EQ(rises.time[pin], sim::kReset + kFirstServoFrame) << kPinMap[pin].name;
}

}  // namespace
}  // namespace zy::app
