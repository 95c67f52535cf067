// The robot for end-to-end runs with an outside BLE host: the firmware on the
// virtual board, its radio offered over HCI on TCP, paced by the runner. It
// prints "hci-port N" once listening, then one JSON line of robot state each
// time the command, the leg parameters, the servo targets or the servo positions
// change. It stops when its standard input closes.
//
//   zy_hci_robot [--hci ADDR:PORT] [--btsnoop FILE] [--speed X]
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "robot.h"
#include "sim/board.h"
#include "sim/hci/tcp_server.h"
#include "sim/runner.h"
#include "sim/trace/btsnoop.h"

namespace {

using namespace zy::sim;

struct Arguments {
    hci::HciEndpoint endpoint;
    std::optional<std::string> btsnoop;
    double speed = 1.0;
};

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument(std::string(option) + " needs a value");
        const char* value = argv[++i];
        if (option == "--hci")
            arguments.endpoint = hci::HciEndpoint::parse(value);
        else if (option == "--btsnoop")
            arguments.btsnoop = value;
        else if (option == "--speed")
            arguments.speed = std::stod(value);
        else
            throw std::invalid_argument("unknown option " + std::string(option));
    }
    return arguments;
}

// Prints the robot's state whenever it differs from the last state printed.
class StateReporter final : public IoSource {
public:
    explicit StateReporter(const Board& board) : board_(board) {}

    void service() override {
        const std::string state = describe();
        if (state == last_) return;
        last_ = state;
        std::printf("{\"pass\":%llu,\"ns\":%lld,%s}\n", static_cast<unsigned long long>(board_.passes()),
                    static_cast<long long>(to_ns(board_.now())), state.c_str());
        std::fflush(stdout);
    }

private:
    template <typename Cell, std::size_t Columns>
    static std::string table(const Cell (&rows)[LEG_COUNT][Columns]) {
        std::string text = "[";
        for (int leg = 0; leg < LEG_COUNT; ++leg) {
            text += leg ? ",[" : "[";
            for (std::size_t column = 0; column < Columns; ++column)
                text += (column ? "," : "") + std::to_string(static_cast<int>(rows[leg][column]));
            text += "]";
        }
        return text + "]";
    }
    std::string describe() const {
        return "\"cmd\":" + std::to_string(RobotCMD) + ",\"legs\":" + table(Leg_Parameter) +
               ",\"targets\":" + table(Servo_NewPosition) + ",\"positions\":" + table(Servo_Position);
    }

    const Board& board_;
    std::string last_;
};

// Ends the run when the controlling process closes our standard input.
class StdinWatcher final : public IoSource {
public:
    explicit StdinWatcher(Runner& runner) : runner_(runner) {}
    void watch(std::vector<pollfd>& fds) override { fds.push_back({STDIN_FILENO, POLLIN, 0}); }
    void service() override {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) return;
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) runner_.stop();
    }

private:
    Runner& runner_;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments = parse(argc, argv);
        Board board;
        std::unique_ptr<trace::BtsnoopWriter> btsnoop;
        if (arguments.btsnoop) btsnoop = std::make_unique<trace::BtsnoopWriter>(*arguments.btsnoop);
        hci::HciTcpServer server(board.ble().radio(), board.clock(), arguments.endpoint, btsnoop.get());
        Runner runner(board, {.speed = arguments.speed});
        StateReporter reporter(board);
        StdinWatcher stdin_watcher(runner);
        runner.add(server);
        runner.add(reporter);
        runner.add(stdin_watcher);
        std::printf("hci-port %u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        runner.run_until([] { return false; });
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zy_hci_robot: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
