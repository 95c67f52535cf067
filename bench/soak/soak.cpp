// Soak: hours of virtual time in which centrals come and go at random. Each
// visit is either the in-process central or a scripted outside host through a
// session with the virtual LE controller (H4 packets, no socket); a visit
// connects, writes random bytes of random lengths to random handles, exchanges
// the MTU, asks for pairing, reads the device name, waits, and ends with a
// disconnection or an abrupt drop. The robot's invariants are checked on every
// pass; each request must get its one answer; the resident memory is sampled.
//   zy_soak_bench [--hours 24] [--seed 1]
#include <CLI/CLI.hpp>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hci_packet_counter.h"
#include "robot_invariants.h"
#include "sim/board.h"
#include "sim/central/virtual_central.h"
#include "sim/hci/host_session.h"

namespace {

using zy::sim::Board;
using zy::sim::Bytes;
using zy::sim::Cycles;
using zy::sim::central::VirtualCentral;
using namespace std::chrono_literals;

// Resident memory in KiB.
std::uint64_t rss_kib() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

struct Findings {
    std::uint64_t violations = 0;
    std::string first;

    void add(const std::string& what) {
        if (violations++ == 0) first = what;
    }
};

class Soak {
public:
    Soak(std::uint32_t seed, Findings& findings) : random_(seed), findings_(findings) {
        board_.set_pass_listener([this] {
            if (auto broken = zy::fuzz::broken_robot_invariant()) findings_.add(*broken);
        });
    }

    Board& board() { return board_; }
    // PDUs the current in-process central has kept; none when it has gone.
    std::size_t central_history() const { return central_ ? central_->received().size() : 0; }
    std::uint64_t visits() const { return visits_; }
    std::uint64_t requests() const { return requests_; }

