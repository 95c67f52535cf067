// zy-sim for CI and for people reading its output: which stream gets what, a
// scenario's failures and its summary, the JUnit report checked against a
// JUnit schema, --quiet, --version, the help's layout, "-" for standard
// output, HCI host names, the progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "zy_sim_fixture.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using testing::Finished;
using testing::json_lines;
using testing::kScenarios;
using testing::kZySim;
using testing::Process;
using testing::read_file;
using testing::steps;
using testing::ZySim;

const fs::path kJunitSchema = ZY_JUNIT_XSD;

// Splits at '\n' and drops it. A closing newline adds no empty last line, and empty text gives no
// lines at all, so a loop over the result can pass without checking anything unless the caller
// first asserts that there are lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The script of UnmetExpectationFailsTheRun: three expectations that do not
// hold and two actions that cannot be done.
constexpr const char* kWrong =
    "at 10ms connect\nwrite 3 41\nexpect ok\nexpect command 9\nat 5ms read 3\ndisconnect\ndisconnect\nexpect ok\n";

TEST_F(ZySim, ResultsGoToStandardOutputAndEverythingElseToStandardError) {
    const std::string script = (kScenarios / "walk.zy").string();
    const Finished run = zy_sim({"--fast", "--script", script});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto out = lines_of(run.out);
    ASSERT_FALSE(out.empty());
    // accept() tests the syntax without throwing, so a stray note on standard output fails with
    // its own text shown.
    for (const std::string& line : out) EXPECT_TRUE(nlohmann::json::accept(line)) << line;

    EXPECT_TRUE(run.err.starts_with("zy-sim: the robot on its virtual board")) << run.err;
    EXPECT_NE(run.err.find("zy-sim: " + script + ": "), std::string::npos) << run.err;
    // Results are JSON objects, so a single brace is enough to betray one here. The script's path
    // is part of these notes and must hold no brace either.
    EXPECT_EQ(run.err.find('{'), std::string::npos) << "no results among the notes";
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress line off a terminal";

    // The log ends with its summary.
    const auto log = steps(run.out);
    // The summary is the last line of the log but not one of the steps: summary["steps"] has to
    // equal log.size() below.
    const nlohmann::json summary = json_lines(run.out).back()["summary"];
    const std::string text = read_file(script);
    // Only step texts that begin with "expect " are counted. One that begins with a time, such as
    // "at 1s expect error 2", would be missed, so the scenario must keep its expectations untimed
    // for the numbers to agree.
    const auto expectations = std::count_if(
        log.begin(), log.end(), [](const auto& l) { return std::string(l["step"]).starts_with("expect "); });
    // Without this, a scenario with no expectations would satisfy the comparisons below as 0 == 0.
    EXPECT_GT(expectations, 0);
    EXPECT_EQ(summary["steps"], log.size());
    EXPECT_EQ(summary["expectations"], expectations);
    EXPECT_EQ(summary["met"], expectations);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["result"], "pass");
    // Virtual time stops at the scenario's last step; nothing runs on after it.
    EXPECT_EQ(summary["virtual_time_us"], log.back()["time_us"]);
}

TEST_F(ZySim, EachFailureIsALineOfItsOwnWhereEditorsFindIt) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // zy-sim opens the script.
    std::ofstream(file("wrong.zy")) << kWrong;
    const std::string path = file("wrong.zy").string();
    const Finished run = zy_sim({"--fast", "--script", path});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    std::vector<std::string> failures;
    // The summary line begins with "zy-sim: " and so stays out. Cutting the path off leaves
    // ":line: step: reason", which does not depend on the test's directory.
    for (const std::string& line : lines_of(run.err))
        if (line.starts_with(path + ":")) failures.push_back(line.substr(path.size()));
    // The third message holds a time, so here it is compared with itself and its fixed beginning
    // is checked further down. The size test keeps the index in range: with fewer than three
    // failures the lists differ and the test fails without reading past the end.
    EXPECT_EQ(failures, (std::vector<std::string>{
                            ":3: expect ok: expected ok, got error 0x03",
                            ":4: expect command 9: expected 9, got 2",
                            failures.size() > 2 ? failures[2] : "",
                            ":7: disconnect: not connected",
                            ":8: expect ok: expected ok, got failed: not connected",
                        }));
    ASSERT_GT(failures.size(), 2u);
    EXPECT_TRUE(failures[2].starts_with(":5: at 5ms read 3: the scenario is already at 0.0")) << failures[2];
    EXPECT_NE(run.err.find("8 steps, 0 expectations met, 5 failures"), std::string::npos) << run.err;

    const nlohmann::json summary = json_lines(run.out).back()["summary"];
    EXPECT_EQ(summary, nlohmann::json::parse(R"({"steps":8,"expectations":3,"met":0,"failed":5,"result":"fail",)"
                                             R"("virtual_time_us":)" +
                                             std::to_string(steps(run.out).back()["time_us"].get<int>()) + "}"));
}

