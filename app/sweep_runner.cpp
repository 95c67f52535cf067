/*
 * Carries out a plan's runs as child processes and keeps the state of the sweep on disk. run_sweep
 * passes over runs that have a result file, starts the others up to the job limit, waits for
 * whichever ends next and writes its result. That file's presence is the sole mark of a finished
 * run, so it is written after the process has ended and put in place by a rename. keep_plan and
 * read_plan handle the stored plan; run_sweep does not check it, so that is up to its caller.
 */
#include "app/sweep_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "app/stop_signals.h"
#include "io/whole_file.h"

extern char** environ;  // NOLINT: the C library's, for posix_spawn

namespace zy::app {
namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Padded so that names sort in run order: 7 becomes "00007". An index above 99999 is not cut, just
// longer.
std::string run_name(std::size_t index) {
    char text[24];
    std::snprintf(text, sizeof text, "%05zu", index);
    return text;
}

// Finds the option and its value as two neighbouring words; "--core=m0" in one word does not
// match. Writing the bound as i + 1 keeps an empty list from wrapping around.
bool has_pair(const std::vector<std::string>& arguments, std::string_view option, std::string_view value) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option && arguments[i + 1] == value) return true;
    return false;
}

bool has(const std::vector<std::string>& arguments, std::string_view option) {
    for (const std::string& a : arguments)
        if (a == option) return true;
    return false;
}

}  // namespace

// The strings must outlive the result and stay unchanged while it is used, since growing the
// vector or a string may move the characters.
std::vector<char*> exec_arguments(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

std::string shell_word(const std::string& word) {
    // An empty word must be quoted too, or the shell would drop it from the command.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "+-./:=_,%@") == std::string::npos)
        return word;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {

// Writes `text` to `path` whole or not at all: a reader never sees half a file.
void write_whole(const std::filesystem::path& path, const std::string& text) {
    // The temporary file lies beside its target, so the rename stays in one directory and replaces
    // the target in a single step.
    const std::filesystem::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing before the check brings out errors of buffered writes, such as a full disk. The
        // block then closes the file before the rename.
        out.flush();
        if (!out) throw SweepError(part.string() + ": cannot be written: " + std::strerror(errno));
    }
    std::filesystem::rename(part, path);
}

// A process's end as zy-sim's exit codes tell it: the code, or 128 + N for signal N.
int exit_of(int status) {
    // A run killed by signal 9 gives 137. The -1 is for a status that is neither kind of end.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string clock_text(double seconds) {
    // Rounds before choosing the units, so 59.6 seconds shows as 1m00s and not as 0m60s; 3725
    // seconds shows as 1h02m.
    const long long s = std::llround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
    } else {
        std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    }
    return text;
}

// What the runner shows as the runs finish.
class Progress {
public:
    Progress(std::size_t total, bool terminal) : total_(total), terminal_(terminal), start_(Clock::now()) {}

    void update(std::size_t done, std::size_t failed, bool last = false) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        // Uses wall time per finished run, which already reflects runs going in parallel: 4 of 10
        // done after 100 s is 25 s each, so about 2m30s left. With none done there is nothing to
        // divide by.
        const std::string left =
            done == 0
                ? "time left unknown"
                : "about " + clock_text(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done)) +
                      " left";
        if (terminal_) {
            constexpr std::size_t kWidth = 30;
            // With no runs to do the bar is shown full, which also avoids dividing by zero.
            const std::size_t filled = total_ ? done * kWidth / total_ : kWidth;
            // The carriage return and the erase code redraw the same line; the newline comes with
            // the last update.
            std::fprintf(stderr, "\r\033[Ksweep [%s%s] %zu/%zu runs, %zu failed, %s", std::string(filled, '#').c_str(),
                         std::string(kWidth - filled, '.').c_str(), done, total_, failed,
                         last ? ("took " + clock_text(elapsed)).c_str() : left.c_str());
            if (last) std::fputc('\n', stderr);
            std::fflush(stderr);
            return;
        }
        // Plain lines: at every tenth of the sweep, and at least twice a minute.
        const std::size_t tenth = total_ ? done * 10 / total_ : 10;
        // The starting tenth is 0, so the first call, with none of the pending runs done, prints
        // nothing.
        if (!last && tenth == last_tenth_ && elapsed - last_line_s_ < 30) return;
        last_tenth_ = tenth;
        last_line_s_ = elapsed;
        std::fprintf(stderr, "zy-sim: sweep: %zu/%zu runs done, %zu failed, %s\n", done, total_, failed,
                     last ? ("took " + clock_text(elapsed)).c_str() : left.c_str());
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool terminal_;
    Clock::time_point start_;
    std::size_t last_tenth_ = 0;
    double last_line_s_ = 0;
};

// The run's folder must exist already, because the child opens its output files there. Returns as
// soon as the process has started; run_sweep does the waiting.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const SweepRunFiles& files) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A run that reads its input gets end of file at once instead of taking what is typed at the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncating clears what an earlier, stopped attempt of the same run left behind.
    posix_spawn_file_actions_addopen(&actions, 1, files.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, files.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = exec_arguments(words);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the message is made from that and not from
    // errno.
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw SweepError(program.string() + ": cannot be started: " + std::strerror(error));
    return pid;
}

}  // namespace

// Builds paths and creates nothing. The order must match the members of SweepRunFiles: they all
// have the same type, so a mix-up would still compile.
SweepRunFiles run_files(const std::filesystem::path& dir, std::size_t index) {
    const std::filesystem::path folder = dir / "runs" / run_name(index);
    return {folder,
            folder / "log.jsonl",
            folder / "gait.json",
            folder / "cpu.json",
            folder / "stdout.txt",
            folder / "stderr.txt",
            folder / "result.json"};
}