    void visit() {
        ++visits_;
        if (percent(50))
            central_visit();
        else
            host_visit();
        // Between visits the robot walks on its own. It advertises for three
        // minutes after a disconnection (30 s fast, 150 s slow) and then no more
        // until a reset, so a central comes back within that; one that stayed
        // connected may leave the robot walking for up to five minutes.
        const bool stayed = central_ && central_->connected();
        board_.run_for(Cycles(std::chrono::milliseconds(stayed ? between(1'000, 300'000) : between(100, 170'000))));
        targets_.sample();
    }

    const zy::fuzz::TargetRange& targets() const { return targets_; }

private:
    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random_);
    }
    bool percent(std::uint32_t p) { return between(0, 99) < p; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(between(0, 255)); }
    // Mostly the robot's own handles, now and then any.
    std::uint16_t handle() { return static_cast<std::uint16_t>(percent(85) ? between(0, 34) : between(0, 0xFFFF)); }
    Bytes bytes(std::size_t most) {
        Bytes out(between(0, static_cast<std::uint32_t>(most)));
        for (auto& b : out) b = byte();
        return out;
    }
    // A robot command, mostly a defined one: the sequences must run.
    Bytes write_value(std::uint16_t target, std::size_t most) {
        if (target == ROBOT_COMMAND_HANDLE && percent(70)) return {static_cast<std::uint8_t>(between(0, CMD_DEMO7))};
        return bytes(most);
    }

    void expect_answer(const zy::sim::central::AttReply& reply, std::uint8_t request) {
        ++requests_;
        const Bytes& pdu = reply.pdu();
        const bool answered =
            pdu.size() == 5 && pdu[0] == 0x01 ? pdu[1] == request : !pdu.empty() && pdu[0] == request + 1;
        if (!answered) findings_.add("ATT request " + std::to_string(request) + " not answered once");
    }

    void central_visit() {
        // A fresh central now and then, so that an abrupt drop (its end) also happens here.
        if (!central_ || percent(10)) central_.emplace(board_);
        VirtualCentral& central = *central_;
        if (!central.connected() && !central.connect()) {
            findings_.add("the robot did not take the in-process central");
            return;
        }
        for (std::uint32_t n = between(1, 40); n > 0; --n) {
            const std::uint32_t action = between(0, 99);
            if (action < 55) {
                const std::uint16_t target = handle();
                expect_answer(central.write(target, write_value(target, 30)), 0x12);
            } else if (action < 65) {
                const std::uint16_t target = handle();
                central.write_command(target, write_value(target, 30));
            } else if (action < 72) {
                expect_answer(central.exchange_mtu(static_cast<std::uint16_t>(between(0, 600))), 0x02);
            } else if (action < 77) {
                if (!central.pair()) findings_.add("no answer to a Pairing Request");
            } else if (action < 87) {
                const auto name = central.read(3);
                expect_answer(name, 0x0A);
                if (name.value() != Bytes{'Z', 'y'}) findings_.add("handle 3 no longer reads \"Zy\"");
            } else {
                board_.run_for(Cycles(std::chrono::milliseconds(between(1, 5000))));
            }
            if (!central.connected()) findings_.add("the in-process central lost its connection");
        }
        const std::uint32_t end = between(0, 99);
        if (end < 45)
            central.disconnect();
        else if (end < 70)
            central_.reset();  // gone without a word
        // else: it stays connected into the robot's walk until the next visit
    }

    void host_visit();

    std::mt19937 random_;
    Findings& findings_;
    Board board_;
    std::optional<VirtualCentral> central_;
    zy::fuzz::TargetRange targets_;
    std::uint64_t visits_ = 0;
    std::uint64_t requests_ = 0;
};

// ---- The outside host, as H4 packets ----

Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

Bytes hci_command(std::uint16_t opcode, const Bytes& parameters = {}) {
    Bytes packet{0x01};
    const Bytes op = le16(opcode);
    packet.insert(packet.end(), op.begin(), op.end());
    packet.push_back(static_cast<std::uint8_t>(parameters.size()));
    packet.insert(packet.end(), parameters.begin(), parameters.end());
    return packet;
}

// One ATT PDU in one ACL start fragment on `handle`.
Bytes acl_att(std::uint16_t handle, const Bytes& att) {
    Bytes packet{0x02};
    for (const Bytes& field :
         {le16(static_cast<std::uint16_t>(handle | 0x2000)), le16(static_cast<std::uint16_t>(att.size() + 4)),
          le16(static_cast<std::uint16_t>(att.size())), le16(0x0004)})
        packet.insert(packet.end(), field.begin(), field.end());
    packet.insert(packet.end(), att.begin(), att.end());
    return packet;
}

void Soak::host_visit() {
    // The in-process central steps aside, as a second central would find the robot taken.
    if (central_ && central_->connected()) central_->disconnect();
    zy::fuzz::HciPacketCounter from_host(27), to_host(SIZE_MAX);
    std::optional<std::uint16_t> link;
    std::uint64_t att_answers = 0, att_requests = 0;
    std::optional<std::string> ended;
    {
        zy::sim::hci::HostSession session(board_.ble().radio(), board_.clock(), nullptr, {}, {});
        const auto take = [&] {
            to_host.feed(session.take_output(), [&](std::span<const std::uint8_t> packet) {
                // LE Connection Complete with success: the handle.
                if (packet.size() >= 7 && packet[0] == 0x04 && packet[1] == 0x3E && packet[3] == 0x01 && packet[4] == 0)
                    link = static_cast<std::uint16_t>(packet[5] | (packet[6] << 8));
                // ATT from the robot in a start fragment.
                if (packet.size() >= 10 && packet[0] == 0x02 && packet[7] == 0x04 && packet[8] == 0) {
                    ++att_answers;
                    if (packet[9] == 0x0B) {
                        if (Bytes(packet.begin() + 10, packet.end()) != Bytes{'Z', 'y'})
                            findings_.add("handle 3 no longer reads \"Zy\" over HCI");
                    }
                }
            });
        };
        const auto send = [&](const Bytes& packet) {
            from_host.feed(packet);
            if (!ended) ended = session.receive(packet);
            board_.run_passes(2);
            take();
        };
        send(hci_command(0x0C03));                                                    // Reset
        send(hci_command(0x0C01, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}));  // Set Event Mask: LE Meta too
        Bytes connect = {0x60, 0x00, 0x30, 0x00, 0x00, 0x00};
        const auto robot = board_.ble().address();
        connect.insert(connect.end(), robot.begin(), robot.end());
        connect.insert(connect.end(), {0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00});
        send(hci_command(0x200D, connect));  // LE Create Connection
        board_.run_until([&] { return !session.waiting_on_radio(); }, 400'000);
        take();
        if (!link) {
            findings_.add("the robot did not take the HCI host's connection");
            return;
        }
        for (std::uint32_t n = between(1, 40); n > 0 && !ended; --n) {
            const std::uint32_t action = between(0, 99);
            if (action < 60) {
                const std::uint16_t target = handle();
                Bytes pdu{0x12};
                const Bytes h = le16(target), value = write_value(target, 20);
                pdu.insert(pdu.end(), h.begin(), h.end());
                pdu.insert(pdu.end(), value.begin(), value.end());
                ++att_requests;
                send(acl_att(*link, pdu));
            } else if (action < 75) {
                ++att_requests;
                send(acl_att(*link, {0x0A, 0x03, 0x00}));
            } else if (action < 85) {
                send(hci_command(0x1405, le16(*link)));  // Read RSSI
            } else {
                board_.run_for(Cycles(std::chrono::milliseconds(between(1, 5000))));
                take();
            }
        }
        if (percent(60)) {
            Bytes disconnect = le16(*link);
            disconnect.push_back(0x13);
            send(hci_command(0x0406, disconnect));
            board_.run_passes(50);
            take();
        }
        // else: the host goes away without a word; the session's end drops the link
    }
    if (ended) findings_.add("the HCI session ended: " + *ended);
    if (to_host.command_answers() != from_host.commands())
        findings_.add(std::to_string(from_host.commands()) + " HCI commands got " +
                      std::to_string(to_host.command_answers()) + " answers");
    if (att_answers != att_requests) findings_.add("ATT requests over HCI not answered once");
    requests_ += att_requests;
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): a failure ends the bench with its message
    CLI::App app{"Soak of the virtual robot: random centrals for hours of virtual time"};
    double hours = 24;
    std::uint32_t seed = 1;
    app.add_option("--hours", hours, "virtual hours to run")->check(CLI::PositiveNumber);
    app.add_option("--seed", seed, "seed of the centrals' random choices");
    CLI11_PARSE(app, argc, argv);

    Findings findings;
    const std::uint64_t rss_before_board = rss_kib();
    Soak soak(seed, findings);  // the board, its 4 MiB fiber stack and the firmware's start-up
    const std::uint64_t rss_start = rss_kib();
    std::uint64_t rss_peak = rss_start;
    const auto end =
        zy::sim::kReset + std::chrono::duration_cast<Cycles>(std::chrono::duration<double, std::ratio<3600>>(hours));
    const auto wall_start = std::chrono::steady_clock::now();
    auto next_report = soak.board().now();
    while (soak.board().now() < end) {
        soak.visit();
        rss_peak = std::max(rss_peak, rss_kib());
        if (soak.board().now() >= next_report) {
            std::printf("%7.2f h  visits %8llu  requests %9llu  RSS %6llu KiB  central history %zu PDUs\n",
                        std::chrono::duration<double, std::ratio<3600>>(soak.board().now() - zy::sim::kReset).count(),
                        static_cast<unsigned long long>(soak.visits()),
                        static_cast<unsigned long long>(soak.requests()), static_cast<unsigned long long>(rss_kib()),
                        soak.central_history());
            std::fflush(stdout);
            next_report += std::chrono::hours(1);
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("virtual hours %.2f in %.0f s of wall time, %llu visits, %llu requests, %llu passes\n",
                std::chrono::duration<double, std::ratio<3600>>(soak.board().now() - zy::sim::kReset).count(), wall,
                static_cast<unsigned long long>(soak.visits()), static_cast<unsigned long long>(soak.requests()),
                static_cast<unsigned long long>(soak.board().passes()));
    std::printf("slew targets seen %d..%d\n", soak.targets().low, soak.targets().high);
    std::printf("invariant violations %llu%s%s\n", static_cast<unsigned long long>(findings.violations),
                findings.violations ? ", first: " : "", findings.first.c_str());
    std::printf("RSS before the board %llu KiB; with it: start %llu KiB, peak %llu KiB, end %llu KiB\n",
                static_cast<unsigned long long>(rss_before_board), static_cast<unsigned long long>(rss_start),
                static_cast<unsigned long long>(rss_peak), static_cast<unsigned long long>(rss_kib()));
    return findings.violations == 0 ? 0 : 1;
}
