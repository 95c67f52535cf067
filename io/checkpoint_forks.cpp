/*
 * Lets a debugged run go back by forking frozen copies of the process and running forward again
 * from one of them. The leader adds copies in checkpoint(); when asked to go back, rewind() lets
 * coordinate() pick a copy and send it an order, then blocks until a worker reports. Orders go
 * down one pipe per checkpoint, while the workers' answers share a single pipe, as lines of
 * tab-separated fields that begin with their kind. A worker that has answered ends, so a further
 * move back starts from a fresh fork.
 */
#include "io/checkpoint_forks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace zy::io {
namespace {

using sim::gdb::Order;

// Stop replies of GDB's remote protocol; this one tells the debugger that the recorded history
// ends here, at its beginning.
constexpr std::string_view kBeginning = "T05replaylog:begin;";
constexpr std::string_view kStepped = "S05";

void write_line(int fd, std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A line without its newline; nullopt at the end of the pipe.
std::optional<std::string> read_line(int fd) {
    // Read byte by byte so that nothing after the newline is taken from the pipe: the next line
    // stays there for the next call. A line cut off by the end of the pipe is dropped.
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// Peels off one field: "rewind\t1\t500" gives "rewind" and "1\t500". Without a tab the whole line
// is the first field and the rest is empty.
std::pair<std::string, std::string> split_first(const std::string& line) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return {line, {}};
    return {line.substr(0, tab), line.substr(tab + 1)};
}

std::string seconds(std::uint64_t cycle) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(cycle) / sim::kCyclesPerSecond);
    return text;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("gdb: checkpoint: " + what + ": " + std::strerror(errno));
}

}  // namespace

CheckpointForks::CheckpointForks(std::string unavailable, CheckpointOptions options)
    : unavailable_(std::move(unavailable)), options_(std::move(options)), leader_(::getpid()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("cannot make the workers' pipe");
    // Made before any fork, so that each checkpoint, and each worker forked from it, inherits the
    // writing end.
    reports_in_.reset(fds[0]);
    reports_out_.reset(fds[1]);
}

CheckpointForks::~CheckpointForks() { forget(); }

void CheckpointForks::forget() {
    armed_ = false;
    // Elsewhere held_ is only a copy, and its process ids belong to the leader's children, which
    // must live on.
    if (role_ != Role::Leader) return;
    for (Held& held : held_) {
        ::kill(held.pid, SIGKILL);
        ::waitpid(held.pid, nullptr, 0);
    }
    held_.clear();
}

// Returns nothing in the leader. An order comes back only in a worker, which returns from this
// same call, perhaps much later and more than once over the checkpoint's life, as the run it is to
// do from here.
std::optional<Order> CheckpointForks::checkpoint(std::uint64_t position, std::uint64_t cycle, bool now) {
    last_cycle_ = cycle;
    if (!armed_ || role_ != Role::Leader || (!now && cycle < next_due_)) return std::nullopt;
    // A stop at the instruction of the newest checkpoint needs no second copy, even with `now`
    // set.
    if (!held_.empty() && held_.back().position == position) return std::nullopt;
    // Counted from this checkpoint and not from a fixed grid: with an interval of 1000 cycles, a
    // stop at 5300 makes the next one due at 6300.
    next_due_ = cycle + static_cast<std::uint64_t>(options_.interval.count());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("cannot make a pipe");
    UniqueFd orders_in(fds[0]), orders_out(fds[1]);
    if (options_.before_fork) options_.before_fork();
    const pid_t pid = ::fork();
    if (pid < 0) fail("cannot fork");
    if (pid > 0) {
        if (options_.after_fork_in_parent) options_.after_fork_in_parent();
        held_.push_back({position, cycle, pid, std::move(orders_out)});
        if (held_.size() > options_.kept) let_go_of_one();
        return std::nullopt;
    }
    // With its own writing end open, the checkpoint would never see the end of its pipe when the
    // leader lets go.
    orders_out.reset();
    return wait_as_checkpoint(std::move(orders_in));
}

