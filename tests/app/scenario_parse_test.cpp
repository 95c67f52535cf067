// Scenario scripts: what each line becomes, and where a bad line is reported.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/command_names.h"
#include "app/scenario.h"

namespace zy::app {
namespace {

using namespace std::chrono_literals;

// Runs short scripts through parse_scenario and checks the steps that come back, or the
// ScenarioError thrown for a line it refuses. Good lines mostly pass through only_action, which
// reduces a one-line script to its action for std::get to unpack. Scripts go in under the name
// walk.zy, so the error tests can expect that name and a line number at the front of the message.
// Refused lines sit in two tables: one matches a fragment of the message, the other the whole
// text. Loading from disk is tried only with a path that does not exist.
Scenario parse(const std::string& text) {
    std::istringstream in(text);
    return parse_scenario(in, "walk.zy");
}

// The size check records a failure but does not stop, so at() is what guards an empty script: it
// throws std::out_of_range where [] would be undefined. With two steps the test fails yet still
// goes on with the first. The action is returned by value because the scenario dies with this
// call.
Action only_action(const std::string& line) {
    const Scenario s = parse(line);
    EXPECT_EQ(s.steps.size(), 1u);
    return s.steps.at(0).action;
}

TEST(ScenarioParse, CentralActions) {
    // std::get throws std::bad_variant_access when the line became another kind of action, so the
    // unpacking is itself a check of the type.
    const auto write = std::get<Write>(only_action("write 23 08"));
    EXPECT_EQ(write.handle, 23);
    EXPECT_EQ(write.value, Bytes{8});
    EXPECT_TRUE(write.with_response);

    // Handles take decimal or 0x form, here 1 * 16 + 7 = 23, while value bytes are hex without a
    // prefix. Spaces between bytes are optional: "05 09" and "0509" give the same two.
    const auto two_bytes = std::get<Write>(only_action("write 0x17 05 09"));
    EXPECT_EQ(two_bytes.handle, 23);
    EXPECT_EQ(two_bytes.value, (Bytes{5, 9}));
    EXPECT_EQ(std::get<Write>(only_action("write 23 0509")).value, (Bytes{5, 9}));
    // A handle alone is a valid write of zero bytes; only a missing handle is refused, as the
    // table of mistakes shows.
    EXPECT_TRUE(std::get<Write>(only_action("write 25")).value.empty());

    const auto command = std::get<Write>(only_action("write-without-response 23 07"));
    EXPECT_FALSE(command.with_response);
    EXPECT_EQ(command.value, Bytes{7});

    EXPECT_EQ(std::get<Read>(only_action("read 3")).handle, 3);
    EXPECT_EQ(std::get<ExchangeMtu>(only_action("mtu 247")).mtu, 247);
    EXPECT_TRUE(std::holds_alternative<Connect>(only_action("connect")));
    EXPECT_TRUE(std::holds_alternative<Disconnect>(only_action("disconnect")));
    EXPECT_TRUE(std::holds_alternative<Pair>(only_action("pair")));
}

TEST(ScenarioParse, Waits) {
    // The expected time is cast to sim::Cycles, the unit a step stores, so both sides are rounded
    // the same way.
    EXPECT_EQ(std::get<WaitFor>(only_action("wait 500ms")).duration, std::chrono::duration_cast<sim::Cycles>(500ms));
    EXPECT_EQ(std::get<WaitPasses>(only_action("wait 20002 passes")).passes, 20002u);
}

TEST(ScenarioParse, Expectations) {
    EXPECT_FALSE(std::get<ExpectOutcome>(only_action("expect ok")).error.has_value());
    // The error is an optional: "ok" leaves it empty, and an empty optional never equals 3, so
    // this also proves a code was stored.
    EXPECT_EQ(std::get<ExpectOutcome>(only_action("expect error 0x03")).error, 3);
    EXPECT_EQ(std::get<ExpectValue>(only_action("expect value 5a79")).value, (Bytes{0x5A, 0x79}));
    EXPECT_EQ(std::get<ExpectMtu>(only_action("expect mtu 23")).mtu, 23);

    // A joint may be given by name or by index, and both end as an index: tibia is 2 here, and a
    // plain 1 stays 1 below.
    const auto servo = std::get<ExpectServo>(only_action("expect servo 3 tibia 40"));
    EXPECT_EQ(servo.leg, 3);
    EXPECT_EQ(servo.joint, 2);
    EXPECT_EQ(servo.ticks, 40);
    EXPECT_EQ(std::get<ExpectServo>(only_action("expect servo 0 1 20")).joint, 1);

    // The parameter name is turned into a column number, Foot_Lift into 2 and body_shiftx into 3.
    // Values are signed, so -3 must survive.
    const auto leg = std::get<ExpectLegParameter>(only_action("expect leg 1 Foot_Lift 5"));
    EXPECT_EQ(leg.leg, 1);
    EXPECT_EQ(leg.column, 2);
    EXPECT_EQ(leg.value, 5);
    EXPECT_EQ(std::get<ExpectLegParameter>(only_action("expect leg 0 body_shiftx -3")).value, -3);
    EXPECT_EQ(std::get<ExpectLegParameter>(only_action("expect leg 0 body_shiftx -3")).column, 3);

    EXPECT_EQ(std::get<ExpectCommand>(only_action("expect command 8")).command, 8);
    EXPECT_EQ(std::get<ExpectCommand>(only_action("expect command 0x0b")).command, 11);
    const auto pin = std::get<ExpectPin>(only_action("expect pin LED_B low"));
    EXPECT_EQ(pin.pin, PIN_LED_B);
    EXPECT_FALSE(pin.high);
    // The pin is written in lower case and still finds PIN_L3T. The fraction must be kept too:
    // 1.5ms is 1500us, not 1ms.
    const auto pulse = std::get<ExpectPulse>(only_action("expect pulse l3t 1.5ms"));
    EXPECT_EQ(pulse.pin, PIN_L3T);
    EXPECT_EQ(pulse.width, std::chrono::duration_cast<sim::Cycles>(1500us));
}

// The console's names for the commands serve in scripts too, each for its code.
TEST(ScenarioParse, ExpectCommandTakesTheConsolesNames) {
    const auto names = command_short_names();
    // Must be an ASSERT, since the loop indexes names up to kCommandCount and would read past a
    // shorter table.
    ASSERT_EQ(names.size(), kCommandCount);
    // A name's position in the table is its command code. The uint8_t counter wraps after 255, so
    // the loop ends only while kCommandCount is at most 255.
    for (std::uint8_t code = 0; code < kCommandCount; ++code) {
        const std::string line = "expect command " + std::string(names[code]);
        EXPECT_EQ(std::get<ExpectCommand>(only_action(line)).command, code) << line;
    }
}

TEST(ScenarioParse, LinesKeepTheirNumbersTextAndTimes) {
    const Scenario s = parse("# a walk\n\nconnect   # first\n  at 2s write 23 08\n");
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].line, 3);
    EXPECT_EQ(s.steps[0].text, "connect");
    EXPECT_FALSE(s.steps[0].at.has_value());
    EXPECT_EQ(s.steps[1].line, 4);
    // Indentation and trailing comments are dropped from the text, but the "at 2s" prefix stays
    // although it is also parsed into the time.
    EXPECT_EQ(s.steps[1].text, "at 2s write 23 08");
    // Times after "at" count from sim::kReset, not from cycle zero.
    EXPECT_EQ(s.steps[1].at, sim::kReset + std::chrono::duration_cast<sim::Cycles>(2s));
    EXPECT_TRUE(std::holds_alternative<Write>(s.steps[1].action));
}

