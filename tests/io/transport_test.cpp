// The HCI link on its two transports, real sockets and a real pseudo-terminal,
// with a recording radio behind it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "io/hci_link.h"
#include "io/hci_pty.h"
#include "io/hci_tcp.h"
#include "io/record_file.h"
#include "io/unique_fd.h"
#include "loopback.h"
#include "tests/support/fake_radio.h"
#include "tests/support/hci_packets.h"

namespace zy::io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::hci::testing::FakeRadio;

// Reset and its answer serve throughout as the check that a host is being served: the answer comes
// back only if the whole path from stream to controller works.
const Bytes kResetCommand = test::hci::reset_command();
const Bytes kResetComplete = test::hci::reset_complete();

// A host's end of a stream: blocking writes, reads that give up after a while.
class HostEnd {
public:
    explicit HostEnd(UniqueFd fd) : fd_(std::move(fd)) {}
    // The kernel completes the connection for a listening socket, so this returns before the
    // io_context has accepted anything.
    static HostEnd tcp(std::uint16_t port) { return HostEnd(testing::connect_loopback(port)); }
    // A failed assertion returns from this function only, and the calling test goes on. A short
    // write counts as a failure.
    void write(const Bytes& bytes) { ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Reads whatever has arrived within `pump` rounds of the io_context.
    // Returns false at end of stream.
    bool read_some(Bytes& into, const std::function<void()>& pump) {
        // The server runs on this same thread, so each round pumps it before waiting up to 5 ms
        // for data. 200 silent rounds make about one second.
        for (int round = 0; round < 200; ++round) {
            pump();
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            // Zero is the end of the stream and a negative result is an error such as a reset
            // connection; both count as ended.
            if (n <= 0) return false;
            into.insert(into.end(), buffer, buffer + n);
            return true;
        }
        // Silence also returns true, with nothing added, so a caller that must tell it from data
        // has to look at `into`.
        return true;
    }
    // The result may be shorter than count, if the stream ends or 20 tries pass, or longer, since
    // one read takes up to 512 bytes. Callers compare the whole result, so either shows up as a
    // mismatch.
    Bytes read_exactly(std::size_t count, const std::function<void()>& pump) {
        Bytes got;
        for (int tries = 0; got.size() < count && tries < 20; ++tries)
            if (!read_some(got, pump)) break;
        return got;
    }
    // Data still on its way is read and dropped until the end of the stream shows. Each silent try
    // lasts about a second, so the wait is some 20 seconds at most.
    bool closed_by_peer(const std::function<void()>& pump) {
        Bytes ignored;
        for (int tries = 0; tries < 20; ++tries)
            if (!read_some(ignored, pump)) return true;
        return false;
    }
    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
};

// The program's io_context, run by hand where the pacer would run it.
class OnIoContext {
protected:
    // poll() runs the handlers that are ready and returns without blocking, so the test keeps
    // control between rounds.
    void pump() { io.poll(); }