Order CheckpointForks::wait_as_checkpoint(UniqueFd orders) {
    role_ = Role::Checkpoint;
    // Out of the terminal's signals (Ctrl-C there is for the leader), and gone with the leader.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl(); a leader that died before it
    // shows as a changed parent.
    if (::getppid() != leader_) ::_exit(0);
    // Held open here, they would keep the older checkpoints' pipes from ending.
    for (Held& held : held_) held.orders.reset();  // the leader's ends of the others' pipes
    reports_in_.reset();
    mute_outputs();
    ::signal(SIGCHLD, SIG_IGN);  // workers end by themselves
    // The checkpoint itself never leaves this loop, so its state stays at its instruction and can
    // serve many orders. Only a forked worker returns.
    for (;;) {
        const std::optional<std::string> line = read_line(orders.get());
        if (!line) ::_exit(0);
        const auto [frontier, rest] = split_first(*line);
        const std::optional<Order> order = Order::decode(rest);
        if (!order) continue;
        if (options_.before_fork) options_.before_fork();
        const pid_t worker = ::fork();
        if (worker != 0) continue;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        orders.reset();
        role_ = Role::Worker;
        // Where the leader stood when it sent the order; at_frontier() compares with it to stop
        // the worker from running past.
        frontier_ = std::stoull(frontier);
        if (options_.after_fork_in_worker) options_.after_fork_in_worker();
        return *order;
    }
}

void CheckpointForks::mute_outputs() const {
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Going on without muting would let workers write into the leader's outputs, so the checkpoint
    // ends instead.
    if (devnull < 0) ::_exit(1);
    const int keep = options_.connection ? options_.connection() : -1;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) ::_exit(1);
    std::vector<int> written;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // "." and ".." would convert to 0, a real descriptor, so they are skipped by name.
        if (entry->d_name[0] == '.' || fd == devnull || fd == keep || fd == reports_out_.get() || fd == ::dirfd(fds))
            continue;
        const int flags = ::fcntl(fd, F_GETFL);
        struct stat status {};
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &status) != 0) continue;
        // Other types, such as sockets, are left alone. The numbers are gathered first and
        // replaced once the listing is closed.
        if (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) written.push_back(fd);
    }
    ::closedir(fds);
    // The descriptor keeps its number, so code that holds it writes on, into /dev/null. dup3()
    // sets close-on-exec only from its flag, so the old setting is passed along.
    for (const int fd : written) ::dup3(devnull, fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? O_CLOEXEC : 0);
    ::close(devnull);
}

void CheckpointForks::let_go_of_one() {
    // Of the old ones (never the first or the last two), the one whose going
    // leaves the smallest gap for how far back it lies.
    std::size_t worst = 0;
    double smallest = 0;
    // With cycles 0, 100, 200, 300, 400 held and the present at 400, the candidates are 100
    // (200/301, about 0.66) and 200 (200/201, about 1.0), so 100 goes. With three or fewer held
    // there is no candidate.
    for (std::size_t i = 1; i + 2 < held_.size(); ++i) {
        const double gap = static_cast<double>(held_[i + 1].cycle - held_[i - 1].cycle);
        // The added 1 keeps the divisor above zero.
        const double age = static_cast<double>(last_cycle_ - held_[i].cycle) + 1;
        // Index 0 is never a candidate, so 0 can stand for none chosen yet.
        if (worst == 0 || gap / age < smallest) {
            worst = i;
            smallest = gap / age;
        }
    }
    if (worst == 0) return;
    ::kill(held_[worst].pid, SIGKILL);
    ::waitpid(held_[worst].pid, nullptr, 0);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(worst));
}

// Puts the leader's position before the order, where wait_as_checkpoint() takes it off as the
// worker's frontier.
void CheckpointForks::dispatch(const Held& to, const Order& order) const {
    write_line(to.orders.get(), std::to_string(leader_position_) + "\t" + order.encode());
}

std::pair<std::string, std::string> CheckpointForks::next_report() const {
    const std::optional<std::string> line = read_line(reports_in_.get());
    if (!line) return {"order", Order::end_of_session(Order::Kind::Detach).encode()};
    return split_first(*line);
}

void CheckpointForks::tell_leader_and_end(const std::string& message) const {
    write_line(reports_out_.get(), message);
    ::_exit(0);
}

