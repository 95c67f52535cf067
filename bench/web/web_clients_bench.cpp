// What browsers cost the board: zy-sim runs as fast as it can (--fast) for a
// fixed stretch of virtual time with no browser, with ten and with three hundred
// that read every state frame, and with one that reads nothing; the figure is its speed, in virtual
// seconds per wall second, each case timed over the whole run.
//
//   zy_web_bench [--wall SECONDS] [--rounds N]
//
// --wall sets how long each run lasts in wall time (default 10; 60 is the
// minute-long figure); the virtual stretch is calibrated to it by a first run
// without browsers. Rounds alternate the cases, to spread any drift of the
// machine over all of them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/web_client.h"

namespace {

namespace fs = std::filesystem;
using zy::app::testing::eventually;
using zy::app::testing::Process;
using zy::web::testing::WsClient;
using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    int reading;  // browsers that read every frame
    int stalled;  // browsers that read nothing, with a small receive buffer
};

constexpr Case kCases[] = {
    {"no browser", 0, 0},
    {"10 browsers reading", 10, 0},
    {"300 browsers reading", 300, 0},
    {"1 browser stalled", 0, 1},
};

struct Run {
    double wall_seconds;
    std::uint64_t frames_read;
};

std::uint16_t page_port(Process& zy) {
    static const std::regex kBanner("browser page at http://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch match;
    std::string out;
    if (!eventually([&] {
            out = zy.err_so_far();
            return std::regex_search(out, match, kBanner);
        })) {
        std::fprintf(stderr, "zy-sim printed no page address:\n%s\n", out.c_str());
        std::exit(1);
    }
    return static_cast<std::uint16_t>(std::stoi(match[1].str()));
}

Run run(const Case& c, double virtual_seconds, const fs::path& dir) {
    const auto start = Clock::now();
    Process zy(
        {ZY_SIM_PATH, "--fast", "--hci", "off", "--http", "0", "--duration", std::to_string(virtual_seconds) + "s"},
        dir, "zy");
    const std::uint16_t port = page_port(zy);
    std::atomic<std::uint64_t> frames{0};
    std::vector<std::unique_ptr<WsClient>> stalled;
    stalled.reserve(c.stalled);
    for (int i = 0; i < c.stalled; ++i) stalled.push_back(std::make_unique<WsClient>(port, 4096));
    std::vector<std::thread> readers;
    readers.reserve(c.reading);
    for (int i = 0; i < c.reading; ++i)
        readers.emplace_back([port, &frames] {
            try {
                WsClient browser(port);
                // Unparsed: the figure is zy-sim's cost, not the readers' JSON.
                for (;;) {
                    browser.read_text();
                    ++frames;
                }
            } catch (const std::exception&) {
                // zy-sim has ended the run, and with it the connection.
            }
        });
    const zy::app::testing::Finished finished = zy.wait();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread& reader : readers) reader.join();
    if (finished.exit_code != 0) {
        std::fprintf(stderr, "zy-sim ended with %d:\n%s\n", finished.exit_code, finished.err.c_str());
        std::exit(1);
    }
    return {wall, frames};
}

int bench(int argc, char** argv) {
    double wall_target = 10;
    int rounds = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--wall") {
            wall_target = std::atof(argv[i + 1]);
        } else if (option == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: %s [--wall SECONDS] [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("zy_web_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // Start-up and the wait for the banner weigh on a short run: calibrate on
    // a run of about a second.
    double virtual_seconds = 100;
    for (const double wall_seconds : {1.0, wall_target}) {
        const Run calibration = run(kCases[0], virtual_seconds, dir);
        virtual_seconds = virtual_seconds / calibration.wall_seconds * wall_seconds;
    }
    std::printf("zy-sim --fast for %.0f s of virtual time (about %.0f s of wall time) a run\n", virtual_seconds,
                wall_target);

    std::vector<double> wall(std::size(kCases), 0);
    std::vector<std::uint64_t> frames(std::size(kCases), 0);
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < std::size(kCases); ++i) {
            const Run r = run(kCases[i], virtual_seconds, dir);
            wall[i] += r.wall_seconds;
            frames[i] += r.frames_read;
        }
    const double base_speed = virtual_seconds * rounds / wall[0];
    std::printf("%-22s %14s %10s %14s\n", "case", "speed (x real)", "vs none", "frames read/s");
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const double speed = virtual_seconds * rounds / wall[i];
        std::printf("%-22s %14.1f %9.1f%% %14.0f\n", kCases[i].name, speed, 100.0 * (speed / base_speed - 1.0),
                    static_cast<double>(frames[i]) / wall[i]);
    }
    fs::remove_all(dir);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    try {
        return bench(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zy_web_bench: %s\n", e.what());
        return 1;
    }
}
