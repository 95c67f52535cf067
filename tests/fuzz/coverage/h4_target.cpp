// H4 byte streams from an outside host into a fresh session with the virtual LE
// controller, on one board for the process. The input is a list of chunks: a
// length byte and that many stream bytes. After each chunk the board runs two
// passes, or while the host waits on the radio (scanning, initiating) until it
// no longer does; that waiting takes at most one fast advertising interval in
// all per input, which keeps a scanning host from eating the run. Each HCI command gets
// exactly one Command Complete or Command Status unless the session ended for
// a broken stream; the robot's variables stay in their window.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware_snapshot.h"
#include "hci_packet_counter.h"
#include "robot_invariants.h"
#include "sim/board.h"
#include "sim/hci/host_session.h"

namespace {

using zy::fuzz::HciPacketCounter;
using zy::sim::Board;
using zy::sim::hci::HostSession;

constexpr std::uint64_t kPassesPerChunk = 2;
constexpr std::uint64_t kRadioWaitPasses = 1000;  // 50 ms: a fast advertising interval and its random delay
constexpr std::size_t kAclBuffer = 27;            // the controller's default host-to-controller fragment size

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "h4 target: invariant violated: %s\n", what.c_str());
    std::abort();
}

class Fixture {
public:
    Fixture() {
        board_.run_passes(1);  // advertising has started
        snapshot_.emplace();
    }

    // After a session has gone: the robot takes the disconnection, then its
    // variables go back to those of the advertising robot.
    void reset() {
        board_.run_passes(kPassesPerChunk);
        snapshot_->restore();
    }

    Board& board() { return board_; }

private:
    Board board_;
    std::optional<zy::fuzz::FirmwareSnapshot> snapshot_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    Board& board = fixture.board();
    HciPacketCounter from_host(kAclBuffer);
    HciPacketCounter to_host(SIZE_MAX);
    bool ended = false;
    std::uint64_t radio_budget = kRadioWaitPasses;
    {
        HostSession session(board.ble().radio(), board.clock(), nullptr, {}, {});
        const std::span<const std::uint8_t> input(data, size);
        std::size_t at = 0;
        while (at < input.size() && !ended) {
            const std::size_t length = std::min<std::size_t>(input[at], input.size() - at - 1);
            const auto chunk = input.subspan(at + 1, length);
            at += 1 + length;
            from_host.feed(chunk);
            ended = session.receive(chunk).has_value();
            if (session.waiting_on_radio() && radio_budget > 0) {
                const std::uint64_t before = board.passes();
                board.run_until([&] { return !session.waiting_on_radio(); }, radio_budget);
                radio_budget -= std::min(radio_budget, board.passes() - before);
            } else {
                board.run_passes(kPassesPerChunk);
            }
            to_host.feed(session.take_output());
        }
    }
    if (ended ? to_host.command_answers() > from_host.commands() : to_host.command_answers() != from_host.commands())
        violated(std::to_string(from_host.commands()) + " commands got " + std::to_string(to_host.command_answers()) +
                 " Command Complete or Command Status events");
    if (auto broken = zy::fuzz::broken_robot_invariant()) violated(*broken);
    fixture.reset();
    return 0;
}
