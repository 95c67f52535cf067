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
#include <vector>

#include "program.h"
#include "raw_hci_host.h"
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

// Counts matches that don't overlap, since each search resumes past the whole previous match: "aa"
// in "aaaa" gives 2. The part must not be empty, because an empty one is found again at the same
// place and the loop would not end.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Fixture for the tests below and the base of both parameterised ones, which inherit piped()
// through it.
class Console : public testing::ZySim {
protected:
    // zy-sim with `input` on a pipe into its standard input, as `printf ... | zy-sim` gives it.
    Finished piped(const std::string& input, const std::string& args) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the shell reads the file.
        std::ofstream(file("input.txt")) << input;
        // A pipeline's status is that of its last command, so the exit code returned is zy-sim's
        // and not cat's. The shell splits args into words; only the program's path is quoted.
        return testing::run({"sh", "-c", "cat input.txt | '" + kZySim.string() + "' " + args}, dir_, "zy-sim");
    }
};

// ---- On a pipe ----

struct PipedCase {
    const char* name;
    const char* last_line;  // how the input ends
    // GoogleTest prints a parameter through this operator, so a failure names the case and not its
    // raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const PipedCase& c) { return out << c.name; }
};

class ConsoleOnAPipe : public Console, public ::testing::WithParamInterface<PipedCase> {};

