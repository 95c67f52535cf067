// The servers' listening socket and limits under load: a burst of connections
// taken at once, a process out of descriptors that neither spins nor loses its
// listener, and a client limit that stays below the descriptor limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

#include "io/http_server.h"
#include "io/tcp_listen.h"
#include "io/unique_fd.h"
#include "loopback.h"

namespace zy::io {
namespace {

using boost::asio::ip::tcp;

// Sets the soft limit of open descriptors for the test's span, then puts it back.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

TEST(ClientLimit, StaysBelowTheDescriptorLimitWithRoomForTheRestAndServesOneAtLeast) {
    struct Case {
        rlim_t descriptors;
        std::size_t wanted;
        std::size_t limit;
    };
    const Case cases[] = {
        {4096, kMaxHttpClients, kMaxHttpClients},                    // plenty: the limit asked for
        {1024, kMaxHttpClients, (1024 - kDescriptorsKeptFree) / 2},  // two descriptors a client, some kept
        {40, kMaxHttpClients, (40 - kDescriptorsKeptFree) / 2},
        {1024, 3, 3},
        {kDescriptorsKeptFree, kMaxHttpClients, 1},  // nothing to spare: one all the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptors);
        const DescriptorLimit limit(c.descriptors);
        EXPECT_EQ(client_limit(c.wanted), c.limit);
        EXPECT_LT(client_limit(c.wanted) * 2, c.descriptors);
    }
}

// Out of descriptors, the accept that fails is tried again now and then, not
// in a loop; once one is free, the connection that waited is taken.
TEST(TcpListenerOutOfDescriptors, WaitsWithoutSpinningAndTakesTheConnectionOnceOneIsFree) {
    boost::asio::io_context io;
    TcpListener listener(io, TcpEndpoint{}, "test");
    std::vector<tcp::socket> taken;
    listener.accept([&](tcp::socket socket) { taken.push_back(std::move(socket)); });
    const UniqueFd client = testing::connect_loopback(listener.port());

    std::vector<UniqueFd> filler;
    {
        const DescriptorLimit limit(64);
        while (filler.size() < 64) {
            UniqueFd fd(::dup(0));
            if (fd.get() < 0) break;
            filler.push_back(std::move(fd));
        }
        ASSERT_EQ(::dup(0), -1) << "the process should be out of descriptors";
        std::size_t handlers = 0;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
             std::chrono::steady_clock::now() < end;)
            handlers += io.run_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(taken.empty());
        EXPECT_GE(listener.failed_accepts(), 1u);
        EXPECT_LE(handlers, 30u) << "the failing accept is not tried in a loop";
        filler.clear();
    }
    for (int round = 0; round < 100 && taken.empty(); ++round) io.run_for(std::chrono::milliseconds(10));
    EXPECT_EQ(taken.size(), 1u) << "the listener still takes connections";
}

// A burst far beyond the old queue of 16: all taken within a few turns of the
// io_context, which is all a program as fast as it can be gives it.
TEST(TcpListenerBurst, TakesAllThatWaitAtEachTurn) {
    constexpr std::size_t kBurst = 50;
    boost::asio::io_context io;
    TcpListener listener(io, TcpEndpoint{}, "test");
    std::size_t taken = 0;
    std::vector<tcp::socket> kept;
    listener.accept([&](tcp::socket socket) {
        ++taken;
        kept.push_back(std::move(socket));
    });
    // Connects that do not wait: a connection the queue had no room for would
    // hold the test up for its SYN's retries.
    std::vector<UniqueFd> clients;
    for (std::size_t i = 0; i < kBurst; ++i) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int started = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        EXPECT_TRUE(started == 0 || errno == EINPROGRESS) << std::strerror(errno);
        clients.push_back(std::move(fd));
    }
    int turns = 0;
    for (; turns < 50 && taken < kBurst; ++turns) io.poll();
    EXPECT_EQ(taken, kBurst);
    EXPECT_LE(turns, 3) << "one accept a turn would take " << kBurst << " turns";
}

}  // namespace
}  // namespace zy::io
