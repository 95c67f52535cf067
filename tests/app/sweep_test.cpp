// zy-sim sweep as users run it: a sweep file's runs merged into one table,
// a sweep resumed into its folder, a failing run listed with the command that
// repeats it, Ctrl-C keeping what finished; and the sweep file's planning.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "app/sweep_plan.h"
#include "app/sweep_table.h"
#include "tests/app/zy_sim_fixture.h"

namespace zy::app::testing {
namespace {

using nlohmann::json;

// Tests sweeps on two levels. Some tests start the program through sweep() and read its
// table.jsonl back with table(); others call load_sweep() in the test process and look at the
// planned runs or catch SweepError, and one calls flatten() on a made-up report. What a sweep
// leaves in its output folder is the state shared between program starts, so the tests of resuming
// run the same plan twice into one folder. sweep_file() rewrites one sweep.toml on each call, so a
// path it returned earlier then leads to the newer text.
constexpr const char* kShortWalk =
    "connect\n"
    "write 23 08\n"
    "expect ok\n"
    "wait 2s\n"
    "expect body.z > 0.035\n";

// The constructor writes walk.zy before a test body runs, so a sweep.toml that names it finds the
// scenario beside it.
class Sweep : public ZySim {
protected:
    Sweep() { std::ofstream(file("walk.zy")) << kShortWalk; }
    std::filesystem::path sweep_file(const std::string& body) {
        std::filesystem::path path = file("sweep.toml");
        std::ofstream(path) << "scenario = \"walk.zy\"\noptions = [\"--physics\"]\n" << body;
        return path;
    }
    // Waits for the program to end; a test that must interrupt a sweep starts a Process itself
    // instead.
    Finished sweep(const std::vector<std::string>& args, const std::string& name = "sweep") {
        std::vector<std::string> argv{kZySim.string(), "sweep"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, dir_, name);
    }
    // A missing table.jsonl gives no rows rather than an error, so callers check the size before
    // they index. A line that is not whole JSON throws and fails the test.
    std::vector<json> table(const std::string& out) {
        std::vector<json> rows;
        std::ifstream in(file(out) / "table.jsonl");
        for (std::string line; std::getline(in, line);) rows.push_back(json::parse(line));
        return rows;
    }
};

// Two values on each of two axes make four runs, the first axis changing slowest: run 2 is pass-us
// 100 with physics-step 1000.
constexpr const char* kGrid =
    "[[axis]]\noption = \"pass-us\"\nvalues = [50, 100]\n"
    "[[axis]]\noption = \"physics-step\"\nvalues = [1000, 2000]\n";

// With three jobs the four runs may end in another order than they were planned, so the row
// numbers hold only if the table is put in plan order.
TEST_F(Sweep, GridRunsBecomeOneRowEachInPlanOrderWithTheirAxisValuesAndReports) {
    const Finished done = sweep({sweep_file(kGrid).string(), "--out", "out", "--jobs", "3"});
    ASSERT_EQ(done.exit_code, 0) << done.err;
    const std::vector<json> rows = table("out");
    ASSERT_EQ(rows.size(), 4u);
    // The table keeps axis values as text, "50" and not the number 50, so they are compared as
    // strings.
    const std::vector<std::pair<std::string, std::string>> values{
        {"50", "1000"}, {"50", "2000"}, {"100", "1000"}, {"100", "2000"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]["run"], i);
        EXPECT_EQ(rows[i]["pass-us"], values[i].first);
        EXPECT_EQ(rows[i]["physics-step"], values[i].second);
        EXPECT_EQ(rows[i]["exit"], 0);
        EXPECT_EQ(rows[i]["result"], "pass");
        // The two expect lines of kShortWalk.
        EXPECT_EQ(rows[i]["met"], 2);
        EXPECT_EQ(rows[i]["gait.name"], "8 walk (demo 4)");
        // An array in a report gives one column per element, counted from 0, so .3 is the fourth.
        EXPECT_TRUE(rows[i].contains("gait.duty_factor.3"));
        EXPECT_TRUE(rows[i].contains("gait.speed.aimed_m_s"));
        EXPECT_NE(rows[i]["command"].get<std::string>().find("--pass-us " + values[i].first), std::string::npos);
    }
    // The CSV has the same rows under one header.
    const std::string csv = read_file(file("out") / "table.csv");
    // One header line and four rows, each ended by a newline.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
    EXPECT_TRUE(csv.starts_with("run,pass-us,physics-step,exit,result,"));
    EXPECT_TRUE(std::filesystem::exists(file("out") / "report" / "index.html")) << done.err;
    EXPECT_TRUE(std::filesystem::exists(file("out") / "report" / "gait_speed_forward_m_s.png"));
}

TEST_F(Sweep, ResumedIntoItsFolderRunsOnlyWhatHadNotFinished) {
    const std::filesystem::path plan = sweep_file(kGrid);
    ASSERT_EQ(sweep({plan.string(), "--out", "out"}, "first").exit_code, 0);
    const std::string first = read_file(file("out") / "table.csv");
    // Run 0 is left as it was, marked to show that it is not run again; run 2 is gone.
    std::ofstream(file("out") / "runs" / "00000" / "untouched") << "x";
    // Without its folder run 2 counts as not finished, which leaves three of the four.
    std::filesystem::remove_all(file("out") / "runs" / "00002");
    const Finished again = sweep({plan.string(), "--out", "out"}, "again");
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("3 runs had finished before"), std::string::npos) << again.err;
    EXPECT_TRUE(std::filesystem::exists(file("out") / "runs" / "00000" / "untouched"));
    // The row of run 2 comes from a second run of it, so the tables match only if a repeated run
    // gives the same figures.
    EXPECT_EQ(read_file(file("out") / "table.csv"), first);