// In a worker this never returns: the request goes to the leader, which alone can reach the
// checkpoints, and the worker ends. In the leader it serves such requests in turn until there is
// an order for the leader itself, which then goes on from where it stood.
Order CheckpointForks::rewind(const sim::gdb::Rewind& request) {
    if (role_ == Role::Worker)
        tell_leader_and_end("rewind\t" + std::string(request.step ? "1" : "0") + "\t" + std::to_string(request.from) +
                            "\t" + request.settings.encode());
    // Set only for the leader's own request; requests passed on by workers start further back and
    // must not move the frontier.
    leader_position_ = request.from;
    Step step = coordinate(request);
    for (;;) {
        if (step.here) return *step.here;
        const auto [kind, rest] = next_report();
        if (kind == "order") {
            if (const std::optional<Order> order = Order::decode(rest)) return *order;
            return Order::end_of_session(Order::Kind::Detach);
        }
        if (kind == "rewind") {
            const auto [step_text, after] = split_first(rest);
            const auto [from, settings] = split_first(after);
            step = coordinate({.step = step_text == "1",
                               .from = std::stoull(from),
                               .settings = sim::gdb::DebugSettings::decode(settings).value_or(request.settings)});
        }
    }
}

// Either returns an order for the leader or sends one to a checkpoint and returns an empty Step,
// which makes rewind() wait for the next report.
CheckpointForks::Step CheckpointForks::coordinate(const sim::gdb::Rewind& request) {
    // Strictly before: with checkpoints at 0, 100 and 250, a request from 250 counts two, so a
    // step back runs from 100 to 249.
    std::size_t before = 0;  // checkpoints before `from`
    while (before < held_.size() && held_[before].position < request.from) ++before;
    const auto go = [&](const Held& to, std::uint64_t position, std::string_view reply) {
        dispatch(to, Order::go_to(position, std::string(reply), request.settings));
        return Step{};
    };
    if (before == 0) {
        // Nothing lies further back: the first checkpoint, or here, is the beginning.
        if (!held_.empty() && request.from != leader_position_)
            return go(held_.front(), held_.front().position, kBeginning);
        return Step{Order::go_to(request.from, std::string(kBeginning), request.settings)};
    }
    if (request.step) return go(held_[before - 1], request.from - 1, kStepped);
    // Searches stretch by stretch, newest first, so that the latest hit wins: from 300 with
    // checkpoints at 0, 100 and 250, it scans 250 to 300, then 100 to 250, then 0 to 100.
    for (std::size_t i = before; i-- > 0;) {
        const std::uint64_t end = i + 1 < before ? held_[i + 1].position : request.from;
        dispatch(held_[i], Order::scan(end, request.settings));
        for (;;) {
            const auto [kind, rest] = next_report();
            if (kind != "scan") continue;
            const auto [position, reply] = split_first(rest);
            // The scanning worker ended with its report, so a second one from the same checkpoint
            // goes to the place found.
            if (position != "-") return go(held_[i], std::stoull(position), reply);
            break;
        }
    }
    return go(held_.front(), held_.front().position, kBeginning);
}

void CheckpointForks::hand_over(const Order& order) { tell_leader_and_end("order\t" + order.encode()); }

// Sends "-" when the scan found nothing. The reply comes last, so a tab inside it does no harm to
// the splitting.
void CheckpointForks::report_scan(const sim::gdb::ScanResult& result) {
    tell_leader_and_end("scan\t" + (result.position ? std::to_string(*result.position) : std::string("-")) + "\t" +
                        result.reply);
}

std::string CheckpointForks::describe() const {
    if (!unavailable_.empty()) return "no going back: " + unavailable_ + "\n";
    std::string text = std::to_string(held_.size()) + " checkpoint(s), one every " +
                       seconds(static_cast<std::uint64_t>(options_.interval.count())) +
                       " of virtual time while the core runs and one at each stop";
    // A worker's list is the copy from its checkpoint's fork, made before the leader added that
    // checkpoint, so it ends with the one before.
    if (role_ == Role::Worker)
        text += "; this is a run again, behind the leader's instruction " + std::to_string(frontier_);
    text += ":\n";
    for (const Held& held : held_)
        text += "  " + seconds(held.cycle) + "  instruction " + std::to_string(held.position) + "\n";
    return text;
}

}  // namespace zy::io
