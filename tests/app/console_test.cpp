// zy-sim driven by hand: the console on a pipe and on a terminal (tmux), the
// power-cycle step against a new run's trace, virtual time held for the first
// HCI host, and the notice when advertising stops for good.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/console.h"
#include "raw_hci_host.h"
#include "tests/support/program.h"
#include "zy_sim_fixture.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::Finished;
using testing::hci_port;
using testing::kHciReset;
using testing::kHciResetComplete;
using testing::Process;
using testing::RawHost;
using testing::read_file;

using testing::json_lines;
using testing::kZySim;

// Matches do not overlap, as each search starts behind the last match: "zy> a\nzy> b" holds "zy>"
// twice. `part` must not be empty, since an empty one is found at the same place again and again.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class Console : public testing::ZySim {
protected:
    // zy-sim with `input` on a pipe into its standard input, as `printf ... | zy-sim` gives it.
    Finished piped(const std::string& input, const std::string& args) {
        // The unnamed stream is destroyed at the end of this statement, so the file is written out
        // and closed before the shell's `cat` opens it.
        std::ofstream(file("input.txt")) << input;
        // A pipeline's exit status is that of its last command, so the exit code is zy-sim's and
        // not cat's. The path stands in quotes and may hold spaces; `args` stands bare, so the
        // shell splits it into separate options.
        return testing::run({"sh", "-c", "cat input.txt | '" + kZySim.string() + "' " + args}, dir_, "zy-sim");
    }
};

// ---- On a pipe ----

struct PipedCase {
    // It becomes the suffix of the test's name, so it has to be unique in its list and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // Only the first ending has a line behind `quit`. Were it played, it would add a twelfth step.
    // The blanks of the last ending come without a newline and must add neither a step nor a
    // complaint.
    const char* last_line;  // how the input ends
    // GoogleTest prints a parameter with this operator, so a failure shows the case's name instead
    // of the struct's raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const PipedCase& c) { return out << c.name; }
};

class ConsoleOnAPipe : public Console, public ::testing::WithParamInterface<PipedCase> {};