struct Refusal {
    const char* name;
    const char* script;
    int exit_code;
    const char* action_result;  // what the refused action logs
    // The summary's count for the whole script, whether the action or the expectation after it is
    // what failed.
    int failures;
    friend void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }
};

class ZySimRefusal : public ZySim, public ::testing::WithParamInterface<Refusal> {};

// An ATT request (or pairing) that the robot refuses fails its step, unless
// the step after it judges the outcome: each refusal is counted once.
TEST_P(ZySimRefusal, FailsUnlessTheNextStepJudgesIt) {
    std::ofstream(file("s.zy")) << "connect\n" << GetParam().script;
    const Finished run = zy_sim({"--fast", "--script", "s.zy"});
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.out << run.err;
    const auto log = steps(run.out);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1]["result"], GetParam().action_result) << log[1].dump();
    EXPECT_TRUE(log[1].contains("error")) << "the error code is logged either way";
    EXPECT_EQ(json_lines(run.out).back()["summary"]["failed"], GetParam().failures);
    // A judged action logs "ok" even though it was refused. Only unjudged ones are looked up on
    // standard error; for the others the failure count shows that the refusal was not counted as
    // well.
    if (std::string(GetParam().action_result) == "failed") {
        EXPECT_NE(run.err.find("s.zy:2: " + std::string(log[1]["step"]) + ": refused with error 0x"), std::string::npos)
            << run.err;
    }
}

// In WriteThenAnotherAction the wait is the next step and judges nothing, so the write fails, yet
// "expect error 3" after the wait still holds: 1 failure, not 2. In ReadExpectingIt the time
// before the expectation does not stop it from judging the read. The names become test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, ZySimRefusal,
    ::testing::Values(Refusal{"WriteAlone", "write 3 41\n", 1, "failed", 1},
                      Refusal{"WriteThenAnotherAction", "write 3 41\nwait 1ms\nexpect error 3\n", 1, "failed", 1},
                      Refusal{"WriteExpectingIt", "write 3 41\nexpect error 0x03\n", 0, "ok", 0},
                      Refusal{"WriteExpectingAnotherError", "write 3 41\nexpect error 2\n", 1, "ok", 1},
                      Refusal{"WriteExpectingOk", "write 3 41\nexpect ok\n", 1, "ok", 1},
                      Refusal{"ReadAlone", "read 23\n", 1, "failed", 1},
                      Refusal{"ReadExpectingIt", "read 23\nat 1s expect error 2\n", 0, "ok", 0},
                      Refusal{"PairAlone", "pair\n", 1, "failed", 1}),
    [](const auto& test) { return std::string(test.param.name); });

struct Plural {
    const char* script;
    // The text between "zy-sim: s.zy: " and the end of the line.
    const char* summary;
};

TEST_F(ZySim, SummaryCountsInWords) {
    // Only a count of 1 takes the singular; 0 takes the plural. In the last script the wait counts
    // as a step but not as an expectation, so 5 steps give 2 expectations met and 2 failures.
    for (const Plural& c : {Plural{"wait 1ms\n", "1 step, 0 expectations met, 0 failures"},
                            Plural{"wait 1ms\nexpect command 2\n", "2 steps, 1 expectation met, 0 failures"},
                            Plural{"expect command 9\n", "1 step, 0 expectations met, 1 failure"},
                            Plural{"wait 1ms\nexpect command 2\nexpect pin LED_B high\nexpect command 8\n"
                                   "expect command 9\n",
                                   "5 steps, 2 expectations met, 2 failures"}}) {
        // Each round truncates and rewrites the same script.
        std::ofstream(file("s.zy")) << c.script;
        const Finished run = zy_sim({"--fast", "--script", "s.zy"});
        // The prefix and the newline pin both ends of the text: "1 step" cannot match inside "11
        // steps", nor "1 failure" inside "1 failures".
        EXPECT_NE(run.err.find("zy-sim: s.zy: " + std::string(c.summary) + "\n"), std::string::npos)
            << c.script << run.err;
    }
}

// xmllint's verdict on `xml` against the JUnit schema: empty when it validates.
std::string junit_schema_errors(const fs::path& directory, const fs::path& xml) {
    const Finished lint =
        testing::run({"xmllint", "--noout", "--schema", kJunitSchema.string(), xml.string()}, directory, "xmllint");
    // The exit code is appended on every failure, so the result is not empty even if xmllint fails
    // without a word, and a caller comparing with "" cannot take that for a valid report.
    return lint.exit_code == 0 ? std::string() : lint.err + " (exit " + std::to_string(lint.exit_code) + ")";
}

