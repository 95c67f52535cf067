// zy-sim --record and --replay as users run them: a console typed over wall
// time, a page's WebSocket session and scenarios (a script's, a central seed's,
// on a body of other figures) recorded live and replayed with no host, every
// output byte for byte; a record cut off (by a copy, by a
// killed run) replayed up to its last whole input; a file that cannot be read,
// records of another program, format or chip image, and records the replay
// cannot follow, refused with their exit code; --until; the options a replay
// refuses.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/duration.h"
#include "app/exit_codes.h"
#include "app/run_record.h"
#include "robot.h"
#include "tests/app/record_bytes.h"
#include "tests/support/program.h"
#include "tests/support/web_client.h"
#include "zy_sim_fixture.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::Finished;
using testing::kScenarios;
using testing::kZySim;
using testing::Process;
using testing::read_file;

constexpr int kMismatch = static_cast<int>(ExitCode::RecordMismatch);

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A record written again from its parts, as a tool that edits one would.
std::vector<std::uint8_t> encode(const RunRecord& record) {
    return testing::encode_record(record.settings, record.inputs);
}

// A whole record with this many inputs of each kind given.
void expect_whole_with(const RunRecord& record, std::initializer_list<std::pair<InputKind, std::size_t>> counts) {
    EXPECT_FALSE(record.cut) << *record.cut;
    for (const auto& counted : counts) {
        const InputKind kind = counted.first;
        EXPECT_EQ(std::count_if(record.inputs.begin(), record.inputs.end(),
                                [kind](const RecordedInput& input) { return input.kind == kind; }),
                  static_cast<std::ptrdiff_t>(counted.second))
            << input_kind_name(kind);
    }
}

class Recording : public testing::ZySim {
protected:
    // The recorded run's outputs ("a.trace") against the replay's ("b.trace"), byte for byte.
    void expect_same_outputs(const std::vector<std::string>& suffixes) {
        for (const std::string& suffix : suffixes) {
            SCOPED_TRACE(suffix);
            const std::string recorded = read_file(file("a" + suffix));
            EXPECT_FALSE(recorded.empty());
            EXPECT_TRUE(recorded == read_file(file("b" + suffix)))
                << "the replay's " << suffix << " differs from the recorded run's";
        }
    }
    // Replays run.zyrec with an output of each suffix, named b.SUFFIX.
    Finished replay(const std::vector<std::string>& suffixes, std::vector<std::string> more = {}) {
        std::vector<std::string> args{kZySim.string(), "--replay", "run.zyrec"};
        for (const std::string& suffix : suffixes) {
            args.push_back(option_of(suffix));
            args.push_back("b" + suffix);
        }
        args.insert(args.end(), more.begin(), more.end());
        return testing::run(args, dir_, "replay");
    }
    static std::string option_of(const std::string& suffix) {
        if (suffix == ".log") return "--log";
        if (suffix == ".trace") return "--trace";
        if (suffix == ".vcd") return "--vcd";
        if (suffix == ".btsnoop") return "--btsnoop";
        if (suffix == ".gait.json") return "--gait-report";
        if (suffix == ".junit.xml") return "--junit";
        throw std::invalid_argument("no output " + suffix);
    }
    std::vector<std::string> outputs_a(const std::vector<std::string>& suffixes) {
        std::vector<std::string> args;
        for (const std::string& suffix : suffixes) {
            args.push_back(option_of(suffix));
            args.push_back("a" + suffix);
        }
        return args;
    }
    RunRecord record() { return read_record(file("run.zyrec")); }
};

// ---- Sessions recorded live, replayed with no host ----

