// zy-sim: the robot's firmware on its virtual board, as a program to run.
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/central_visits.h"
#include "app/chip_profile.h"
#include "app/console.h"
#include "app/coverage_tracefile.h"
#include "app/cpu_report.h"
#include "app/debugger.h"
#include "app/duration.h"
#include "app/exit_codes.h"
#include "app/junit.h"
#include "app/options.h"
#include "app/replay_html.h"
#include "app/run_record.h"
#include "app/run_settings.h"
#include "app/scenario.h"
#include "app/scenario_player.h"
#include "app/sha256.h"
#include "app/simulation.h"
#include "app/sweep_command.h"
#include "io/record_file.h"
#include "io/standard_streams.h"
#include "io/stop_request.h"
#include "io/whole_file.h"
#include "sim/central/virtual_central.h"
#include "sim/core/emulated_firmware.h"

namespace {

using namespace zy::app;

// The scenario, then the rest of the run; returns whether it ran to its end.
bool play(boost::asio::io_context& io, const Options& options, const std::optional<Scenario>& scenario,
          Simulation& simulation, ScenarioLog& log, std::optional<JunitFile>& junit, StandardStreams& progress,
          ExitCode& exit_code) {
    bool ran_to_end = true;
    if (scenario) {
        StepReporter report;
        if (junit || simulation.replay())
            report = [&junit, replay = simulation.replay()](const StepReport& step) {
                if (replay) replay->step(step);
                if (junit) junit->add(step);
            };
        const ScenarioOutcome outcome = play_scenario(*scenario, simulation, log, report);
        ran_to_end = outcome.finished;
        if (outcome.failures > 0) exit_code = ExitCode::ScenarioFailed;
        const std::string summary = "zy-sim: " + scenario->file + ": " + outcome.summary();
        if (outcome.failures > 0) {
            progress.print_error(summary);
        } else {
            progress.print(summary);
        }
        if (junit) junit->finish();
    }
    const std::optional<zy::sim::TimePoint> duration_end =
        options.duration ? std::optional(zy::sim::kReset + *options.duration) : std::nullopt;
    // Typed steps end the run when they end (quit, the end of input), or at the duration.
    const bool console = console_starts(options, progress);
    if (console && ran_to_end) {
        simulation.note(InputKind::ConsoleOpened);
        Console typed(io, simulation, log, options.console_json);
        const ScenarioOutcome outcome = typed.run(duration_end.value_or(zy::sim::kNever));
        ran_to_end = outcome.finished;
        if (outcome.failures > 0) exit_code = ExitCode::ScenarioFailed;
        progress.print("zy-sim: console: " + outcome.summary());
    }
    // A scenario ends the run, unless a duration asks for more; a plain run goes on until stopped.
    const zy::sim::TimePoint end =
        duration_end.value_or(scenario || console ? simulation.board().now() : zy::sim::kNever);
    if (ran_to_end && end > simulation.board().now()) ran_to_end = simulation.advance(end);
    return ran_to_end;
}

// The emulated core's outputs, at the end of its run: the CPU report and the coverage.
void write_core_outputs(const Options& options, const zy::sim::Board& board, ChipProfile* chip_profile) {
    const auto* firmware = board.runner().emulated_core();
    if (!firmware || !chip_profile || !chip_profile->execution()) return;
    const zy::sim::core::SourceProfile by_source = chip_profile->by_source();
    if (options.cpu_report)
        write_cpu_report(*options.cpu_report, board, *firmware,
                         {chip_profile->lines(), *chip_profile->execution(), by_source});
    // The scenario names the tracefile's test, so that merged runs stay apart in genhtml's details.
    if (options.coverage)
        write_coverage(*options.coverage, chip_profile->lines(), by_source,
                       options.script ? options.script->stem().string() : "");
}

// Far more than the image of a chip with 256 KB of flash takes, symbols and
// debug information included: what is longer is no image for it.
constexpr std::size_t kMaxChipImageBytes = 64 * 1024 * 1024;

[[noreturn]] void bad_chip_image(const std::filesystem::path& path, const std::string& reason) {
    throw ExitError(ExitCode::Usage, "--elf " + path.string() + ": " + reason);
}

// The chip image's file for --core m0, read whole: a regular file of at most
// kMaxChipImageBytes.
std::vector<std::uint8_t> read_chip_image(const std::filesystem::path& path) {
    zy::io::WholeFile file = zy::io::read_whole_file(path, {.regular_only = true, .max_bytes = kMaxChipImageBytes});
    switch (file.fault) {
    case zy::io::ReadFault::None: break;
    case zy::io::ReadFault::Open:
    case zy::io::ReadFault::Read:
        bad_chip_image(path,
                       "cannot be read: " + file.reason() +
                           (file.error == ENOENT ? " (build it: cmake --preset m0 && cmake --build --preset m0)" : ""));
    case zy::io::ReadFault::Folder: bad_chip_image(path, "is a folder, not a chip image");
    case zy::io::ReadFault::NotRegular: bad_chip_image(path, "is no regular file, so no chip image");
    case zy::io::ReadFault::TooLong:
        bad_chip_image(path, "is longer than " + std::to_string(kMaxChipImageBytes / (1024 * 1024)) +
                                 " MB: no image for a chip with 256 KB of flash");
    }
    return std::move(file.bytes);
}

// The image for the core in `bytes`, read from `path`, and with --coverage or
// --cpu-report its line table.
std::unique_ptr<zy::sim::core::ElfImage> load_chip_image(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, const Options& options,
                                                         std::optional<ChipProfile>& chip_profile) {
    try {
        auto image = std::make_unique<zy::sim::core::ElfImage>(bytes);
        if (options.coverage || options.cpu_report) chip_profile.emplace(bytes, options.flash_wait_states);
        if (options.coverage && chip_profile->lines().ranges().empty())
            bad_chip_image(path, "has no DWARF line table for --coverage: build it with -g (the m0 preset does)");
        return image;
    } catch (const std::invalid_argument& e) {
        bad_chip_image(path, e.what());
    }
}

// A replay's chip image must be the one its record was made with, whatever else it is.
void check_recorded_image(const std::filesystem::path& path, const std::string& sha256, const RunRecord* replayed) {
    if (!replayed || sha256 == recorded_chip_image_sha256(replayed->settings)) return;
    throw ExitError(ExitCode::RecordMismatch, "--elf " + path.string() + ": has sha256 " + sha256 +
                                                  ", but the record was made with a chip image of sha256 " +
                                                  recorded_chip_image_sha256(replayed->settings) +
                                                  " (give --elf the image the run was recorded with)");
}

// The page draws the robot with three.js, which the build copies into the
// page's vendor/ folder; without it the page shows no robot.
void note_missing_three_js(const Options& options, StandardStreams& progress) {
    std::error_code error;
    const std::filesystem::path three = options.web_root / "vendor/three.module.js";
    if (!options.http || options.replay || !std::filesystem::is_directory(options.web_root, error) ||
        std::filesystem::exists(three, error))
        return;
    progress.print("zy-sim: web: no three.js at " + three.string() +
                   ", so the page shows no robot: web/vendor.sh puts it there (the build runs it when npm is "
                   "installed)");
}

int run(const Options& options, const std::optional<Scenario>& scenario, const zy::sim::core::ElfImage* chip_image,
        ChipProfile* chip_profile, const RunSources& sources) {
    StopSignals signals;
    StandardStreams progress(options.quiet);
    // Every outside connection of the run shares this context.
    boost::asio::io_context io;
    // The debugger's port is bound before the board starts: the core waits for it at its first instruction.
    std::optional<Debugger> debugger;
    if (options.gdb) debugger.emplace(io, options, progress);
    zy::sim::Board::RunnerFactory firmware;
    if (chip_image)
        firmware = [&options, &debugger, chip_image,
                    chip_profile](zy::sim::Board& board) -> std::unique_ptr<zy::sim::FirmwareRunner> {
            try {
                auto runner = std::make_unique<zy::sim::core::EmulatedFirmware>(
                    board, *chip_image, zy::sim::core::CoreOptions{.flash_wait_states = options.flash_wait_states});
                if (chip_profile) chip_profile->watch(*runner);
                // The debugger last: it hands each instruction on to the profile's watch.
                if (debugger) debugger->attach(*runner, board);
                return runner;
            } catch (const std::invalid_argument& e) {
                // An image the board cannot run (its BLE records are not the board's).
                bad_chip_image(options.elf, e.what());
            }
        };
    Simulation simulation(io, options, signals, progress, firmware, sources);
    if (debugger) debugger->on_resume([&simulation] { simulation.take_up_wall_clock(); });
    ScenarioLog log(options.log, progress);
    std::optional<JunitFile> junit;
    if (options.junit && scenario)
        junit.emplace(*options.junit, output_option(&Options::junit).what, scenario->file, options.replay_html);
    simulation.flush_with_recordings([&log] { log.flush(); });
    if (chip_image)
        progress.print("zy-sim: firmware: " + options.elf.string() + " on an emulated Cortex-M0, " +
                       std::to_string(options.flash_wait_states) + " flash wait state(s)");
    simulation.print_banner();
    note_missing_three_js(options, progress);
    if (debugger) debugger->arm();

    ExitCode exit_code = ExitCode::Success;
    bool ran_to_end = true;
    try {
        ran_to_end = play(io, options, scenario, simulation, log, junit, progress, exit_code);
    } catch (const zy::sim::core::CoreFault& fault) {
        // The recordings end where the core stopped, complete.
        simulation.close();
        write_core_outputs(options, simulation.board(), chip_profile);
        log.flush();
        progress.flush();
        std::fprintf(stderr, "zy-sim: %s", fault.report().c_str());
        simulation.note_end(exit_status(ExitCode::CoreFault));
        if (debugger) debugger->run_ended(exit_status(ExitCode::CoreFault));
        return exit_status(ExitCode::CoreFault);
    }

    simulation.close();
    write_core_outputs(options, simulation.board(), chip_profile);
    log.flush();
    const bool stopped = !ran_to_end || simulation.stopping();
    if (stopped) progress.print("zy-sim: stopped at " + format_seconds(simulation.board().now()) + " of virtual time");
    // What standard output lost is lost results, whatever else the run came to.
    progress.flush();
    // A replay stops where its record does, by no signal of its own.
    const int status =
        stopped && !sources.replayed ? exit_status(ExitCode::Signal, simulation.stop_signal()) : exit_status(exit_code);
    simulation.note_end(status);
    if (debugger) debugger->run_ended(status);
    return status;
}

}  // namespace

