// A host that closes and attaches again at once, behind a backlog of what it
// sent last, is served again: the old link is gone, and the new host must not
// wait until its backlog has been read.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/hci_link.h"
#include "io/hci_tcp.h"
#include "io/unique_fd.h"
#include "loopback.h"
#include "sim/clock.h"
#include "tests/support/fake_radio.h"
#include "tests/support/hci_packets.h"

namespace zy::io {
namespace {

// The link on a TCP port of its own, its log kept.
class HciLinkOnLoopback : public ::testing::Test {
protected:
    std::unique_ptr<HciTransport> listen() {
        auto transport = std::make_unique<HciTcpTransport>(io, TcpEndpoint{});
        port = transport->port();
        return transport;
    }
    // A host that connects, once the link has taken it.
    UniqueFd attach_host() {
        UniqueFd host = io::testing::connect_loopback(port);
        for (int round = 0; round < 200 && !link.host_connected(); ++round)
            io.run_one_for(std::chrono::milliseconds(5));
        return host;
    }
    HciLinkOptions logged_options() {
        HciLinkOptions options;
        options.controller.log = [this](std::string_view line) { log.emplace_back(line); };
        return options;
    }

    asio::io_context io;
    sim::Clock clock;
    sim::hci::testing::FakeRadio radio;
    std::vector<std::string> log;
    std::uint16_t port = 0;
    HciLink link{io, listen(), radio, clock, nullptr, logged_options()};
};

bool logged(const std::vector<std::string>& log, const std::string& what) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(what) != line.npos; });
}

TEST_F(HciLinkOnLoopback, AHostThatClosesAndComesBackBehindABacklogIsServedAgain) {
    UniqueFd first = attach_host();
    ASSERT_TRUE(link.host_connected());

    // Many commands, more than the link reads in one go, then gone; the same
    // host at once again.
    std::vector<std::uint8_t> backlog;
    const auto reset = test::hci::reset_command();
    for (int i = 0; i < 8000; ++i) backlog.insert(backlog.end(), reset.begin(), reset.end());
    ASSERT_EQ(::write(first.get(), backlog.data(), backlog.size()), static_cast<ssize_t>(backlog.size()));
    first.reset();
    UniqueFd again = io::testing::connect_loopback(port);

    // One handler at a time, until the new host has had its answer.
    for (int round = 0; round < 20000 && log.size() < 3; ++round) io.run_one_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(logged(log, "refused")) << log.back();
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(log[1].find("disconnected: the host closed the link"), std::string::npos) << log[1];
    EXPECT_NE(log[2].find("connected"), std::string::npos) << log[2];
    EXPECT_TRUE(link.host_connected());
}

// A host that floods the link with packets the controller can only drop gets
// a few lines a second about them, and a count of the rest when it goes.
TEST_F(HciLinkOnLoopback, AFloodOfBadPacketsIsCountedNotPrintedLineByLine) {
    UniqueFd host = attach_host();
    ASSERT_TRUE(link.host_connected());
    constexpr int kPackets = 1000;
    std::vector<std::uint8_t> flood;
    for (int i = 0; i < kPackets; ++i) {
        const auto packet = test::hci::acl(0x0123, 0b10, {0x00, 0x00, 0x04, 0x00});  // no such connection
        flood.insert(flood.end(), packet.begin(), packet.end());
    }
    ASSERT_EQ(::write(host.get(), flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    host.reset();
    for (int round = 0; round < 20000 && link.host_connected(); ++round) io.run_one_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(link.host_connected());

    std::size_t shown = 0;
    std::uint64_t counted = 0;
    for (const std::string& line : log) {
        if (line.find("unknown connection handle") != line.npos) ++shown;
        if (const auto at = line.find(": "); line.find("more lines like these suppressed") != line.npos)
            counted += std::stoull(line.substr(at + 2));
    }
    EXPECT_LE(shown, 30u) << "a few a second, however fast they come";
    EXPECT_EQ(shown + counted, static_cast<std::size_t>(kPackets)) << "every dropped packet is shown or counted";
}

}  // namespace
}  // namespace zy::io
