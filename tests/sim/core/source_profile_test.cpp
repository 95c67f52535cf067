// Coverage and cycles by source line. On the tick probe (images/tick_probe.S,
// assembled with line tables), whose cycles are known instruction by
// instruction: the handler's lines get their instructions' cycles and the
// exception's entry and return are counted apart, the masked wait's branch
// goes both ways, a branch's outcome is its own context's next instruction
// when a tick comes between, the functions nobody calls are never reached, and lcov and
// genhtml take the tracefile. Through zy-sim on the firmware's image: the
// figures add up to the core's cycles, and the tracefile holds the BLE
// callback and the kinematics as run and the handler of unexpected exceptions
// as never reached.
#include <gtest/gtest.h>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "app/coverage_tracefile.h"
#include "sim/core/execution_profile.h"
#include "sim/core/m0_timing.h"
#include "sim/core/source_lines.h"
#include "sim/core/source_profile.h"
#include "tests/sim/core/core_testing.h"
#include "tests/sim/core/tick_probe.h"

namespace zy::sim::core {
namespace {

using namespace timing;

// The handler's instructions: four loads and stores, two ALU operations,
// three stores and its return.
constexpr std::uint64_t kHandlerInstructions = load_store * 2 + alu + load_store + load_store + alu + load_store * 2;
constexpr std::uint64_t kHandler = kHandlerInstructions + branch_exchange;
constexpr std::uint32_t kTicks = 5;

bool tool_found(const std::string& name) { return std::system(("command -v " + name + " >/dev/null").c_str()) == 0; }

// lcov or genhtml with branch coverage on: its exit status.
int lcov_tool(const std::string& tool, const std::string& arguments) {
    return std::system((tool + " --rc lcov_branch_coverage=1 " + arguments).c_str());
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProbeProfile : public TickProbe {
protected:
    // Loads the probe with a profile watching its core; its gates take no time.
    void watch(const std::vector<std::uint8_t>& bytes, CoreOptions options = {}) {
        load(bytes, options);
        lines_.emplace(bytes);
        profile_.emplace(*core_, options.flash_wait_states, [](std::uint64_t) { return std::uint64_t{0}; });
        core_->set_observer(&*profile_);
    }
    // The probe from reset until kTicks ticks have been handled.
    void run_ticks() {
        board_.gate = [this](std::uint8_t) {
            if (ticks() >= kTicks) throw StopRun{};
        };
        EXPECT_THROW(core_->run(), StopRun);
        profile_->settle();
        source_ = profile_by_source(*lines_, *profile_);
    }
    std::uint32_t probe_file() const {
        for (std::uint32_t file = 0; file < lines_->files().size(); ++file)
            if (lines_->files()[file].ends_with("tick_probe.S")) return file;
        ADD_FAILURE() << "no tick_probe.S in the line table";
        return 0;
    }
    // The number of the probe's source line that holds `text`.
    std::uint32_t line_of(std::string_view text) const {
        std::istringstream source(read_text(lines_->files()[probe_file()]));
        std::string line;
        for (std::uint32_t number = 1; std::getline(source, line); ++number)
            if (line.find(text) != std::string::npos) return number;
        ADD_FAILURE() << "no line holds " << text;
        return 0;
    }
    LineFigures line(std::string_view text) const {
        const auto& lines = source_.files[probe_file()].lines;
        const auto found = lines.find(line_of(text));
        if (found == lines.end()) ADD_FAILURE() << "no code on the line of " << text;
        return found == lines.end() ? LineFigures{} : found->second;
    }
    const FunctionFigures& function(std::string_view name) const {
        for (const FunctionFigures& figures : source_.functions)
            if (figures.function->name == name) return figures;
        throw std::logic_error("no function " + std::string(name));
    }

    std::optional<SourceLines> lines_;
    std::optional<ExecutionProfile> profile_;
    SourceProfile source_;
};

TEST_F(ProbeProfile, TheHandlersLinesHaveTheirInstructionsCyclesAndTheExceptionsEntryAndReturnAreApart) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    watch(bytes);
    run_ticks();
    ASSERT_EQ(ticks(), kTicks);
    for (const std::string_view text : {"ldr r0, =probe_ticks", "adds r1, #1", "bx lr"})
        EXPECT_EQ(line(text).count, kTicks) << text;
    EXPECT_EQ(line("ldr r0, =probe_ticks").cycles, kTicks * load_store);
    EXPECT_EQ(line("OUT_CLR").cycles, kTicks * load_store);
    EXPECT_EQ(line("bx lr").cycles, kTicks * branch_exchange);
    EXPECT_EQ(function("SysTick_Handler").calls, kTicks);
    EXPECT_EQ(function("SysTick_Handler").cycles, kTicks * kHandler);
    EXPECT_EQ(profile_->exception_entry_cycles(), kTicks * exception_entry);
    EXPECT_EQ(profile_->exception_return_cycles(), kTicks * exception_return);
    // The main loop, which the ticks preempt: the entries are not its cycles.
    EXPECT_GT(line("svc #2").count, kTicks);
    EXPECT_EQ(line("svc #2").cycles, line("svc #2").count * call_gate);
    EXPECT_EQ(line("b main_loop").cycles, line("b main_loop").count * branch);
    // The masked wait: 99 turns of subs and a taken bne, then one untaken.
    EXPECT_EQ(line("subs r2, #1").cycles, 100 * alu);
    EXPECT_EQ(line("bne 1b").cycles, 99 * (branch) + branch_not_taken);
}

// Ticks come between the count-down's turns, right after its beq too: each
// outcome is the next instruction of the branch's own context, after the
// tick's return, never the handler's first.
TEST_F(ProbeProfile, ABranchsOutcomeWaitsForItsOwnContextWhenATickComesBetween) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    watch(bytes);
    constexpr std::uint32_t kTurns = 1000;
    const std::uint32_t count_down = image_->require("probe_count_down").address;
    board_.gate = [&](std::uint8_t number) {
        if (number != 1) throw StopRun{};
        core_->call(count_down | 1u, kTurns, 0);
    };
    EXPECT_THROW(core_->run(), StopRun);
    profile_->settle();
    source_ = profile_by_source(*lines_, *profile_);
    EXPECT_GT(ticks(), 50u);
    const auto& branches = source_.files[probe_file()].branches;
    const auto on_line = branches.find(line_of("beq 2f"));
    ASSERT_NE(on_line, branches.end());
    ASSERT_EQ(on_line->second.size(), 1u);
    EXPECT_EQ(on_line->second[0].runs, kTurns);
    EXPECT_EQ(on_line->second[0].taken, 1u);
    EXPECT_EQ(on_line->second[0].not_taken, kTurns - 1);
}

// With a wait state the fetches cost more, wherever they fall: what the
// figures hold still adds up to the core's count, and an entry waits for its
// vector's fetch.
TEST_F(ProbeProfile, EveryCycleIsCountedOnceWithAndWithoutAWaitState) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    for (const std::uint32_t wait_states : {0u, 1u}) {
        SCOPED_TRACE(wait_states);
        watch(bytes, {.flash_wait_states = wait_states});
        run_ticks();
        EXPECT_EQ(profile_->instruction_cycles() + profile_->exception_entry_cycles() +
                      profile_->exception_return_cycles() + profile_->board_cycles(),
                  core_->cycles());
        EXPECT_EQ(profile_->exception_entry_cycles(), ticks() * (exception_entry + wait_states));
        EXPECT_EQ(source_.cycles_without_line, 0u);
    }
}