// A fault that no handler here expects ends the program through std::terminate,
// with its message: what such a fault should do.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    zy::io::open_closed_standard_streams();
    if (argc > 1 && std::string_view(argv[1]) == "sweep") return run_sweep_command(argc - 1, argv + 1);
    const CommandLine command_line = parse_command_line(argc, argv);
    if (!command_line.options) return exit_status(command_line.exit_code);
    const Options& options = *command_line.options;

    const RunRecord* replayed = command_line.replayed ? &*command_line.replayed : nullptr;

    // A replay's scenario is the one its record keeps.
    std::optional<Scenario> scenario;
    std::optional<std::string> script_text;
    try {
        if (replayed && options.script) {
            script_text = recorded_script_text(replayed->settings);
            std::istringstream in(script_text.value_or(""));
            scenario = parse_scenario(in, options.script->string());
        } else if (options.script) {
            scenario = load_scenario(*options.script, options.record ? &script_text.emplace() : nullptr);
        } else if (options.central_seed) {
            std::istringstream visits(random_central_visits(*options.central_seed));
            scenario = parse_scenario(visits, "central-seed-" + std::to_string(*options.central_seed));
        }
    } catch (const ScenarioError& e) {
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::Usage);
    }

    try {
        // No output is opened, nor any file emptied, before the run's ports are bound;
        // those that cannot be made are refused now.
        for (const OutputOption& output : kOutputOptions)
            if (const auto& path = options.*output.member) check_can_create(*path, output.what);
        std::optional<ReplayPage> replay_page;
        if (options.replay_html) replay_page.emplace(options.web_root);
        // The profile outlives the run's core, which it watches.
        std::optional<ChipProfile> chip_profile;
        std::vector<std::uint8_t> chip_bytes;
        std::unique_ptr<zy::sim::core::ElfImage> chip_image;
        std::string chip_sha256;
        if (options.core == Core::M0) {
            chip_bytes = read_chip_image(options.elf);
            chip_sha256 = sha256_hex(chip_bytes);
            check_recorded_image(options.elf, chip_sha256, replayed);
            chip_image = load_chip_image(options.elf, chip_bytes, options, chip_profile);
        }
        std::optional<RunSettings> record_settings;
        if (options.record) record_settings = run_settings(options, RunFiles{script_text, chip_sha256});
        return run(options, scenario, chip_image.get(), chip_profile ? &*chip_profile : nullptr,
                   RunSources{.replay_page = replay_page ? &*replay_page : nullptr,
                              .record_settings = record_settings ? &*record_settings : nullptr,
                              .replayed = replayed});
    } catch (const ExitError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(e.code());
    } catch (const zy::sim::core::CoreFault& fault) {
        // At start-up, before the run had its recordings.
        std::fflush(stdout);
        std::fprintf(stderr, "zy-sim: %s", fault.report().c_str());
        return exit_status(ExitCode::CoreFault);
    } catch (const zy::sim::central::ProcedureFailed& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::ScenarioFailed);
    } catch (const zy::io::WriteStopped& e) {
        // A stop signal cut short a write that waited on its reader.
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::Signal, zy::io::stop_signal());
    } catch (const std::runtime_error& e) {
        // What is left: the outputs and the ports (io/).
        std::fflush(stdout);
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::Io);
    }
}
