// zy-sim --gdb with Debian's gdb-multiarch in batch mode on the chip image:
// breakpoints, watchpoints, stepping, going back, Ctrl-C, detach and kill, as
// a user meets them; and the protocol's own rules on a raw connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sim/core/elf_image.h"
#include "sim/gdb/rsp_framing.h"
#include "tests/sim/core/core_testing.h"
#include "tests/support/program.h"

namespace zy::app::testing {
namespace {

// The walk scenario as fast as it goes: a run that can go back.
const std::vector<std::string> kWalkRun{"--script", std::string(ZY_SCENARIOS) + "/walk.zy", "--fast", "--log",
                                        "walk.log"};

bool have_gdb() { return std::system("gdb-multiarch --version >/dev/null 2>&1") == 0; }

#define ZY_NEED_GDB()                                                                                        \
    if (!have_gdb()) {                                                                                       \
        if (std::getenv("ZY_REQUIRE_M0_IMAGE")) FAIL() << "no gdb-multiarch";                                \
        GTEST_SKIP() << "no gdb-multiarch (scripts/deps/m0.apt)";                                            \
    }                                                                                                        \
    if (!std::filesystem::exists(sim::testing::chip_image_path())) {                                         \
        if (std::getenv("ZY_REQUIRE_M0_IMAGE")) FAIL() << "no image at " << sim::testing::chip_image_path(); \
        GTEST_SKIP() << "no chip image: cmake --preset m0 && cmake --build --preset m0";                     \
    }

// The text between `echo @@NAME\n` and the next marker of gdb's output.
std::string section(const std::string& output, const std::string& name) {
    const std::string marker = "@@" + name + "\n";
    const std::size_t begin = output.find(marker);
    if (begin == std::string::npos) return {};
    const std::size_t from = begin + marker.size();
    return output.substr(from, output.find("@@", from) - from);
}

// The numbers of a text in order: gdb's {{8, 8, 0}, ...} and the monitor's [[8,8,0],...] alike.
std::vector<long> numbers(const std::string& text) {
    std::vector<long> found;
    const std::regex number("-?[0-9]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        found.push_back(std::stol(it->str()));
    return found;
}

// The block `info registers` printed, r0 to xpsr.
std::string registers_of(const std::string& text) {
    const std::size_t begin = text.find("r0 ");
    const std::size_t xpsr = text.find("xpsr", begin);
    if (begin == std::string::npos || xpsr == std::string::npos) return {};
    return text.substr(begin, text.find('\n', xpsr) - begin);
}

// `monitor time`'s cycle.
long cycle_of(const std::string& text) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("\\(cycle ([0-9]+)\\)"))) return -1;
    return std::stol(match[1]);
}

// A zy-sim run with --gdb on a port of its choosing, and gdb sessions on it.
class GdbRun {
public:
    // `on_chip`: the run's core is --core m0 (a replay's is its record's).
    explicit GdbRun(const std::string& name, std::vector<std::string> arguments, bool on_chip = true)
        : directory_(make_directory(name)) {
        std::vector<std::string> argv{ZY_SIM_PROGRAM, "--elf", sim::testing::chip_image_path(), "--gdb", "0"};
        if (on_chip) argv.insert(argv.begin() + 1, {"--core", "m0"});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        sim_.emplace(argv, directory_, "zy-sim");
        const std::regex where("gdb at 127\\.0\\.0\\.1:([0-9]+)");
        std::smatch match;
        std::string err;
        EXPECT_TRUE(eventually([&] {
            err = sim_->err_so_far();
            return std::regex_search(err, match, where);
        })) << err;
        port_ = match.empty() ? "0" : match[1].str();
    }

    const std::string& port() const { return port_; }
    const std::filesystem::path& directory() const { return directory_; }

