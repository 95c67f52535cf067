// How fast the virtual board runs the walking robot on one core: an hour of
// virtual time under CMD_DEMO4 with 50 us main-loop passes and a central
// connected, once without any recording and once with every pin edge written
// to a VCD file. Prints virtual
// seconds per wall second, which is the speed as a multiple of real time.
//
//   zy_board_bench [--virtual-seconds N] [--vcd FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "io/record_file.h"
#include "robot.h"
#include "sim/board.h"
#include "sim/central/virtual_central.h"
#include "sim/trace/vcd.h"

namespace {

using zy::sim::Board;
using zy::sim::BoardOptions;
using zy::sim::Cycles;

constexpr double kRealTimeGoal = 1000;  // without recording
constexpr double kVcdGoal = 200;        // with VCD recording

struct Figures {
    double wall_seconds;
    std::uint64_t passes;
    std::uint64_t edges;
};

// The robot walks as a phone would make it: a central connects and writes the
// walking command, and stays connected.
void start_walking(zy::sim::central::VirtualCentral& central) {
    using zy::sim::ble::att::Opcode;
    if (!central.connect() || !central.write(ROBOT_COMMAND_HANDLE, {CMD_DEMO4}).is(Opcode::WriteRsp) ||
        RobotCMD != CMD_DEMO4) {
        std::fprintf(stderr, "the robot did not take the walking command\n");
        std::exit(1);
    }
}

Figures run(std::chrono::seconds virtual_time, const std::optional<std::filesystem::path>& vcd_path) {
    Board board(BoardOptions{.pass_duration = std::chrono::microseconds(50)});
    zy::sim::central::VirtualCentral central(board);
    start_walking(central);
    std::optional<zy::io::RecordFile> vcd_file;
    std::optional<zy::sim::trace::VcdWriter> vcd;
    if (vcd_path) {
        vcd_file.emplace(*vcd_path, "vcd");
        vcd.emplace([&](std::span<const std::uint8_t> bytes) { vcd_file->write(bytes); }, board.gpio(), board.now(),
                    "zy_board_bench");
    }
    const std::uint64_t passes_before = board.passes();

    const auto start = std::chrono::steady_clock::now();
    board.run_for(std::chrono::duration_cast<Cycles>(virtual_time));
    if (vcd) vcd->close(board.now());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), board.passes() - passes_before, vcd ? vcd->edges() : 0};
}

bool report(const char* name, std::chrono::seconds virtual_time, const Figures& f, double goal) {
    const double factor = static_cast<double>(virtual_time.count()) / f.wall_seconds;
    std::printf("%-22s %8.0f virtual s in %7.3f wall s: %8.0fx real time (goal %.0fx) %s\n", name,
                static_cast<double>(virtual_time.count()), f.wall_seconds, factor, goal,
                factor >= goal ? "met" : "MISSED");
    std::printf("%-22s %llu passes, %.1f ns per pass", "", static_cast<unsigned long long>(f.passes),
                f.wall_seconds * 1e9 / static_cast<double>(f.passes));
    if (f.edges) std::printf(", %llu edges recorded", static_cast<unsigned long long>(f.edges));
    std::printf("\n");
    return factor >= goal;
}

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--virtual-seconds N] [--vcd FILE]\n", program);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::chrono::seconds virtual_time{3600};
    std::filesystem::path vcd_path = std::filesystem::temp_directory_path() / "zy_board_bench.vcd";
    bool keep_vcd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--virtual-seconds" && i + 1 < argc) {
            virtual_time = std::chrono::seconds(std::atoll(argv[++i]));
            if (virtual_time.count() <= 0) usage(argv[0]);
        } else if (arg == "--vcd" && i + 1 < argc) {
            vcd_path = argv[++i];
            keep_vcd = true;
        } else {
            usage(argv[0]);
        }
    }

    std::printf("CMD_DEMO4 walking, 50 us passes, one core\n");
    const bool plain_met = report("no recording", virtual_time, run(virtual_time, std::nullopt), kRealTimeGoal);
    const bool vcd_met = report("VCD recording", virtual_time, run(virtual_time, vcd_path), kVcdGoal);
    std::printf("%-22s %s, %.1f MB\n", "VCD file", vcd_path.c_str(),
                static_cast<double>(std::filesystem::file_size(vcd_path)) / 1e6);
    if (!keep_vcd) std::filesystem::remove(vcd_path);
    return plain_met && vcd_met ? 0 : 1;
}
