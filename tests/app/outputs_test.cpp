// Every output option of zy-sim, from the program's own table: what each needs,
// "-" for standard output at most once, no output over an input, a folder
// where no file can be made, and no file emptied before the run's ports are
// bound.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/options.h"
#include "io/unique_fd.h"
#include "tests/support/program.h"
#include "zy_sim_fixture.h"

namespace zy::app {

// Test names and failures name the option.
void PrintTo(const OutputOption& output, std::ostream* out) { *out << output.name; }

namespace {

namespace fs = std::filesystem;
using testing::Finished;
using testing::read_file;
using testing::ZySim;

// The options that give each output what it needs; a scenario is s.zy.
std::vector<std::string> needs_args(OutputNeeds needs) {
    switch (needs) {
    case OutputNeeds::Nothing: return {};
    case OutputNeeds::ScenarioOrConsole:
    case OutputNeeds::Script: return {"--script", "s.zy"};
    case OutputNeeds::Hci: return {"--hci", "127.0.0.1:0"};
    case OutputNeeds::Physics: return {"--physics"};
    case OutputNeeds::EmulatedCore: return {"--core", "m0"};
    }
    return {};
}

bool has(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// Adds the options of `more`, each with its value, but those `args` has already.
void append(std::vector<std::string>& args, const std::vector<std::string>& more) {
    for (std::size_t i = 0; i < more.size(); ++i) {
        const bool value_follows = i + 1 < more.size() && !more[i + 1].starts_with("--");
        if (!has(args, more[i])) {
            args.push_back(more[i]);
            if (value_follows) args.push_back(more[i + 1]);
        }
        if (value_follows) ++i;
    }
}

// A short run that writes `output` to `path`, with what it needs; a scenario's
// results go to l.jsonl unless the output is the log itself.
std::vector<std::string> short_run(const OutputOption& output, const std::string& path) {
    std::vector<std::string> args{"--fast", "--duration", "50ms"};
    append(args, needs_args(output.needs));
    if (!has(args, "--hci")) append(args, {"--hci", "off"});
    if (has(args, "--script") && output.name != "--log") append(args, {"--log", "l.jsonl"});
    append(args, {std::string(output.name), path});
    return args;
}

// "gaitreport" for --gait-report.
std::string test_name(const ::testing::TestParamInfo<OutputOption>& test) {
    std::string name(test.param.name.substr(2));
    std::erase(name, '-');
    return name;
}

class ZySimOutputOption : public ZySim, public ::testing::WithParamInterface<OutputOption> {
protected:
    ZySimOutputOption() { std::ofstream(file("s.zy")) << "connect\nwrite 23 08\nexpect ok\nwait 30ms\n"; }

    // Whether zy-sim finds its chip image, for the outputs of the emulated core.
    bool chip_image_found() {
        if (GetParam().needs != OutputNeeds::EmulatedCore) return true;
        return zy_sim({"--core", "m0", "--fast", "--duration", "0us", "--hci", "off"}, "probe").exit_code == 0;
    }
};

TEST_P(ZySimOutputOption, HelpShowsItWithItsPlaceholder) {
    const Finished help = zy_sim({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("\n  " + std::string(GetParam().name) + " " + std::string(GetParam().placeholder) + " "),
              std::string::npos)
        << help.out;
}

// "-" writes to standard output what the same run writes to a file, and no file named "-".
TEST_P(ZySimOutputOption, DashGivesOnStandardOutputWhatAFileGets) {
    if (!chip_image_found()) GTEST_SKIP() << "no chip image: cmake --preset m0 && cmake --build --preset m0";
    const Finished to_file = zy_sim(short_run(GetParam(), "out.file"), "to_file");
    const Finished to_stdout = zy_sim(short_run(GetParam(), "-"), "to_stdout");
    ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
    EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_FALSE(read_file(file("out.file")).empty());
    EXPECT_EQ(to_stdout.out, read_file(file("out.file")));
    EXPECT_FALSE(fs::exists(file("-"))) << "no file named '-'";
}

// The script and the chip image are read by the run: no output may overwrite them.
TEST_P(ZySimOutputOption, NamingTheScriptOrTheChipImageIsAUsageError) {
    const OutputOption& output = GetParam();
    std::ofstream(file("v.elf")) << "an image";
    const std::string script = read_file(file("s.zy"));
    for (const auto& [input, path] : {std::pair{"--script", "s.zy"}, std::pair{"--elf", "v.elf"}}) {
        SCOPED_TRACE(input);
        std::vector<std::string> args{"--duration", "0us"};
        if (std::string(input) == "--elf") append(args, {"--core", "m0"});
        append(args, {input, path});
        append(args, needs_args(output.needs));
        append(args, {"--hci", "off"});
        if (has(args, "--script") && output.name != "--log") append(args, {"--log", "l.jsonl"});
        append(args, {std::string(output.name), path});
        const Finished run = zy_sim(args, std::string(input).substr(2));
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_TRUE(run.err.starts_with(std::string(output.name) + " " + path + " names the same file as " + input +
                                        " " + path))
            << run.err;
    }
    EXPECT_EQ(read_file(file("s.zy")), script);
    EXPECT_EQ(read_file(file("v.elf")), "an image");
}

// No file can be made in /sys, even by root. The run is refused before it
// starts: the other outputs keep what they held.
TEST_P(ZySimOutputOption, FolderWhereNoFileCanBeMadeIsRefusedBeforeTheRun) {
    const OutputOption& output = GetParam();
    const std::string kept_option = output.name == "--trace" ? "--vcd" : "--trace";
    std::ofstream(file("kept")) << "keep me\n";
    std::vector<std::string> args = short_run(output, "/sys/zy-sim-out");
    append(args, {kept_option, "kept"});
    const Finished run = zy_sim(args);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("zy-sim: " + std::string(output.what) + ": cannot create /sys/zy-sim-out: "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(file("kept")), "keep me\n");
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, ZySimOutputOption, ::testing::ValuesIn(kOutputOptions), test_name);

// The outputs that need more of the command line than themselves.
std::vector<OutputOption> outputs_with_needs() {
    std::vector<OutputOption> outputs;
    std::copy_if(kOutputOptions.begin(), kOutputOptions.end(), std::back_inserter(outputs),
                 [](const OutputOption& output) { return output.needs != OutputNeeds::Nothing; });
    return outputs;
}

class ZySimOutputWithNeeds : public ZySim, public ::testing::WithParamInterface<OutputOption> {};

TEST_P(ZySimOutputWithNeeds, IsRefusedWithoutWhatItNeeds) {
    const OutputOption& output = GetParam();
    const Finished run = zy_sim({"--duration", "0us", "--hci", "off", std::string(output.name), "out"});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_TRUE(run.err.starts_with(std::string(output.name) + ": " + std::string(output.purpose) + "; it needs --"))
        << run.err;
    EXPECT_FALSE(fs::exists(file("out")));
}

INSTANTIATE_TEST_SUITE_P(EveryOutputWithNeeds, ZySimOutputWithNeeds, ::testing::ValuesIn(outputs_with_needs()),
                         test_name);

// Two outputs on standard output, any two: the later is refused, naming the earlier.
TEST_F(ZySim, EveryPairOfOutputsOnStandardOutputIsAUsageError) {
    std::ofstream(file("s.zy")) << "wait 1ms\n";
    for (std::size_t later = 1; later < kOutputOptions.size(); ++later)
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const OutputOption& a = kOutputOptions[earlier];
            const OutputOption& b = kOutputOptions[later];
            SCOPED_TRACE(std::string(a.name) + " - " + std::string(b.name) + " -");
            std::vector<std::string> args{"--duration", "0us"};
            append(args, needs_args(a.needs));
            append(args, needs_args(b.needs));
            if (!has(args, "--hci")) append(args, {"--hci", "off"});
            if (has(args, "--script") && a.name != "--log") append(args, {"--log", "l.jsonl"});
            append(args, {std::string(a.name), "-", std::string(b.name), "-"});
            const Finished run = zy_sim(args);
            EXPECT_EQ(run.exit_code, 2) << run.err;
            EXPECT_TRUE(run.err.starts_with(std::string(b.name) + " -: standard output is taken by " +
                                            std::string(a.name) + " -"))
                << run.err;
            EXPECT_EQ(run.out, "");
        }
}

// A port of this process's, held while zy-sim tries to listen on it.
class HeldPort {
public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_.get(), 1) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot hold a port";
        port_ = ntohs(address.sin_port);
    }
    std::string where() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    io::UniqueFd fd_;
    int port_ = 0;
};

// A port in use ends the run before any output file is made or emptied.
TEST_F(ZySim, APortInUseLeavesEveryOutputFileAsItWas) {
    const HeldPort port;
    const std::vector<std::string> outputs{"--vcd", "--trace", "--gait-report"};
    for (const auto& [name, ports] :
         {std::pair{"hci", std::vector<std::string>{"--hci", port.where(), "--btsnoop", "btsnoop"}},
          std::pair{"http", std::vector<std::string>{"--hci", "off", "--http", port.where()}}}) {
        SCOPED_TRACE(name);
        std::vector<std::string> args{"--fast", "--duration", "10ms", "--physics"};
        append(args, ports);
        for (const std::string& output : outputs) append(args, {output, output.substr(2)});
        for (const char* kept : {"btsnoop", "vcd", "trace", "gait-report"}) std::ofstream(file(kept)) << "keep me\n";
        const Finished run = zy_sim(args, name);
        EXPECT_EQ(run.exit_code, 3) << run.err;
        EXPECT_NE(run.err.find("Address already in use"), std::string::npos) << run.err;
        for (const char* kept : {"btsnoop", "vcd", "trace", "gait-report"})
            EXPECT_EQ(read_file(file(kept)), "keep me\n") << kept;
    }
}

}  // namespace
}  // namespace zy::app