// Lines typed at moments that only the wall clock sets, a bad one, one too long
// to keep and a power cycle among them.
TEST_F(Recording, AConsoleTypedOverWallTimeReplaysToTheSameLogTraceAndPins) {
    const std::vector<std::string> outputs{".log", ".trace", ".vcd"};
    std::string command =
        "(printf 'command walk\\n'; sleep 0.4; printf 'no such step\\npower-cycle\\n'; sleep 0.3; "
        "printf '%5000s\\n' x; printf 'command stand\\nwait 100ms\\nexpect command 2\\n') | '" +
        kZySim.string() + "' --console --hci off --speed 1 --record run.zyrec";
    for (const std::string& arg : outputs_a(outputs)) command += " " + arg;
    const Finished live = testing::run({"sh", "-c", command}, dir_, "live");
    ASSERT_EQ(live.exit_code, 0) << live.err;

    const RunRecord recorded = record();
    expect_whole_with(recorded, {{InputKind::ConsoleOpened, 1},
                                 {InputKind::ConsoleLine, 6},
                                 {InputKind::ConsoleLineCut, 1},
                                 {InputKind::ConsoleEnded, 1},
                                 {InputKind::PowerCycle, 1}});
    const auto power_cycle = std::find_if(recorded.inputs.begin(), recorded.inputs.end(),
                                          [](const RecordedInput& i) { return i.kind == InputKind::PowerCycle; });
    EXPECT_GT(power_cycle->time, sim::kReset + std::chrono::milliseconds(300)) << "typed after a wall-clock pause";

    const Finished replayed = replay(outputs);
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_NE(replayed.err.find("zy-sim: console:2: unknown step 'no'"), std::string::npos) << replayed.err;
    EXPECT_NE(replayed.err.find("zy-sim: console:4: line longer than 4096 bytes: left out"), std::string::npos);
    EXPECT_NE(replayed.err.find("zy-sim: replay: the recorded run ended here too, with exit status 0"),
              std::string::npos)
        << replayed.err;
    expect_same_outputs(outputs);
}