TEST_P(ConsoleOnAPipe, PlaysEachLineGoesOnAfterABadOneAndEndsCleanly) {
    const std::string input = std::string(
                                  "command walk\n"
                                  "wait 1s\n"
                                  "expect command 8\n"
                                  "no such step\n"
                                  "command gallop\n"
                                  "joint femur 26   # all femurs at 1.3 ms\n"
                                  "wait 50ms\n"
                                  "expect servo 2 femur 26\n"
                                  "power-cycle\n"
                                  "expect command 6\n") +
                              GetParam().last_line;
    const Finished run = piped(input, "--console --console-json --hci off --fast");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("zy-sim: console:4: unknown step 'no' (command, joint, help, quit, connect,"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("zy-sim: console:5: 'gallop' is no command (idle, relax, stand"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("power-cycled: the robot starts again"), std::string::npos) << run.err;

    // Parsing standard output as JSON lines also shows that the complaints and notices, looked for
    // in `run.err` above, stay out of the results.
    const std::vector<json> log = json_lines(run.out);
    std::vector<std::string> steps;
    steps.reserve(log.size());
    for (const json& line : log) steps.push_back(line["step"]);
    const std::vector<std::string> expected{"command walk: connect",
                                            "command walk",
                                            "wait 1s",
                                            "expect command 8",
                                            "joint femur 26: joint",
                                            "joint femur 26: angle",
                                            "joint femur 26: command set-joint",
                                            "wait 50ms",
                                            "expect servo 2 femur 26",
                                            "power-cycle",
                                            "expect command 6"};
    // The whole list is compared, in order, so a missing, extra or moved step fails here.
    EXPECT_EQ(steps, expected) << "nothing after quit";
    for (const json& line : log) EXPECT_NE(line["result"], "not met") << line;
    EXPECT_NE(run.err.find("zy-sim: console: 11 steps, 3 expectations met, 0 failures"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Endings, ConsoleOnAPipe,
                         ::testing::Values(PipedCase{"Quit", "quit\nexpect command 0\n"}, PipedCase{"EndOfInput", ""},
                                           PipedCase{"EndOfInputWithinALine", "  "}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Both lines have to be counted: a console that ended at the unmet expectation could not report 2
// steps and 1 expectation met. The failure shows afterwards, in the exit code, which a refused
// line alone leaves at 0. The summary's wording is checked in the singular too.
TEST_F(Console, AnUnmetExpectationFailsTheRunWithoutStoppingTheConsole) {
    const Finished run = piped("expect command 9\nexpect servo 0 coxa 30\n", "--console --hci off --fast");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("2 steps, 1 expectation met, 1 failure"), std::string::npos) << run.err;
}

// Where the results go: in words on standard output unless asked for as JSON
// lines; a --log file takes the JSON lines either way.
struct ResultsCase {
    const char* name;
    // Pasted into the shell's command line behind the fixed options; an empty string adds nothing.
    const char* args;
    bool words_out;  // "... read 23: ok ..." on standard output
    bool json_out;   // the JSON lines on standard output
    bool json_log;   // the JSON lines in log.jsonl
    friend std::ostream& operator<<(std::ostream& out, const ResultsCase& c) { return out << c.name; }
};

class ConsoleResults : public Console, public ::testing::WithParamInterface<ResultsCase> {};

TEST_P(ConsoleResults, GoInWordsOrAsJsonLines) {
    const Finished run =
        piped("connect\nwrite 23 08\nexpect command 8\n", std::string("--console --hci off --fast ") + GetParam().args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Inside the raw string, `\d`, `\.` and `\n` reach the regex engine as they stand. The two
    // results must follow each other directly, each with its time in seconds to six decimals. It
    // is searched for, not matched whole, because the result of `connect` comes before them.
    const std::regex words(
        R"(\d+\.\d{6}s  write 23 08: ok\n\d+\.\d{6}s  expect command 8: met, expected 8, actual 8\n)");
    // Comparing with the flag checks both ways: where a case says false, the text must be absent.
    // The same holds for the two checks below.
    EXPECT_EQ(std::regex_search(run.out, words), GetParam().words_out) << run.out;
    EXPECT_EQ(run.out.find(R"({"line":2,"step":"write 23 08")") != std::string::npos, GetParam().json_out) << run.out;
    // Only the cases with --log create the file. For the others an empty string stands in, in
    // which the search finds nothing, as `json_log` false asks.
    const std::string log = fs::exists(file("log.jsonl")) ? read_file(file("log.jsonl")) : "";
    EXPECT_EQ(log.find(R"({"line":2,"step":"write 23 08")") != std::string::npos, GetParam().json_log) << log;
}

// In the last case both standard output flags are false: with a log file given, --console-json
// takes the words away and the JSON lines go to the file alone. Without --console-json, the words
// stay on standard output beside the file.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ConsoleResults,
    ::testing::Values(ResultsCase{"InWords", "", true, false, false},
                      ResultsCase{"AsJson", "--console-json", false, true, false},
                      ResultsCase{"InWordsWithTheLogInAFile", "--log log.jsonl", true, false, true},
                      ResultsCase{"AsJsonInAFile", "--console-json --log log.jsonl", false, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Console, AnEndlessLineIsToldOnceAndTheNextLinePlays) {
    // Far past the limit, over many reads; then a line that plays.
    const std::string endless(std::size_t{4} << 20, 'x');
    const Finished run = piped(endless + "\nwait 1ms\n" + endless, "--console --hci off --fast");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Exactly two, one for each long line: a complaint repeated for each read or each 4096 bytes
    // would give far more. The message on failure is cut to 2000 characters so that it stays
    // readable.
    EXPECT_EQ(count(run.err, "line longer than 4096 bytes"), 2u) << run.err.substr(0, 2000);
    EXPECT_NE(run.err.find("zy-sim: console:1: line longer than 4096 bytes: left out"), std::string::npos);
    EXPECT_NE(run.err.find("zy-sim: console:3: line longer than 4096 bytes: left out"), std::string::npos);
    EXPECT_NE(run.out.find("wait 1ms: ok"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("console: 1 step, 0 expectations met, 0 failures"), std::string::npos) << run.err;
}

TEST_F(Console, AStandardInputThatCannotBeReadIsToldAndEndsTheConsole) {
    // `0>/dev/null` opens descriptor 0 for writing only. It is a valid descriptor, but a read from
    // it fails with EBADF, whose text is "Bad file descriptor". That differs from an empty input,
    // which would read as a plain end of file.
    const Finished run = testing::run(
        {"sh", "-c", "exec '" + kZySim.string() + "' --console --hci off --fast 0>/dev/null"}, dir_, "zy-sim");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("zy-sim: console: standard input: cannot read: Bad file descriptor"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("assign"), std::string::npos) << run.err;
}

// ---- Lines, as the console reads them ----

struct BadLineCase {
    const char* name;
    // A std::string, unlike the other members, because some lines hold a NUL byte, at which a
    // `const char*` would end.
    std::string line;
    const char* reason;
    friend std::ostream& operator<<(std::ostream& out, const BadLineCase& c) { return out << c.name; }
};

class ConsoleBadLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(ConsoleBadLine, IsRefusedWithItsReasonWhole) {
    // Only std::invalid_argument is caught; an exception of another type leaves the body and fails
    // the test. FAIL() returns from the test without throwing, so a line that is taken cannot end
    // up in the catch.
    try {
        parse_console_line(GetParam().line, 1, false);
        FAIL() << "taken: " << GetParam().line;
    } catch (const std::invalid_argument& e) {
        // Equality, not a search: a reason cut off at a NUL would still contain its own beginning.
        // The NUL has to appear as the four characters \x00, because `what()` gives a C string.
        EXPECT_EQ(std::string(e.what()), GetParam().reason);
    }
}

// The lengths given with the NUL lines count that byte and must be kept in step with the text:
// "command wa\0lk" is 8 + 2 + 1 + 2 = 13. Without a length the string would stop at the NUL and
// the case would test another line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleBadLine,
    ::testing::Values(
        BadLineCase{"UnknownStepListsTheConsolesFormsFirst", "gallop",
                    "unknown step 'gallop' (command, joint, help, quit, connect, disconnect, write, "
                    "write-without-response, read, mtu, pair, power-cycle, wait, expect, at)"},
        BadLineCase{"NulInACommandName", std::string("command wa\0lk", 13),
                    "'wa\\x00lk' is no command (idle, relax, stand, set-joint, fold, sway, leg-lifts, joint-roll, "
                    "walk, walk-back, demo6, demo7, or a code 0..255)"},
        BadLineCase{"NulInAJointName", std::string("joint fe\0mur 30", 15),
                    "'fe\\x00mur' is no joint (coxa, femur, tibia or 0..2)"},
        BadLineCase{"NulInAStep", std::string("wait 1\0s", 8),
                    "'1\\x00s' is not a duration: unknown unit '\\x00s' (use us, ms, s, min or h)"},
        BadLineCase{"NulInAnUnknownStep", std::string("go\0on", 5),
                    "unknown step 'go\\x00on' (command, joint, help, quit, connect, disconnect, write, "
                    "write-without-response, read, mtu, pair, power-cycle, wait, expect, at)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The words come back joined by single blanks in the step's text, whatever stood between them, and
// the form feed and carriage return at the end add no empty word. The 4 passed in is the line
// number that each step carries for its messages.
TEST(ConsoleLines, SplitAtWhiteSpaceAsScenarioScriptsDo) {
    // Tabs, carriage returns, vertical tabs and form feeds part words as in a script.
    const ConsoleLine parsed = parse_console_line("joint\tfemur\v26\f\r", 4, true);
    // The kind and the size are asserted, not merely expected, because `steps[0]` below must
    // exist.
    ASSERT_EQ(parsed.kind, ConsoleLine::Kind::Steps);
    ASSERT_EQ(parsed.steps.size(), 3u) << "joint, angle, set-joint: connected already";
    EXPECT_EQ(parsed.steps[0].text, "joint femur 26: joint");
    EXPECT_EQ(parsed.steps[0].line, 4);
}

struct CompletionCase {
    const char* name;
    // The line up to the word being completed, with its trailing blank. It decides which list of
    // words applies; `word` is the beginning already typed and may be empty.
    const char* before;
    const char* word;
    // Compared as a vector, so the order counts as well: the cases expect alphabetical order and
    // no word twice.
    std::vector<std::string> matches;
    friend std::ostream& operator<<(std::ostream& out, const CompletionCase& c) { return out << c.name; }
};

class ConsoleCompletion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(ConsoleCompletion, OffersTheWordsThatFit) {
    EXPECT_EQ(console_completions(GetParam().before, GetParam().word), GetParam().matches);
}

// The cases with no match matter as much as the others. `quit` begins with "qu", but behind a time
// only scenario steps are offered, not the console's own forms. Behind `joint femur ` a number is
// due, for which there is no list.
INSTANTIATE_TEST_SUITE_P(Words, ConsoleCompletion,
                         ::testing::Values(CompletionCase{"FormsAndSteps", "", "co", {"command", "connect"}},
                                           CompletionCase{"OneStepOnce", "", "wai", {"wait"}},
                                           CompletionCase{"CommandNames", "command ", "walk", {"walk", "walk-back"}},
                                           CompletionCase{"EveryCommandName",
                                                          "command  ",
                                                          "",
                                                          {"demo6", "demo7", "fold", "idle", "joint-roll", "leg-lifts",
                                                           "relax", "set-joint", "stand", "sway", "walk", "walk-back"}},
                                           CompletionCase{"JointNames", "joint ", "", {"coxa", "femur", "tibia"}},
                                           CompletionCase{"JointOfAServo", "expect servo 2 ", "t", {"tibia"}},
                                           CompletionCase{"WhatToExpect", "expect ", "p", {"pin", "pulse"}},
                                           CompletionCase{"AStepAfterItsTime", "at 2s ", "po", {"power-cycle"}},
                                           CompletionCase{"NoFormAfterATime", "at 2s ", "qu", {}},
                                           CompletionCase{"NothingAfterTheTicks", "joint femur ", "2", {}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- On a terminal ----

// A terminal of its own: a tmux server on a socket in the test's directory.
class Tmux {
public:
    explicit Tmux(const fs::path& dir) : socket_((dir / "tmux.sock").string()), dir_(dir) {}
    // Runs also when an ASSERT leaves the test early, so no server and no program in its pane
    // outlives the test. If the server is already gone, tmux reports an error, which is ignored.
    ~Tmux() { tmux({"kill-server"}); }
    // Not copyable: the destructor of a copy would end the server that the original still uses.
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Returns as soon as the detached session exists, with tmux's exit code and not the command's;
    // tests that need the latter have the command write it to a file. The pane's size is fixed at
    // 160 by 50 because captured text breaks at the pane's edge: a phrase that a test looks for
    // must fit in one row.
    int start(const std::string& command) {
        return tmux({"new-session", "-d", "-x", "160", "-y", "50", "-c", dir_.string(), command});
    }
    // Each element is one argument of send-keys: a key's name, such as "Enter", "Tab" or "C-z",
    // presses that key, and other text is typed letter by letter. The call does not wait for the
    // program to react, so callers poll the screen or a file afterwards.
    void keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"send-keys", "-t", "0"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }
    // A snapshot of the moment. The second -S belongs to capture-pane and starts 200 lines up in
    // the scrollback, so text that has left the visible 50 rows is still found. This does not go
    // through tmux(), as the output is wanted under its own name, in capture.out.
    std::string screen() {
        testing::run({"tmux", "-S", socket_, "capture-pane", "-p", "-t", "0", "-S", "-200"}, dir_, "capture");
        return read_file(dir_ / "capture.out");
    }

private:
    int tmux(std::vector<std::string> args) {
        // Options for tmux itself have to stand before the subcommand, hence the insertion at the
        // front. An empty configuration keeps the user's own settings from changing keys or
        // screen, and the socket keeps the user's own sessions out of reach.
        args.insert(args.begin(), {"tmux", "-f", "/dev/null", "-S", socket_});
        return testing::run(args, dir_, "tmux").exit_code;
    }
    std::string socket_;
    fs::path dir_;
};

// Through a shell, so a missing program gives a non-zero status like any other failure.
bool have_tmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TEST_F(Console, OnATerminalWalksPowerCyclesAndQuitsWithLineEditing) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps/app.apt lists it)";
    Tmux terminal(dir_);
    // Real time, no options beyond the recordings: a terminal gets the console by itself.
    ASSERT_EQ(terminal.start("'" + kZySim.string() + "' --hci off --trace trace.jsonl; echo exit=$? > done"), 0);
    std::string screen;
    // The lambda stores each capture in `screen`, so after a timeout the message shows the last
    // one looked at, and after success the checks below can use the very text that matched.
    ASSERT_TRUE(eventually([&] { return (screen = terminal.screen()).find("zy>") != std::string::npos; })) << screen;

    terminal.keys({"command walk", "Enter"});
    ASSERT_TRUE(eventually([&] { return read_file(file("trace.jsonl")).find("\"command\":8") != std::string::npos; }));
    ASSERT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find("command 8 walk (demo 4)") != std::string::npos;
    })) << screen;

    // The history: the arrow up brings the last line back, edited before it is sent.
    terminal.keys({"expect command 7", "Enter"});
    terminal.keys({"Up", "BSpace", "8", "Enter"});
    ASSERT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find("s  expect command 8: met, expected 8, actual 8") != std::string::npos;
    })) << screen;
    EXPECT_NE(screen.find("console:2: expect command 7: expected 7, got 8"), std::string::npos) << screen;

    terminal.keys({"power-cycle", "Enter"});
    ASSERT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find("power-cycled: the robot starts again") != std::string::npos;
    })) << screen;
    terminal.keys({"bogus", "Enter"});
    EXPECT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find("zy-sim: console:5: unknown step 'bogus'") != std::string::npos;
    })) << screen;
    terminal.keys({"quit", "Enter"});
    ASSERT_TRUE(eventually([&] { return fs::exists(file("done")); })) << terminal.screen();
    // The unmet expectation alone makes this 1; the unknown step does not count as a failure.
    EXPECT_EQ(read_file(file("done")), "exit=1\n") << "one expectation did not hold";

    // Walking, then the restart's first line: pass 0, the reset command, later than the start.
    bool walked = false;
    bool restarted = false;
    for (const json& line : json_lines(read_file(file("trace.jsonl")))) {
        walked = walked || line["command"] == 8;
        restarted = restarted || (walked && line["pass"] == 0 && line["command"] == 6 && line["time_us"] > 0);
    }
    EXPECT_TRUE(walked);
    EXPECT_TRUE(restarted);
}

