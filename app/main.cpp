// zy-sim: the robot's firmware on its virtual board, as a program to run.
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/console.h"
#include "app/duration.h"
#include "app/junit.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/scenario.h"
#include "app/scenario_player.h"
#include "app/simulation.h"

namespace {

using namespace zy::app;

int run(const Options& options, const std::optional<Scenario>& scenario) {
    StopSignals signals;
    ProgressLine progress(options.quiet);
    // Every outside connection of the run shares this context.
    boost::asio::io_context io;
    Simulation simulation(io, options, signals, progress);
    ScenarioLog log(options.log, progress);
    std::optional<OutputFile> junit_file;
    if (options.junit) junit_file.emplace(*options.junit, "junit");
    simulation.flush_with_recordings([&log] { log.flush(); });
    simulation.print_banner();

    ExitCode exit_code = ExitCode::Success;
    bool ran_to_end = true;
    if (scenario) {
        std::optional<JunitReport> junit;
        StepReporter report;
        if (junit_file) {
            junit.emplace(scenario->file);
            report = [&junit](const StepReport& step) { junit->add(step); };
        }
        const ScenarioOutcome outcome = play_scenario(*scenario, simulation, log, report);
        ran_to_end = outcome.finished;
        if (outcome.failures > 0) exit_code = ExitCode::ScenarioFailed;
        const std::string summary = "zy-sim: " + scenario->file + ": " + outcome.summary();
        if (outcome.failures > 0) {
            progress.print_error(summary);
        } else {
            progress.print(summary);
        }
        if (junit) {
            junit_file->write_line(junit->xml());
            junit_file->flush();
        }
    }
    const std::optional<zy::sim::TimePoint> duration_end =
        options.duration ? std::optional(zy::sim::kReset + *options.duration) : std::nullopt;
    // Typed steps end the run when they end (quit, the end of input), or at the duration.
    const bool console = options.console || (!options.script && Console::input_is_terminal());
    if (console && ran_to_end) {
        Console typed(io, simulation, log);
        const ScenarioOutcome outcome = typed.run(duration_end.value_or(zy::sim::kNever));
        ran_to_end = outcome.finished;
        if (outcome.failures > 0) exit_code = ExitCode::ScenarioFailed;
        progress.print("zy-sim: console: " + outcome.summary());
    }
    // A scenario ends the run, unless a duration asks for more; a plain run goes on until stopped.
    const zy::sim::TimePoint end = duration_end          ? *duration_end
                                   : scenario || console ? simulation.board().now()
                                                         : zy::sim::kNever;
    if (ran_to_end && end > simulation.board().now()) ran_to_end = simulation.advance(end);

    simulation.close();
    log.flush();
    const bool stopped = !ran_to_end || simulation.stopping();
    if (stopped) progress.print("zy-sim: stopped at " + format_seconds(simulation.board().now()) + " of virtual time");
    // What standard output lost is lost results, whatever else the run came to.
    progress.flush();
    return stopped ? exit_status(ExitCode::Signal, simulation.stop_signal()) : exit_status(exit_code);
}

}  // namespace

// A fault that no handler here expects ends the program through std::terminate,
// with its message: what such a fault should do.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    const CommandLine command_line = parse_command_line(argc, argv);
    if (!command_line.options) return exit_status(command_line.exit_code);
    const Options& options = *command_line.options;

    std::optional<Scenario> scenario;
    try {
        if (options.script) scenario = load_scenario(*options.script);
    } catch (const ScenarioError& e) {
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::Usage);
    }

    try {
        return run(options, scenario);
    } catch (const std::runtime_error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::Io);
    }
}
