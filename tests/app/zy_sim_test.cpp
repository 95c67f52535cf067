// zy-sim as users run it: scripted runs judged by sigrok-cli and by their own
// traces, bad scripts and output paths, stopping by signal, hosts over HCI.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/scenario.h"
#include "raw_hci_host.h"
#include "sigrok.h"
#include "tests/support/program.h"
#include "zy_sim_fixture.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::Finished;
using testing::hci_port;
using testing::json_lines;
using testing::kHciReset;
using testing::kHciResetComplete;
using testing::kScenarios;
using testing::kZySim;
using testing::Process;
using testing::RawHost;
using testing::read_file;
using testing::steps;
using testing::Stretch;
using testing::ZySim;

// The pins that each joint column of the four legs drives, per the board's wiring.
const std::vector<std::string> kCoxaPins{"L3T", "L1F", "L4T", "L2T"};
const std::vector<std::string> kFemurPins{"L3C", "L1C", "L4C", "L2C"};
const std::vector<std::string> kTibiaPins{"L3F", "L1T", "L4F", "L2F"};

// High pulses of a pin (those that start on a 20 ms frame start) within [from, to) us.
std::vector<Stretch> high_pulses(const std::vector<Stretch>& stretches, std::int64_t from, std::int64_t to) {
    std::vector<Stretch> pulses;
    for (const Stretch& s : stretches)
        if (s.start % 20'000 == 0 && s.start >= from && s.end <= to) pulses.push_back(s);
    return pulses;
}

// sigrok-cli measures every pulse of the pins in [from, to) as `width` and the
// rises 20.000 ms apart.
void expect_pulses(const testing::Stretches& measured, const std::vector<std::string>& pins, std::int64_t from,
                   std::int64_t to, const std::string& width) {
    for (const std::string& pin : pins) {
        SCOPED_TRACE(pin + " from " + std::to_string(from) + " us");
        const auto stretches = measured.find(pin);
        ASSERT_NE(stretches, measured.end());
        const auto pulses = high_pulses(stretches->second, from, to);
        ASSERT_GE(pulses.size(), 3u);
        for (std::size_t i = 0; i < pulses.size(); ++i) {
            EXPECT_EQ(pulses[i].text, width);
            if (i > 0) {
                EXPECT_EQ(pulses[i].start - pulses[i - 1].start, 20'000);
            }
        }
        // The period as the decoder gives it: a high pulse and the low gap after it.
        const auto after = std::find_if(stretches->second.begin(), stretches->second.end(),
                                        [&](const Stretch& s) { return s.start == pulses[0].end; });
        ASSERT_NE(after, stretches->second.end());
        EXPECT_EQ(after->end - pulses[0].start, 20'000);
    }
}

// When the first step written as `step` had been carried out.
std::int64_t time_of_step(const std::vector<nlohmann::json>& log, const std::string& step) {
    for (const auto& entry : log)
        if (entry["step"] == step) return entry["time_us"].get<std::int64_t>();
    ADD_FAILURE() << "no log entry for " << step;
    return 0;
}

TEST_F(ZySim, SigrokMeasuresTheStandPoseAndTheJointSetPulsesOnTheWiredPins) {
    const Finished run = zy_sim(
        {"--fast", "--script", (kScenarios / "joint_set.zy").string(), "--vcd", "pins.vcd", "--log", "log.jsonl"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto log = steps(read_file(file("log.jsonl")));
    for (const auto& entry : log) EXPECT_NE(entry["result"], "not met") << entry.dump();

    std::vector<std::string> pins = kCoxaPins;
    pins.insert(pins.end(), kFemurPins.begin(), kFemurPins.end());
    pins.insert(pins.end(), kTibiaPins.begin(), kTibiaPins.end());
    const testing::Stretches measured = testing::sigrok_timing(file("pins.vcd"), pins);
    ASSERT_EQ(measured.size(), 12u) << "sigrok-cli could not read pins.vcd";

    // The stand pose, from the first frame to the first write.
    const std::int64_t first_write = time_of_step(log, "write 27 00");
    expect_pulses(measured, kCoxaPins, 0, first_write, "1.500 ms");
    expect_pulses(measured, kFemurPins, 0, first_write, "2.000 ms");
    expect_pulses(measured, kTibiaPins, 0, first_write, "2.000 ms");

    // From the frame after the last write to the end.
    const std::int64_t set = time_of_step(log, "write 25 28") + 20'000;
    const std::int64_t end = log.back()["time_us"].get<std::int64_t>();
    expect_pulses(measured, kCoxaPins, set, end, "1.000 ms");
    expect_pulses(measured, kFemurPins, set, end, "1.500 ms");
    expect_pulses(measured, kTibiaPins, set, end, "2.000 ms");
}

// Every value change of a VCD as "time identifier value", sorted.
std::vector<std::string> value_changes(const std::string& vcd) {
    std::vector<std::string> changes;
    std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
    std::string time = "?";
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) time = line.substr(1);
        if (line.size() == 2 && (line[0] == '0' || line[0] == '1'))
            changes.push_back(time + " " + line.substr(1) + line[0]);
    }
    std::sort(changes.begin(), changes.end());
    return changes;
}

TEST_F(ZySim, VcdNamesEveryPinStartsTheServoPinsLowAndGtkwaveReadsIt) {
    const Finished run = zy_sim({"--fast", "--duration", "50ms", "--vcd", "pins.vcd"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string vcd = read_file(file("pins.vcd"));
    EXPECT_NE(vcd.find("$timescale 1 us $end"), std::string::npos);
    for (const char* pin :
         {"L1C", "L1F", "L1T", "L2C", "L2F", "L2T", "L3C", "L3F", "L3T", "L4C", "L4F", "L4T", "LED_B"})
        EXPECT_TRUE(std::regex_search(vcd, std::regex(std::string(R"(\$var wire 1 \S+ )") + pin + R"( \$end)"))) << pin;
    const auto dump_start = vcd.find("$dumpvars");
    const std::string dump = vcd.substr(dump_start, vcd.find("$end", dump_start) - dump_start);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '0'), 12) << dump;  // servo pins low, LED_B high from reset
    EXPECT_TRUE(vcd.starts_with("$date") && vcd.find("#0\n$dumpvars") != std::string::npos);
    EXPECT_TRUE(vcd.ends_with("#50000\n")) << "the file ends at the run's end time";

    // GTKWave's own reader takes it in whole: converted to FST and back, every change is there.
    ASSERT_EQ(testing::run({"vcd2fst", "pins.vcd", "pins.fst"}, dir_, "vcd2fst").exit_code, 0);
    const Finished back = testing::run({"fst2vcd", "pins.fst"}, dir_, "fst2vcd");
    ASSERT_EQ(back.exit_code, 0);
    const auto changes = value_changes(vcd);
    EXPECT_EQ(changes.size(), 13u + 2 * 12 * 2) << "the reset levels and two pulses on every servo pin";
    EXPECT_EQ(value_changes(back.out), changes);
}

TEST_F(ZySim, WalkingScenarioMeetsItsExpectationsAndItsTraceShowsTheWalkingTable) {
    const std::string script = (kScenarios / "walk.zy").string();
    const Finished first = zy_sim({"--fast", "--script", script, "--trace", "first.jsonl"}, "first");
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const auto log = steps(first.out);
    ASSERT_FALSE(log.empty());
    int met = 0;
    for (const auto& entry : log) {
        EXPECT_TRUE(entry["result"] == "ok" || entry["result"] == "met") << entry.dump();
        met += entry["result"] == "met";
    }
    const std::string steps = read_file(script);
    const std::regex expect_line("(^|\n)expect ");
    const auto expectations =
        std::distance(std::sregex_iterator(steps.begin(), steps.end(), expect_line), std::sregex_iterator());
    EXPECT_EQ(met, expectations) << "every expectation of the scenario was met";

    const Finished second = zy_sim({"--fast", "--script", script, "--trace", "second.jsonl"}, "second");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    const std::string trace = read_file(file("first.jsonl"));
    EXPECT_EQ(trace, read_file(file("second.jsonl"))) << "the same scenario gives the same trace";

    // The walking table's first two steps move leg 1: foot lifted, then put down.
    const std::vector<int> lifted{8, 8, 5, 0, 0, 44, 0};
    const std::vector<int> put_down{8, 5, 0, 0, 0, 44, 0};
    const std::vector<int> standing{8, 8, 0, 0, 0, 44, 0};
    const auto lines = json_lines(trace);
    ASSERT_GT(lines.size(), 10u);
    const auto step = [&](int number) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const auto& l) { return l["command"] == 8 && l["demo_counter"] == number; });
    };
    ASSERT_NE(step(1), lines.end());
    ASSERT_NE(step(2), lines.end());
    EXPECT_EQ((*step(1))["legs"][1].get<std::vector<int>>(), lifted);
    EXPECT_EQ((*step(2))["legs"][1].get<std::vector<int>>(), put_down);
    for (int leg : {0, 2, 3}) EXPECT_EQ((*step(2))["legs"][leg].get<std::vector<int>>(), standing);
    EXPECT_EQ((*step(2))["pass"].get<int>() - (*step(1))["pass"].get<int>(), 10'001) << "a step every 10,001 passes";
    // Between the steps the servos slew towards the new targets, one tick at a time.
    const auto slews = std::count_if(step(1), step(2), [](const auto& l) { return l["servo"] != l["target"]; });
    EXPECT_GT(slews, 0);
    EXPECT_EQ(lines.back()["command"], 2);
}

TEST_F(ZySim, LinkScenarioLogsWhatTheCentralGotBack) {
    const Finished run = zy_sim({"--fast", "--script", (kScenarios / "link.zy").string(), "--log", "log.jsonl"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto log = steps(read_file(file("log.jsonl")));
    ASSERT_EQ(log.size(), 16u);
    for (const auto& entry : log) EXPECT_TRUE(entry["result"] == "ok" || entry["result"] == "met") << entry.dump();
    EXPECT_GE(log[0]["time_us"].get<int>(), 50'000) << "connected after the time it waited for";
    EXPECT_EQ(log[1]["value"], "5a79");
    EXPECT_EQ(log[3]["error"], 2);
    EXPECT_EQ(log[3]["error_name"], "Read Not Permitted");
    EXPECT_EQ(log[5]["mtu"], 23);
    EXPECT_EQ(log[7]["error"], 5);
}

TEST_F(ZySim, MalformedScenarioFailsWithItsLineNumber) {
    std::ofstream(file("bad.zy")) << "connect\nwrite 23 08\n\nwait 2 steps\ndisconnect\n";
    const Finished run = zy_sim({"--fast", "--script", file("bad.zy").string(), "--vcd", "pins.vcd"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find(file("bad.zy").string() + ":4: expected: wait DURATION or wait N passes"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(file("pins.vcd"))) << "nothing runs from a bad scenario";

    const Finished missing = zy_sim({"--script", "nowhere.zy"}, "missing");
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("nowhere.zy: cannot open: No such file or directory"), std::string::npos) << missing.err;
}

TEST_F(ZySim, UnmetExpectationFailsTheRun) {
    std::ofstream(file("wrong.zy")) << "at 10ms connect\nwrite 3 41\nexpect ok\nexpect command 9\nat 5ms read 3\n"
                                       "disconnect\ndisconnect\nexpect ok\n";
    const Finished run = zy_sim({"--fast", "--script", file("wrong.zy").string()});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const auto log = steps(run.out);
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[1]["result"], "ok");
    EXPECT_EQ(log[1]["error"], 3) << "Device Name is not writable";
    EXPECT_EQ(log[2]["result"], "not met");
    EXPECT_EQ(log[2]["expected"], "ok");
    EXPECT_EQ(log[2]["actual"], 3);
    EXPECT_EQ(log[3]["result"], "not met");
    EXPECT_EQ(log[3]["actual"], 2);
    EXPECT_EQ(log[4]["result"], "failed");
    EXPECT_TRUE(std::string(log[4]["reason"]).starts_with("the scenario is already at 0.0")) << log[4].dump();
    EXPECT_EQ(log[5]["result"], "ok");
    EXPECT_EQ(log[6]["result"], "failed");
    EXPECT_EQ(log[6]["reason"], "not connected");
    EXPECT_EQ(log[7]["result"], "not met");
    EXPECT_EQ(log[7]["actual"], "failed: not connected");
    EXPECT_NE(run.err.find("8 steps, 0 expectations met, 5 failures"), std::string::npos) << run.err;
}

struct OutputOption {
    const char* option;
    const char* what;
    friend void PrintTo(const OutputOption& o, std::ostream* out) { *out << o.option; }
};

class ZySimOutput : public ZySim, public ::testing::WithParamInterface<OutputOption> {};

TEST_P(ZySimOutput, MissingOutputDirectoryIsAClearError) {
    std::ofstream(file("idle.zy")) << "wait 1ms\n";
    const std::string path = (dir_ / "no such dir" / "out").string();
    std::vector<std::string> args{"--fast", "--duration", "10ms", GetParam().option, path};
    if (std::string(GetParam().option) == "--log") args.insert(args.end(), {"--script", "idle.zy"});
    const Finished run = zy_sim(args);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find(std::string("zy-sim: ") + GetParam().what + ": cannot create " + path +
                           ": No such file or directory"),
              std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(EveryFile, ZySimOutput,
                         ::testing::Values(OutputOption{"--vcd", "vcd"}, OutputOption{"--trace", "trace"},
                                           OutputOption{"--log", "log"}, OutputOption{"--btsnoop", "btsnoop"}),
                         [](const auto& test) { return std::string(test.param.option).substr(2); });

// The log is buffered; an error that ends the run still leaves every line
// written before it, in the log file and on standard output alike.
TEST_F(ZySim, WriteErrorEndsTheRunWithEveryLogLineKept) {
    std::ofstream(file("walk.zy")) << "connect\nwrite 23 08\nexpect ok\nwait 10ms\ndisconnect\n";
    for (const bool to_file : {true, false}) {
        SCOPED_TRACE(to_file ? "--log" : "standard output");
        std::vector<std::string> args{"--fast", "--script", "walk.zy", "--trace", "/dev/full"};
        if (to_file) args.insert(args.end(), {"--log", "log.jsonl"});
        const Finished run = zy_sim(args, to_file ? "to_file" : "to_stdout");
        EXPECT_EQ(run.exit_code, 3) << run.err;
        EXPECT_NE(run.err.find("trace: cannot write /dev/full"), std::string::npos) << run.err;
        const auto log = steps(to_file ? read_file(file("log.jsonl")) : run.out);
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log.back()["step"], "disconnect");
    }
}

// Outputs that would land in the script or in each other are refused before
// anything is opened: the script stays as it was and no file appears.
struct SharedFile {
    const char* name;
    std::vector<std::string> args;
    const char* option;  // the later of the two options, which the message starts with
    const char* other;
    friend void PrintTo(const SharedFile& c, std::ostream* out) { *out << c.name; }
};

class ZySimSharedFile : public ZySim, public ::testing::WithParamInterface<SharedFile> {};

TEST_P(ZySimSharedFile, IsAUsageErrorNamingBothOptions) {
    const std::string script = "wait 1ms\n";
    std::ofstream(file("s.zy")) << script;
    fs::create_hard_link(file("s.zy"), file("h.zy"));
    fs::create_directory(file("sub"));
    const Finished run = zy_sim(GetParam().args);
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    EXPECT_TRUE(run.err.starts_with(std::string(GetParam().option) + " ")) << run.err;
    EXPECT_NE(run.err.find(std::string("the same file as ") + GetParam().other + " "), std::string::npos) << run.err;
    EXPECT_EQ(read_file(file("s.zy")), script);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"h.zy", "s.zy", "sub", "zy-sim.err", "zy-sim.out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ZySimSharedFile,
    ::testing::Values(
        SharedFile{"ScriptAsLog", {"--script", "s.zy", "--log", "s.zy"}, "--log", "--script"},
        SharedFile{"ScriptAsVcdByAnotherPath", {"--script", "s.zy", "--vcd", "./sub/../s.zy"}, "--vcd", "--script"},
        SharedFile{"ScriptAsTraceByAHardLink", {"--script", "s.zy", "--trace", "h.zy"}, "--trace", "--script"},
        SharedFile{"VcdAsTrace", {"--duration", "0us", "--vcd", "x", "--trace", "x"}, "--trace", "--vcd"},
        SharedFile{"TraceAsBtsnoop",
                   {"--duration", "0us", "--hci", "127.0.0.1:0", "--trace", "out", "--btsnoop", "sub/../out"},
                   "--btsnoop",
                   "--trace"},
        SharedFile{"ScriptAsPtyLink", {"--script", "s.zy", "--hci", "pty:s.zy"}, "--hci", "--script"},
        SharedFile{"LogAsPtyLink", {"--script", "s.zy", "--log", "l", "--hci", "pty:./l"}, "--hci", "--log"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ZySim, NullDeviceMayTakeSeveralOutputs) {
    std::ofstream(file("s.zy")) << "wait 1ms\n";
    const Finished run =
        zy_sim({"--fast", "--script", "s.zy", "--log", "/dev/null", "--vcd", "/dev/null", "--trace", "/dev/null"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

// A pty link replaces an earlier run's link, nothing else.
TEST_F(ZySim, PtyLinkOverAFileIsAClearErrorAndLeavesTheFile) {
    std::ofstream(file("notes.txt")) << "keep me\n";
    const Finished run = zy_sim({"--duration", "0us", "--hci", "pty:notes.txt"});
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("notes.txt is a regular file"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(file("notes.txt")), "keep me\n");
}

struct SpeedCase {
    const char* text;
    int exit_code;
    friend void PrintTo(const SpeedCase& c, std::ostream* out) { *out << c.text; }
};

class ZySimSpeed : public ZySim, public ::testing::WithParamInterface<SpeedCase> {};

// A speed is a finite number from a millionth to a million; the error says so
// in a line of plain words.
TEST_P(ZySimSpeed, IsFiniteAndWithinRange) {
    const Finished run = zy_sim({"--speed", GetParam().text, "--duration", "0us"});
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
    if (GetParam().exit_code == 0) return;
    EXPECT_TRUE(run.err.starts_with("--speed: ")) << run.err;
    EXPECT_FALSE(std::regex_search(run.err, std::regex("[0-9]{8}"))) << run.err;
}

// A test's name from the value it gives an option: "7.5" as "7_5".
template <typename Case>
std::string value_name(const ::testing::TestParamInfo<Case>& test) {
    std::string name = test.param.text;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Values, ZySimSpeed,
                         ::testing::Values(SpeedCase{"nan", 2}, SpeedCase{"inf", 2}, SpeedCase{"1e16", 2},
                                           SpeedCase{"1e300", 2}, SpeedCase{"1e-300", 2}, SpeedCase{"0", 2},
                                           SpeedCase{"-1", 2}, SpeedCase{"fast", 2}, SpeedCase{"0.000001", 0},
                                           SpeedCase{"1e6", 0}),
                         value_name<SpeedCase>);

class ZySimConnectionInterval : public ZySim, public ::testing::WithParamInterface<SpeedCase> {};

// A connection interval is one that BLE allows, 7.5 to 4000 ms in steps of
// 1.25 ms; the error names the value and the range.
TEST_P(ZySimConnectionInterval, IsAStepOfOnePointTwoFiveMsWithinTheRange) {
    const Finished run = zy_sim({"--connection-interval", GetParam().text, "--duration", "0us", "--hci", "off"});
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
    if (GetParam().exit_code == 0) return;
    EXPECT_TRUE(run.err.starts_with(std::string("--connection-interval: '") + GetParam().text +
                                    "' is no connection interval from 7.5 to 4000 ms in steps of 1.25 ms"))
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Values, ZySimConnectionInterval,
                         ::testing::Values(SpeedCase{"7.5", 0}, SpeedCase{"4000", 0}, SpeedCase{"31.25", 0},
                                           SpeedCase{"1e3", 0}, SpeedCase{"6.25", 2}, SpeedCase{"4001.25", 2},
                                           SpeedCase{"7.6", 2}, SpeedCase{"0", 2}, SpeedCase{"-7.5", 2},
                                           SpeedCase{"nan", 2}, SpeedCase{"inf", 2}, SpeedCase{"30ms", 2}),
                         value_name<SpeedCase>);

// The scenario's write is answered two connection events after the connection:
// the robot takes it at the first, its response leaves at the second. Without
// an interval it is answered within the pass after.
TEST_F(ZySim, AScenariosWriteWaitsForTheConnectionEvents) {
    struct Case {
        std::vector<std::string> interval;
        std::int64_t answered_after_us;
    };
    for (const Case& c : {Case{{}, 0}, Case{{"--connection-interval", "7.5"}, 15'000},
                          Case{{"--connection-interval", "1000"}, 2'000'000}}) {
        const std::string name = c.interval.empty() ? "none" : c.interval[1];
        SCOPED_TRACE(name);
        std::vector<std::string> args{"--fast", "--script", (kScenarios / "walk.zy").string(), "--log", name + ".log"};
        args.insert(args.end(), c.interval.begin(), c.interval.end());
        const Finished run = zy_sim(args, name);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const auto log = steps(read_file(file(name + ".log")));
        const auto moment = [&](const char* step) {
            const auto line = std::find_if(log.begin(), log.end(), [&](const auto& l) { return l["step"] == step; });
            return line == log.end() ? -1 : (*line)["time_us"].template get<std::int64_t>();
        };
        ASSERT_GE(moment("connect"), 0);
        ASSERT_GE(moment("write 23 08"), 0);
        const std::int64_t after = moment("write 23 08") - moment("connect");
        EXPECT_GE(after, c.answered_after_us - 50);  // the connect step ends up to a pass after the connection
        EXPECT_LE(after, c.answered_after_us + 100);
    }
}

// A wait that reaches beyond the end of virtual time lasts until the run is stopped.
TEST_F(ZySim, HugeWaitAfterALongRunLastsUntilStopped) {
    std::ofstream(file("long.zy")) << "wait 1ms\nwait 192153584101141162us\n";
    Process zy({kZySim.string(), "--fast", "--script", "long.zy"}, dir_, "zy-sim");
    ASSERT_TRUE(eventually([&] { return zy.out_so_far().find("\"line\":1") != std::string::npos; }));
    zy.signal(SIGINT);
    const Finished run = zy.wait();
    EXPECT_EQ(run.exit_code, 130) << run.out << run.err;
    const auto log = steps(run.out);
    ASSERT_EQ(log.size(), 2u) << run.out;
    EXPECT_EQ(log[1]["result"], "stopped");
}

struct FullOutput {
    std::vector<std::string> args;
    const char* error;
    friend void PrintTo(const FullOutput& c, std::ostream* out) { *out << c.error; }
};

class ZySimFullOutput : public ZySim, public ::testing::WithParamInterface<FullOutput> {};

// What the run prints on standard output is its results: when it cannot be
// written, the run says so and fails.
TEST_P(ZySimFullOutput, IsAnErrorOnStandardError) {
    std::ofstream(file("s.zy")) << "wait 1ms\n";
    std::vector<std::string> args{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kZySim.string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Finished run = testing::run(args, dir_, "full");
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find(std::string("zy-sim: ") + GetParam().error + "No space left on device"), std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, ZySimFullOutput,
                         ::testing::Values(FullOutput{{"--script", "s.zy"}, "standard output: cannot write: "},
                                           FullOutput{{"--script", "s.zy", "--log", "-"},
                                                      "standard output: cannot write: "},
                                           FullOutput{{"--fast", "--duration", "10ms", "--hci", "off", "--trace", "-"},
                                                      "trace: cannot write standard output: "},
                                           FullOutput{{"--fast", "--duration", "10ms", "--hci", "off", "--vcd", "-"},
                                                      "vcd: cannot write standard output: "},
                                           FullOutput{{"--script", "s.zy", "--log", "log.jsonl", "--junit", "-"},
                                                      "junit: cannot write standard output: "}),
                         [](const auto& test) { return std::to_string(test.index); });

// Bytes of a script reach messages escaped; a line has a length limit, so even
// an endless one ends in an error.
TEST_F(ZySim, ScriptBytesAreEscapedAndLinesHaveALimit) {
    std::ofstream(file("junk.zy"), std::ios::binary) << "\x1b]0;owned\x07 now\n";
    const Finished junk = zy_sim({"--script", "junk.zy"}, "junk");
    EXPECT_EQ(junk.exit_code, 2);
    EXPECT_EQ(junk.err,
              "zy-sim: junk.zy:1: unknown step '\\x1b]0;owned\\x07' (connect, disconnect, write, "
              "write-without-response, read, mtu, pair, power-cycle, wait, expect, at)\n");

    const Finished endless = zy_sim({"--script", "/dev/zero"}, "endless");
    EXPECT_EQ(endless.exit_code, 2);
    EXPECT_EQ(endless.err, "zy-sim: /dev/zero:1: line longer than 4096 bytes\n");
}

class ZySimStop : public ZySim, public ::testing::WithParamInterface<int> {};

// Stopped in the middle of a real-time run, every file is complete up to that
// moment: what was on disk before the signal is still there, and the decoders
// read the files to their end.
TEST_P(ZySimStop, SignalStopsCleanlyAndKeepsEverythingWritten) {
    std::ofstream(file("walk.zy")) << "connect\nwrite 23 08\nwait 1h\n";
    Process zy(
        {kZySim.string(), "--script", "walk.zy", "--log", "log.jsonl", "--vcd", "pins.vcd", "--trace", "trace.jsonl"},
        dir_, "zy-sim");
    ASSERT_TRUE(eventually([&] { return fs::exists(file("pins.vcd")) && fs::file_size(file("pins.vcd")) > 2000; }));
    ASSERT_TRUE(eventually([&] { return read_file(file("log.jsonl")).find("\"line\":2") != std::string::npos; }));
    const std::string vcd_before = read_file(file("pins.vcd"));
    const std::string trace_before = read_file(file("trace.jsonl"));
    const std::string log_before = read_file(file("log.jsonl"));

    zy.signal(GetParam());
    const Finished run = zy.wait();
    EXPECT_EQ(run.exit_code, 128 + GetParam()) << run.err;
    EXPECT_NE(run.err.find("stopped at"), std::string::npos) << run.err;

    const std::string vcd = read_file(file("pins.vcd"));
    EXPECT_TRUE(vcd.starts_with(vcd_before));
    // The VCD ends with its end time, followed by the changes at that time when
    // the run stopped on an edge.
    EXPECT_TRUE(std::regex_search(vcd, std::regex(R"(\n#\d+\n([01][^\n]*\n)*$)"))) << "the VCD ends with its end time";
    EXPECT_TRUE(read_file(file("trace.jsonl")).starts_with(trace_before));
    EXPECT_TRUE(read_file(file("log.jsonl")).starts_with(log_before));
    for (const auto& line : json_lines(read_file(file("trace.jsonl")))) EXPECT_TRUE(line.contains("pass"));
    const auto log = steps(read_file(file("log.jsonl")));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2]["result"], "stopped");
    EXPECT_EQ(testing::sigrok_timing(file("pins.vcd"), {"L1C"}).size(), 1u) << "sigrok-cli reads the whole VCD";
}

INSTANTIATE_TEST_SUITE_P(CtrlCAndTerm, ZySimStop, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& test) { return "SIG" + std::string(sigabbrev_np(test.param)); });

// Each record reaches its file as it is made, whole: a run killed outright
// (SIGKILL, no chance to flush) keeps every record written until then, and
// no file ends in a torn line.
TEST_F(ZySim, AKilledRunKeepsEveryRecordMadeUntilThenWhole) {
    std::ofstream(file("walk.zy")) << "connect\nwrite 23 08\nwait 1h\n";
    Process zy({kZySim.string(), "--script", "walk.zy", "--log", "log.jsonl", "--trace", "trace.jsonl"}, dir_,
               "zy-sim");
    // Well within the second after which buffered records would first be written.
    EXPECT_TRUE(eventually([&] { return json_lines(read_file(file("log.jsonl"))).size() == 2; },
                           std::chrono::milliseconds(700)));
    zy.signal(SIGKILL);
    EXPECT_EQ(zy.wait().exit_code, 128 + SIGKILL);
    for (const char* name : {"log.jsonl", "trace.jsonl"}) {
        const std::string text = read_file(file(name));
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.back(), '\n') << name << " ends in a whole line";
    }
    EXPECT_EQ(json_lines(read_file(file("log.jsonl"))).size(), 2u);
}

// Under `| head`, standard output closes early: the run stops as on Ctrl-C,
// with SIGPIPE's exit code and every file complete, not killed with its files
// cut short.
TEST_F(ZySim, AClosedStandardOutputStopsTheRunWithEveryFileComplete) {
    // The results reach standard output once a second of wall time, after the
    // recordings; the reader goes 100 ms after the first. The walking command
    // comes at 3 s of virtual time (300 ms at ten times real time), and the
    // results of the waits after it meet the closed pipe at the next hand-over,
    // long before the script's 100 s (10 s of wall time) are over.
    std::string script = "connect\nwait 3s\nwrite 23 08\n";
    for (int i = 0; i < 1000; ++i) script += "wait 100ms\n";
    std::ofstream(file("walk.zy")) << script;
    Process shell(
        {"bash", "-c", R"("$@" | { head -c 1 > /dev/null; sleep 0.1; }; echo "${PIPESTATUS[0]}")", "pipe",
         kZySim.string(), "--speed", "10", "--script", "walk.zy", "--vcd", "pins.vcd", "--trace", "trace.jsonl"},
        dir_, "pipe");
    const Finished run = shell.wait();
    EXPECT_EQ(run.out, std::to_string(128 + SIGPIPE) + "\n") << run.err;
    const std::string vcd = read_file(file("pins.vcd"));
    EXPECT_TRUE(std::regex_search(vcd, std::regex(R"(\n#\d+\n([01][^\n]*\n)*$)"))) << "the VCD ends with its end time";
    EXPECT_EQ(testing::sigrok_timing(file("pins.vcd"), {"L1C"}).size(), 1u) << "sigrok-cli reads the whole VCD";
    const auto trace = json_lines(read_file(file("trace.jsonl")));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back()["command"], 8) << "the trace holds the robot's state up to the stop";
    EXPECT_LT(trace.back()["time_us"].get<std::int64_t>(), 50'000'000) << "the closed pipe stopped the run early";
}

// A host on the HCI port: the banner says where, an HCI Reset is answered, and
// the btsnoop log holds both packets for tshark.
TEST_F(ZySim, HostAttachesWhereTheBannerSaysAndBtsnoopRecordsIt) {
    Process zy({kZySim.string(), "--hci", "127.0.0.1:0", "--btsnoop", "hci.btsnoop"}, dir_, "zy-sim");
    const int port = hci_port(zy);
    ASSERT_GT(port, 0) << zy.err_so_far();
    {
        RawHost host(port);
        ASSERT_TRUE(host.connected());
        ASSERT_TRUE(host.send(kHciReset));
        EXPECT_EQ(host.event(0x0E), kHciResetComplete) << "Command Complete for HCI Reset, status 0";
    }

    zy.signal(SIGINT);
    EXPECT_EQ(zy.wait().exit_code, 130);
    const Finished tshark = testing::run({"tshark", "-r", file("hci.btsnoop").string(), "-T", "fields", "-e",
                                          "bthci_cmd.opcode", "-e", "bthci_evt.code"},
                                         dir_, "tshark");
    ASSERT_EQ(tshark.exit_code, 0) << tshark.err;
    EXPECT_NE(tshark.out.find("0x0c03\t\n"), std::string::npos) << tshark.out;
    EXPECT_NE(tshark.out.find("\t0x0e"), std::string::npos) << tshark.out;
}

TEST_F(ZySim, HelpExplainsEveryOptionAndTheExitCodes) {
    const Finished help = zy_sim({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option :
         {"run", "--speed", "--fast", "--duration", "--pass-us", "--quiet", "--version", "--script", "--log", "--junit",
          "--vcd", "--trace", "--btsnoop", "--hci", "Exit codes", "130"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const Finished bad = zy_sim({"--speed", "2", "--fast"}, "bad");
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("excludes"), std::string::npos) << bad.err;
    const Finished snoop = zy_sim({"--btsnoop", "x", "--hci", "off"}, "snoop");
    EXPECT_EQ(snoop.exit_code, 2);
    EXPECT_NE(snoop.err.find("it needs --hci"), std::string::npos) << snoop.err;
}

// --help shows the program's own tables: every scenario step and every exit code
// with what it means.
TEST_F(ZySim, HelpListsEveryScenarioStepAndExitCodeWithItsMeaning) {
    const Finished help = zy_sim({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    // Rows "  LEFT   MEANING", the meaning wrapped onto further lines indented to its column.
    std::vector<std::string> rows;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        const auto text = line.find_first_not_of(' ');
        if (!rows.empty() && text != std::string::npos && text > 2 && rows.back().size() > text &&
            rows.back()[text - 1] == ' ' && rows.back()[text] != ' ')
            rows.back() += " " + line.substr(text);
        else
            rows.push_back(line);
    }
    const auto shows = [&](const std::string& left, std::string_view meaning) {
        return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) {
            return r.starts_with("  " + left + "  ") && r.ends_with("  " + std::string(meaning));
        });
    };
    for (const StepSyntax& step : scenario_steps()) EXPECT_TRUE(shows(step.usage(), step.meaning)) << step.usage();
    for (const ExitCodeMeaning& code : kExitCodes)
        EXPECT_TRUE(shows(exit_code_text(code.code), code.meaning)) << code.meaning;
}

// Each word of the help, whatever the lines it was wrapped into.
std::string words_of(const std::string& text) {
    std::istringstream in(text);
    std::string words;
    for (std::string word; in >> word;) words += word + " ";
    return words;
}

// The help is the same from any clone and any install: it says in words where
// the page's files and the chip image are looked for, and names no path of the
// machine the program was built on.
TEST_F(ZySim, HelpNamesNoPathOfTheBuild) {
    const Finished help = zy_sim({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    const std::string words = words_of(help.out);
    const fs::path source = fs::weakly_canonical(kScenarios / "../../..");
    for (const fs::path& path : {source, fs::weakly_canonical(kZySim).parent_path().parent_path()})
        EXPECT_EQ(words.find(words_of(path.string())), std::string::npos) << path << " in\n" << help.out;
    EXPECT_NE(words.find("PREFIX/share/zy-sim/web"), std::string::npos) << help.out;
    EXPECT_NE(words.find("PREFIX/share/zy-sim beside an installed zy-sim"), std::string::npos) << help.out;
}

// Options that take a value show what it is ("--physics-step US"), flags show
// nothing: for every option in the help, as the parser itself takes it.
TEST_F(ZySim, EveryOptionThatTakesAValueShowsItsPlaceholder) {
    const Finished help = zy_sim({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    const std::regex option_row(R"(^  (--[a-z-]+)( ([A-Z]+|[a-z]+\|[a-z0-9]+))?( |$))");
    int rows = 0;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch row;
        if (!std::regex_search(line, row, option_row) || row[1] == "--version") continue;
        ++rows;
        SCOPED_TRACE(line);
        // A value option takes the next argument as its value; a flag leaves it over.
        // A value that is taken runs no further than its start.
        const Finished probe = zy_sim({row[1], "--zz-left-over", "--fast", "--duration", "0us"}, "probe");
        const bool flag = probe.err.find("not expected: --zz-left-over") != std::string::npos;
        EXPECT_EQ(row[2].matched, !flag) << probe.err;
    }
    EXPECT_GT(rows, 20) << help.out;
}

// On a terminal the console runs without --console, and its results may go to --log.
TEST_F(ZySim, LogOnATerminalNeedsNoConsoleOption) {
    const std::string command = "'" + kZySim.string() + "' --log log.jsonl --fast --duration 10ms --hci off";
    const Finished run = testing::run({"script", "-qec", command, "/dev/null"}, dir_, "terminal");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("--log: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("zy-sim: console: 0 steps"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(file("log.jsonl")));
}

// The page draws the robot with three.js: a page folder without it draws a note
// at start-up that names the command that puts it there.
TEST_F(ZySim, PageFolderWithoutThreeJsDrawsANote) {
    for (const bool with_three : {false, true}) {
        SCOPED_TRACE(with_three ? "with three.js" : "without");
        const fs::path root = file(with_three ? "with" : "without");
        fs::create_directories(root / "vendor");
        if (with_three) std::ofstream(root / "vendor/three.module.js") << "export {};\n";
        const Finished run = zy_sim(
            {"--fast", "--duration", "0us", "--hci", "off", "--http", "127.0.0.1:0", "--web-root", root.string()},
            with_three ? "with" : "without");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const bool noted = run.err.find("zy-sim: web: no three.js at " + (root / "vendor/three.module.js").string()) !=
                           std::string::npos;
        EXPECT_EQ(noted, !with_three) << run.err;
        if (noted) {
            EXPECT_NE(run.err.find("web/vendor.sh"), std::string::npos) << run.err;
        }
    }
}

struct BadChipImage {
    const char* name;
    const char* path;  // in the test's folder unless absolute
    const char* reason;
    friend void PrintTo(const BadChipImage& c, std::ostream* out) { *out << c.name; }
};

class ZySimBadChipImage : public ZySim, public ::testing::WithParamInterface<BadChipImage> {};

// What is no chip image is a usage error naming the file and why, read safely
// whatever the file is: a folder, a device, a file of the kernel's, one far too long.
TEST_P(ZySimBadChipImage, IsAUsageErrorWithItsReason) {
    fs::create_directory(file("folder"));
    std::ofstream(file("text.elf")) << "no image, only a line of words\n";
    std::ofstream(file("huge.elf")).close();
    fs::resize_file(file("huge.elf"), 65 * 1024 * 1024);  // sparse: it takes no room
    const fs::path path = fs::path(GetParam().path).is_absolute() ? fs::path(GetParam().path) : file(GetParam().path);
    const Finished run = zy_sim({"--core", "m0", "--elf", path.string(), "--fast", "--duration", "0us"});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_TRUE(run.err.starts_with("zy-sim: --elf " + path.string() + ": " + GetParam().reason)) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ZySimBadChipImage,
    ::testing::Values(BadChipImage{"Folder", "folder", "is a folder, not a chip image"},
                      BadChipImage{"ProcessMemory", "/proc/self/mem", "cannot be read: Input/output error"},
                      BadChipImage{"EndlessDevice", "/dev/zero", "is no regular file"},
                      BadChipImage{"Missing", "missing.elf", "cannot be read: No such file or directory (build it: "},
                      BadChipImage{"Text", "text.elf", "not an ELF file"},
                      BadChipImage{"FarTooLong", "huge.elf", "is longer than 64 MB"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zy::app