TEST_P(ConsoleOnAPipe, PlaysEachLineGoesOnAfterABadOneAndEndsCleanly) {
    // The shared lines end with a newline, so last_line starts a line of its own. Two lines are
    // wrong on purpose, the fourth and the fifth, and valid ones follow them to show that the
    // console reads on.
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
    const Finished run = piped(input, "--console --hci off --fast");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("zy-sim: console:4: unknown step 'no'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("zy-sim: console:5: 'gallop' is no command (idle, relax, stand"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("power-cycled: the robot starts again"), std::string::npos) << run.err;

    // Standard output carries the JSON log, one object per step, while the messages checked above
    // go to standard error. The two must stay apart for the output to parse.
    const std::vector<json> log = json_lines(run.out);
    std::vector<std::string> steps;
    steps.reserve(log.size());
    for (const json& line : log) steps.push_back(line["step"]);
    // One input line can log several steps. Of the ten shared lines the two bad ones log nothing;
    // "command walk" adds a connect step and "joint femur 26" becomes three, its trailing remark
    // dropped: 8 + 1 + 2 = 11.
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
    EXPECT_EQ(steps, expected) << "nothing after quit";
    // The line is const, and reading a missing key from a const json object is undefined, so this
    // relies on each logged step having a "result".
    for (const json& line : log) EXPECT_NE(line["result"], "not met") << line;
    // The three expectations are command 8, servo 2 and command 6. The rejected lines count
    // neither as steps nor as failures, which is why the run still exits with 0.
    EXPECT_NE(run.err.find("zy-sim: console: 11 steps, 3 expectations met, 0 failures"), std::string::npos) << run.err;
}

// The three endings must give the same eleven steps. After quit comes an expectation that would
// show up as a twelfth step if it were still read; the last case ends in two spaces with no
// newline, so the input stops inside a line.
INSTANTIATE_TEST_SUITE_P(Endings, ConsoleOnAPipe,
                         ::testing::Values(PipedCase{"Quit", "quit\nexpect command 0\n"}, PipedCase{"EndOfInput", ""},
                                           PipedCase{"EndOfInputWithinALine", "  "}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Two steps in the summary show that the line after the failed one was still played; the failure
// only appears in the exit code at the end.
TEST_F(Console, AnUnmetExpectationFailsTheRunWithoutStoppingTheConsole) {
    const Finished run = piped("expect command 9\nexpect servo 0 coxa 30\n", "--console --hci off --fast");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("2 steps, 1 expectation met, 1 failure"), std::string::npos) << run.err;
}

// ---- On a terminal ----

// A terminal of its own: a tmux server on a socket in the test's directory.
class Tmux {
public:
    explicit Tmux(const fs::path& dir) : socket_((dir / "tmux.sock").string()), dir_(dir) {}
    // Ends the session and what runs in it, also when an ASSERT leaves the test early. The exit
    // code is ignored, so it does not matter if no server was started.
    ~Tmux() { tmux({"kill-server"}); }
    // A copy would share the socket, and the first of the two to be destroyed would kill the
    // other's server.
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // The session is detached and has no client to take a size from, so it is given here. Text
    // wider than 160 columns would be wrapped in the capture, and a search for it could miss. The
    // result is tmux's exit code, not that of the command.
    int start(const std::string& command) {
        return tmux({"new-session", "-d", "-x", "160", "-y", "50", "-c", dir_.string(), command});
    }
    // Each element is one argument to send-keys: a key name such as Enter, Up or BSpace presses
    // that key, other text is typed as it stands.
    void keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"send-keys", "-t", "0"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }
    // Reads 200 lines of scrollback as well as the visible screen, so output that has scrolled
    // away is still found. The name "capture" given to run decides the file read back,
    // capture.out.
    std::string screen() {
        testing::run({"tmux", "-S", socket_, "capture-pane", "-p", "-t", "0", "-S", "-200"}, dir_, "capture");
        return read_file(dir_ / "capture.out");
    }

private:
    // The server options must stand before the tmux command, hence the insertion at the front of
    // the by-value copy. The empty configuration keeps a user's own tmux settings from changing
    // the test.
    int tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-f", "/dev/null", "-S", socket_});
        return testing::run(args, dir_, "tmux").exit_code;
    }
    std::string socket_;
    fs::path dir_;
};

bool have_tmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TEST_F(Console, OnATerminalWalksPowerCyclesAndQuitsWithLineEditing) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/deps/app.apt lists it)";
    Tmux terminal(dir_);
    // Real time, no options beyond the recordings: a terminal gets the console by itself.
    ASSERT_EQ(terminal.start("'" + kZySim.string() + "' --hci off --trace trace.jsonl; echo exit=$? > done"), 0);
    // Declared outside the lambdas so that the last capture is there for the failure messages.
    // Nothing is typed until the prompt has appeared.
    std::string screen;
    ASSERT_TRUE(eventually([&] { return (screen = terminal.screen()).find("zy>") != std::string::npos; })) << screen;

    terminal.keys({"command walk", "Enter"});
    ASSERT_TRUE(eventually([&] { return read_file(file("trace.jsonl")).find("\"command\":8") != std::string::npos; }));
    ASSERT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find("command 8 walk (demo 4)") != std::string::npos;
    })) << screen;

    // The history: the arrow up brings the last line back, edited before it is sent.
    terminal.keys({"expect command 7", "Enter"});
    // Up recalls "expect command 7", BSpace removes the 7 and the 8 completes "expect command 8".
    // The first version fails because the robot is walking with command 8; the edited one holds.
    terminal.keys({"Up", "BSpace", "8", "Enter"});
    // Looks for the JSON form of the step, which appears only once the line has been played; the
    // typed text alone would not match.
    ASSERT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find(R"("step":"expect command 8")") != std::string::npos;
    })) << screen;
    EXPECT_NE(screen.find(R"("step":"expect command 7")"), std::string::npos) << screen;

    terminal.keys({"power-cycle", "Enter"});
    ASSERT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find("power-cycled: the robot starts again") != std::string::npos;
    })) << screen;
    terminal.keys({"bogus", "Enter"});
    // "bogus" is the fifth line entered, after the walk, the two expectations and the power cycle;
    // the line recalled from the history counts as a line of its own.
    EXPECT_TRUE(eventually([&] {
        return (screen = terminal.screen()).find("zy-sim: console:5: unknown step 'bogus'") != std::string::npos;
    })) << screen;
    terminal.keys({"quit", "Enter"});
    // The shell reaches the echo only after zy-sim has exited, so this file marks the end of the
    // run.
    ASSERT_TRUE(eventually([&] { return fs::exists(file("done")); })) << terminal.screen();
    EXPECT_EQ(read_file(file("done")), "exit=1\n") << "one expectation did not hold";

    // Walking, then the restart's first line: pass 0, the reset command, later than the start.
    bool walked = false;
    bool restarted = false;
    for (const json& line : json_lines(read_file(file("trace.jsonl")))) {
        walked = walked || line["command"] == 8;
        // A run's own first line also has pass 0, but at time 0. Requiring a walk before it and a
        // time above 0 leaves only the start that follows the power cycle.
        restarted = restarted || (walked && line["pass"] == 0 && line["command"] == 6 && line["time_us"] > 0);
    }
    EXPECT_TRUE(walked);
    EXPECT_TRUE(restarted);
}

// ---- The power-cycle step ----