    // Another sweep into the same folder is refused.
    const Finished other =
        sweep({sweep_file("[[axis]]\noption = \"pass-us\"\nvalues = [60]\n").string(), "--out", "out"}, "other");
    // sweep_file() wrote this plan over the first one at the same path, so the refusal rests on
    // what the plan says and not on the file's name.
    EXPECT_EQ(other.exit_code, 2);
    EXPECT_NE(other.err.find("holds another sweep"), std::string::npos) << other.err;
}

TEST_F(Sweep, AFailingRunIsListedWithTheCommandThatRepeatsItAlone) {
    // Servos of a hundredth of a newton metre hold the body up, but not a body of 2 kg.
    const Finished done = sweep({sweep_file("[[axis]]\noption = \"body-mass\"\nvalues = [0.094, 2]\n"
                                            "[[axis]]\noption = \"servo-stall-torque\"\nvalues = [0.01]\n")
                                     .string(),
                                 "--out", "out"});
    // One failing run is enough for exit code 1, though the other run passed.
    EXPECT_EQ(done.exit_code, 1) << done.err;
    const std::vector<json> rows = table("out");
    // Two masses and one torque: row 0 has the mass 0.094 and row 1 the mass 2.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["result"], "pass");
    EXPECT_EQ(rows[1]["result"], "fail");
    EXPECT_EQ(rows[1]["failed"], 1);
    const std::string command = rows[1]["command"].get<std::string>();
    // Only the part from the first option on is looked up in the page, so the program's path
    // before it need not match. A command without any " --" would make substr throw and fail the
    // test.
    EXPECT_NE(read_file(file("out") / "report" / "index.html").find(command.substr(command.find(" --"))),
              std::string::npos);
    // The command alone fails the same way.
    const Finished alone = run({"sh", "-c", command}, dir_, "alone");
    // The text went through sh -c in dir_, so it has to be quoted for a shell and its paths have
    // to work from there.
    EXPECT_EQ(alone.exit_code, 1) << alone.err;
    EXPECT_NE(alone.out.find("\"result\":\"fail\""), std::string::npos);
}