    asio::io_context io;
    // Without this guard the io_context would stop once it ran out of work, and later poll() calls
    // would run nothing until a restart. It is declared after io because it is built from it.
    asio::executor_work_guard<asio::io_context::executor_type> keep_io_waiting = asio::make_work_guard(io);
};

// io sits in a base class, so it outlives the link, which is a member here.
class TcpTransport : public ::testing::Test, protected OnIoContext {
protected:
    TcpTransport() {
        // The callback captures the fixture, so log must outlive the link that writes to it.
        options.controller.log = [this](std::string_view line) { log.emplace_back(line); };
    }
    bool logged(std::string_view text) const {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // The link on a listener at any free port of the loopback address.
    HciLink& open_link(sim::trace::BtsnoopWriter* btsnoop = nullptr) {
        auto transport = std::make_unique<HciTcpTransport>(io, TcpEndpoint{});
        // The pointer is taken before ownership moves into the link, and it is valid only as long
        // as the link is.
        tcp = transport.get();
        // The options are handed over here, so a test that changes them does so before calling
        // open_link.
        return link.emplace(io, std::move(transport), radio, clock, btsnoop, options);
    }

    FakeRadio radio;
    sim::Clock clock;
    HciLinkOptions options;
    std::vector<std::string> log;
    HciTcpTransport* tcp = nullptr;
    // Declared last and so destroyed first, while the radio, clock and log it works with still
    // exist.
    std::optional<HciLink> link;
};

TEST_F(TcpTransport, HostResetsTheControllerAndTheLogHoldsBothPackets) {
    const auto snoop_path = std::filesystem::path(::testing::TempDir()) / "tcp_reset.btsnoop";
    {
        // The file and the writer live in this inner block so that the file is closed before its
        // size is read.
        RecordFile file(snoop_path, "btsnoop");
        sim::trace::BtsnoopWriter snoop([&](std::span<const std::uint8_t> bytes) { file.write(bytes); });
        HciLink& server = open_link(&snoop);
        EXPECT_EQ(tcp->listener().address_text(), "127.0.0.1");
        // The endpoint asked for any free port; port() must report the one the system picked, or
        // no host could connect.
        ASSERT_NE(tcp->port(), 0);
        EXPECT_EQ(server.where(), "127.0.0.1:" + std::to_string(tcp->port()) + " (HCI, H4 over TCP)");
        auto host = HostEnd::tcp(tcp->port());
        host.write(kResetCommand);
        EXPECT_EQ(host.read_exactly(kResetComplete.size(), [&] { pump(); }), kResetComplete);
        EXPECT_TRUE(server.host_connected());
        EXPECT_EQ(radio.attaches, 1);
        // The link is a fixture member and would outlive the writer and file, which are locals of
        // this block, so it has to go first.
        link.reset();
    }
    // A btsnoop file has a 16-byte header and 24 bytes before each packet. A 4-byte command and a
    // 7-byte event would make 16 + 24 + 4 + 24 + 7 = 75.
    EXPECT_EQ(std::filesystem::file_size(snoop_path), 16 + 24 + kResetCommand.size() + 24 + kResetComplete.size());
}

TEST_F(TcpTransport, OneHostAtATime) {
    open_link();
    auto first = HostEnd::tcp(tcp->port());
    first.write(kResetCommand);
    EXPECT_EQ(first.read_exactly(kResetComplete.size(), [&] { pump(); }), kResetComplete);
    auto second = HostEnd::tcp(tcp->port());
    // The second connection succeeds at first, because the kernel makes it; the refusal shows as
    // the stream ending once the server is pumped.
    EXPECT_TRUE(second.closed_by_peer([&] { pump(); }));
    EXPECT_TRUE(logged("refused"));
    first.write(kResetCommand);
    EXPECT_EQ(first.read_exactly(kResetComplete.size(), [&] { pump(); }), kResetComplete)
        << "the first host is still served";
}

// A host that goes silent is let go after the idle timeout, and the next is
// served; one that keeps talking stays however long it talks.
TEST_F(TcpTransport, ASilentHostIsLetGoAfterTheIdleTimeoutAndTheNextIsServed) {
    options.idle_timeout = std::chrono::milliseconds(200);
    HciLink& server = open_link();
    auto talking = HostEnd::tcp(tcp->port());
    // Sends a reset about every 50 ms, well inside the 200 ms timeout, and reads each answer so
    // that none is left over for the next comparison.
    const auto talk_for = [&](std::chrono::milliseconds span) {
        for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
            talking.write(kResetCommand);
            EXPECT_EQ(talking.read_exactly(kResetComplete.size(), [&] { pump(); }), kResetComplete);
            ::usleep(50'000);
        }
    };
    // Three times the timeout: a timer that ran from the connection, and not from the last data,
    // would have dropped this host.
    talk_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(server.host_connected()) << "a host that talks is kept";
    EXPECT_FALSE(logged("idle"));
    EXPECT_TRUE(talking.closed_by_peer([&] { pump(); })) << "silent now, it is let go";
    EXPECT_FALSE(server.host_connected());
    EXPECT_EQ(radio.detaches, 1);
    EXPECT_TRUE(logged("disconnected: it sent nothing for 200 ms, the idle timeout")) << log.back();
    auto next = HostEnd::tcp(tcp->port());
    next.write(kResetCommand);
    EXPECT_EQ(next.read_exactly(kResetComplete.size(), [&] { pump(); }), kResetComplete);
}

TEST_F(TcpTransport, WithoutAnIdleTimeoutASilentHostStays) {
    HciLink& server = open_link();
    auto host = HostEnd::tcp(tcp->port());
    host.write(kResetCommand);
    EXPECT_EQ(host.read_exactly(kResetComplete.size(), [&] { pump(); }), kResetComplete);
    Bytes nothing;
    EXPECT_TRUE(host.read_some(nothing, [&] { pump(); })) << "a second of silence, and the stream is still open";
    // read_some returns true for data as well as for silence; only the empty buffer proves that
    // nothing came.
    EXPECT_TRUE(nothing.empty());
    EXPECT_TRUE(server.host_connected());
}

// `logged` is a part of the line to look for, not the whole of it.
struct BadInputCase {
    const char* name;
    Bytes bytes;
    const char* logged;
};

class TcpBadInput : public TcpTransport, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(TcpBadInput, ClosesThatHostWithALogLineAndServesTheNext) {
    open_link();
    auto host = HostEnd::tcp(tcp->port());
    host.write(GetParam().bytes);
    // An answer to valid bytes ahead of the bad ones may arrive first; closed_by_peer reads past
    // it.
    EXPECT_TRUE(host.closed_by_peer([&] { pump(); }));
    EXPECT_TRUE(logged(GetParam().logged)) << (log.empty() ? "no log" : log.back());
    EXPECT_EQ(radio.detaches, 1) << "the robot's side let go of that host";
    auto next = HostEnd::tcp(tcp->port());
    next.write(kResetCommand);
    EXPECT_EQ(next.read_exactly(kResetComplete.size(), [&] { pump(); }), kResetComplete);
}

// The first case is a whole reset command followed by a packet of type 0x07. In the last, the
// length field 0x00 0x10 is little-endian: 0x1000, or 4096 bytes, announced without any data
// following.
INSTANTIATE_TEST_SUITE_P(Hosts, TcpBadInput,
                         ::testing::Values(BadInputCase{"UnknownPacketType",
                                                        {0x01, 0x03, 0x0C, 0x00, 0x07, 0x00},
                                                        "unknown H4 packet type 0x07"},
                                           BadInputCase{"EventFromTheHost", {0x04, 0x0E, 0x00}, "not sent by hosts"},
                                           BadInputCase{"OversizedAcl", {0x02, 0x40, 0x00, 0x00, 0x10}, "4096 bytes"}),
                         [](const ::testing::TestParamInfo<BadInputCase>& test) {
                             // These become part of the test names, where gtest takes only
                             // letters, digits and underscores.
                             return std::string(test.param.name);
                         });

TEST_F(TcpTransport, HostGoingAwayEndsItsConnectionToTheRobot) {
    HciLink& server = open_link();
    auto host = HostEnd::tcp(tcp->port());
    host.write(kResetCommand);
    host.read_exactly(kResetComplete.size(), [&] { pump(); });
    // The opcode is little-endian, 0x200C, followed by two parameter bytes: scanning on, duplicate
    // filtering off.
    host.write({0x01, 0x0C, 0x20, 0x02, 0x01, 0x00});  // LE Set Scan Enable
    // Waits for the 7-byte Command Complete event, so the command has been carried out before the
    // link is asked about its state.
    host.read_exactly(7, [&] { pump(); });
    EXPECT_TRUE(server.host_waiting()) << "a scanning host waits on the robot";
    host.close();
    // The server notices the closed socket only while it is pumped, so this gives it up to 100
    // rounds, a millisecond or more apart.
    for (int i = 0; i < 100 && server.host_connected(); ++i) {
        ::usleep(1000);
        pump();
    }
    EXPECT_FALSE(server.host_connected());
    EXPECT_EQ(radio.detaches, 1);
    EXPECT_FALSE(server.host_waiting());
    EXPECT_TRUE(logged("closed"));
}

TEST_F(TcpTransport, BusyPortIsAClearError) {
    // Stays alive through the test, which keeps the port taken while the second transport tries
    // it.
    HciTcpTransport first(io, TcpEndpoint{});
    try {
        HciTcpTransport second(io, TcpEndpoint{"127.0.0.1", first.port()});
        FAIL() << "bound a busy port";
    } catch (const std::runtime_error& error) {
        // The message must say both what failed and on which port.
        EXPECT_NE(std::string(error.what()).find("cannot bind"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(std::to_string(first.port())), std::string::npos) << error.what();
    }
}

class HciPty : public ::testing::Test, protected OnIoContext {};

TEST_F(HciPty, HostOpensTheTerminalResetsAndLeaves) {
    FakeRadio radio;
    sim::Clock clock;
    std::vector<std::string> log;
    HciLinkOptions options;
    options.controller.log = [&](std::string_view line) { log.emplace_back(line); };
    const auto link_path = std::filesystem::path(::testing::TempDir()) / "zy-hci-pty";
    {
        auto transport = std::make_unique<HciPtyTransport>(io, link_path);
        // Read before the transport is moved into the link.
        const std::string terminal = transport->path();
        HciLink port(io, std::move(transport), radio, clock, nullptr, options);
        EXPECT_EQ(std::filesystem::read_symlink(link_path), terminal);
        EXPECT_EQ(port.where(), terminal + " (HCI, H4 on a pseudo-terminal), linked at " + link_path.string());
        pump();
        EXPECT_FALSE(port.host_connected()) << "nobody has the terminal open yet";
        // The second round shows that the transport serves a new host after the first has hung up.
        for (int session = 1; session <= 2; ++session) {
            // Opened through the link, as a host would. O_NOCTTY keeps the terminal from becoming
            // the controlling terminal of the test process.
            HostEnd host(UniqueFd(::open(link_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)));
            host.write(kResetCommand);
            EXPECT_EQ(host.read_exactly(kResetComplete.size(), [&] { pump(); }), kResetComplete)
                << "session " << session;
            EXPECT_EQ(radio.attaches, session);
            host.close();
            // The hang-up has to be noticed before the next session opens, so that attaches and
            // detaches both match the session number.
            for (int i = 0; i < 100 && port.host_connected(); ++i) {
                ::usleep(1000);
                pump();
            }
            EXPECT_FALSE(port.host_connected());
            EXPECT_EQ(radio.detaches, session);
        }
    }
    // symlink_status looks at the link itself. A plain exists() would follow it, and a leftover
    // link to a vanished terminal would pass as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_path)));
}

namespace fs = std::filesystem;

// What stands at the link's path before the transport starts.
struct LinkPlace {
    const char* name;
    // Lambdas without captures convert to this plain function pointer.
    void (*make)(const fs::path& at);
    const char* refused;  // the reason the error gives; nullptr: the link is replaced
    // gtest finds this by argument lookup and prints the case's name in place of its raw bytes.
    friend void PrintTo(const LinkPlace& c, std::ostream* out) { *out << c.name; }
};

class HciPtyLink : public ::testing::TestWithParam<LinkPlace>, protected OnIoContext {
protected:
    HciPtyLink() {
        // Clears what a broken-off run with the same process id may have left, so each case starts
        // from an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~HciPtyLink() override { fs::remove_all(dir_); }

    const fs::path dir_ = fs::path(::testing::TempDir()) / ("zy_pty_link_" + std::to_string(::getpid()));
    // Built from dir_, so it must stay declared after it.
    const fs::path link_ = dir_ / "hci";
};

// Only a link that an earlier run left (one into the terminals' directory, its
// terminal long gone) is replaced; anything else stays as it was, and the error
// names the path and what is there.
TEST_P(HciPtyLink, ReplacesOnlyAnEarlierRunsLink) {
    GetParam().make(link_);
    // The type is that of the entry itself, not of what a link points to; with nothing there it is
    // not_found.
    const auto before = fs::symlink_status(link_).type();
    // read_symlink throws on anything but a link, so other cases keep an empty path, which skips
    // the target check below.
    const auto target = fs::is_symlink(fs::symlink_status(link_)) ? fs::read_symlink(link_) : fs::path();
    if (GetParam().refused == nullptr) {
        HciPtyTransport transport(io, link_);
        // Checked while the transport lives, since it removes its link when it ends.
        EXPECT_EQ(fs::read_symlink(link_), transport.path());
        return;
    }
    try {
        HciPtyTransport transport(io, link_);
        FAIL() << "linked over " << GetParam().name;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(link_.string() + " is " + GetParam().refused), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(fs::symlink_status(link_).type(), before);
    if (!target.empty()) {
        EXPECT_EQ(fs::read_symlink(link_), target);
    }
    // The type alone would not show a file that had been emptied or rewritten; the case wrote 8
    // bytes, and 8 must remain.
    if (before == fs::file_type::regular) {
        EXPECT_EQ(fs::file_size(link_), 8u);
    }
}

// Two cases are symbolic links and differ only in their target: one into /dev/pts is replaced, one
// to /etc/hostname is refused.
INSTANTIATE_TEST_SUITE_P(
    WhatIsThere, HciPtyLink,
    ::testing::Values(LinkPlace{"Nothing", [](const fs::path&) {}, nullptr},
                      LinkPlace{"EarlierLink", [](const fs::path& at) { fs::create_symlink("/dev/pts/999999", at); },
                                nullptr},
                      LinkPlace{"RegularFile", [](const fs::path& at) { RecordFile(at, "file").write(Bytes(8, 'x')); },
                                "a regular file"},
                      LinkPlace{"EmptyDirectory", [](const fs::path& at) { fs::create_directory(at); }, "a directory"},
                      LinkPlace{"LinkToAFile", [](const fs::path& at) { fs::create_symlink("/etc/hostname", at); },
                                "a symbolic link to /etc/hostname"}),
    [](const auto& test) { return std::string(test.param.name); });

// At its end the transport removes its own link, and only while it is still that link.
TEST_F(HciPty, LeavesWhatTookItsLinksPlace) {
    const auto link_path = fs::path(::testing::TempDir()) / ("zy-hci-pty-taken-" + std::to_string(::getpid()));
    {
        HciPtyTransport transport(io, link_path);
        // The swap happens while the transport is alive; its destructor then runs at the end of
        // the block and meets a regular file at its path.
        fs::remove(link_path);
        // The temporary RecordFile ends with this statement, so the file is complete before the
        // transport goes.
        RecordFile(link_path, "file").write(Bytes(3, 'x'));
    }
    EXPECT_TRUE(fs::is_regular_file(link_path));
    fs::remove(link_path);
}

}  // namespace
}  // namespace zy::io