TEST_F(Console, APowerCycleTypedEndsAnHciHostsConnectionWithDisconnectionComplete) {
    const fs::path fifo = file("input.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The shell's open of the fifo blocks until there is a writer, so zy-sim starts only once the
    // test has opened its end below. Port 0 lets the system choose a free port, which is why it is
    // read from the output later.
    Process zy({"sh", "-c", "exec '" + kZySim.string() + "' --console --hci 127.0.0.1:0 < input.fifo"}, dir_, "zy-sim");
    // Opened once zy-sim has it open for reading; until then there is no reader (ENXIO).
    int input = -1;
    // Without O_NONBLOCK this open would hang if no reader ever came; with it the attempt fails
    // and is repeated. The flag is cleared afterwards so that writes block as usual. Holding this
    // end open keeps the console's input from ending.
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
    // The parameters start with the subevent, the status and the two bytes of the connection
    // handle, hence at least four bytes. The handle is needed again for the disconnection.
    const std::vector<std::uint8_t> connection = host.event(0x3E);  // LE Meta: Connection Complete
    ASSERT_GE(connection.size(), 4u);
    EXPECT_EQ(connection[0], 0x01) << "subevent: LE Connection Complete";
    ASSERT_EQ(connection[1], 0x00) << "status";

    const std::string line = "power-cycle\n";
    ASSERT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Disconnection Complete has four parameter bytes: status, two of handle and the reason. The
    // low handle byte is enough to match it to the connection above.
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
    // Both scripts end in the same text, so whatever differs in the traces after the start-up
    // comes from the run before the power cycle.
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
    // Each line is taken by value because its time is rewritten. Lines before the restart are
    // dropped and the rest count from it: with a restart at 700,100 us, a line at 1,000,100 us
    // becomes 300,000 us.
    for (json line : json_lines(read_file(file("cycled.jsonl")))) {
        if (start < 0 && line["pass"] == 0 && line["time_us"] > 0) start = line["time_us"];
        if (start < 0) continue;
        line["time_us"] = line["time_us"].get<std::int64_t>() - start;
        after.push_back(line);
    }
    // The script waits 700 ms before the power cycle, so the restart must come later. This also
    // fails if no restart was found, as start is then still -1.
    ASSERT_GT(start, 700'000);
    // Guards the comparison below, which two empty or nearly empty traces would pass without
    // showing anything.
    ASSERT_GE(fresh_lines.size(), 8u) << "swaying";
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
    // The match holds iterators into out, not copies. The string must outlive it and stay
    // unchanged until the port is read from where[1] further down.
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
    // One line at time 0 is the trace of a run that has started but not moved on.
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
    // The run has no duration, so a signal has to end it. Exit code 130 is the usual 128 plus the
    // number of SIGINT, 2.
    zy.signal(SIGINT);
    EXPECT_EQ(zy.wait().exit_code, 130);
    EXPECT_GT(json_lines(read_file(file("trace.jsonl"))).size(), 1u);
}

// A fast run waits without being asked; one in real time needs the option.
INSTANTIATE_TEST_SUITE_P(Runs, WaitForHost,
                         ::testing::Values(WaitCase{"FastAlone", {"--fast"}},
                                           WaitCase{"AskedForInRealTime", {"--wait-for-host"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Console, AFastRunWithADurationDoesNotWaitForAHost) {
    const Finished run =
        testing::run({kZySim.string(), "--fast", "--hci", "127.0.0.1:0", "--duration", "100ms"}, dir_, "zy-sim");
    // No host ever attaches here, so a run that waited would stay at time 0 and never reach its
    // 100 ms.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("virtual time waits"), std::string::npos) << run.err;
}

// ---- Advertising stopped for good ----

TEST_F(Console, TheEndOfAdvertisingIsToldOnceAndAPowerCycleBringsItBack) {
    // Millisecond passes: six minutes of virtual time in few passes.
    std::ofstream(file("silence.zy")) << "wait 181s\npower-cycle\nwait 100ms\nconnect\ndisconnect\nwait 185s\n";
    // Each long wait outlasts the 180 s of advertising: 181 s after the start-up, and 185 s after
    // the disconnection, which starts advertising anew.
    const Finished run =
        testing::run({kZySim.string(), "--fast", "--pass-us", "1000", "--script", "silence.zy"}, dir_, "zy-sim");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Begins at the colon after the time stamp, so that it matches the notice at either time.
    const std::string notice =
        ": advertising stopped: the robot accepts no connection until it is power-cycled (the console's or a "
        "scenario's step power-cycle)";
    // Two periods of advertising run out, so two notices are expected; a notice repeated while the
    // robot stays silent would raise the count.
    EXPECT_EQ(count(run.err, notice), 2u) << run.err;
    // 30 s fast and 150 s slow after the start-up, then after the disconnection.
    const std::regex first(R"(zy-sim: 180\.0\d+s: advertising stopped)");
    EXPECT_TRUE(std::regex_search(run.err, first)) << run.err;
    // The connect step falls at 181 s plus the 100 ms wait, about 181,100,000 us, so its time
    // begins with 181.
    EXPECT_NE(run.out.find("connect\",\"time_us\":181"), std::string::npos) << "connected after the power cycle\n"
                                                                            << run.out;
}

}  // namespace
}  // namespace zy::app