TEST_F(Sweep, CtrlCKeepsEveryFinishedRunAndTheSameCommandFinishesTheRest) {
    // Forty runs on two jobs leave plenty undone when the signal comes after the second result.
    const std::filesystem::path plan = sweep_file(
        "[sampling]\nkind = \"random\"\nruns = 40\nseed = 3\n"
        "[[axis]]\noption = \"floor-friction\"\nrange = [0.5, 1.0]\n");
    Process running({kZySim.string(), "sweep", plan.string(), "--out", "out", "--jobs", "2"}, dir_, "stopped");
    // Counts the run folders that hold a result.json; a run still under way has a folder at most.
    // The runs folder may not exist yet at the first calls, and directory_iterator would throw on
    // it.
    const auto results = [&] {
        std::size_t n = 0;
        if (std::filesystem::exists(file("out") / "runs"))
            for (const auto& run : std::filesystem::directory_iterator(file("out") / "runs"))
                n += std::filesystem::exists(run.path() / "result.json") ? 1 : 0;
        return n;
    };
    // Waiting for two results makes sure that there is something to keep when the sweep is
    // stopped.
    ASSERT_TRUE(eventually([&] { return results() >= 2; }));
    running.signal(SIGINT);
    const Finished stopped = running.wait();
    // 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(stopped.exit_code, 130) << stopped.err;
    // Counted after the program has ended, so the number can no longer change before it is
    // compared with the table.
    const std::size_t kept = results();
    // Shows that the signal stopped the sweep, and that it had not simply come to its end.
    EXPECT_LT(kept, 40u);
    EXPECT_EQ(table("out").size(), kept);
    // A run cut off by the signal must not appear as a row with an exit code of its own.
    for (const json& row : table("out")) EXPECT_EQ(row["exit"], 0) << row;

    const Finished resumed = sweep({plan.string(), "--out", "out"}, "resumed");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    // The kept rows and the new ones together make the whole plan, with no run listed twice or
    // left out.
    EXPECT_EQ(table("out").size(), 40u);
}

TEST_F(Sweep, RandomSamplingDrawsTheSameRunsFromTheSameSeed) {
    // One axis of each kind: a range of fractions, a list with a single value, and a range of
    // whole numbers.
    const std::string body =
        "[sampling]\nkind = \"random\"\nruns = 20\nseed = 9\n"
        "[[axis]]\noption = \"floor-slope\"\nrange = [-5.0, 5.0]\n"
        "[[axis]]\noption = \"core\"\nvalues = [\"host\"]\n"
        "[[axis]]\noption = \"pass-us\"\nrange = [40, 60]\n";
    const SweepPlan a = load_sweep(sweep_file(body));
    const SweepPlan b = load_sweep(sweep_file(body));
    ASSERT_EQ(a.runs.size(), 20u);
    EXPECT_EQ(a.to_json(), b.to_json());
    // The axes keep the order of the file, and each run's values follow it: values[0] is the slope
    // and values[2] the pass.
    EXPECT_EQ(a.axes, (std::vector<std::string>{"floor-slope", "core", "pass-us"}));
    for (const PlannedRun& run : a.runs) {
        const double slope = std::stod(run.values[0].text);
        EXPECT_GE(slope, -5.0);
        EXPECT_LE(slope, 5.0);
        const int pass = std::stoi(run.values[2].text);
        EXPECT_GE(pass, 40);
        EXPECT_LE(pass, 60);
        EXPECT_EQ(run.values[2].text, std::to_string(pass));  // whole numbers from a range of whole numbers
    }
    // Only the seed differs. Plan `a` is already in memory, so writing sweep.toml anew does not
    // touch it.
    std::string other_seed = body;
    other_seed.replace(other_seed.find("seed = 9"), 8, "seed = 10");
    EXPECT_NE(load_sweep(sweep_file(other_seed)).to_json(), a.to_json());
}

TEST_F(Sweep, GridRangesAndFlagsBecomeArguments) {
    const SweepPlan plan =
        load_sweep(sweep_file("[[axis]]\noption = \"floor-friction\"\nrange = [0.1, 0.3]\ncount = 3\n"
                              "[[axis]]\noption = \"console-json\"\nvalues = [true, false]\n"));
    // Three frictions (0.1, 0.2, 0.3) times two flag values. The flag changes fastest, so runs 2
    // and 4 are the first ones with 0.2 and 0.3.
    ASSERT_EQ(plan.runs.size(), 6u);
    EXPECT_EQ(plan.runs[2].values[0].text, "0.2");  // not 0.20000000000000001
    EXPECT_EQ(plan.runs[4].values[0].text, "0.3");
    // For an option without a value, true adds the bare option and false leaves it out; runs 0 and
    // 1 differ in just that.
    const std::vector<std::string>& with_flag = plan.runs[0].arguments;
    const std::vector<std::string>& without = plan.runs[1].arguments;
    EXPECT_NE(std::find(with_flag.begin(), with_flag.end(), "--console-json"), with_flag.end());
    EXPECT_EQ(std::find(without.begin(), without.end(), "--console-json"), without.end());
    const auto friction = std::find(without.begin(), without.end(), "--floor-friction");
    ASSERT_NE(friction, without.end());
    // An option and its value are two separate arguments.
    EXPECT_EQ(*(friction + 1), "0.1");
}

