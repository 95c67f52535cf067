/*
 * Runs a sweep from the command line: it parses the options, stores the plan in the sweep's
 * folder, then either starts the runs here or submits a Slurm job array whose tasks call this same
 * command with --task. Both ways end in collect(), which works from the folder alone, so it can
 * also be asked for later by itself. The folder is the state shared between processes: the plan
 * must be in it before a task starts or the results are merged.
 */
#include "app/sweep_command.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "app/exit_codes.h"
#include "app/options.h"
#include "app/sweep_plan.h"
#include "app/sweep_runner.h"
#include "app/sweep_table.h"
#include "io/stop_request.h"

extern char** environ;  // NOLINT: the C library's, for posix_spawnp

namespace zy::app {
namespace {

// The link gives the running binary's full path, so runs and Slurm tasks start this same program
// whatever PATH or the working directory is. The error_code overload lets a failure leave as a
// SweepError with its own text.
std::filesystem::path this_program() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw SweepError(std::string("sweep: cannot find zy-sim itself (/proc/self/exe): ") + error.message());
    return program;
}

// hardware_concurrency() may return 0 when the count is unknown; --jobs needs at least 1.
std::size_t cores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Runs a program found on PATH; its exit status, or -1 when it cannot start.
int run_program(const std::vector<std::string>& words) {
    // posix_spawnp takes non-const pointers, so the argument array is made from a copy, which has
    // to live until the spawn.
    std::vector<std::string> copy = words;
    std::vector<char*> argv = exec_arguments(copy);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself and leaves no child to wait for when it fails.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A signal handler can interrupt the wait; trying again keeps the child from being left
    // unreaped and its status lost.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // An exit with status 2 gives 2; a child killed by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A shell command's standard output and exit status.
std::pair<std::string, int> capture(const std::string& command) {
    // popen hands the text to a shell, so callers must quote each word that comes from a path or
    // an option.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw SweepError("sweep: cannot run " + command + ": " + std::strerror(errno));
    std::string out;
    char block[4096];
    // Read to the end of the output before pclose(), which waits for the command: closing early
    // could end a command that is still writing.
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
    const int status = ::pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Debian's Python, where python3-matplotlib installs, before another on PATH.
std::string debian_python() {
    // The bare name is left for run_program() to look up on PATH.
    constexpr const char* kDebian = "/usr/bin/python3";
    return ::access(kDebian, X_OK) == 0 ? kDebian : "python3";
}

// The table, the report, and the verdict on the whole sweep.
int collect(const std::filesystem::path& dir, const std::filesystem::path& program) {
    // The plan comes from the folder, not from the sweep file, so a later collect needs nothing
    // but DIR.
    const SweepPlan plan = read_plan(dir);
    const SweepTable table = merge_runs(plan, dir, program);
    write_table(table, dir);
    std::size_t failed = 0;
    // A run without a result is not counted here; table.missing covers it.
    for (const auto& row : table.rows) failed += row["exit"].get<int>() != 0 ? 1 : 0;
    std::fprintf(stderr, "zy-sim: sweep %s: %zu of %zu runs finished, %zu failed; table %s and %s\n", plan.name.c_str(),
                 table.rows.size(), plan.runs.size(), failed, (dir / "table.csv").c_str(),
                 (dir / "table.jsonl").c_str());
    // The report is an extra: a missing script or a failed drawing is told on standard error and
    // leaves the exit status as the runs decide it.
    const std::filesystem::path script = default_sweep_report();
    if (!std::filesystem::exists(script)) {
        std::fprintf(stderr, "zy-sim: sweep: no report: %s is missing\n", script.c_str());
    } else if (run_program({debian_python(), script.string(), dir.string()}) != 0) {
        std::fprintf(stderr, "zy-sim: sweep: the report could not be drawn (python3 with python3-matplotlib runs %s)\n",
                     script.c_str());
    } else {
        std::fprintf(stderr, "zy-sim: sweep: report %s\n", (dir / "report" / "index.html").c_str());
    }
    if (table.missing > 0)
        std::fprintf(stderr, "zy-sim: sweep: %zu runs have no result yet: the same command again runs them\n",
                     table.missing);
    // An incomplete sweep counts as failed too, so a script that sees success knows that every
    // planned run finished with status 0.
    return exit_status(failed > 0 || table.missing > 0 ? ExitCode::ScenarioFailed : ExitCode::Success);
}

struct SlurmOptions {
    // Also used without --slurm: a --task run finds its share of the runs with it. The option's
    // range keeps it at 1 or more, as it is a divisor.
    std::size_t chunk = 16;
    bool wait = true;
    std::vector<std::string> sbatch;  // more of sbatch's options
};

// One job array, a task per chunk of runs, each task this program on its chunk.
int submit_to_slurm(const std::filesystem::path& file, const std::filesystem::path& dir, const SweepPlan& plan,
                    const SlurmOptions& slurm, const std::filesystem::path& program) {
    // Rounded up: 40 runs in chunks of 16 give (40 + 15) / 16 = 3 tasks, numbered 0 to 2, the last
    // with 8 runs.
    const std::size_t tasks = (plan.runs.size() + slurm.chunk - 1) / slurm.chunk;
    // Slurm does not create the folder of its output files, so it has to exist before the tasks
    // start.
    std::filesystem::create_directories(dir / "slurm");
    // The task number stays outside shell_word() because the shell inside the job must expand it.
    // The chunk size is passed on so that the task cuts the plan just as the count above did.
    const std::string task = shell_word(program.string()) + " sweep " + shell_word(file.string()) + " --out " +
                             shell_word(dir.string()) + " --task \"$SLURM_ARRAY_TASK_ID\" --chunk " +
                             std::to_string(slurm.chunk) + " --jobs 1";
    std::string command = "sbatch --parsable --array=0-" + std::to_string(tasks - 1) + " --job-name " +
                          shell_word("zy-sweep-" + plan.name) + " --output " +
                          shell_word((dir / "slurm" / "task-%a.out").string());
    for (const std::string& option : slurm.sbatch) command += " " + shell_word(option);
    // The whole task is quoted once more, as the shell that runs sbatch must hand it over
    // unexpanded. With exec the program takes the place of the job's shell.
    command += " --wrap " + shell_word("exec " + task);
    const auto [out, status] = capture(command);
    if (status != 0) throw SweepError("sweep: sbatch refused the job array (" + command + ")");
    // --parsable prints the job id, followed by a semicolon and the cluster's name where there is
    // one: "1234;alpha" gives "1234".
    const std::string job = out.substr(0, out.find_first_of(";\n"));
    std::fprintf(stderr, "zy-sim: sweep: Slurm job %s, %zu tasks of up to %zu runs\n", job.c_str(), tasks, slurm.chunk);
    if (!slurm.wait) {
        std::fprintf(stderr, "zy-sim: sweep: when it has ended: %s sweep collect %s\n",
                     shell_word(program.string()).c_str(), shell_word(dir.string()).c_str());
        return 0;
    }
    // Accounting may be off: the job has ended when the queue no longer holds it.
    std::size_t shown = SIZE_MAX;
    for (;;) {
        const auto [queue, queue_status] = capture("squeue -h -j " + job + " 2>/dev/null");
        // squeue also fails for a job it no longer knows, so a failure ends the wait like an empty
        // queue; collect() then reports what is missing.
        if (queue_status != 0 || queue.find_first_not_of(" \n") == std::string::npos) break;
        const std::size_t done = finished_runs(plan, dir);
        // SIZE_MAX is no possible count, so the first round prints a line, even at 0 runs done;
        // later rounds print when the count changes.
        if (done != shown) {
            std::fprintf(stderr, "zy-sim: sweep: %zu/%zu runs done\n", done, plan.runs.size());
            shown = done;
        }
        // Looked at once a round, so a stop may take the two seconds' sleep to be noticed. The job
        // itself is not cancelled.
        if (io::stop_signal() != 0) {
            std::fprintf(stderr, "zy-sim: sweep: stopped waiting; Slurm job %s goes on (scancel %s ends it)\n",
                         job.c_str(), job.c_str());
            return exit_status(ExitCode::Signal, io::stop_signal());
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return collect(dir, program);
}

}  // namespace

int run_sweep_command(int argc, const char* const* argv) {
    CLI::App app{
        "zy-sim sweep: a sweep file's runs, on every core of this machine or as a Slurm job array, merged "
        "into one table (DIR/table.csv, DIR/table.jsonl) and a report (DIR/report/index.html)",
        "zy-sim sweep"};
    std::string file, out;
    std::size_t jobs = cores();
    bool slurm_flag = false, no_wait = false;
    SlurmOptions slurm;
    std::optional<std::size_t> task;
    app.add_option("FILE", file, "The sweep file (TOML; docs/sweeps.md), or 'collect' to merge what DIR holds")
        ->required();
    app.add_option("DIR", out, "With collect: the sweep's folder");
    app.add_option("--out", out,
                   "The sweep's folder: its runs, table and report; a sweep resumed into it runs only "
                   "what is left")
        ->option_text("DIR");
    app.add_option("--jobs", jobs, "Runs at a time (default: every core, " + std::to_string(cores()) + ")")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{4096}));
    CLI::Option* slurm_option =
        app.add_flag("--slurm", slurm_flag, "Submit the runs to Slurm as one job array (sbatch --array), then wait");
    app.add_option("--chunk", slurm.chunk, "Runs in each Slurm task (default 16)")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1'000'000}));
    app.add_flag("--no-wait", no_wait, "With --slurm: return once submitted (then: zy-sim sweep collect DIR)")
        ->needs(slurm_option);
    // Without allow_extra_args(false) one --sbatch would also take the words after it, FILE among
    // them.
    app.add_option("--sbatch", slurm.sbatch, "With --slurm: one more of sbatch's options (repeatable)")
        ->option_text("OPTION")
        ->needs(slurm_option)
        ->allow_extra_args(false);
    app.add_option("--task", task, "Run only the runs of Slurm task K (the job array's tasks call this)")
        ->option_text("K");
    try {
        app.parse(argc, argv);
        // Thrown inside the try so that a missing folder is reported like any other usage error;
        // DIR and --out both fill `out`.
        if (out.empty()) throw CLI::ValidationError("--out", "name the sweep's folder: --out DIR");
    } catch (const CLI::ParseError& e) {
        // --help arrives here as a ParseError too; exit() prints the text and returns 0 for it,
        // which becomes success.
        const int code = app.exit(e);
        return exit_status(code == 0 ? ExitCode::Success : ExitCode::Usage);
    }
    slurm.wait = !no_wait;
    try {
        const std::filesystem::path program = this_program();
        // Made absolute because the path also goes into the Slurm tasks' command line, where
        // another working directory may apply.
        const std::filesystem::path dir = std::filesystem::absolute(out).lexically_normal();
        // Compared before any file is loaded: a sweep file that is itself named collect can be
        // given as ./collect.
        if (file == "collect") return collect(dir, program);
        const SweepPlan plan = load_sweep(file);
        // Must come before the submission and the runs, since collect() reads the plan back from
        // the folder.
        keep_plan(plan, dir);
        if (slurm_flag) return submit_to_slurm(plan.file, dir, plan, slurm, program);
        std::vector<std::size_t> selection;
        // With chunks of 16, task 2 takes runs 32 to 47, or up to the plan's end; without --task
        // all are selected.
        for (std::size_t i = 0; i < plan.runs.size(); ++i)
            if (!task || i / slurm.chunk == *task) selection.push_back(i);
        const RunnerOptions runner{.program = program, .jobs = jobs, .terminal = !task && ::isatty(STDERR_FILENO) != 0};
        if (!task)
            std::fprintf(stderr, "zy-sim: sweep %s: %zu runs, %zu at a time, into %s\n", plan.name.c_str(),
                         plan.runs.size(), jobs, dir.c_str());
        const RunnerOutcome outcome = run_sweep(plan, dir, selection, runner);
        if (outcome.skipped > 0)
            std::fprintf(stderr, "zy-sim: sweep: %zu runs had finished before and were not run again\n",
                         outcome.skipped);
        if (outcome.stopped) {
            std::fprintf(stderr, "zy-sim: sweep: stopped; %zu runs finished are kept, the same command resumes\n",
                         finished_runs(plan, dir));
            // Merges what has finished so far; its status is dropped, as the signal decides the
            // exit status.
            if (!task) collect(dir, program);
            return exit_status(ExitCode::Signal, outcome.signal);
        }
        // A task leaves the merging to the submitting process or a later collect, so that parallel
        // tasks do not all write the same table.
        if (task) return 0;
        return collect(dir, program);
    } catch (const SweepError& e) {
        std::fprintf(stderr, "zy-sim: %s\n", e.what());
        return exit_status(ExitCode::Usage);
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "zy-sim: sweep: %s\n", e.what());
        return exit_status(ExitCode::Io);
    }
}

}  // namespace zy::app
