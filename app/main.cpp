// zy-sim: the robot's firmware on its virtual board, as a program to run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/chip_profile.h"
#include "app/console.h"
#include "app/coverage_tracefile.h"
#include "app/cpu_report.h"
#include "app/duration.h"
#include "app/exit_codes.h"
#include "app/junit.h"
#include "app/options.h"
#include "app/replay_html.h"
#include "app/scenario.h"
#include "app/scenario_player.h"
#include "app/simulation.h"
#include "io/record_file.h"
#include "io/standard_streams.h"
#include "io/stop_request.h"
#include "io/unique_fd.h"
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
    const zy::io::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        const int error = errno;
        bad_chip_image(path,
                       std::string("cannot be read: ") + std::strerror(error) +
                           (error == ENOENT ? " (build it: cmake --preset m0 && cmake --build --preset m0)" : ""));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) bad_chip_image(path, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) bad_chip_image(path, "is a folder, not a chip image");
    if (!S_ISREG(status.st_mode)) bad_chip_image(path, "is no regular file, so no chip image");
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 64 * 1024> block{};
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) bad_chip_image(path, std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxChipImageBytes)
            bad_chip_image(path, "is longer than " + std::to_string(kMaxChipImageBytes / (1024 * 1024)) +
                                     " MB: no image for a chip with 256 KB of flash");
        bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    }
    return bytes;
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

// The page draws the robot with three.js, which the build copies into the
// page's vendor/ folder; without it the page shows no robot.
void note_missing_three_js(const Options& options, StandardStreams& progress) {
    std::error_code error;
    const std::filesystem::path three = options.web_root / "vendor/three.module.js";
    if (!options.http || !std::filesystem::is_directory(options.web_root, error) ||
        std::filesystem::exists(three, error))
        return;
    progress.print("zy-sim: web: no three.js at " + three.string() +
                   ", so the page shows no robot: web/vendor.sh puts it there (the build runs it when npm is "
                   "installed)");
}

int run(const Options& options, const std::optional<Scenario>& scenario, const zy::sim::core::ElfImage* chip_image,
        ChipProfile* chip_profile, const ReplayPage* replay_page) {
    StopSignals signals;
    StandardStreams progress(options.quiet);
    // Every outside connection of the run shares this context.
    boost::asio::io_context io;
    zy::sim::Board::RunnerFactory firmware;
    if (chip_image)
        firmware = [&options, chip_image,
                    chip_profile](zy::sim::Board& board) -> std::unique_ptr<zy::sim::FirmwareRunner> {
            try {
                auto runner = std::make_unique<zy::sim::core::EmulatedFirmware>(
                    board, *chip_image, zy::sim::core::CoreOptions{.flash_wait_states = options.flash_wait_states});
                if (chip_profile) chip_profile->watch(*runner);
                return runner;
            } catch (const std::invalid_argument& e) {
                // An image the board cannot run (its BLE records are not the board's).
                bad_chip_image(options.elf, e.what());
            }
        };
    Simulation simulation(io, options, signals, progress, firmware, replay_page);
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
        return exit_status(ExitCode::CoreFault);
    }

    simulation.close();
    write_core_outputs(options, simulation.board(), chip_profile);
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
        if (options.core == Core::M0) {
            chip_bytes = read_chip_image(options.elf);
            chip_image = load_chip_image(options.elf, chip_bytes, options, chip_profile);
        }
        return run(options, scenario, chip_image.get(), chip_profile ? &*chip_profile : nullptr,
                   replay_page ? &*replay_page : nullptr);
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
