/*
 * Opens a listening socket when constructed, then gives out its connections in one of two ways.
 * accept() stores the callback first and then arms accept_next(), whose handler takes the whole
 * backlog and arms itself again; a failed accept comes back to it through the retry timer.
 * wait_for_connection() instead loops over accept and poll in the calling thread and returns a
 * bare descriptor. Both ways use the same non-blocking acceptor and count of failures.
 */
#include "io/tcp_listen.h"

#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "io/stop_request.h"

namespace zy::io {
namespace {

using boost::asio::ip::tcp;

// Long enough that a process out of descriptors does not spin on the accept
// that keeps failing; short enough that a freed descriptor is soon used.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

}  // namespace

TcpListener::TcpListener(boost::asio::io_context& io, const TcpEndpoint& endpoint, std::string_view kind, int backlog)
    : acceptor_(io), retry_(io), host_(endpoint.host) {
    const std::string server = std::string(kind) + " server at ";
    // Until the name is resolved, an error can only quote the endpoint as given; later ones show
    // the address itself.
    const tcp::endpoint local = endpoint.resolve(server + endpoint.text());
    const std::string where = server + describe(local);
    boost::system::error_code error;
    const auto check = [&](const char* what) {
        if (error) throw std::runtime_error(where + ": " + what + ": " + error.message());
    };
    acceptor_.open(local.protocol(), error);
    check("cannot create a socket");
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    check("cannot reuse the address");
    acceptor_.bind(local, error);
    check("cannot bind");
    acceptor_.listen(backlog, error);
    check("cannot listen");
    // The burst after each accept is taken without waiting.
    acceptor_.non_blocking(true, error);
    check("cannot make the socket non-blocking");
    // With port 0 the system picks the port at bind, so the real one has to be read back.
    const tcp::endpoint bound = acceptor_.local_endpoint(error);
    check("cannot read the port it listens at");
    address_ = bound.address();
    port_ = bound.port();
}

void TcpListener::accept(Arrival arrived) {
    arrived_ = std::move(arrived);
    accept_next();
}

void TcpListener::accept_next() {
    acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        // Returns before touching any member, since `this` may already be destroyed.
        if (error == boost::asio::error::operation_aborted) return;  // the listener is gone
        if (error) return retry_later();
        hand_on(std::move(socket));
        for (;;) {
            boost::system::error_code next_error;
            tcp::socket next = acceptor_.accept(next_error);
            if (next_error == boost::asio::error::would_block) break;
            // Leaves without arming an accept: the timer's handler does that, so only one of the
            // two is ever pending.
            if (next_error) return retry_later();
            hand_on(std::move(next));
        }
        accept_next();
    });
}

int TcpListener::wait_for_connection() {
    // A signal may come between the accept and the poll: the poll looks again now and then.
    constexpr int kLookAgainMs = 200;
    for (;;) {
        if (stop_signal() != 0) return -1;
        boost::system::error_code error;
        tcp::socket socket = acceptor_.accept(error);
        if (!error) {
            socket.set_option(tcp::no_delay(true), error);
            // Gives up ownership, so the socket's destructor does not close the descriptor; the
            // caller has to.
            return socket.release();
        }
        // An empty backlog or an interrupted call is no failure and goes straight to the poll,
        // without the pause.
        if (error != boost::asio::error::would_block && error != boost::asio::error::interrupted) {
            ++failed_accepts_;
            ::poll(nullptr, 0, static_cast<int>(kAcceptRetry.count()));
        }
        pollfd waiting{.fd = acceptor_.native_handle(), .events = POLLIN, .revents = 0};
        ::poll(&waiting, 1, kLookAgainMs);
    }
}

void TcpListener::retry_later() {
    ++failed_accepts_;
    retry_.expires_after(kAcceptRetry);
    retry_.async_wait([this](const boost::system::error_code& cancelled) {
        if (!cancelled) accept_next();
    });
}

void TcpListener::hand_on(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    arrived_(std::move(socket));
}

}  // namespace zy::io