TEST_F(Console, OnATerminalPrintsAboveThePromptAndCompletesWords) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps/app.apt lists it)";
    Tmux terminal(dir_);
    // The pane stays after zy-sim, for what it left on the screen.
    ASSERT_EQ(terminal.start("'" + kZySim.string() + "' --hci off; echo exit=$? > done; sleep 60"), 0);
    std::string screen;
    ASSERT_TRUE(eventually([&] { return (screen = terminal.screen()).find("zy>") != std::string::npos; })) << screen;
    EXPECT_NE(screen.find("zy-sim: console: type a step, or help"), std::string::npos) << screen;

    // Tab completes the form, the command's name, the joint's name.
    terminal.keys({"comm", "Tab", "fo", "Tab", "Enter"});
    ASSERT_TRUE(eventually([&] { return (screen = terminal.screen()).find("command 4 fold") != std::string::npos; }))
        << screen;
    terminal.keys({"joint fe", "Tab", "26", "Enter"});
    ASSERT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find("joint femur 26: command set-joint: ok") != std::string::npos;
    })) << screen;

    // The help, some forty lines, with the prompt once below it and not before each of its lines.
    terminal.keys({"help", "Enter"});
    ASSERT_TRUE(eventually([&] { return (screen = terminal.screen()).find("  at TIME STEP") != std::string::npos; }))
        << screen;
    EXPECT_EQ(count(screen, "zy>"), 4u) << "three lines typed, and the prompt\n" << screen;
    EXPECT_NE(screen.find("\nConsole (--console"), std::string::npos) << screen;
    // If the first text were missing, find would give npos, the largest value, and the comparison
    // would fail as it should.
    EXPECT_LT(screen.find("  command NAME|CODE"), screen.find("Scenario steps:")) << "the console's forms first";
    // A capture can end in blank rows, so the last character that is neither a blank nor a newline
    // is looked for. With the prompt at 100 its '>' is at 102, and 102 - 2 is 100 again; anything
    // printed behind the prompt breaks the equality.
    EXPECT_EQ(screen.rfind("zy>"), screen.find_last_not_of(" \n") - 2) << "the prompt last\n" << screen;

    // Ctrl-D ends the console with no prompt drawn again; the summary starts a line of its own.
    terminal.keys({"C-d"});
    ASSERT_TRUE(eventually([&] { return fs::exists(file("done")); })) << terminal.screen();
    EXPECT_EQ(read_file(file("done")), "exit=0\n");
    screen = terminal.screen();
    // Five steps: `command fold` gives connect and command, `joint femur 26` gives three, and
    // `help` counts as none.
    EXPECT_NE(screen.find("\nzy-sim: console: 5 steps, 0 expectations met, 0 failures"), std::string::npos) << screen;
    EXPECT_EQ(count(screen, "zy>"), 4u) << screen;
}

