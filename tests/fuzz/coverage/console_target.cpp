// Lines typed at the console, any text: each line of the input goes through the
// console's own parsing, which says what the line asks for or refuses it with
// std::invalid_argument (the reason the console prints), never anything else.
// The steps a line gives are played on the board with the firmware through the
// same central actions as the console's player: connections, writes of commands
// and joint settings, reads, MTU exchanges, pairing, power cycles and waits,
// each wait and "at" held within a budget of virtual time for the input. After
// each step the robot's variables keep their window; while connected, the
// device name still reads back. Expectations only look at the robot: they are
// parsed here, and judged by the program's own tests.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/central_actions.h"
#include "app/console_line.h"
#include "robot_invariants.h"
#include "sim/board.h"

namespace {

using zy::app::CentralActions;
using zy::app::ConsoleLine;
using zy::app::Step;
using zy::sim::Board;
using zy::sim::TimePoint;

// Virtual time that an input's waits may take: a few robot steps (a pass is
// 50 us), so that an input of long waits still runs in well under a second.
constexpr zy::sim::Cycles kWaitBudget = std::chrono::duration_cast<zy::sim::Cycles>(std::chrono::milliseconds(300));
constexpr std::uint64_t kPassBudget = 6000;

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "console target: invariant violated: %s\n", what.c_str());
    std::abort();
}

// One input's robot: the board powered on afresh, a central not yet connected.
class Robot {
public:
    Robot() : central_(std::in_place, board_) {}

    void start_afresh() {
        if (central_->connected()) (void)central_->disconnect();
        central_.reset();
        board_.power_cycle();
        central_.emplace(board_);
        end_ = board_.now() + kWaitBudget;
        passes_left_ = kPassBudget;
    }

    bool connected() const { return central_->connected(); }

    void play(const Step& step) {
        if (step.at) wait_until(*step.at);
        std::visit([this](const auto& action) { act(action); }, step.action);
        if (auto broken = zy::fuzz::broken_robot_invariant()) violated(*broken + " after \"" + step.text + "\"");
        if (central_->connected()) {
            const zy::app::CentralResult name = central_->read(3);
            if (name.succeeded() && name.value != std::vector<std::uint8_t>{'Z', 'y'})
                violated("a read of handle 3 no longer answers \"Zy\" after \"" + step.text + "\"");
        }
    }

private:
    void wait_until(TimePoint time) {
        if (time > board_.now()) board_.run_until(std::min(time, std::max(end_, board_.now())));
    }

    void act(const zy::app::Connect&) { (void)central_->connect(); }
    void act(const zy::app::Disconnect&) { (void)central_->disconnect(); }
    void act(const zy::app::Write& w) {
        (void)(w.with_response ? central_->write(w.handle, w.value) : central_->write_command(w.handle, w.value));
    }
    void act(const zy::app::Read& r) { (void)central_->read(r.handle); }
    void act(const zy::app::ExchangeMtu& m) { (void)central_->exchange_mtu(m.mtu); }
    void act(const zy::app::Pair&) { (void)central_->pair(); }
    void act(const zy::app::PowerCycle&) {
        // The central loses its link as by a supervision timeout; the board takes it down first.
        board_.power_cycle();
    }
    void act(const zy::app::WaitFor& w) {
        const zy::sim::Cycles left = std::max(end_ - board_.now(), zy::sim::Cycles{0});
        wait_until(board_.now() + std::min(w.duration, left));
    }
    void act(const zy::app::WaitPasses& w) {
        const std::uint64_t passes = std::min(w.passes, passes_left_);
        passes_left_ -= passes;
        board_.run_passes(passes);
    }
    // The expectations.
    template <typename Expectation>
    void act(const Expectation&) {}

    Board board_;
    std::optional<CentralActions> central_;
    TimePoint end_{};
    std::uint64_t passes_left_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Robot robot;
    robot.start_afresh();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int number = 0;
    for (std::size_t at = 0; at <= input.size();) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        const std::string line(input.substr(at, end - at));
        at = end + 1;
        ConsoleLine parsed;
        try {
            parsed = zy::app::parse_console_line(line, ++number, robot.connected());
        } catch (const std::invalid_argument&) {
            continue;  // the console's own refusal: it prints the reason and reads on
        } catch (const std::exception& e) {
            std::fprintf(stderr, "console target: parse_console_line threw other than std::invalid_argument: %s\n",
                         e.what());
            std::abort();
        }
        if (parsed.kind == ConsoleLine::Kind::Quit) break;
        if (parsed.kind == ConsoleLine::Kind::Steps && parsed.steps.empty())
            violated("a line of steps gave none: \"" + line + "\"");
        for (const Step& step : parsed.steps) robot.play(step);
    }
    return 0;
}