TEST_F(Sweep, RandomCentralsFromASeedAreTheSameScenarioEveryTimeAndMeetTheirExpectations) {
    std::vector<std::string> logs;
    for (const char* seed : {"4", "4", "5"}) {
        // The number of logs so far keeps the two runs of seed 4 apart: seed4-0.log, seed4-1.log,
        // then seed5-2.log.
        const std::string log = file(std::string("seed") + seed + "-" + std::to_string(logs.size()) + ".log").string();
        const Finished done = zy_sim({"--fast", "--quiet", "--central-seed", seed, "--log", log}, "seed");
        EXPECT_EQ(done.exit_code, 0) << done.err;
        logs.push_back(read_file(log));
        // The summary is the last object in the log.
        const json summary = json_lines(logs.back()).back()["summary"];
        // A run without expectations would also have none failed, so their number is checked too.
        EXPECT_GT(summary["expectations"].get<int>(), 10);
        EXPECT_EQ(summary["failed"], 0);
    }
    // The logs are compared byte for byte, so nothing in them may depend on the wall clock or on
    // the log's own name.
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_NE(logs[0], logs[2]);
    // The visits write commands, read the name, ask for pairing and leave.
    for (const char* step :
         {"\"step\":\"connect\"", "\"step\":\"write 23 ", "\"step\":\"read 3\"", "\"step\":\"disconnect\""})
        EXPECT_NE(logs[0].find(step), std::string::npos) << step;
    // The seed makes up the scenario, so a script beside it is a usage error.
    EXPECT_EQ(zy_sim({"--central-seed", "4", "--script", file("walk.zy").string()}, "both").exit_code, 2);

    // A sweep of seeds needs no scenario file.
    std::ofstream(file("seeds.toml")) << "[[axis]]\noption = \"central-seed\"\nrange = [1, 3]\ncount = 3\n";
    const Finished swept = sweep({file("seeds.toml").string(), "--out", "seeds"});
    EXPECT_EQ(swept.exit_code, 0) << swept.err;
    ASSERT_EQ(table("seeds").size(), 3u);
    EXPECT_EQ(table("seeds")[2]["central-seed"], "3");
    std::ofstream(file("none.toml")) << "[[axis]]\noption = \"pass-us\"\nvalues = [50]\n";
    // With neither a scenario nor a central-seed axis there is nothing to run, and loading already
    // fails.
    EXPECT_THROW(load_sweep(file("none.toml")), SweepError);
}

// The link's axes together: seeds of random centrals at each connection
// interval, each run's command line with its interval, every run passing.
TEST_F(Sweep, CentralsOverConnectionIntervalsExpandToEveryPairAndPass) {
    // Written directly, since sweep_file() would name walk.zy as the scenario.
    std::ofstream(file("intervals.toml")) << "[[axis]]\noption = \"central-seed\"\nrange = [1, 2]\ncount = 2\n"
                                             "[[axis]]\noption = \"connection-interval\"\nvalues = [7.5, 4000]\n";
    const SweepPlan plan = load_sweep(file("intervals.toml"));
    ASSERT_EQ(plan.runs.size(), 4u);
    // The seed changes slowest. 7.5 keeps its fraction and 4000 gets none, both in the arguments
    // and in the table.
    const std::vector<std::pair<std::string, std::string>> values{
        {"1", "7.5"}, {"1", "4000"}, {"2", "7.5"}, {"2", "4000"}};
    for (std::size_t i = 0; i < plan.runs.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::string>& arguments = plan.runs[i].arguments;
        const auto interval = std::find(arguments.begin(), arguments.end(), "--connection-interval");
        ASSERT_NE(interval, arguments.end());
        // The option must not be the last argument, or the next line would read past the end.
        ASSERT_NE(interval + 1, arguments.end());
        EXPECT_EQ(*(interval + 1), values[i].second);
        const auto seed = std::find(arguments.begin(), arguments.end(), "--central-seed");
        ASSERT_NE(seed, arguments.end());
        EXPECT_EQ(*(seed + 1), values[i].first);
    }
    // The plan checked above in memory is now run by the program, so the same `values` apply to
    // its rows.
    const Finished swept = sweep({file("intervals.toml").string(), "--out", "intervals"});
    EXPECT_EQ(swept.exit_code, 0) << swept.err;
    const std::vector<json> rows = table("intervals");
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["connection-interval"], values[i].second);
        EXPECT_EQ(rows[i]["result"], "pass") << rows[i].dump();
        EXPECT_GT(rows[i]["met"].get<int>(), 10);
    }
    // The same seed makes the same visits, and the same expectations, at either interval.
    EXPECT_EQ(rows[0]["expectations"], rows[1]["expectations"]);
}

