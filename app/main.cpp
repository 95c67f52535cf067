// zy-sim: the robot's firmware on its virtual board, as a program to run.
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/console.h"
#include "app/cpu_report.h"
#include "app/duration.h"
#include "app/junit.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/scenario.h"
#include "app/scenario_player.h"
#include "app/simulation.h"
#include "io/record_file.h"
#include "io/standard_streams.h"
#include "io/stop_request.h"
#include "sim/core/emulated_firmware.h"

namespace {

using namespace zy::app;

// The scenario, then the rest of the run; returns whether it ran to its end.
bool play(boost::asio::io_context& io, const Options& options, const std::optional<Scenario>& scenario,
          Simulation& simulation, ScenarioLog& log, std::optional<OutputFile>& junit_file, StandardStreams& progress,
          ExitCode& exit_code) {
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
    return ran_to_end;
}

void write_cpu_report_if_asked(const Options& options, const zy::sim::Board& board) {
    if (!options.cpu_report) return;
    const auto* firmware = dynamic_cast<const zy::sim::core::EmulatedFirmware*>(&board.runner());
    if (firmware != nullptr) write_cpu_report(*options.cpu_report, board, *firmware);
}

// The chip image for --core m0, read whole; throws std::invalid_argument when
// it cannot be read or is no image for the core.
std::unique_ptr<zy::sim::core::ElfImage> load_chip_image(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::invalid_argument(path.string() +
                                    ": cannot be read (build it: cmake --preset m0 && cmake --build --preset m0)");
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    try {
        return std::make_unique<zy::sim::core::ElfImage>(bytes);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(path.string() + ": " + e.what());
    }
}

int run(const Options& options, const std::optional<Scenario>& scenario, const zy::sim::core::ElfImage* chip_image) {
    StopSignals signals;
    StandardStreams progress(options.quiet);
    // Every outside connection of the run shares this context.
    boost::asio::io_context io;
    zy::sim::Board::RunnerFactory firmware;
    if (chip_image)
        firmware = zy::sim::core::EmulatedFirmware::factory(
            *chip_image, zy::sim::core::CoreOptions{.flash_wait_states = options.flash_wait_states});
    Simulation simulation(io, options, signals, progress, firmware);
    ScenarioLog log(options.log, progress);
    std::optional<OutputFile> junit_file;
    if (options.junit) junit_file.emplace(*options.junit, "junit");
    simulation.flush_with_recordings([&log] { log.flush(); });
    if (chip_image)
        progress.print("zy-sim: firmware: " + options.elf.string() + " on an emulated Cortex-M0, " +
                       std::to_string(options.flash_wait_states) + " flash wait state(s)");
    simulation.print_banner();

    ExitCode exit_code = ExitCode::Success;
    bool ran_to_end = true;
    try {
        ran_to_end = play(io, options, scenario, simulation, log, junit_file, progress, exit_code);
    } catch (const zy::sim::core::CoreFault& fault) {
        // The recordings end where the core stopped, complete.
        simulation.close();
        write_cpu_report_if_asked(options, simulation.board());
        log.flush();
        progress.flush();
        std::fprintf(stderr, "zy-sim: %s", fault.report().c_str());
        return exit_status(ExitCode::CoreFault);
    }

    simulation.close();
    write_cpu_report_if_asked(options, simulation.board());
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
    zy::io::open_closed_standard_streams();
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

    std::unique_ptr<zy::sim::core::ElfImage> chip_image;
    try {
        if (options.core == Core::M0) chip_image = load_chip_image(options.elf);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "zy-sim: --elf %s\n", e.what());
        return exit_status(ExitCode::Usage);
    }

    try {
        return run(options, scenario, chip_image.get());
    } catch (const std::invalid_argument& e) {
        // An image the board cannot run (its BLE records are not the board's).
        std::fflush(stdout);
        std::fprintf(stderr, "zy-sim: --elf %s: %s\n", options.elf.string().c_str(), e.what());
        return exit_status(ExitCode::Usage);
    } catch (const zy::sim::core::CoreFault& fault) {
        // At start-up, before the run had its recordings.
        std::fflush(stdout);
        std::fprintf(stderr, "zy-sim: %s", fault.report().c_str());
        return exit_status(ExitCode::CoreFault);
    } catch (const zy::io::WriteStopped& e) {
        // A stop signal cut short a write that waited on its reader.
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::Signal, zy::io::stop_signal());
    } catch (const std::runtime_error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::Io);
    }
}