// The page's central, its pace requests (a pause, steps, a new speed), a power
// cycle, a message that is no request, and the page's going.
TEST_F(Recording, APageSessionOverTheWebSocketReplaysToTheSameTraceAndPins) {
    const std::vector<std::string> outputs{".trace", ".vcd"};
    std::vector<std::string> args{kZySim.string(), "--http", "0",        "--hci",    "off",
                                  "--speed",       "1",      "--record", "run.zyrec"};
    for (const std::string& arg : outputs_a(outputs)) args.push_back(arg);
    Process zy(args, dir_, "live");
    const std::regex banner("zy-sim: browser page at http://127\\.0\\.0\\.1:([0-9]+)/\n");
    std::smatch match;
    std::string err;
    ASSERT_TRUE(eventually([&] {
        err = zy.err_so_far();
        return std::regex_search(err, match, banner);
    })) << err;
    {
        web::testing::WsClient browser(static_cast<std::uint16_t>(std::stoi(match[1].str())));
        EXPECT_EQ(browser.read()["type"], "hello");
        EXPECT_EQ(browser.ask({{"type", "connect"}})["ok"], true);
        EXPECT_EQ(browser.ask({{"type", "command"}, {"code", CMD_DEMO4}})["ok"], true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(browser.ask({{"type", "pause"}})["ok"], true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(browser.ask({{"type", "step"}})["ok"], true);
        EXPECT_EQ(browser.ask({{"type", "step"}})["ok"], true);
        EXPECT_EQ(browser.ask({{"type", "resume"}})["ok"], true);
        EXPECT_EQ(browser.ask({{"type", "speed"}, {"speed", 2}})["ok"], true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(browser.ask({{"type", "no-such-request"}})["type"], "error");
        EXPECT_EQ(browser.ask({{"type", "power-cycle"}})["ok"], true);
        EXPECT_EQ(browser.ask({{"type", "connect"}})["ok"], true);
        EXPECT_EQ(browser.ask({{"type", "command"}, {"code", CMD_STAND}})["ok"], true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    zy.signal(SIGINT);
    ASSERT_EQ(zy.wait().exit_code, 130);

    expect_whole_with(
        record(),
        {{InputKind::PageMessage, 11}, {InputKind::PageLeft, 1}, {InputKind::PowerCycle, 1}, {InputKind::Stopped, 1}});

    const Finished replayed = replay(outputs);
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_EQ(replayed.err.find("browser page at"), std::string::npos) << "a replay serves no page";
    EXPECT_NE(replayed.err.find("with exit status 130"), std::string::npos) << replayed.err;
    expect_same_outputs(outputs);
}

struct ScenarioCase {
    const char* name;
    const char* script;  // none: the options make the scenario (--central-seed)
    std::vector<std::string> options;
    std::vector<std::string> outputs;
    friend std::ostream& operator<<(std::ostream& out, const ScenarioCase& c) { return out << c.name; }
};

class RecordedScenario : public Recording, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(RecordedScenario, ReplaysToTheSameOutputs) {
    std::vector<std::string> args{"--quiet", "--record", "run.zyrec"};
    if (GetParam().script) args.insert(args.end(), {"--script", (kScenarios / GetParam().script).string()});
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    for (const std::string& arg : outputs_a(GetParam().outputs)) args.push_back(arg);
    const Finished live = zy_sim(args, "live");
    ASSERT_EQ(live.exit_code, 0) << live.err;
    const Finished replayed = replay(GetParam().outputs, {"--quiet"});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    expect_same_outputs(GetParam().outputs);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RecordedScenario,
    ::testing::Values(ScenarioCase{"Walk", "walk.zy", {}, {".log", ".trace", ".vcd", ".junit.xml"}},
                      ScenarioCase{"JointSetAtAnotherPass", "joint_set.zy", {"--pass-us", "80"}, {".log", ".trace"}},
                      ScenarioCase{
                          "WalkOnTheFloor", "physics_walk.zy", {"--physics"}, {".log", ".trace", ".gait.json"}},
                      // Every figure of the body away from its default: the replay's body must be the same one.
                      ScenarioCase{"WalkWithAnotherBodyOnASlope",
                                   "physics_walk.zy",
                                   {"--physics", "--body-mass", "0.1", "--hip-mass", "0.013", "--thigh-mass", "0.011",
                                    "--shank-mass", "0.0045", "--servo-stall-torque", "0.2", "--servo-speed", "0.13",
                                    "--servo-deadband", "6", "--floor-friction", "0.8", "--floor-slope", "2.5"},
                                   {".log", ".trace", ".gait.json"}},
                      ScenarioCase{"CentralsFromASeed",
                                   nullptr,
                                   {"--central-seed", "3", "--fast", "--physics"},
                                   {".log", ".trace", ".gait.json"}},
                      // The replay's centrals must have the recorded run's connection events.
                      ScenarioCase{"CentralsAtAConnectionInterval",
                                   nullptr,
                                   {"--central-seed", "3", "--fast", "--connection-interval", "102.5"},
                                   {".log", ".trace"}}),
    ::testing::PrintToStringParamName());

// ---- Records cut off ----

// A walk recorded whole, then cut in the middle of each of its inputs in turn:
// each replay stops at the last whole input, its trace what the run's was up to then.
TEST_F(Recording, ACutRecordReplaysUpToItsLastWholeInputAndSaysSo) {
    const Finished live = zy_sim(
        {"--quiet", "--script", (kScenarios / "walk.zy").string(), "--trace", "a.trace", "--record", "whole.zyrec"},
        "live");
    ASSERT_EQ(live.exit_code, 0) << live.err;
    const std::string whole = read_file(file("whole.zyrec"));
    const RunRecord recorded = read_record(file("whole.zyrec"));
    const std::string full_trace = read_file(file("a.trace"));
    const std::size_t header = encode_header(recorded.settings).size();
    ASSERT_GE(recorded.inputs.size(), 10u);

    for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE("inputs kept: " + std::to_string(keep));
        RunRecord part{recorded.settings, {recorded.inputs.begin(), recorded.inputs.begin() + keep}, {}};
        std::vector<std::uint8_t> bytes = encode(part);
        // Half of the next input's bytes, as a write cut short leaves them.
        const std::size_t next_input_bytes =
            encode(RunRecord{recorded.settings, {recorded.inputs.begin(), recorded.inputs.begin() + keep + 1}, {}})
                .size() -
            bytes.size();
        bytes.insert(bytes.end(), whole.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
                     whole.begin() + static_cast<std::ptrdiff_t>(bytes.size() + next_input_bytes / 2));
        write_bytes(file("run.zyrec"), bytes);
        ASSERT_GT(bytes.size(), header);

        const Finished replayed = replay({".trace"});
        EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
        EXPECT_NE(replayed.err.find("zy-sim: replay: the record is cut off in an input at byte " +
                                    std::to_string(bytes.size() - next_input_bytes / 2) + ", after " +
                                    std::to_string(keep) + " whole inputs"),
                  std::string::npos)
            << replayed.err;
        const std::string trace = read_file(file("b.trace"));
        EXPECT_FALSE(trace.empty());
        EXPECT_TRUE(full_trace.starts_with(trace)) << "the replay's trace is the run's, up to the cut";
        EXPECT_LT(trace.size(), full_trace.size());
    }

    write_bytes(file("run.zyrec"), bytes_of(whole.substr(0, header - 3)));
    const Finished no_header = replay({".trace"});
    EXPECT_EQ(no_header.exit_code, kMismatch);
    EXPECT_NE(no_header.err.find("run.zyrec: is cut off in its header"), std::string::npos) << no_header.err;
}

// A run killed where no handler runs leaves a record whose inputs are whole,
// the last the board's progress written now and then.
TEST_F(Recording, ARunKilledMidWayLeavesARecordThatReplaysToWhereItGot) {
    std::ofstream(file("long.zy")) << "connect\nwrite 23 08\nwait 60s\n";
    Process zy({kZySim.string(), "--quiet", "--script", "long.zy", "--speed", "1", "--record", "run.zyrec"}, dir_,
               "live");
    ASSERT_TRUE(
        eventually([&] { return fs::exists(file("run.zyrec")) && read_record(file("run.zyrec")).inputs.size() >= 4; }));
    zy.signal(SIGKILL);
    EXPECT_EQ(zy.wait().exit_code, 128 + SIGKILL);

    const RunRecord recorded = record();
    ASSERT_TRUE(recorded.cut);
    EXPECT_EQ(recorded.inputs.back().kind, InputKind::Reached);
    const Finished replayed = replay({".log"});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_NE(replayed.err.find("replayed up to " + format_seconds(recorded.inputs.back().time)), std::string::npos)
        << replayed.err;
    const auto log = testing::steps(read_file(file("b.log")));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2]["result"], "stopped");
}

// ---- Records refused ----

// A file that cannot be read is a fault of the command line, as a --script or
// --elf that cannot be read is; only a file read whole is judged as a record.
TEST_F(Recording, AReplayOfAFileThatCannotBeReadIsABadCommandLine) {
    fs::create_directory(file("folder.zyrec"));
    struct Case {
        const char* name;
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no such file", "missing.zyrec",
         "zy-sim: --replay missing.zyrec: cannot be read: No such file or directory\n"},
        {"a folder", "folder.zyrec", "zy-sim: --replay folder.zyrec: cannot be read: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished replayed =
            testing::run({kZySim.string(), "--replay", c.path, "--trace", "b.trace"}, dir_, "replay");
        EXPECT_EQ(replayed.exit_code, static_cast<int>(ExitCode::Usage)) << replayed.err;
        EXPECT_EQ(replayed.err, c.error);
        EXPECT_FALSE(fs::exists(file("b.trace"))) << "no output is made for a replay that cannot start";
    }
}

TEST_F(Recording, ARecordOfAnotherProgramFormatOrImageIsRefusedWithItsExitCode) {
    ASSERT_EQ(zy_sim({"--quiet", "--script", (kScenarios / "walk.zy").string(), "--record", "good.zyrec"}).exit_code,
              0);
    const RunRecord good = read_record(file("good.zyrec"));
    const std::string good_bytes = read_file(file("good.zyrec"));
    const auto with_settings = [&](const std::function<void(RunSettings&)>& change) {
        RunRecord changed = good;
        change(changed.settings);
        return encode(changed);
    };
    std::ofstream(file("image.bin")) << "not the recorded image";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> more;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"a scenario, not a record", bytes_of(read_file(kScenarios / "walk.zy")), {}, "is no zy-sim record"},
        {"another format", bytes_of(std::string(good_bytes).replace(8, 1, 1, '\x07')), {}, "is a record of format 7"},
        {"another zy-sim",
         with_settings([](RunSettings& s) { s["program"] = "zy-sim 0.0.0 (old)"; }),
         {},
         "was made by zy-sim 0.0.0 (old); this is zy-sim "},
        {"another chip image",
         with_settings([](RunSettings& s) {
             s["core"] = "m0";
             s["elf_sha256"] = std::string(64, '0');
             s["flash_wait_states"] = 0;
         }),
         {"--elf", "image.bin"},
         "but the record was made with a chip image of sha256 " + std::string(64, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(file("run.zyrec"), c.bytes);
        fs::remove(file("b.trace"));
        const Finished replayed = replay({".trace"}, c.more);
        EXPECT_EQ(replayed.exit_code, kMismatch) << replayed.err;
        EXPECT_NE(replayed.err.find(c.reason), std::string::npos) << replayed.err;
        EXPECT_FALSE(fs::exists(file("b.trace"))) << "no output is made for a record refused";
    }
}

// A record whose inputs no longer fit the run (edited, or from a board that is
// not deterministic) ends the replay where it leaves the recorded course.
TEST_F(Recording, AReplayThatLeavesTheRecordedCourseEndsWithItsExitCode) {
    ASSERT_EQ(zy_sim({"--quiet", "--script", (kScenarios / "walk.zy").string(), "--record", "good.zyrec"}).exit_code,
              0);
    RunRecord edited = read_record(file("good.zyrec"));
    const auto step = std::find_if(edited.inputs.begin(), edited.inputs.end(), [](const RecordedInput& i) {
        return i.kind == InputKind::ScenarioStep && i.data.find("wait") != std::string::npos;
    });
    ASSERT_NE(step, edited.inputs.end());
    // The step after the wait, recorded at the wait's end.
    const auto moved = std::find_if(step + 1, edited.inputs.end(),
                                    [](const RecordedInput& i) { return i.kind == InputKind::ScenarioStep; });
    ASSERT_NE(moved, edited.inputs.end());
    // A pass before the wait's end, the times after it kept as they were.
    moved->time -= sim::Cycles{2400};
    write_bytes(file("run.zyrec"), encode(edited));
    const Finished replayed = replay({".log"});
    EXPECT_EQ(replayed.exit_code, kMismatch) << replayed.err;
    EXPECT_NE(
        replayed.err.find("replay: at " + format_seconds(moved->time) + " the record's scenario-step was not taken"),
        std::string::npos)
        << replayed.err;
    EXPECT_NE(replayed.err.find("the replay has left the recorded run's course"), std::string::npos);
}

// ---- --until, and the options of a replay ----

TEST_F(Recording, UntilStopsTheReplayAtThatVirtualTime) {
    const std::vector<std::string> outputs{".trace", ".vcd"};
    std::vector<std::string> args{"--quiet", "--script", (kScenarios / "walk.zy").string(), "--record", "run.zyrec"};
    for (const std::string& arg : outputs_a(outputs)) args.push_back(arg);
    ASSERT_EQ(zy_sim(args, "live").exit_code, 0);
    const Finished replayed = replay(outputs, {"--until", "500ms"});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_NE(replayed.err.find("zy-sim: stopped at 0.500000s of virtual time"), std::string::npos) << replayed.err;
    const std::string trace = read_file(file("b.trace"));
    const std::string full = read_file(file("a.trace"));
    EXPECT_TRUE(full.starts_with(trace));
    EXPECT_LT(trace.size(), full.size());
    // The pins' last time stamp is the replay's end.
    const std::string vcd = read_file(file("b.vcd"));
    const std::size_t last_stamp = vcd.rfind("\n#");
    ASSERT_NE(last_stamp, std::string::npos);
    EXPECT_EQ(vcd.substr(last_stamp + 1, vcd.find('\n', last_stamp + 1) - last_stamp - 1), "#500000");
}

TEST_F(Recording, AReplayRefusesWhatItsRecordDecides) {
    ASSERT_EQ(zy_sim({"--quiet", "--script", (kScenarios / "walk.zy").string(), "--record", "run.zyrec"}).exit_code, 0);
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const std::vector<Case> cases{
        {{"--until", "1s"}, "--until: stops a replay; it needs --replay"},
        {{"--replay", "run.zyrec", "--script", "x.zy"}, "--script: a replay runs as its record says"},
        {{"--replay", "run.zyrec", "--physics"}, "--physics: a replay runs as its record says"},
        {{"--replay", "run.zyrec", "--central-seed", "3"}, "--central-seed: a replay runs as its record says"},
        {{"--replay", "run.zyrec", "--fast"}, "--fast: a replay runs as its record says"},
        {{"--replay", "run.zyrec", "--record", "again.zyrec"}, "--record: a replay takes no input from outside"},
        {{"--replay", "run.zyrec", "--trace", "run.zyrec"}, "--trace run.zyrec names the same file as --replay"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{kZySim.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished refused = testing::run(args, dir_, "refused");
        EXPECT_EQ(refused.exit_code, static_cast<int>(ExitCode::Usage)) << c.error;
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(read_record(file("run.zyrec")).cut) << "the record is left as it was";
}

}  // namespace
}  // namespace zy::app
