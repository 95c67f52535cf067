// The scenario steps that expect things of the body: how they read, and what
// they judge true.
#include <gtest/gtest.h>

#include <sstream>

#include "app/expectations.h"
#include "app/scenario.h"

namespace zy::app {
namespace {

// Sends one line through the whole scenario parser and takes its first step. A line that yields no
// step makes at() throw, and a step of another kind makes std::get throw, so a misread line fails
// the test before any field is compared.
ExpectBody parsed(const std::string& line) {
    std::istringstream in(line + "\n");
    const Scenario scenario = parse_scenario(in, "body.zy");
    return std::get<ExpectBody>(scenario.steps.at(0).action);
}

// Bounds without a tolerance must parse with a tolerance of 0, and a trailing # remark must not
// disturb the reading. "expect upright" carries no number: it must come out as a tilt below
// kUprightTilt.
TEST(BodyExpectations, ReadAboveBelowAndWithinATolerance) {
    struct Case {
        const char* line;
        BodyQuantity quantity;
        Comparison comparison;
        double value, tolerance;
    };
    for (const Case c : {
             Case{"expect body.z > 0.05", BodyQuantity::Height, Comparison::Above, 0.05, 0},
             Case{"expect body.z < 0.02", BodyQuantity::Height, Comparison::Below, 0.02, 0},
             Case{"expect body.z 0.047 +-0.002", BodyQuantity::Height, Comparison::Near, 0.047, 0.002},
             Case{"expect travel > 0.1", BodyQuantity::Travel, Comparison::Above, 0.1, 0},
             Case{"expect travel 0 +-0.001  # stays put", BodyQuantity::Travel, Comparison::Near, 0, 0.001},
             Case{"expect upright", BodyQuantity::Tilt, Comparison::Below, kUprightTilt, 0},
         }) {
        const ExpectBody e = parsed(c.line);
        EXPECT_EQ(e.quantity, c.quantity) << c.line;
        EXPECT_EQ(e.comparison, c.comparison) << c.line;
        // Compared exactly, not approximately: the parser must turn the text 0.047 into the same
        // double as the compiler makes of the literal.
        EXPECT_EQ(e.value, c.value) << c.line;
        EXPECT_EQ(e.tolerance, c.tolerance) << c.line;
    }
}

// Each line breaks the form in its own way: a bound or number left out, an operator other than >
// and <, a bare value with no tolerance, a second number without +-, a word for a number, or a
// word too many. "+--1" reads as +- followed by -1, a negative tolerance. A nan bound would
// compare false with every height, so it has to be refused at parsing.
TEST(BodyExpectations, RefuseWhatIsNoBound) {
    for (const char* line : {"expect body.z", "expect body.z > ", "expect body.z >= 0.05", "expect body.z 0.05",
                             "expect body.z 0.05 0.01", "expect body.z 0.05 +-x", "expect body.z 0.05 +--1",
                             "expect travel > far", "expect body.z > nan", "expect upright now"}) {
        std::istringstream in(std::string(line) + "\n");
        EXPECT_THROW(parse_scenario(in, "body.zy"), ScenarioError) << line;
    }
}

TEST(BodyExpectations, HoldStrictlyAboveOrBelowAndInclusivelyWithinATolerance) {
    const ExpectBody above{BodyQuantity::Height, Comparison::Above, 0.05};
    const ExpectBody below{BodyQuantity::Height, Comparison::Below, 0.05};
    // The band runs from 0.05 - 0.25 = -0.2 to 0.05 + 0.25 = 0.3; both ends hold and 0.31 falls
    // outside.
    const ExpectBody near{BodyQuantity::Height, Comparison::Near, 0.05, 0.25};
    EXPECT_TRUE(holds(above, 0.051));
    EXPECT_FALSE(holds(above, 0.05));
    EXPECT_TRUE(holds(below, 0.049));
    EXPECT_FALSE(holds(below, 0.05));
    EXPECT_TRUE(holds(near, 0.3));
    EXPECT_TRUE(holds(near, -0.2));
    EXPECT_FALSE(holds(near, 0.31));
    // The description carries no unit; the failure text adds metres or degrees after it.
    EXPECT_EQ(describe(near), "0.05 +-0.25");
    EXPECT_EQ(describe(above), "> 0.05");
}

struct Judged {
    ExpectBody expectation;
    double actual;
    Verdict verdict;
    const char* details;  // the fields the log line adds
    // Empty when the verdict is Met.
    const char* failure;
};

// A body expectation is judged like every other: met or not met, with what
// was expected and what was measured, in the log and in the failure's words.
TEST(BodyExpectations, TellWhatWasExpectedAndWhatWasMeasured) {
    for (const Judged& c : {
             Judged{{BodyQuantity::Height, Comparison::Above, 5},
                    0.0470274,
                    Verdict::NotMet,
                    R"({"expected":"> 5","actual":0.047027})",
                    "expected > 5 m, got 0.047027 m"},
             Judged{{BodyQuantity::Height, Comparison::Near, 0.0467, 0.001},
                    0.0470274,
                    Verdict::Met,
                    R"({"expected":"0.0467 +-0.001","actual":0.047027})",
                    ""},
             Judged{{BodyQuantity::Travel, Comparison::Below, 0.05},
                    0.25,
                    Verdict::NotMet,
                    R"({"expected":"< 0.05","actual":0.25})",
                    "expected < 0.05 m, got 0.25 m"},
             Judged{{BodyQuantity::Tilt, Comparison::Below, kUprightTilt},
                    47.5,
                    Verdict::NotMet,
                    R"({"expected":"< 30","actual":47.5})",
                    "expected < 30 degrees, got 47.5 degrees"},
             Judged{{BodyQuantity::Tilt, Comparison::Below, kUprightTilt},
                    0,
                    Verdict::Met,
                    R"({"expected":"< 30","actual":0.0})",
                    ""},
         }) {
        // The measured value is passed in directly, so the judgement is tested without running a
        // body.
        const StepResult result = judge_body(c.expectation, c.actual);
        SCOPED_TRACE(c.details);
        EXPECT_EQ(result.verdict, c.verdict);
        // Compares the dumped text whole, so key order and number format count too: 0.0470274 must
        // appear as 0.047027, and a zero as 0.0.
        EXPECT_EQ(result.details.dump(), c.details);
        EXPECT_EQ(result.failure, c.failure);
    }
}

}  // namespace
}  // namespace zy::app