// The state letter of a process: R running, S sleeping, T stopped (by job control).
char process_state(const std::string& pid) {
    // The line reads like "12 (sh) T 1 ...". The name in parentheses may itself hold blanks and
    // parentheses, so the last ')' is searched for and not the first. Here it is at 6 and the
    // letter two further on, at 8.
    const std::string stat = read_file(fs::path("/proc") / pid / "stat");
    const std::size_t after_name = stat.rfind(')');
    return after_name == std::string::npos || after_name + 2 >= stat.size() ? '?' : stat[after_name + 2];
}

// An interactive shell in tmux, with job control, and zy-sim started from it.
class ConsoleInAShell : public Console {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, but TearDown still runs; `pid_` is
        // then empty and nothing is killed.
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps/app.apt lists it)";
        // Without its start-up files, the shell behaves the same for each user; -i makes it
        // interactive and so gives it job control.
        ASSERT_EQ(terminal_.start("bash --norc --noprofile -i"), 0);
    }
    // The shell runs `tail` after zy-sim's path; zy-sim writes its process id to the file pid first.
    void type_zy_sim(const std::string& tail) {
        // `exec` replaces the sh that wrote its id, so the number in the file is zy-sim's own. The
        // single quotes keep the interactive shell from expanding `$$`, `$0` and `$@` itself.
        // `tail` stands outside them, so an `&` at its end puts the job in the background.
        terminal_.keys({"sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' '" + kZySim.string() + "' " + tail, "Enter"});
        // The redirection creates the file before echo writes to it, so its existence alone is not
        // enough.
        ASSERT_TRUE(eventually([&] { return fs::exists(file("pid")) && !read_file(file("pid")).empty(); }));
        pid_ = read_file(file("pid"));
        // Drops the newline, which would otherwise become part of the path under /proc.
        pid_.erase(pid_.find_last_not_of('\n') + 1);
    }
    // The robot's virtual time, from the last line of its trace so far.
    std::int64_t traced_us() {
        const std::vector<json> lines = json_lines(read_file(file("trace.jsonl")));
        return lines.empty() ? -1 : lines.back()["time_us"].get<std::int64_t>();
    }
    void TearDown() override {
        // SIGKILL ends a stopped process too. A test that has seen zy-sim end clears `pid_`, so
        // that the number, which the system may have given to another process by then, is not
        // signalled.
        if (!pid_.empty()) ::kill(std::stoi(pid_), SIGKILL);
    }
    // Takes `dir_` while the fixture is being constructed, before SetUp, so the base class must
    // have it ready in its constructor. It is destroyed after TearDown, so zy-sim is killed before
    // its terminal goes.
    Tmux terminal_{dir_};
    std::string pid_;
};

