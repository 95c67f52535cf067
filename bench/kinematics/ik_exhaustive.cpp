// The full comparison of IK_Calc with the plain double formulas over every leg
// input the robot can reach: Leg_Tilt 0, Body_Height 44, every Foot_Lift, every
// planar point a leg can hold, both quotient orders (about 134 million legs).
// The firmware's state is global, so the work is split across processes, each
// sweeping a band of the first coordinate. Prints the count, the time and any
// mismatches; exits 1 if there is one.
//
//   zy_ik_exhaustive [--jobs N]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ik_domain.h"

namespace {

using zy::kinematics::kCoordinateMax;
using zy::kinematics::kCoordinateMin;
using zy::kinematics::kReachablePointsPerOrder;
using zy::kinematics::SweepLevelDomain;
using zy::kinematics::SweepResult;

// The parent splits the first coordinate into bands and forks one worker for each band that isn't
// empty. A worker sweeps its band, sends its report as text through its own pipe and exits. The
// parent then drains the pipes in start order, reaps each worker and adds up the counts. The total
// is held against the number of legs the domain must contain, so a sweep that left legs out fails
// even with no mismatch.
constexpr std::size_t kLiftCount = 256;

// Index i holds i - 128, so 0 gives -128 and 255 gives 127: each int8_t value once. The array has
// static storage, so the span handed to the sweep stays valid.
const std::array<std::int8_t, kLiftCount> kEveryLift = [] {
    std::array<std::int8_t, kLiftCount> lifts{};
    for (std::size_t i = 0; i < kLiftCount; ++i) lifts[i] = static_cast<std::int8_t>(static_cast<int>(i) - 128);
    return lifts;
}();

// What a worker sends back through its pipe: two counts, then one mismatch per line.
std::string Report(const SweepResult& result) {
    std::string text = std::to_string(result.legs) + " " + std::to_string(result.mismatch_count) + "\n";
    for (const auto& mismatch : result.first_mismatches) text += mismatch.describe() + "\n";
    return text;
}

// The pipe member is the read end, open until ReadAll closes it; the pid is kept for waitpid.
struct Worker {
    pid_t pid;
    int pipe;
};

// Both bounds are inclusive. Only the parent returns from here; the child ends inside.
Worker StartWorker(int a_first, int a_last) {
    int ends[2];
    if (pipe(ends) != 0) {
        std::perror("zy_ik_exhaustive: pipe");
        std::exit(2);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("zy_ik_exhaustive: fork");
        std::exit(2);
    }
    if (pid == 0) {
        close(ends[0]);
        const std::string text =
            Report(SweepLevelDomain(a_first, a_last, [](int, int) { return std::span(kEveryLift); }));
        // A report larger than the pipe's buffer blocks here until the parent reads. A short write
        // becomes exit status 2.
        const bool written = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // _exit skips the stdio flush, so output buffered before the fork can't be printed twice.
        _exit(written ? 0 : 2);
    }
    // ReadAll sees end of file only once no process holds the write end, so the parent drops its
    // copy, and before the next fork can inherit it.
    close(ends[1]);
    return {pid, ends[0]};
}

std::string ReadAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = read(descriptor, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    close(descriptor);
    return text;
}

unsigned ParseJobs(int argc, char** argv) {
    // hardware_concurrency may return 0 when the count is unknown.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--jobs" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (std::from_chars(value.data(), value.data() + value.size(), jobs).ec != std::errc{} || jobs == 0) {
                std::fprintf(stderr, "zy_ik_exhaustive: --jobs needs a positive number, not '%s'\n", argv[i]);
                std::exit(2);
            }
        } else {
            std::fprintf(stderr, "usage: zy_ik_exhaustive [--jobs N]\n");
            std::exit(2);
        }
    }
    return jobs;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned jobs = ParseJobs(argc, argv);
    const auto start = std::chrono::steady_clock::now();

    const int span = kCoordinateMax - kCoordinateMin + 1;
    std::vector<Worker> workers;
    for (unsigned job = 0; job < jobs; ++job) {
        // Each band ends just before the next begins, so none overlap and no coordinate is lost: a
        // span of 10 over 3 jobs gives offsets 0-2, 3-5 and 6-9.
        const int first = kCoordinateMin + static_cast<int>(job) * span / static_cast<int>(jobs);
        const int last = kCoordinateMin + static_cast<int>(job + 1) * span / static_cast<int>(jobs) - 1;
        // With more jobs than coordinates some bands are empty.
        if (first <= last) workers.push_back(StartWorker(first, last));
    }

    std::uint64_t legs = 0;
    std::uint64_t mismatches = 0;
    bool failed = false;
    for (const Worker& worker : workers) {
        // Read before waiting: a worker blocked on a full pipe would never exit.
        const std::string text = ReadAll(worker.pipe);
        int status = 0;
        waitpid(worker.pid, &status, 0);
        unsigned long long worker_legs = 0;
        unsigned long long worker_mismatches = 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(text.c_str(), "%llu %llu", &worker_legs, &worker_mismatches) != 2) {
            std::fprintf(stderr, "zy_ik_exhaustive: a worker failed (status %d)\n", status);
            failed = true;
            continue;
        }
        legs += worker_legs;
        mismatches += worker_mismatches;
        std::fputs(text.substr(text.find('\n') + 1).c_str(), stdout);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    // Each planar point counts 512 times: 2 quotient orders by 256 lifts.
    const std::uint64_t expected = kReachablePointsPerOrder * 2 * kLiftCount;
    std::printf(
        "IK_Calc against the plain formulas: %llu legs (Leg_Tilt 0, Body_Height 44, every Foot_Lift, every\n"
        "reachable planar point, both quotient orders) in %.1f s with %u processes: %llu mismatches\n",
        static_cast<unsigned long long>(legs), seconds.count(), jobs, static_cast<unsigned long long>(mismatches));
    if (legs != expected) {
        std::fprintf(stderr, "zy_ik_exhaustive: expected %llu legs\n", static_cast<unsigned long long>(expected));
        failed = true;
    }
    return failed || mismatches != 0 ? 1 : 0;
}