// Gives the attribute's text as it stands in the XML, with entities not decoded. "(none)" tells a
// missing attribute from an empty one. If the first such element lacks the attribute, the search
// goes on to later ones. Both names go into the pattern unescaped, so they must hold no regex
// characters.
std::string attribute(const std::string& xml, const std::string& element, const std::string& name) {
    std::smatch match;
    // The whitespace after the element keeps "testsuite" from matching "<testsuites", and the one
    // before the name keeps it from matching the tail of a longer name. The raw string has the
    // delimiter x because the pattern itself contains )" and would end a plain one.
    const std::regex pattern("<" + element + R"(\s(?:[^>]*\s)?)" + name + R"x(="([^"]*)")x");
    return std::regex_search(xml, match, pattern) ? match[1].str() : "(none)";
}

TEST_F(ZySim, JunitReportHasATestCaseForEveryExpectationAndValidates) {
    const std::string link = (kScenarios / "link.zy").string();
    const Finished pass = zy_sim({"--fast", "--script", link, "--junit", "pass.xml"}, "pass");
    ASSERT_EQ(pass.exit_code, 0) << pass.err;
    const std::string passed = read_file(file("pass.xml"));
    EXPECT_EQ(junit_schema_errors(dir_, file("pass.xml")), "") << passed;
    const std::string text = read_file(link);
    // Each match takes the newline before its line and leaves the one after it, so expectations on
    // neighbouring lines are all counted. Timed ones, which begin with "at", are not.
    const std::regex expect_line("(^|\n)expect ");
    const auto expectations =
        std::distance(std::sregex_iterator(text.begin(), text.end(), expect_line), std::sregex_iterator());
    EXPECT_EQ(attribute(passed, "testsuite", "tests"), std::to_string(expectations));
    EXPECT_EQ(attribute(passed, "testsuite", "failures"), "0");
    EXPECT_EQ(attribute(passed, "testsuite", "name"), link);
    EXPECT_NE(passed.find("name=\"" + link + ":5: expect value 5a79\""), std::string::npos) << passed;
    const std::string end_us = std::to_string(steps(pass.out).back()["time_us"].get<int>());
    // Microseconds are padded to six digits: 30500 gives "0.030500". That works only while the
    // scenario ends before one virtual second, when the number has at most six digits.
    EXPECT_EQ(attribute(passed, "testsuite", "time"), "0." + std::string(6 - end_us.size(), '0') + end_us)
        << "virtual seconds";

    std::ofstream(file("wrong.zy")) << kWrong;
    const Finished fail = zy_sim({"--fast", "--script", "wrong.zy", "--junit", "fail.xml"}, "fail");
    ASSERT_EQ(fail.exit_code, 1) << fail.err;
    const std::string failed = read_file(file("fail.xml"));
    EXPECT_EQ(junit_schema_errors(dir_, file("fail.xml")), "") << failed;
    EXPECT_EQ(attribute(failed, "testsuite", "tests"), "5") << "three expectations and two failed actions";
    EXPECT_EQ(attribute(failed, "testsuite", "failures"), "5");
    // The class name takes the script's name without its extension, while the case name keeps the
    // path as given, the line number and the step's text.
    EXPECT_NE(failed.find(R"(<testcase classname="zy-sim.wrong" name="wrong.zy:4: expect command 9")"),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find(R"(<failure message="expected 9, got 2")"), std::string::npos) << failed;

    // Names with XML's own characters are escaped.
    const std::string odd = "odd <&\"'>.zy";
    std::ofstream(file(odd)) << "expect command 9\n";
    ASSERT_EQ(zy_sim({"--fast", "--script", odd, "--junit", "odd.xml"}, "odd").exit_code, 1);
    EXPECT_EQ(junit_schema_errors(dir_, file("odd.xml")), "") << read_file(file("odd.xml"));
    // attribute() does not decode, so the entities themselves are compared, one for each of the
    // five characters.
    EXPECT_EQ(attribute(read_file(file("odd.xml")), "testsuite", "name"), "odd &lt;&amp;&quot;&apos;&gt;.zy");

    // The same run gives the same report, byte for byte.
    ASSERT_EQ(zy_sim({"--fast", "--script", "wrong.zy", "--junit", "again.xml"}, "again").exit_code, 1);
    // Nothing in the report may depend on the wall clock, the process or the report's own name,
    // here again.xml instead of fail.xml.
    EXPECT_EQ(read_file(file("again.xml")), failed);
}

TEST_F(ZySim, JunitReportOfAStoppedRunSkipsWhatWasNotDone) {
    std::ofstream(file("long.zy")) << "wait 1ms\nexpect command 2\nwait 1000h\nexpect command 2\nexpect ok\n";
    Process zy({kZySim.string(), "--fast", "--script", "long.zy", "--junit", "report.xml"}, dir_, "zy-sim");
    ASSERT_TRUE(testing::eventually([&] { return zy.out_so_far().find("\"line\":2") != std::string::npos; }));
    zy.signal(SIGINT);
    // 128 + SIGINT, which is 2.
    EXPECT_EQ(zy.wait().exit_code, 130);
    const std::string xml = read_file(file("report.xml"));
    EXPECT_EQ(junit_schema_errors(dir_, file("report.xml")), "") << xml;
    EXPECT_EQ(attribute(xml, "testsuite", "tests"), "3");
    EXPECT_EQ(attribute(xml, "testsuite", "skipped"), "2");
    EXPECT_EQ(attribute(xml, "testsuite", "failures"), "0");
}

// The report is on disk as the scenario goes: a run killed outright leaves a
// valid report of the cases judged before, and every version that a reader
// comes upon meanwhile is a whole document.
TEST_F(ZySim, JunitReportOfAKilledRunHoldsTheCasesJudgedSoFar) {
    std::ofstream(file("long.zy")) << "wait 1ms\nexpect command 2\nexpect command 2\nexpect command 9\nwait 1000h\n"
                                      "expect command 2\n";
    Process zy({kZySim.string(), "--fast", "--script", "long.zy", "--junit", "report.xml"}, dir_, "zy-sim");
    std::vector<std::string> torn;
    // The condition is polled while zy-sim rewrites the report, so each poll is also a sample of
    // what a reader may find. An empty read is passed over, as the report may not be there yet;
    // other text without the closing tag is kept as torn.
    ASSERT_TRUE(testing::eventually([&] {
        const std::string xml = read_file(file("report.xml"));
        if (!xml.empty() && !xml.ends_with("</testsuites>\n")) torn.push_back(xml);
        return xml.find("long.zy:4: expect command 9") != std::string::npos;
    })) << read_file(file("report.xml"));
    // SIGKILL cannot be caught, so zy-sim has no chance to finish the report: what is read below
    // was already in place.
    zy.signal(SIGKILL);
    EXPECT_EQ(zy.wait().exit_code, 128 + SIGKILL);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(torn.empty()) << torn.front();
    const std::string xml = read_file(file("report.xml"));
    EXPECT_EQ(junit_schema_errors(dir_, file("report.xml")), "") << xml;
    for (const char* element : {"testsuites", "testsuite"}) {
        EXPECT_EQ(attribute(xml, element, "tests"), "3") << xml;
        EXPECT_EQ(attribute(xml, element, "failures"), "1") << xml;
        EXPECT_EQ(attribute(xml, element, "skipped"), "0") << xml;
    }
    for (const char* name :
         {"long.zy:2: expect command 2", "long.zy:3: expect command 2", "long.zy:4: expect command 9"})
        EXPECT_NE(xml.find("name=\"" + std::string(name) + "\""), std::string::npos) << name << xml;
    EXPECT_EQ(xml.find("long.zy:6:"), std::string::npos) << "not judged yet" << xml;
}

// The report takes the place of the file it names: where a symbolic link leads,
// with the mode the file had, and no temporary file left beside it, whether the
// run ends or is stopped.
TEST_F(ZySim, JunitReportReplacesTheFileItNamesAndLeavesNothingBeside) {
    fs::create_directory(file("out"));
    std::ofstream(file("out/kept.xml")) << "an earlier report";
    // Mode 0640 differs both from the 0644 of a new file under the usual umask 022 and from the
    // 0600 of a mkstemp file, so a mode that was not carried over shows.
    fs::permissions(file("out/kept.xml"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative target is resolved from the link's own folder, which is where out/ lies.
    fs::create_symlink("out/kept.xml", file("link.xml"));
    std::ofstream(file("s.zy")) << "wait 1ms\nexpect command 2\nexpect command 2\n";
    const Finished run = zy_sim({"--fast", "--script", "s.zy", "--log", "l.jsonl", "--junit", "link.xml"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Renaming a new file onto the name given would have replaced the link itself and left
    // kept.xml with its old text.
    EXPECT_TRUE(fs::is_symlink(file("link.xml")));
    const std::string xml = read_file(file("out/kept.xml"));
    EXPECT_EQ(junit_schema_errors(dir_, file("out/kept.xml")), "") << xml;
    EXPECT_EQ(attribute(xml, "testsuite", "tests"), "2") << xml;
    // The mask leaves only the nine read, write and execute bits to compare.
    EXPECT_EQ(fs::status(file("out/kept.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    std::ofstream(file("long.zy")) << "wait 1ms\nexpect command 2\nwait 1000h\nexpect command 2\n";
    Process stopped({kZySim.string(), "--fast", "--script", "long.zy", "--junit", "out/stopped.xml"}, dir_, "stopped");
    ASSERT_TRUE(testing::eventually([&] { return stopped.out_so_far().find("\"line\":2") != std::string::npos; }));
    stopped.signal(SIGTERM);
    // 128 + SIGTERM, which is 15.
    EXPECT_EQ(stopped.wait().exit_code, 143);
    EXPECT_EQ(attribute(read_file(file("out/stopped.xml")), "testsuite", "skipped"), "1");

    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(file("out")))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no set order. Both runs are over by now, so a temporary file still
    // in the list would be a leftover.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.xml", "stopped.xml"}));
}

// A report that outgrows the room for it (the file size limit of ulimit -f,
// which stops write(2) part way as a full disk does) keeps its last version
// that fitted, whole, and the run says why it fails.
TEST_F(ZySim, JunitReportThatMeetsAFullDiskKeepsItsLastWholeVersion) {
    std::string script = "wait 1ms\n";
    for (int i = 0; i < 40; ++i) script += "expect command 2\n";
    std::ofstream(file("s.zy")) << script;
    // Bash counts ulimit -f in units of 1024 bytes, so no file may pass 2048. Ignoring SIGXFSZ,
    // which lasts through exec, makes the write fail with an error instead of killing zy-sim. The
    // argument after the command text is $0, so exec runs zy-sim with the rest. The log goes to
    // /dev/null because a regular file would be held to the same limit.
    const Finished run =
        testing::run({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"", kZySim.string(), "--fast",
                      "--script", "s.zy", "--log", "/dev/null", "--junit", "report.xml"},
                     dir_, "full");
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("zy-sim: junit: cannot write report.xml: File too large"), std::string::npos) << run.err;
    const std::string xml = read_file(file("report.xml"));
    EXPECT_EQ(junit_schema_errors(dir_, file("report.xml")), "") << xml;
    const int cases = std::stoi(attribute(xml, "testsuite", "tests"));
    EXPECT_GT(cases, 0) << xml;
    // Fewer than 40 cases shows that the limit was met, and more than 0 that an earlier version
    // had fitted. At 2048 bytes, 40 cases have about 51 bytes each; a much terser report would
    // need more expectations here.
    EXPECT_LT(cases, 40) << xml;
    EXPECT_EQ(attribute(xml, "testsuites", "tests"), std::to_string(cases)) << xml;
}

// What cannot be rewritten gets the report once, at the end, the same bytes as
// a file: a pipe, and the null device, which stays the null device.
TEST_F(ZySim, JunitReportToAPipeIsWrittenOnceWhole) {
    std::ofstream(file("s.zy")) << "expect ok\nwait 1ms\nexpect command 9\n";
    ASSERT_EQ(zy_sim({"--fast", "--script", "s.zy", "--log", "l.jsonl", "--junit", "file.xml"}, "file").exit_code, 1);
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0644), 0);
    Process zy({kZySim.string(), "--fast", "--script", "s.zy", "--log", "l.jsonl", "--junit", "pipe"}, dir_, "pipe");
    // The pipe is read before zy.wait() because a writer normally blocks until a reader has opened
    // it; waiting first could hang both sides. The read ends when zy-sim closes its end.
    const std::string piped = read_file(file("pipe"));
    EXPECT_EQ(zy.wait().exit_code, 1);
    EXPECT_EQ(piped, read_file(file("file.xml")));

    const Finished null = zy_sim({"--fast", "--script", "s.zy", "--log", "l.jsonl", "--junit", "/dev/null"}, "null");
    EXPECT_EQ(null.exit_code, 1) << null.err;
    // With enough rights, as when the tests run as root, a rename onto this path would turn the
    // device into a regular file for the whole machine.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Right after a disconnection the robot has asked for advertising that its
// stack starts at its next events: a run that ends there says it advertises.
TEST_F(ZySim, RunEndingAfterADisconnectionTellsTheRobotAdvertisesAgain) {
    std::ofstream(file("s.zy")) << "connect\nwrite 23 08\ndisconnect\n";
    const Finished run = zy_sim({"--fast", "--script", "s.zy"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("not advertising"), std::string::npos) << run.err;
    const std::string end_us = std::to_string(steps(run.out).back()["time_us"].get<int>());
    // The time is padded as in the JUnit test, so this run too must end within its first virtual
    // second. The newline makes sure that nothing follows the state.
    EXPECT_NE(run.err.find("zy-sim: 0." + std::string(6 - end_us.size(), '0') + end_us + "s: advertising (fast)\n"),
              std::string::npos)
        << run.err;
}

TEST_F(ZySim, QuietShowsOnlyErrorsAndFailures) {
    std::ofstream(file("good.zy")) << "wait 1ms\nexpect command 2\n";
    const Finished good = zy_sim({"--fast", "--quiet", "--script", "good.zy"}, "good");
    EXPECT_EQ(good.exit_code, 0);
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(steps(good.out).size(), 2u) << "the results are all there";

    std::ofstream(file("bad.zy")) << "wait 1ms\nexpect command 9\n";
    const Finished bad = zy_sim({"--fast", "--quiet", "--script", "bad.zy"}, "bad");
    EXPECT_EQ(bad.exit_code, 1);
    // The whole stream is compared: the failure and the summary appear, but no banner or other
    // note.
    EXPECT_EQ(bad.err,
              "bad.zy:2: expect command 9: expected 9, got 2\n"
              "zy-sim: bad.zy: 2 steps, 0 expectations met, 1 failure\n");

    // The folder is missing, so the output cannot be made. That is exit code 3, where a wrong
    // command line gives 2.
    const Finished error = zy_sim({"--quiet", "--duration", "0us", "--vcd", "no/such/dir/x.vcd"}, "error");
    EXPECT_EQ(error.exit_code, 3);
    EXPECT_NE(error.err.find("vcd: cannot create"), std::string::npos) << error.err;
}

TEST_F(ZySim, VersionNamesTheProjectVersion) {
    const Finished run = zy_sim({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    // regex_match has to cover the entire output, so one line and nothing more is allowed. The
    // part in parentheses is optional, and the version's dots act as wildcards.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("zy-sim " ZY_PROJECT_VERSION "( \\([^)]+\\))?\n"))) << run.out;
}

// Every line fits 80 columns; options show their own argument names, not the
// parser's type names or constraints.
TEST_F(ZySim, HelpFitsEightyColumnsAndReadsCleanly) {
    const Finished help = zy_sim({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    for (const std::string& line : lines_of(help.out)) {
        // size() counts bytes, so a character outside ASCII would count as more than one column.
        EXPECT_LE(line.size(), 80u) << line;
        // The word boundaries let ordinary words that merely contain one of these, such as PRINT,
        // pass.
        EXPECT_FALSE(std::regex_search(line, std::regex(R"(\b(TEXT|FLOAT|UINT|INT)\b|Excludes:|:SPEED|:DURATION)")))
            << line;
    }
    // The leading newline and the spaces after X show that the option starts its line and is
    // followed directly by its argument name and then its description.
    EXPECT_NE(help.out.find("\n  --speed X  "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --vcd FILE  "), std::string::npos) << help.out;
}

struct ToStandardOutput {
    const char* name;
    std::vector<std::string> args;  // with OUT where the output's path goes
    friend void PrintTo(const ToStandardOutput& c, std::ostream* out) { *out << c.name; }
};

class ZySimToStandardOutput : public ZySim, public ::testing::WithParamInterface<ToStandardOutput> {};

// "-" writes to standard output what the same run writes to a file.
TEST_P(ZySimToStandardOutput, GivesWhatAFileGets) {
    // Only the Junit case runs this script. Its last expectation fails, so the exit codes below
    // are compared with each other, not with 0.
    std::ofstream(file("s.zy")) << "connect\nwrite 23 08\nexpect ok\nwait 30ms\nexpect command 9\n";
    const auto with = [&](const std::string& path) {
        std::vector<std::string> args = GetParam().args;
        // Only an argument that is exactly "OUT" is replaced, in a copy of the parameter's list.
        std::replace(args.begin(), args.end(), std::string("OUT"), path);
        return args;
    };
    const Finished to_file = zy_sim(with("out.file"), "to_file");
    const Finished to_stdout = zy_sim(with("-"), "to_stdout");
    EXPECT_EQ(to_stdout.exit_code, to_file.exit_code) << to_stdout.err;
    // Two empty outputs would be equal and prove nothing.
    EXPECT_FALSE(read_file(file("out.file")).empty());
    EXPECT_EQ(to_stdout.out, read_file(file("out.file")));
    EXPECT_FALSE(fs::exists(file("-"))) << "no file named '-'";
}

// The Junit case sends its log to a file, since a scenario's results would otherwise hold standard
// output and the run would be refused. Port 0 lets the system pick a free one, so the Btsnoop case
// does not collide with other runs.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ZySimToStandardOutput,
    ::testing::Values(ToStandardOutput{"Vcd", {"--fast", "--duration", "50ms", "--hci", "off", "--vcd", "OUT"}},
                      ToStandardOutput{"Trace", {"--fast", "--duration", "50ms", "--hci", "off", "--trace", "OUT"}},
                      ToStandardOutput{"Btsnoop", {"--duration", "0us", "--hci", "127.0.0.1:0", "--btsnoop", "OUT"}},
                      ToStandardOutput{"Junit", {"--fast", "--script", "s.zy", "--log", "l.jsonl", "--junit", "OUT"}}),
    [](const auto& test) { return std::string(test.param.name); });

// --log - is what no --log does; its notes say nothing of standard output, so it has a test of its own.
TEST_F(ZySim, LogOnStandardOutputIsTheDefault) {
    std::ofstream(file("s.zy")) << "wait 1ms\nexpect command 2\n";
    const Finished dash = zy_sim({"--fast", "--script", "s.zy", "--log", "-"}, "dash");
    const Finished none = zy_sim({"--fast", "--script", "s.zy"}, "none");
    EXPECT_EQ(dash.exit_code, 0);
    EXPECT_EQ(dash.out, none.out);
    EXPECT_EQ(steps(dash.out).size(), 2u);
    EXPECT_FALSE(fs::exists(file("-")));
}

struct Crowded {
    const char* name;
    std::vector<std::string> args;
    // The beginning of standard error, not all of it: the message may go on, as the one with an
    // open parenthesis does.
    const char* error;
    friend void PrintTo(const Crowded& c, std::ostream* out) { *out << c.name; }
};

class ZySimCrowdedStandardOutput : public ZySim, public ::testing::WithParamInterface<Crowded> {};

TEST_P(ZySimCrowdedStandardOutput, IsAUsageError) {
    std::ofstream(file("s.zy")) << "wait 1ms\n";
    const Finished run = zy_sim(GetParam().args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_TRUE(run.err.starts_with(GetParam().error)) << run.err;
    // The refusal comes before either output has written anything.
    EXPECT_EQ(run.out, "");
}

// In ResultsAndVcd no --log is given, and the results hold standard output by default.
// JunitWithoutScript names one output only; it is refused for want of a scenario to report on.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ZySimCrowdedStandardOutput,
    ::testing::Values(Crowded{"VcdAndTrace",
                              {"--duration", "0us", "--vcd", "-", "--trace", "-"},
                              "--trace -: standard output is taken by --vcd -"},
                      Crowded{"ResultsAndVcd",
                              {"--script", "s.zy", "--vcd", "-"},
                              "--vcd -: standard output is taken by the scenario's results (give --log FILE"},
                      Crowded{"LogAndJunit",
                              {"--script", "s.zy", "--log", "-", "--junit", "-"},
                              "--junit -: standard output is taken by --log -"},
                      Crowded{"JunitWithoutScript", {"--junit", "-"}, "--junit: reports a scenario's expectations"}),
    [](const auto& test) { return std::string(test.param.name); });

bool ipv6_loopback_available() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Creating the socket is not proof enough: a kernel may know IPv6 and still have no ::1
    // address to bind. The port is left at 0, so any free one does.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

struct HciPlace {
    const char* hci;
    // It stands between "BLE hosts attach at " and the port, so its dots and brackets have to be
    // escaped.
    const char* banner;  // a regex of where hosts attach
    bool warned;         // open to the network
    friend void PrintTo(const HciPlace& c, std::ostream* out) { *out << c.hci; }
};

class ZySimHciPlace : public ZySim, public ::testing::WithParamInterface<HciPlace> {};

TEST_P(ZySimHciPlace, BannerSaysWhereAndWarnsOfTheNetwork) {
    // Only "[::1]:0" holds two colons in a row. localhost is not skipped, as its pattern accepts
    // either family.
    if (std::string(GetParam().hci).find("::") != std::string::npos && !ipv6_loopback_available())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    // --quiet: no banner, but the warning all the same.
    for (const bool quiet : {false, true}) {
        std::vector<std::string> args{"--duration", "0us", "--hci", GetParam().hci};
        if (quiet) args.emplace_back("--quiet");
        const Finished run = zy_sim(args, quiet ? "quiet" : "loud");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        if (!quiet) {
            // Port 0 was asked for, so the number is matched loosely: the banner shows the one the
            // system chose.
            EXPECT_TRUE(std::regex_search(run.err, std::regex(std::string("BLE hosts attach at ") + GetParam().banner +
                                                              R"(:\d+ \(HCI, H4 over TCP\))")))
                << run.err;
        }
        EXPECT_EQ(run.err.find("open to the network") != std::string::npos, GetParam().warned) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, ZySimHciPlace,
                         ::testing::Values(HciPlace{"127.0.0.1:0", R"(127\.0\.0\.1)", false},
                                           HciPlace{"localhost:0", R"((127\.0\.0\.1|\[::1\]))", false},
                                           HciPlace{"[::1]:0", R"(\[::1\])", false},
                                           HciPlace{"0.0.0.0:0", R"(0\.0\.0\.0)", true}),
                         [](const auto& test) {
                             std::string name = test.param.hci;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(ZySim, HciHostThatDoesNotResolveIsAClearError) {
    // The .invalid domain is reserved and never resolves, whatever the network of the machine.
    const Finished run = zy_sim({"--duration", "0us", "--hci", "no-such-host.invalid:0"});
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("cannot resolve 'no-such-host.invalid'"), std::string::npos) << run.err;
}

// zy-sim with its standard error on a pseudo-terminal of `columns` columns;
// returns what the terminal got.
std::string on_terminal(const fs::path& directory, const std::vector<std::string>& args, const char* term,
                        unsigned short columns) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // Failures come back as text instead of an assertion. The callers notice because that text
    // holds neither a progress line nor the banner, and is not empty where "" is expected.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
    const std::string slave = ::ptsname(master);
    // The test opens this side itself, so that the width is set before zy-sim starts and can ask
    // for it.
    const int slave_fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(slave_fd, TIOCSWINSZ, &size);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Standard output goes to a file, so the terminal receives standard error alone.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (directory / "tty.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, slave_fd, STDERR_FILENO);
    std::vector<std::string> argv{kZySim.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, so argv must be complete before this point and
    // stay unchanged until the spawn; another push_back could move the strings.
    std::vector<char*> c_args;
    c_args.reserve(argv.size() + 1);
    for (std::string& arg : argv) c_args.push_back(arg.data());
    c_args.push_back(nullptr);
    std::string term_setting = std::string("TERM=") + term;
    std::string columns_setting = "COLUMNS=200";  // the terminal's own width comes first
    // This is the whole environment: nothing of the test's own reaches zy-sim, so the outcome does
    // not vary with the caller's terminal settings.
    std::vector<char*> env{term_setting.data(), columns_setting.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, c_args[0], &actions, nullptr, c_args.data(), env.data());
    // The test's copy of slave_fd is closed before the reading starts. While it stayed open the
    // terminal would still have a user, and the read loop would never see its end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave_fd);
    if (error != 0) return "cannot start zy-sim";
    std::string got;
    char buffer[4096];
    for (;;) {
        // Reading comes before waitpid because a terminal buffers only a little: zy-sim could
        // block on a full one while the test waited for it to exit.
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: zy-sim has closed the terminal
        }
    }
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return got;
}

// The progress line, rewritten in place, is clipped to the terminal's width:
// a longer one would wrap and leave a trail of lines behind.
TEST_F(ZySim, ProgressLineFitsTheTerminalAndIsLeftOutWhereItCannotWork) {
    const std::vector<std::string> args{"--speed", "1", "--duration", "1200ms", "--hci", "off"};
    const std::string shown = on_terminal(dir_, args, "xterm", 40);
    std::vector<std::string> progress;
    // Each rewrite starts with a carriage return and the sequence that erases to the end of the
    // line, four bytes together, hence the 4 added below.
    for (std::size_t at = shown.find("\r\033[K"); at != std::string::npos; at = shown.find("\r\033[K", at + 1)) {
        const std::size_t start = at + 4;
        // If no line end follows, the length becomes huge and substr cuts it to what is left.
        const std::string text = shown.substr(start, shown.find_first_of("\r\n", start) - start);
        // An erase with nothing after it only clears the line, and one followed by "zy-sim:" makes
        // room for a note; neither is progress.
        if (!text.empty() && !text.starts_with("zy-sim:")) progress.push_back(text);
    }
    ASSERT_FALSE(progress.empty()) << shown;
    for (const std::string& line : progress) {
        // One less than the terminal's 40 columns. A line sized by COLUMNS=200 could be longer and
        // would fail here.
        EXPECT_LE(line.size(), 39u) << line;
        EXPECT_TRUE(line.starts_with("  ") && line.find("virtual") != std::string::npos) << line;
    }
    EXPECT_NE(shown.find("zy-sim: the robot on its virtual board"), std::string::npos) << shown;

    const std::string dumb = on_terminal(dir_, args, "dumb", 40);
    // A dumb terminal cannot erase a line, so no escape may appear. The banner checked next shows
    // that zy-sim did run and write.
    EXPECT_EQ(dumb.find('\033'), std::string::npos) << dumb;
    EXPECT_NE(dumb.find("zy-sim: the robot on its virtual board"), std::string::npos) << dumb;

    std::vector<std::string> quiet_args = args;
    quiet_args.emplace_back("--quiet");
    // Even on a capable terminal, --quiet leaves out the banner and the progress line alike.
    EXPECT_EQ(on_terminal(dir_, quiet_args, "xterm", 40), "");
}

}  // namespace
}  // namespace zy::app