TEST_F(ProbeProfile, TheTracefileHasTheHandlerRunTheWaitBothWaysAndTheUncalledFunctionsNever) {
    ZY_LOAD_M0_IMAGE(bytes, testing::tick_probe_path());
    watch(bytes);
    run_ticks();
    const std::string tracefile = app::lcov_tracefile(*lines_, source_, "probe-run");
    const std::string record = "SF:" + lines_->files()[probe_file()] + "\n";
    ASSERT_NE(tracefile.find("TN:probe_run\n" + record), std::string::npos) << tracefile;
    const auto has = [&](const std::string& entry) { return tracefile.find(entry + "\n") != std::string::npos; };
    const std::string ticks_text = std::to_string(kTicks);
    const std::vector<std::string> entries{"FN:" + std::to_string(line_of("push {r4, lr}")) + ",probe_straight_run",
                                           "FNDA:1,Reset_Handler",
                                           "FNDA:" + ticks_text + ",SysTick_Handler",
                                           std::string("FNDA:0,probe_straight_run"),
                                           std::string("FNDA:0,probe_count_down"),
                                           std::string("FNF:4"),
                                           std::string("FNH:2"),
                                           "BRDA:" + std::to_string(line_of("bne 1b")) + ",0,0,99",
                                           "BRDA:" + std::to_string(line_of("bne 1b")) + ",0,1,1",
                                           "BRDA:" + std::to_string(line_of("beq 2f")) + ",0,0,-",
                                           "BRDA:" + std::to_string(line_of("beq 2f")) + ",0,1,-",
                                           std::string("BRF:4"),
                                           std::string("BRH:2"),
                                           "DA:" + std::to_string(line_of("push {r4, lr}")) + ",0",
                                           "DA:" + std::to_string(line_of("pop {r4, pc}")) + ",0",
                                           "DA:" + std::to_string(line_of("ldr r0, =probe_ticks")) + "," + ticks_text,
                                           "DA:" + std::to_string(line_of("cpsie i")) + ",1",
                                           std::string("end_of_record")};
    for (const std::string& entry : entries) EXPECT_TRUE(has(entry)) << entry << " in\n" << tracefile;

    if (!tool_found("genhtml")) GTEST_SKIP() << "no lcov: apt-get install lcov";
    const auto dir = std::filesystem::temp_directory_path() / ("zy_probe_coverage_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "probe.info") << tracefile;
    const std::string in = testing::shell_word(dir.string());
    ASSERT_EQ(lcov_tool("lcov", "--summary " + in + "/probe.info >" + in + "/summary.txt 2>&1"), 0)
        << read_text(dir / "summary.txt");
    const std::string summary = read_text(dir / "summary.txt");
    EXPECT_NE(summary.find("functions..: 50.0% (2 of 4 functions)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("branches...: 50.0% (2 of 4 branches)"), std::string::npos) << summary;
    ASSERT_EQ(lcov_tool("genhtml", "--quiet -o " + in + "/html " + in + "/probe.info"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "html/index.html"));
    std::filesystem::remove_all(dir);
}

// Through the program, on the firmware's image: a short walk (the kinematics
// run once).
TEST(ZySimCoverage, TheFiguresAddUpAndTheTracefileHoldsWhatRanAndWhatNever) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    ASSERT_FALSE(bytes.empty());
    const auto dir = std::filesystem::temp_directory_path() / ("zy_coverage_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "walk.zy") << "connect\nwrite 23 08\nexpect ok\nwait 600ms\n";
    const std::string in = testing::shell_word(dir.string());
    const std::string command = testing::shell_word(ZY_SIM_PROGRAM) + " --core m0 --elf " +
                                testing::shell_word(testing::chip_image_path()) + " --fast --hci off --script " + in +
                                "/walk.zy --coverage " + in + "/walk.info --cpu-report " + in + "/cpu.json >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const auto report = nlohmann::json::parse(std::ifstream(dir / "cpu.json"));
    const auto& by_source = report["cycles_by_source"];
    EXPECT_EQ(by_source["instruction_cycles"].get<std::uint64_t>() +
                  by_source["exception_entry_cycles"].get<std::uint64_t>() +
                  by_source["exception_return_cycles"].get<std::uint64_t>() +
                  by_source["board_cycles"].get<std::uint64_t>(),
              report["cycles"].get<std::uint64_t>());
    EXPECT_EQ(by_source["exception_entry_cycles"].get<std::uint64_t>(),
              report["tick"]["handled"].get<std::uint64_t>() * exception_entry);
    std::uint64_t on_lines = 0;
    for (const auto& line : by_source["lines"]) on_lines += line["cycles"].get<std::uint64_t>();
    EXPECT_EQ(on_lines + by_source["without_line_cycles"].get<std::uint64_t>(),
              by_source["instruction_cycles"].get<std::uint64_t>());
    bool ik_calc = false;
    for (const auto& function : by_source["functions"])
        if (function["function"] == "IK_Calc()") ik_calc = function["calls"].get<int>() >= 1;
    EXPECT_TRUE(ik_calc) << by_source["functions"].dump(1);

    // Each file's record, by its path.
    std::map<std::string, std::string> records;
    std::istringstream tracefile(read_text(dir / "walk.info"));
    std::string line, path;
    while (std::getline(tracefile, line)) {
        if (line.starts_with("SF:")) path = line.substr(3);
        records[path] += line + "\n";
    }
    const std::string source_dir = ZY_SOURCE_DIR;
    // The BLE event callback and the kinematics ran; the kinematics' record is ik.cpp's.
    const std::string& main_record = records[source_dir + "/firmware/main.cpp"];
    EXPECT_NE(main_record.find(",_Z13Stack_HandlermPv\n"), std::string::npos) << main_record;
    EXPECT_EQ(main_record.find("FNDA:0,_Z13Stack_HandlermPv\n"), std::string::npos) << main_record;
    const std::string& ik = records[source_dir + "/firmware/ik.cpp"];
    EXPECT_NE(ik.find(",_Z7IK_Calcv\n"), std::string::npos) << ik;
    EXPECT_EQ(ik.find("FNDA:0,_Z7IK_Calcv\n"), std::string::npos) << ik;
    const std::string& startup = records[source_dir + "/target/m0/startup.cpp"];
    EXPECT_NE(startup.find("FNDA:0,Unexpected_Handler\n"), std::string::npos) << startup;
    // Some branch of the kinematics went both ways: its block's two outcomes were both taken.
    std::map<std::string, int> outcomes_hit;  // by line and block
    std::istringstream ik_lines(ik);
    while (std::getline(ik_lines, line)) {
        if (!line.starts_with("BRDA:")) continue;
        const std::size_t last = line.rfind(',');
        const std::string block = line.substr(5, line.rfind(',', last - 1) - 5);
        if (line.substr(last + 1) != "-" && line.substr(last + 1) != "0") ++outcomes_hit[block];
    }
    EXPECT_TRUE(std::ranges::any_of(outcomes_hit, [](const auto& block) { return block.second == 2; })) << ik;

    if (!tool_found("genhtml")) GTEST_SKIP() << "no lcov: apt-get install lcov";
    const std::string tree = testing::shell_word(source_dir + "/*");
    ASSERT_EQ(lcov_tool("lcov", "--quiet --extract " + in + "/walk.info " + tree + " -o " + in + "/tree.info"), 0);
    ASSERT_EQ(lcov_tool("lcov", "--summary " + in + "/tree.info >/dev/null 2>&1"), 0);
    ASSERT_EQ(lcov_tool("genhtml", "--quiet --demangle-cpp -o " + in + "/html " + in + "/tree.info"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "html/index.html"));
    std::filesystem::remove_all(dir);
}

// The firmware's image without its line table (objcopy --strip-debug): no
// coverage to write, which the run refuses before it starts; the CPU report
// still has the cycles of each function, by the symbol table.
TEST(ZySimCoverage, AnImageWithoutLineTableHasNoCoverageButItsFunctionsCycles) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    ASSERT_FALSE(bytes.empty());
    if (!tool_found("arm-none-eabi-objcopy"))
        GTEST_SKIP() << "no arm-none-eabi-objcopy: apt-get install binutils-arm-none-eabi";
    const auto dir = std::filesystem::temp_directory_path() / ("zy_no_lines_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = testing::shell_word(dir.string());
    ASSERT_EQ(std::system(("arm-none-eabi-objcopy --strip-debug " + testing::shell_word(testing::chip_image_path()) +
                           " " + in + "/bare.elf")
                              .c_str()),
              0);
    const std::string run = testing::shell_word(ZY_SIM_PROGRAM) + " --core m0 --elf " + in +
                            "/bare.elf --fast --hci off --duration 100ms --quiet ";
    EXPECT_EQ(std::system((run + "--coverage " + in + "/c.info 2>" + in + "/err.txt").c_str()) >> 8, 2);
    EXPECT_NE(read_text(dir / "err.txt").find("bare.elf: has no DWARF line table for --coverage: build it with -g"),
              std::string::npos)
        << read_text(dir / "err.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.info"));

    ASSERT_EQ(std::system((run + "--cpu-report " + in + "/cpu.json").c_str()), 0);
    const auto report = nlohmann::json::parse(std::ifstream(dir / "cpu.json"));
    const auto& by_source = report["cycles_by_source"];
    EXPECT_TRUE(by_source["lines"].empty());
    EXPECT_EQ(by_source["without_line_cycles"], by_source["instruction_cycles"]);
    bool handler = false;
    for (const auto& function : by_source["functions"])
        if (function["function"] == "Timer1_Int_Handler()") handler = function["cycles"].get<std::uint64_t>() > 0;
    EXPECT_TRUE(handler) << by_source["functions"].dump(1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zy::sim::core