TEST(SweepTable, ReportsFlattenToTheirFiguresWithoutTheirLongLists) {
    const json report = json::parse(R"({
        "fell": false, "per_cycle": {"forward_m": 0.001}, "duty_factor": [0.8, 0.9],
        "contact": [{"leg": 0, "down_on_floor": 0.9}, {"leg": 3, "down_on_floor": 0.7}],
        "cycles": [{"travel_m": 1}], "timeline": [[0, 1]], "note": "words",
        "main_loop": {"histogram": [{"from": 0}], "max_cycles": 7},
        "cycles_by_source": {"board_cycles": 5, "lines": [{"file": "a", "line": 1}], "functions": [{"name": "f"}]}})");
    nlohmann::ordered_json flat = nlohmann::ordered_json::object();
    // The report goes through its text because flatten() takes ordered_json. A plain json keeps
    // its keys sorted, so the figures come out in alphabetical order, and comparing two
    // ordered_json objects counts that order.
    flatten(nlohmann::ordered_json::parse(report.dump()), "x", flat);
    // Numbers and booleans stay, and number arrays get an index per element. The contact entries
    // are named by their "leg" value, so the second one is leg3 and not 1. The text and the lists
    // cycles, timeline, histogram, lines and functions are left out.
    EXPECT_EQ(flat, nlohmann::ordered_json::parse(R"({
        "x.contact.leg0.down_on_floor": 0.9, "x.contact.leg3.down_on_floor": 0.7,
        "x.cycles_by_source.board_cycles": 5, "x.duty_factor.0": 0.8, "x.duty_factor.1": 0.9,
        "x.fell": false, "x.main_loop.max_cycles": 7, "x.per_cycle.forward_m": 0.001})"));
}

TEST_F(Sweep, ABadSweepFileIsRefusedWithItsPlaceAndReason) {
    const struct {
        const char* body;
        const char* says;
    } cases[] = {
        {"[[axis]]\nvalues = [1]\n", "sweep.toml:3: an [[axis]] needs option"},
        {"[[axis]]\noption = \"--pass-us\"\nvalues = [1]\n", "name the option without its dashes"},
        {"[[axis]]\noption = \"pass-us\"\n", "needs values = [...] or range"},
        {"[[axis]]\noption = \"pass-us\"\nrange = [1, 2]\n", "a grid needs count"},
        {"[[axis]]\noption = \"pass-us\"\nvalues = [1]\n[[axis]]\noption = \"pass-us\"\nvalues = [2]\n",
         "is given twice"},
        {"[sampling]\nkind = \"random\"\n", "needs runs = N"},
        {"[sampling]\nkind = \"latin\"\n", "it is \"grid\" or \"random\""},
        {"scenarios = \"walk.zy\"\n", "scenarios must be an array of strings"},
        {"outputs = [\"vcd\"]\n", "neither gait-report nor cpu-report"},
        {"x = = 1\n", "sweep.toml:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            load_sweep(sweep_file(c.body));
            // Reached only if load_sweep() returned without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const SweepError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // A scenario that does not exist is found while the plan is loaded, before any run starts.
    std::ofstream(file("none.toml")) << "scenario = \"missing.zy\"\n";
    EXPECT_THROW(load_sweep(file("none.toml")), SweepError);
}

}  // namespace
}  // namespace zy::app::testing
