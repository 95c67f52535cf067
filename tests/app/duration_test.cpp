// Durations as written on the command line and in scenarios.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/duration.h"

namespace zy::app {
namespace {

using namespace std::chrono_literals;
using sim::Cycles;

// Checks both directions between text and cycles: parse_duration turns text into a count of 48 MHz
// cycles, and format_seconds turns cycles back into seconds with six decimals. One table pairs
// accepted text with its exact count, the other pairs refused text with a fragment of the
// exception's message, and each row runs as a test of its own. The formatting tests compare first
// with literals, then with snprintf.
struct Good {
    const char* text;
    Cycles cycles;
    friend void PrintTo(const Good& c, std::ostream* out) { *out << c.text; }
};

class DurationParses : public ::testing::TestWithParam<Good> {};

TEST_P(DurationParses, ToExactCycles) { EXPECT_EQ(parse_duration(GetParam().text), GetParam().cycles); }

// One microsecond is 48 cycles, so 0.050ms is 50 * 48 = 2400. 10min is 600 * 48,000,000 =
// 28,800,000,000, a count that does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(Units, DurationParses,
                         ::testing::Values(Good{"250us", Cycles{250 * 48}}, Good{"500ms", Cycles{24'000'000}},
                                           Good{"30s", Cycles{1'440'000'000}}, Good{"1.5s", Cycles{72'000'000}},
                                           Good{"0.050ms", Cycles{2400}}, Good{"10min", Cycles{28'800'000'000}},
                                           Good{"2h", Cycles{345'600'000'000}}, Good{".5s", Cycles{24'000'000}},
                                           Good{"1.000000000s", Cycles{48'000'000}}, Good{"0s", Cycles{0}}));

struct Bad {
    const char* text;
    const char* reason;
    friend void PrintTo(const Bad& c, std::ostream* out) { *out << c.text; }
};

class DurationRefuses : public ::testing::TestWithParam<Bad> {};

TEST_P(DurationRefuses, WithItsReason) {
    try {
        parse_duration(GetParam().text);
        // FAIL() returns from the test and throws nothing the handler below would catch.
        FAIL() << GetParam().text << " parsed";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().text), std::string::npos) << e.what();
    }
}

// 0.001us would be 0.048 of a cycle, and the twenty nines exceed what 64 bits hold.
INSTANTIATE_TEST_SUITE_P(Mistakes, DurationRefuses,
                         ::testing::Values(Bad{"30", "needs a unit"}, Bad{"s", "must start with a number"},
                                           Bad{"", "must start with a number"}, Bad{"3days", "unknown unit"},
                                           Bad{"1.2.3s", "malformed"}, Bad{".s", "malformed"},
                                           Bad{"-1s", "must start with a number"},
                                           Bad{"0.001us", "not a whole number of 48 MHz cycles"},
                                           Bad{"99999999999999999999h", "too long"}));

TEST(DurationFormat, SecondsWithMicroseconds) {
    EXPECT_EQ(format_seconds(Cycles{0}), "0.000000s");
    EXPECT_EQ(format_seconds(std::chrono::duration_cast<Cycles>(1'000'050us)), "1.000050s");
    EXPECT_EQ(format_seconds(std::chrono::duration_cast<Cycles>(7200s)), "7200.000000s");
}

TEST(DurationFormat, PrintsWhatPrintfPrints) {
    // Division truncates toward zero and the remainder keeps the sign: -1,234,567 splits into -1
    // and -234567, and both parts print their minus.
    for (const std::int64_t us : {0LL, 1LL, 999'999LL, 1'000'000LL, 123'456'789LL, 86'400'000'001LL, -1LL, -999'999LL,
                                  -1'000'000LL, -1'234'567LL}) {
        char expected[40];
        std::snprintf(expected, sizeof expected, "%lld.%06llds", static_cast<long long>(us / 1'000'000),
                      static_cast<long long>(us % 1'000'000));
        EXPECT_EQ(format_seconds(Cycles{us * 48}), expected) << us << " us";
    }
}

}  // namespace
}  // namespace zy::app