TEST_F(ConsoleInAShell, StartedInTheBackgroundItRunsOnWithoutTheConsole) {
    type_zy_sim("--hci off --trace trace.jsonl &");
    std::string screen;
    ASSERT_TRUE(eventually([&] {
        return (screen = terminal_.screen()).find("zy-sim: no console: zy-sim runs in the background") !=
               std::string::npos;
    })) << screen;
    // The robot's start-up stands it up at 1 ms; a stopped program would get no further.
    ASSERT_TRUE(eventually([&] { return traced_us() > 0; })) << terminal_.screen();
    // Job control stops a background process that reads from the terminal, with SIGTTIN. The pause
    // gives such a stop time to happen before the state is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(process_state(pid_), 'T') << terminal_.screen();
    EXPECT_EQ(terminal_.screen().find("Stopped"), std::string::npos) << terminal_.screen();
    EXPECT_EQ(terminal_.screen().find("zy>"), std::string::npos) << "no prompt over the shell's";
}

TEST_F(ConsoleInAShell, MovedToTheBackgroundItRunsOnAndInTheForegroundTakesLinesAgain) {
    type_zy_sim("--hci off --trace trace.jsonl");
    std::string screen;
    ASSERT_TRUE(eventually([&] { return (screen = terminal_.screen()).find("zy>") != std::string::npos; })) << screen;
    // Walking, the robot's trace grows as long as it runs.
    terminal_.keys({"command walk", "Enter"});
    ASSERT_TRUE(eventually([&] { return (screen = terminal_.screen()).find("command 8 walk") != std::string::npos; }))
        << screen;
    terminal_.keys({"command fo"});  // half a line, kept across the moves
    terminal_.keys({"C-z"});
    ASSERT_TRUE(eventually([&] { return process_state(pid_) == 'T'; })) << terminal_.screen();
    terminal_.keys({"bg", "Enter"});
    ASSERT_TRUE(eventually([&] { return process_state(pid_) != 'T'; })) << terminal_.screen();
    // Shows that typed lines now reach the shell, and leaves a mark on the screen by which the
    // prompt drawn after `fg` can be told from the earlier one.
    terminal_.keys({"echo the shell has the terminal", "Enter"});
    const std::int64_t before = traced_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(process_state(pid_), 'T') << terminal_.screen();
    ASSERT_TRUE(eventually([&] { return traced_us() > before; })) << "the robot runs on in the background";

    terminal_.keys({"fg", "Enter"});
    ASSERT_TRUE(eventually([&] {
        // The half line was already on the screen before Ctrl-Z, so finding it is not enough: its
        // last appearance has to come after the shell's text.
        return (screen = terminal_.screen()).rfind("zy> command fo") > screen.find("the shell has the terminal");
    })) << screen;
    // Completes the kept "command fo" to "command fold". If the half line had been lost, "ld"
    // alone would be an unknown step.
    terminal_.keys({"ld", "Enter"});
    ASSERT_TRUE(eventually([&] { return (screen = terminal_.screen()).find("command 4 fold") != std::string::npos; }))
        << screen;
    terminal_.keys({"quit", "Enter"});
    ASSERT_TRUE(eventually([&] {
        // Three steps: connect and the walk, then the fold, which needs no second connect. The
        // robot has stayed connected through the stop and the moves.
        return (screen = terminal_.screen()).find("console: 3 steps, 0 expectations met, 0 failures") !=
               std::string::npos;
    })) << screen;
    ASSERT_TRUE(eventually([&] { return !fs::exists(fs::path("/proc") / pid_); })) << terminal_.screen();
    pid_.clear();
}