struct BadLine {
    const char* line;
    // Only a fragment of the message, searched for anywhere after the file and line.
    const char* reason;
    // GoogleTest finds this by argument-dependent lookup and shows the script line for a failing
    // case instead of the struct's raw bytes.
    friend void PrintTo(const BadLine& c, std::ostream* out) { *out << c.line; }
};

class ScenarioRefuses : public ::testing::TestWithParam<BadLine> {};

// The bad line is the third: the error names the file, line 3 and the reason.
TEST_P(ScenarioRefuses, NamingFileLineAndReason) {
    try {
        // The valid lines around the bad one make a wrong count visible: counting steps alone
        // would give 2, and reporting the end of the script would give more than 3.
        parse(std::string("connect\n# fine so far\n") + GetParam().line + "\ndisconnect\n");
        FAIL() << GetParam().line << " parsed";
    } catch (const ScenarioError& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message.starts_with("walk.zy:3: ")) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

// Several cases sit just past a limit: leg 4, value 128, command 256. The pass count is 2^64 - 1,
// which still fits 64 bits, so it is refused by a lower limit and not by overflow.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, ScenarioRefuses,
    ::testing::Values(
        BadLine{"jump 3", "unknown step 'jump'"}, BadLine{"write", "expected: write HANDLE"},
        BadLine{"write 23 8", "'8' is not whole hex bytes"}, BadLine{"write 23 zz", "not hex bytes"},
        BadLine{"write 70000 08", "handle 70000 is above 65535"}, BadLine{"write 0 08", "handle 0 names no attribute"},
        BadLine{"read", "expected: read HANDLE"}, BadLine{"read three", "handle 'three' is not a number"},
        BadLine{"connect now", "expected: connect"}, BadLine{"mtu", "expected: mtu N"},
        BadLine{"wait", "expected: wait DURATION"}, BadLine{"wait 5", "needs a unit"},
        BadLine{"wait 5 steps", "expected: wait DURATION or wait N passes"}, BadLine{"at 1s", "expected: at TIME STEP"},
        BadLine{"at soon connect", "not a duration"}, BadLine{"expect", "expect what?"},
        BadLine{"expect joy", "cannot expect 'joy'"}, BadLine{"expect servo 4 coxa 30", "leg 4 is above 3"},
        BadLine{"expect servo 0 knee 30", "'knee' is no joint"},
        BadLine{"expect servo 0 coxa", "expected: expect servo LEG JOINT TICKS"},
        BadLine{"expect leg 0 Foot_Z 1", "'Foot_Z' is no leg parameter"},
        BadLine{"expect leg 0 Foot_X 128", "value 128 is above 127"}, BadLine{"expect pin L5C high", "'L5C' is no pin"},
        BadLine{"expect pin LED_B on", "'high' or 'low'"}, BadLine{"expect pulse L1C 1.5", "needs a unit"},
        BadLine{"expect error", "expected: expect error CODE"},
        BadLine{"expect command wlak", "'wlak' is no command (idle, relax, stand, "},
        BadLine{"expect command 256", "command 256 is above 255"},
        BadLine{"expect command", "expected: expect command NAME|CODE"},
        BadLine{"wait 18446744073709551615 passes", "pass count 18446744073709551615 is above"}));