    // Starts gdb-multiarch on `commands`, after it has attached.
    Process start_gdb(const std::string& commands, const std::string& name = "gdb") {
        const std::filesystem::path script = directory_ / (name + ".gdb");
        std::ofstream(script) << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port_ << "\n"
                              << commands;
        // One stream, in order: gdb writes what the monitor says to standard error.
        return Process({"sh", "-c", "exec gdb-multiarch -batch -nx -x \"$0\" \"$1\" 2>&1", script.string(),
                        sim::testing::chip_image_path()},
                       directory_, name);
    }
    // What gdb printed, after it has run `commands`.
    std::string gdb(const std::string& commands, const std::string& name = "gdb") {
        return start_gdb(commands, name).wait().out;
    }
    Finished finish() { return sim_->wait(); }

private:
    static std::filesystem::path make_directory(const std::string& name) {
        std::filesystem::path directory =
            std::filesystem::temp_directory_path() / ("zy-gdb-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        return directory;
    }

    std::filesystem::path directory_;
    std::optional<Process> sim_;
    std::string port_;
};

TEST(GdbProgram, BreaksAtIkCalcAndReadsTheLegsAndTargetsTheBoardHolds) {
    ZY_NEED_GDB();
    GdbRun run("break", kWalkRun);
    const std::string out = run.gdb(R"(echo @@START\n
monitor time
break IK_Calc
continue
echo @@STOP\n
monitor time
echo @@LEGS\n
print/d Leg_Parameter
echo @@TARGETS\n
print/d Servo_NewPosition
echo @@STATE\n
monitor state
echo @@END\n
detach
)");
    EXPECT_EQ(cycle_of(section(out, "START")), 0) << out;  // at the reset vector, before any instruction
    EXPECT_NE(out.find("Breakpoint 1, IK_Calc"), std::string::npos) << out;
    EXPECT_GT(cycle_of(section(out, "STOP")), 0) << out;
    // What gdb reads in the image's RAM is what the board reads as the robot's state.
    const std::string state = section(out, "STATE");
    std::smatch legs, targets;
    ASSERT_TRUE(std::regex_search(state, legs, std::regex("legs \\(Leg_Parameter\\) = (.*)"))) << out;
    ASSERT_TRUE(std::regex_search(state, targets, std::regex("target \\(Servo_NewPosition\\) = (.*)"))) << out;
    const std::vector<long> gdb_legs = numbers(section(out, "LEGS").substr(section(out, "LEGS").find('=')));
    EXPECT_FALSE(gdb_legs.empty()) << out;
    EXPECT_EQ(gdb_legs, numbers(legs[1])) << out;
    EXPECT_EQ(numbers(section(out, "TARGETS").substr(section(out, "TARGETS").find('='))), numbers(targets[1])) << out;
    // Detached, the run goes on to the scenario's end.
    const Finished sim = run.finish();
    EXPECT_EQ(sim.exit_code, 0) << sim.err;
    EXPECT_NE(sim.err.find("11 expectations met, 0 failures"), std::string::npos) << sim.err;
}

TEST(GdbProgram, StepsForwardsAndBackToThePreviousInstructionWithItsRegistersAndTime) {
    ZY_NEED_GDB();
    GdbRun run("step", kWalkRun);
    const std::string out = run.gdb(R"(break IK_Calc
continue
stepi
stepi
echo @@BEFORE\n
info registers
monitor time
stepi
echo @@AFTER\n
info registers
monitor time
shell sleep 0.3
echo @@HALTED\n
monitor time
reverse-stepi
echo @@BACK\n
info registers
monitor time
echo @@END\n
kill
)");
    const std::string before = section(out, "BEFORE"), after = section(out, "AFTER"), back = section(out, "BACK");
    ASSERT_FALSE(registers_of(before).empty()) << out;
    EXPECT_NE(registers_of(before), registers_of(after)) << out;
    EXPECT_GT(cycle_of(after), cycle_of(before)) << out;
    // While the core stands, so does virtual time.
    EXPECT_EQ(cycle_of(section(out, "HALTED")), cycle_of(after)) << out;
    // Back one instruction: the registers and the time as they were.
    EXPECT_EQ(registers_of(back), registers_of(before)) << out;
    EXPECT_EQ(cycle_of(back), cycle_of(before)) << out;
    const Finished sim = run.finish();
    EXPECT_NE(sim.err.find("gdb killed the run"), std::string::npos) << sim.err;
    EXPECT_EQ(sim.exit_code, 128 + SIGTERM) << sim.err;
}

TEST(GdbProgram, WatchesAServoCellAndGoesBackToItsLastChange) {
    ZY_NEED_GDB();
    GdbRun run("watch", kWalkRun);
    const std::string out = run.gdb(R"(break IK_Calc
continue
delete
watch Servo_Position[1][0]
continue
echo @@CHANGED\n
monitor time
continue
echo @@AGAIN\n
monitor time
reverse-continue
echo @@BACK\n
monitor time
print/d Servo_Position[1][0]
x/i $pc
stepi
echo @@STEPPED\n
print/d Servo_Position[1][0]
echo @@END\n
detach
)");
    // Forwards, the watchpoint names each change.
    const std::regex change("Old value = ([0-9]+)[^\\n]*\\nNew value = ([0-9]+)");
    std::smatch first, second, back;
    const std::string changed = section(out, "CHANGED"), again = section(out, "AGAIN"),
                      back_text = section(out, "BACK");
    ASSERT_TRUE(std::regex_search(out, first, change)) << out;
    EXPECT_NE(first[1], first[2]) << out;
    const std::string after_first = out.substr(out.find("@@CHANGED"));
    ASSERT_TRUE(std::regex_search(after_first, second, change)) << out;
    EXPECT_NE(second[1], second[2]) << out;
    // Backwards to the last change: gdb sees it undone, and the core stands at
    // the store that made it, with the cell as it was before.
    const std::string after_again = out.substr(out.find("@@AGAIN"));
    ASSERT_TRUE(std::regex_search(after_again, back, change)) << out;
    EXPECT_EQ(back[1], second[2]) << out;
    EXPECT_EQ(back[2], second[1]) << out;
    EXPECT_LT(cycle_of(back_text), cycle_of(again)) << out;
    EXPECT_GT(cycle_of(back_text), cycle_of(changed)) << out;
    EXPECT_NE(back_text.find("$1 = " + second[1].str()), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(back_text, std::regex("=> 0x[0-9a-f]+ <[^>]*>:\\s+str"))) << out;
    // One instruction on, the cell holds the changed value again.
    EXPECT_NE(section(out, "STEPPED").find("$2 = " + second[2].str()), std::string::npos) << out;
    // Detached in the past, the run goes on from its furthest point: the scenario passes.
    const Finished sim = run.finish();
    EXPECT_EQ(sim.exit_code, 0) << sim.err;
    EXPECT_NE(sim.err.find("0 failures"), std::string::npos) << sim.err;
}

// The frame's function in `bt 1`'s line: "#0  0x00000624 in IK_Calc () at ..." or "#0  IK_Calc () at ...".
std::string function_of_frame(const std::string& text, int frame) {
    std::smatch match;
    const std::regex line("#" + std::to_string(frame) + "\\s+(?:0x[0-9a-f]+ in )?([A-Za-z_0-9]+) \\(");
    return std::regex_search(text, match, line) ? match[1].str() : std::string();
}

// The pc line and the cycle of a stop: where the core stands, exactly.
std::string stop_of(const std::string& text) {
    std::smatch pc;
    std::regex_search(text, pc, std::regex("pc +0x[0-9a-f]+"));
    return pc.str() + " cycle " + std::to_string(cycle_of(text));
}

TEST(GdbProgram, StepsBackBySourceLineAndOutOfAFunctionAndForwardsToTheSamePlaces) {
    ZY_NEED_GDB();
    GdbRun run("source", kWalkRun);
    const std::string out = run.gdb(R"(break IK_Calc
continue
delete
echo @@ENTERED\n
bt 2
next
echo @@NEXT\n
info registers pc
monitor time
reverse-next
echo @@NEXT_BACK\n
info registers pc
monitor time
next
echo @@NEXT_AGAIN\n
info registers pc
monitor time
step
echo @@STEP\n
info registers pc
monitor time
reverse-step
echo @@STEP_BACK\n
info registers pc
monitor time
step
echo @@STEP_AGAIN\n
info registers pc
monitor time
break IK_Calc
continue
delete
echo @@AGAIN_IN\n
monitor time
reverse-finish
echo @@CALLER\n
bt 1
monitor time
echo @@END\n
kill
)");
    // Back a line and forwards again: the same instruction at the same cycle.
    EXPECT_LT(cycle_of(section(out, "NEXT_BACK")), cycle_of(section(out, "NEXT"))) << out;
    EXPECT_EQ(stop_of(section(out, "NEXT_AGAIN")), stop_of(section(out, "NEXT"))) << out;
    EXPECT_LT(cycle_of(section(out, "STEP_BACK")), cycle_of(section(out, "STEP"))) << out;
    EXPECT_EQ(stop_of(section(out, "STEP_AGAIN")), stop_of(section(out, "STEP"))) << out;
    // Out of IK_Calc backwards: in its caller, before the call.
    const std::string caller = function_of_frame(section(out, "ENTERED"), 1);
    EXPECT_FALSE(caller.empty()) << out;
    EXPECT_EQ(function_of_frame(section(out, "CALLER"), 0), caller) << out;
    EXPECT_LT(cycle_of(section(out, "CALLER")), cycle_of(section(out, "AGAIN_IN"))) << out;
}

// What a run records: its outputs, named after `name`, in the run's folder.
std::vector<std::string> recordings(const std::string& name) {
    return {"--trace", name + ".trace", "--vcd", name + ".vcd", "--coverage", name + ".info"};
}

TEST(GdbProgram, ARunTakenBackAndForthRecordsWhatOneWithoutGdbRecords) {
    ZY_NEED_GDB();
    std::vector<std::string> plain_arguments = kWalkRun;
    const std::vector<std::string> plain_outputs = recordings("plain");
    plain_arguments.insert(plain_arguments.end(), plain_outputs.begin(), plain_outputs.end());
    std::vector<std::string> argv{ZY_SIM_PROGRAM, "--core", "m0", "--elf", sim::testing::chip_image_path()};
    argv.insert(argv.end(), plain_arguments.begin(), plain_arguments.end());

    std::vector<std::string> debugged_arguments = kWalkRun;
    const std::vector<std::string> debugged_outputs = recordings("debugged");
    debugged_arguments.insert(debugged_arguments.end(), debugged_outputs.begin(), debugged_outputs.end());
    GdbRun run("outputs", debugged_arguments);
    EXPECT_EQ(testing::run(argv, run.directory(), "plain").exit_code, 0);
    // Back and forth, so that processes from checkpoints run parts of the walk again.
    run.gdb(R"(break IK_Calc
continue
stepi
reverse-stepi
watch Servo_Position[1][0]
continue
reverse-continue
reverse-continue
delete
continue
)");
    EXPECT_EQ(run.finish().exit_code, 0);
    for (const char* kind : {".trace", ".vcd", ".info"}) {
        const std::string plain = read_file(run.directory() / (std::string("plain") + kind));
        EXPECT_FALSE(plain.empty()) << kind;
        EXPECT_EQ(read_file(run.directory() / (std::string("debugged") + kind)), plain) << kind;
    }
}

TEST(GdbProgram, AReplayGoesBackAndRecordsWhatTheRecordedRunDid) {
    ZY_NEED_GDB();
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("zy-gdb-record-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    std::vector<std::string> argv{ZY_SIM_PROGRAM,
                                  "--core",
                                  "m0",
                                  "--elf",
                                  sim::testing::chip_image_path(),
                                  "--record",
                                  (directory / "walk.rec").string(),
                                  "--trace",
                                  (directory / "recorded.trace").string()};
    argv.insert(argv.end(), kWalkRun.begin(), kWalkRun.end());
    ASSERT_EQ(testing::run(argv, directory, "record").exit_code, 0);

    GdbRun run("replay", {"--replay", (directory / "walk.rec").string(), "--trace", "replayed.trace"}, false);
    const std::string out = run.gdb(R"(break IK_Calc
continue
echo @@AT\n
monitor time
stepi
reverse-stepi
echo @@BACK\n
monitor time
delete
detach
)");
    EXPECT_GT(cycle_of(section(out, "AT")), 0) << out;
    EXPECT_EQ(cycle_of(section(out, "BACK")), cycle_of(section(out, "AT"))) << out;
    EXPECT_EQ(run.finish().exit_code, 0);
    const std::string recorded = read_file(directory / "recorded.trace");
    EXPECT_FALSE(recorded.empty());
    EXPECT_EQ(read_file(run.directory() / "replayed.trace"), recorded);
    std::filesystem::remove_all(directory);
}

TEST(GdbProgram, CtrlCStopsARunningCoreAndTheRunGoesOnAfterDetach) {
    ZY_NEED_GDB();
    GdbRun run("interrupt", {"--hci", "off", "--duration", "4s", "--speed", "1"});
    Process gdb = run.start_gdb(R"(echo @@RUNNING\n
continue
echo @@STOPPED\n
monitor time
shell sleep 0.5
monitor time
echo @@END\n
detach
)");
    // Once gdb has attached and let the core go, a while of running.
    EXPECT_TRUE(eventually([&] { return gdb.out_so_far().find("@@RUNNING") != std::string::npos; }));
    ::usleep(800'000);
    gdb.signal(SIGINT);  // the terminal's Ctrl-C: gdb sends 0x03
    const std::string out = gdb.wait().out;
    EXPECT_NE(out.find("Program received signal SIGINT"), std::string::npos) << out;
    const std::string stopped = section(out, "STOPPED");
    const std::vector<long> cycles{cycle_of(stopped), cycle_of(stopped.substr(stopped.find(')') + 1))};
    EXPECT_GT(cycles[0], 0) << out;
    EXPECT_EQ(cycles[0], cycles[1]) << out;
    const Finished sim = run.finish();
    EXPECT_EQ(sim.exit_code, 0) << sim.err;
}

TEST(GdbProgram, TellsGdbWhenTheRunEnds) {
    ZY_NEED_GDB();
    GdbRun run("end", kWalkRun);
    const std::string out = run.gdb("continue\n");
    EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
    EXPECT_EQ(run.finish().exit_code, 0);
}

TEST(GdbProgram, ARunThatAHostCanDriveDoesNotGoBack) {
    ZY_NEED_GDB();
    GdbRun run("live", {"--hci", "127.0.0.1:0", "--duration", "1s", "--fast"});
    const std::string out = run.gdb(R"(stepi
reverse-stepi
detach
)");
    EXPECT_NE(out.find("does not support"), std::string::npos) << out;
    const Finished sim = run.finish();
    EXPECT_NE(sim.err.find("no going back in this run: a BLE host may attach"), std::string::npos) << sim.err;
    EXPECT_EQ(sim.exit_code, 0) << sim.err;
}

TEST(GdbProgram, WarnsOfAPortOpenToTheNetworkAndCtrlCEndsTheWaitForGdb) {
    ZY_NEED_GDB();
    const std::filesystem::path directory = std::filesystem::temp_directory_path();
    Process sim({ZY_SIM_PROGRAM, "--core", "m0", "--elf", sim::testing::chip_image_path(), "--gdb", "0.0.0.0:0",
                 "--hci", "off", "--duration", "1s"},
                directory, "zy-gdb-open-" + std::to_string(::getpid()));
    EXPECT_TRUE(eventually([&] { return sim.err_so_far().find("reset vector for gdb at") != std::string::npos; }));
    sim.signal(SIGINT);
    const Finished done = sim.wait();
    EXPECT_NE(done.err.find("warning: the GDB port 0.0.0.0 is open to the network"), std::string::npos) << done.err;
    EXPECT_EQ(done.exit_code, 128 + SIGINT) << done.err;
}

// A raw connection: the protocol's framing as the program answers it.
class RawClient {
public:
    explicit RawClient(const std::string& port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval timeout{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends `bytes`, then reads until `ending` has come (or the read times out).
    std::string exchange(const std::string& bytes, const std::string& ending) const {
        ::send(fd_, bytes.data(), bytes.size(), 0);
        std::string got;
        char buffer[512];
        while (got.find(ending) == std::string::npos) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd_;
};

// The image's reset vector as 'p' gives a register: four bytes, least significant first.
std::string reset_vector_hex() {
    const std::optional<std::vector<std::uint8_t>> bytes = sim::testing::read_image(sim::testing::chip_image_path());
    if (!bytes) return {};
    const sim::core::ElfImage image(*bytes);
    const std::uint32_t entry = image.entry() & ~1u;
    const std::string word{static_cast<char>(entry), static_cast<char>(entry >> 8), static_cast<char>(entry >> 16),
                           static_cast<char>(entry >> 24)};
    return sim::gdb::to_hex(word);
}

TEST(GdbProgram, AnswersUnknownPacketsEmptyAndAsksAgainForABadChecksum) {
    ZY_NEED_GDB();
    GdbRun run("raw", kWalkRun);
    RawClient client(run.port());
    struct Case {
        const char* what;
        std::string sent;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"an unknown packet", "$qNoSuchThing#bb", "+$#00"},
        {"a bad checksum", "$g#00", "-"},
        {"why it stopped", "$?#3f", "+$S05#b8"},
        {"the pc at the reset vector", "$pf#d6", "+" + sim::gdb::frame_packet(reset_vector_hex())},
        {"memory outside the map", "$m10000000,4#4e", "+$E14#aa"},
        {"a breakpoint set", "$Z0,600,2#aa", "+$OK#9a"},
    };
    for (const Case& c : cases) EXPECT_EQ(client.exchange(c.sent, c.answer), c.answer) << c.what;
    EXPECT_EQ(client.exchange("$D#44", "$OK#9a"), "+$OK#9a");
    EXPECT_EQ(run.finish().exit_code, 0);
}

}  // namespace
}  // namespace zy::app::testing

// The host build is debugged with plain gdb; --gdb is for the chip image.
TEST(GdbOptions, RefusesGdbWithTheHostCore) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path();
    const zy::app::testing::Finished done =
        zy::app::testing::run({ZY_SIM_PROGRAM, "--gdb", "0", "--duration", "1s"}, directory, "zy-gdb-host");
    EXPECT_EQ(done.exit_code, 2) << done.err;
    EXPECT_NE(done.err.find("--gdb: debugs the chip image on the emulated core: it needs --core m0"), std::string::npos)
        << done.err;
}