// ---- The power-cycle step ----

TEST_F(Console, APowerCycleTypedEndsAnHciHostsConnectionWithDisconnectionComplete) {
    // A named pipe instead of piped(), because the step has to come at a chosen moment, after the
    // connection is made, and the input has to stay open until then.
    const fs::path fifo = file("input.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The shell's `< input.fifo` blocks until the pipe has a writer, and zy-sim is started only
    // after that. So the write end has to be opened before the port is waited for. Port 0 lets the
    // system pick a free one.
    Process zy({"sh", "-c", "exec '" + kZySim.string() + "' --console --hci 127.0.0.1:0 < input.fifo"}, dir_, "zy-sim");
    // Opened once zy-sim has it open for reading; until then there is no reader (ENXIO).
    int input = -1;
    ASSERT_TRUE(eventually([&] { return (input = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ::fcntl(input, F_SETFL, 0);
    const int port = hci_port(zy);
    ASSERT_GT(port, 0) << zy.err_so_far();
    RawHost host(port);
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(host.send(kHciReset));
    ASSERT_EQ(host.event(0x0E), kHciResetComplete);
    // Set Event Mask: everything, the LE Meta event (bit 61) included
    ASSERT_TRUE(host.send({0x01, 0x01, 0x0C, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}));
    ASSERT_FALSE(host.event(0x0E).empty());
    // LE Create Connection: scan interval and window, no filter list, the robot's public address
    // 00:A0:50:00:00:00, own address public, interval 30..50 ms, latency 0, supervision timeout 5 s.
    ASSERT_TRUE(host.send({0x01, 0x0D, 0x20, 0x19, 0x60, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0xA0,
                           0x00, 0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00}));
    const std::vector<std::uint8_t> connection = host.event(0x3E);  // LE Meta: Connection Complete
    // The bytes used below are the subevent, the status and the handle's two bytes, low byte
    // first, so at least four are needed.
    ASSERT_GE(connection.size(), 4u);
    EXPECT_EQ(connection[0], 0x01) << "subevent: LE Connection Complete";
    ASSERT_EQ(connection[1], 0x00) << "status";

    const std::string line = "power-cycle\n";
    ASSERT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Awaited before the input is closed: the end of input ends the run, and the event must come
    // from the power cycle, not from the program's exit.
    const std::vector<std::uint8_t> disconnection = host.event(0x05);
    ASSERT_EQ(disconnection.size(), 4u);
    EXPECT_EQ(disconnection[0], 0x00) << "status";
    EXPECT_EQ(disconnection[1], connection[2]) << "the connection's handle";
    EXPECT_EQ(disconnection[3], 0x08) << "reason: connection timeout";
    ::close(input);  // the end of input ends the run
    const Finished run = zy.wait();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("power-cycled: the robot starts again"), std::string::npos) << run.err;
}

TEST_F(Console, AfterAPowerCycleTheTraceIsANewRunsShiftedInTime) {
    // The same central sways the robot after a start-up, whether a new run's or a power cycle's.
    const std::string sway = "wait 300ms\nconnect\nwrite 23 05\nwait 700ms\n";
    std::ofstream(file("cycle.zy")) << "connect\nwrite 23 08\nwait 700ms\npower-cycle\n" << sway;
    std::ofstream(file("fresh.zy")) << sway;
    const Finished cycled =
        testing::run({kZySim.string(), "--fast", "--script", "cycle.zy", "--trace", "cycled.jsonl"}, dir_, "cycled");
    ASSERT_EQ(cycled.exit_code, 0) << cycled.out << cycled.err;
    const Finished fresh =
        testing::run({kZySim.string(), "--fast", "--script", "fresh.zy", "--trace", "fresh.jsonl"}, dir_, "fresh");
    ASSERT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;

    const std::vector<json> fresh_lines = json_lines(read_file(file("fresh.jsonl")));
    std::vector<json> after;
    std::int64_t start = -1;
    // Each line is taken by value because its time is rewritten below.
    for (json line : json_lines(read_file(file("cycled.jsonl")))) {
        // The run's own first line is pass 0 as well, but at time 0, so the first pass 0 later
        // than that is the restart. The line that sets `start` is kept and becomes time 0; with a
        // start of 700,400 us, a line at 700,900 becomes 500.
        if (start < 0 && line["pass"] == 0 && line["time_us"] > 0) start = line["time_us"];
        if (start < 0) continue;
        line["time_us"] = line["time_us"].get<std::int64_t>() - start;
        after.push_back(line);
    }
    // The script waits 700 ms before the power cycle, so a smaller value would mean that some
    // other line was taken for the restart.
    ASSERT_GT(start, 700'000);
    // Guards the comparison below: two traces that end after the start-up would be equal too and
    // would show nothing about the sway.
    ASSERT_GE(fresh_lines.size(), 8u) << "swaying";
    // Whole lines are compared, pass numbers included, so the passes must also count from 0 again.
    EXPECT_EQ(after, fresh_lines);
}

// ---- Waiting for the first host ----

struct WaitCase {
    const char* name;
    std::vector<std::string> args;
    friend std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }
};

class WaitForHost : public Console, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitForHost, VirtualTimeStaysAtZeroUntilAHostAttaches) {
    std::vector<std::string> args{kZySim.string(), "--hci", "127.0.0.1:0", "--trace", "trace.jsonl"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Process zy(args, dir_, "zy-sim");
    // Holds iterators into `out`, not copies. `out` must live as long and must not change between
    // the match and the reading of `where[1]` below, which is why later looks at the output call
    // err_so_far() afresh.
    std::smatch where;
    std::string out;
    const std::regex banner(R"(BLE hosts attach at 127\.0\.0\.1:(\d+))");
    ASSERT_TRUE(eventually([&] {
        out = zy.err_so_far();
        return std::regex_search(out, where, banner) && out.find("zy-sim: robot:") != std::string::npos;
    })) << out;
    EXPECT_NE(out.find("zy-sim: virtual time waits at 0 for the first BLE host to attach"), std::string::npos) << out;

    // Long enough for a run that does not wait to be well past its start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<json> before = json_lines(read_file(file("trace.jsonl")));
    // One line, that of time 0: the pass at the start is traced, and then nothing more until a
    // host attaches.
    ASSERT_EQ(before.size(), 1u) << read_file(file("trace.jsonl"));
    EXPECT_EQ(before[0]["time_us"], 0);
    EXPECT_EQ(zy.err_so_far().find("command 2 stand"), std::string::npos) << "the stack came up: time moved";

    RawHost host(std::stoi(where[1]));
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(host.send(kHciReset));
    EXPECT_EQ(host.event(0x0E), kHciResetComplete);
    ASSERT_TRUE(eventually([&] { return zy.err_so_far().find("command 2 stand") != std::string::npos; }))
        << zy.err_so_far();
    EXPECT_NE(zy.err_so_far().find("the first BLE host has attached: time runs"), std::string::npos);
    zy.signal(SIGINT);
    // 128 + 2, the usual exit code for an end by SIGINT.
    EXPECT_EQ(zy.wait().exit_code, 130);
    // The single line from before the host has been joined by others, so the robot's own passes
    // went on and not only the Bluetooth side.
    EXPECT_GT(json_lines(read_file(file("trace.jsonl"))).size(), 1u);
}

// A fast run with an HCI port waits without being asked; a run in real time is given the option
// for it.
INSTANTIATE_TEST_SUITE_P(Runs, WaitForHost,
                         ::testing::Values(WaitCase{"FastAlone", {"--fast"}},
                                           WaitCase{"AskedForInRealTime", {"--wait-for-host"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Console, AFastRunWithADurationDoesNotWaitForAHost) {
    const Finished run =
        testing::run({kZySim.string(), "--fast", "--hci", "127.0.0.1:0", "--duration", "100ms"}, dir_, "zy-sim");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("virtual time waits"), std::string::npos) << run.err;
}

// ---- Advertising stopped for good ----

TEST_F(Console, TheEndOfAdvertisingIsToldOnceAndAPowerCycleBringsItBack) {
    // Millisecond passes: six minutes of virtual time in few passes.
    std::ofstream(file("silence.zy")) << "wait 181s\npower-cycle\nwait 100ms\nconnect\ndisconnect\nwait 185s\n";
    const Finished run =
        testing::run({kZySim.string(), "--fast", "--pass-us", "1000", "--script", "silence.zy"}, dir_, "zy-sim");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string notice =
        ": advertising stopped: the robot accepts no connection until it is power-cycled (the console's or a "
        "scenario's step power-cycle)";
    // Once in each of the two long waits. The first silence falls within the 181 s before the
    // power cycle, the second within the 185 s after the disconnection; a notice repeated while
    // the silence lasts would give more.
    EXPECT_EQ(count(run.err, notice), 2u) << run.err;
    // 30 s fast and 150 s slow after the start-up, then after the disconnection.
    const std::regex first(R"(zy-sim: 180\.0\d+s: advertising stopped)");
    EXPECT_TRUE(std::regex_search(run.err, first)) << run.err;
    // The waits before this connect add up to 181.1 s, so its time in microseconds begins with
    // 181. That the step comes after the first notice shows that the robot accepts a connection
    // again.
    EXPECT_NE(run.out.find("connect\",\"time_us\":181"), std::string::npos) << "connected after the power cycle\n"
                                                                            << run.out;
}

}  // namespace
}  // namespace zy::app