struct RawLine {
    // A std::string because one case holds a NUL, where a const char* would end.
    std::string line;
    const char* message;
    // Escapes the bytes and cuts them to 24, since one case is over 4096 bytes long and others
    // would send control bytes to the test log.
    friend void PrintTo(const RawLine& c, std::ostream* out) {
        *out << ::testing::PrintToString(c.line.substr(0, 24)) << " (" << c.line.size() << " bytes)";
    }
};

class ScenarioQuotesRawBytes : public ::testing::TestWithParam<RawLine> {};

// A script's bytes outside printable ASCII reach a message as \xNN: no escape
// sequence reaches the terminal, and a NUL does not cut the message short.
TEST_P(ScenarioQuotesRawBytes, AsHexEscapes) {
    try {
        parse("connect\n# fine so far\n" + GetParam().line + "\ndisconnect\n");
        FAIL() << ::testing::PrintToString(GetParam().line) << " parsed";
    } catch (const ScenarioError& e) {
        // what() is read up to its first NUL, so an unescaped one would shorten the message and
        // fail the comparison.
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// The explicit length 8 keeps the NUL and the x after it, which the plain literal constructor
// would drop. In the last case 7 + 4090 = 4097 bytes, one over the limit, and trailing spaces
// count.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ScenarioQuotesRawBytes,
    ::testing::Values(RawLine{"\x1b[2Jconnect",
                              "walk.zy:3: unknown step '\\x1b[2Jconnect' (connect, disconnect, write, "
                              "write-without-response, read, mtu, pair, power-cycle, wait, expect, at)"},
                      RawLine{std::string("read 3\0x", 8), "walk.zy:3: handle '3\\x00x' is not a number"},
                      RawLine{"write 23 \xff\xfe", "walk.zy:3: '\\xff\\xfe' is not hex bytes"},
                      RawLine{
                          "wait 1s\x7f",
                          "walk.zy:3: '1s\\x7f' is not a duration: unknown unit 's\\x7f' (use us, ms, s, min or h)"},
                      RawLine{"connect" + std::string(4090, ' '), "walk.zy:3: line longer than 4096 bytes"}));

// Up to the limit a line is read whole, and the lines after it keep their numbers.
TEST(ScenarioParse, LineOfTheLimitIsRead) {
    // 7 + 4089 = 4096 bytes, exactly the limit without the newline. The second line also shows
    // that a tab before a comment is trimmed.
    const Scenario s = parse("connect" + std::string(4089, ' ') + "\nwait 1ms\t# then\n");
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].text, "connect");
    EXPECT_EQ(s.steps[1].line, 2);
    EXPECT_EQ(s.steps[1].text, "wait 1ms");
}

TEST(ScenarioLoad, MissingFileIsNamed) {
    try {
        load_scenario("/nonexistent/walk.zy");
        FAIL();
    } catch (const ScenarioError& e) {
        // No line number here, as nothing was read; the reason is the system's own text for a
        // missing file.
        EXPECT_EQ(std::string(e.what()), "/nonexistent/walk.zy: cannot open: No such file or directory");
    }
}

}  // namespace
}  // namespace zy::app