std::vector<std::string> run_arguments(const SweepPlan& plan, const PlannedRun& run, const SweepRunFiles& files) {
    std::vector<std::string> arguments = run.arguments;
    arguments.insert(arguments.end(), {"--log", files.log.string()});
    if (plan.outputs.gait_report && has(run.arguments, "--physics"))
        arguments.insert(arguments.end(), {"--gait-report", files.gait_report.string()});
    if (plan.outputs.cpu_report && has_pair(run.arguments, "--core", "m0"))
        arguments.insert(arguments.end(), {"--cpu-report", files.cpu_report.string()});
    return arguments;
}

// Starts from the plan's arguments, not from run_arguments, so repeating a run does not overwrite
// its log or reports in the sweep's folder.
std::string repeat_command(const std::filesystem::path& program, const PlannedRun& run) {
    std::string command = shell_word(program.string());
    for (const std::string& a : run.arguments)
        if (a != "--quiet") command += " " + shell_word(a);
    return command;
}

void keep_plan(const SweepPlan& plan, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "runs");
    const std::filesystem::path path = dir / "plan.json";
    const std::string text = plan.to_json().dump(1) + "\n";
    if (std::filesystem::exists(path)) {
        // The comparison is of the whole text, so any change in the name, outputs, axes or runs
        // counts as another sweep, even one that just adds runs.
        if (io::read_whole_file(path).text() != text)
            throw SweepError(dir.string() + " holds another sweep (its plan.json differs from " + plan.file.string() +
                             "'s runs): give a new --out, or remove " + dir.string());
        return;
    }
    write_whole(path, text);
}

SweepPlan read_plan(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / "plan.json";
    if (!std::filesystem::exists(path)) throw SweepError(dir.string() + ": no plan.json: no sweep was started there");
    try {
        // Broken JSON, missing keys and wrong types all throw types derived from json::exception,
        // so the one handler covers them.
        return SweepPlan::from_json(ordered_json::parse(io::read_whole_file(path).text()));
    } catch (const nlohmann::json::exception& e) {
        throw SweepError(path.string() + ": " + e.what());
    }
}

std::size_t finished_runs(const SweepPlan& plan, const std::filesystem::path& dir) {
    std::size_t n = 0;
    // A run that failed counts as well, since its result is written whatever its exit code.
    for (const PlannedRun& run : plan.runs) n += std::filesystem::exists(run_files(dir, run.index).result) ? 1 : 0;
    return n;
}

// The indexes in `selection` must be valid for plan.runs; they are used without a check. A failed
// run has a result and is skipped like any other; removing its result.json makes it pending again.
RunnerOutcome run_sweep(const SweepPlan& plan, const std::filesystem::path& dir,
                        const std::vector<std::size_t>& selection, const RunnerOptions& options) {
    RunnerOutcome outcome;
    std::vector<std::size_t> pending;
    for (const std::size_t index : selection) {
        if (std::filesystem::exists(run_files(dir, index).result)) {
            ++outcome.skipped;
        } else {
            pending.push_back(index);
        }
    }
    const StopSignals signals;
    Progress progress(pending.size(), options.terminal);
    std::map<pid_t, std::size_t> running;  // process, run index
    std::size_t next = 0;
    const auto done = [&] { return outcome.finished; };
    progress.update(0, 0);
    while (next < pending.size() || !running.empty()) {
        // The floor of 1 matters: with jobs = 0 nothing would be started, and the loop would break
        // below with the runs still pending.
        while (signals.received() == 0 && next < pending.size() &&
               running.size() < std::max<std::size_t>(options.jobs, 1)) {
            const PlannedRun& run = plan.runs[pending[next++]];
            const SweepRunFiles files = run_files(dir, run.index);
            std::filesystem::create_directories(files.folder);
            running.emplace(spawn(options.program, run_arguments(plan, run, files), files), run.index);
        }
        // Entered once, on the first pass that sees the signal. Runs started just above are
        // already in `running`, so they get the SIGTERM too; the following passes collect them
        // all.
        if (signals.received() != 0 && !outcome.stopped) {
            outcome.stopped = true;
            outcome.signal = signals.received();
            for (const auto& [pid, index] : running) ::kill(pid, SIGTERM);
        }
        // After a stop, pending runs can remain while no process is left. Without this break
        // waitpid would have no child to wait for and would fail.
        if (running.empty()) break;
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            // An interrupted wait goes back to the top of the loop, where a stop signal is looked
            // for.
            if (errno == EINTR) continue;
            throw SweepError(std::string("sweep: waiting on its runs: ") + std::strerror(errno));
        }
        const auto found = running.find(pid);
        // waitpid(-1) reports any child of this program, so one that is not a run of this sweep is
        // passed over.
        if (found == running.end()) continue;
        const std::size_t index = found->second;
        running.erase(found);
        // A run that the stop ended is no result: it runs again when the sweep resumes.
        if (outcome.stopped) continue;
        const int exit = exit_of(status);
        // Written before the run is counted, so the totals cover just those runs whose result is
        // on disk. The arguments are the plan's, without the output options.
        write_whole(
            run_files(dir, index).result,
            ordered_json{{"run", index}, {"exit", exit}, {"arguments", plan.runs[index].arguments}}.dump() + "\n");
        ++outcome.finished;
        if (exit != 0) ++outcome.failed;
        progress.update(done(), outcome.failed);
    }
    progress.update(done(), outcome.failed, true);
    return outcome;
}

}  // namespace zy::app
