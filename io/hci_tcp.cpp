/*
 * Takes in hosts over a listening TCP socket and hands each connection on as a byte stream with a
 * printable peer address. The constructor binds, listens and records the address and port it
 * really got. Accepting starts in offer_hosts(), which stores the callback first because every
 * completed accept calls it. From then on each completion starts the next accept, directly or
 * after a short timer.
 */
#include "io/hci_tcp.h"

#include <poll.h>

#include <boost/asio/write.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "io/tcp_listen.h"

namespace zy::io {
namespace {

using asio::ip::tcp;

constexpr int kBacklog = 4;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

class TcpStream final : public HostStream {
public:
    explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}
    void async_read_some(asio::mutable_buffer buffer, Handler handler) override {
        socket_.async_read_some(buffer, std::move(handler));
    }
    void async_write(asio::const_buffer buffer, Handler handler) override {
        asio::async_write(socket_, buffer, std::move(handler));
    }
    bool closed_by_host() override {
        // POLLRDHUP: the peer has shut down its side, even with data still unread.
        pollfd fd{socket_.native_handle(), POLLRDHUP, 0};
        // The zero timeout makes this a look, not a wait, and nothing is read, so bytes still
        // queued remain for async_read_some().
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    tcp::socket socket_;
};

}  // namespace

HciTcpTransport::HciTcpTransport(asio::io_context& io, const HciEndpoint& endpoint) : acceptor_(io), retry_(io) {
    const tcp::endpoint local = endpoint.resolve();
    const std::string where = "HCI server at " + describe(local);
    listen_at(acceptor_, local, where, kBacklog);
    boost::system::error_code error;
    // Read back from the socket, not taken from `local`: for port 0 the system picks the port.
    const tcp::endpoint bound = acceptor_.local_endpoint(error);
    if (error) throw std::runtime_error(where + ": cannot read the port it listens at: " + error.message());
    port_ = bound.port();
    loopback_ = is_loopback(bound.address());
    // As hosts would write it to connect: IPv6 in brackets.
    address_ = bound.address().is_v4() ? bound.address().to_string() : "[" + bound.address().to_string() + "]";
}

std::string HciTcpTransport::where() const { return address_ + ":" + std::to_string(port_) + " (HCI, H4 over TCP)"; }

void HciTcpTransport::offer_hosts(Arrival arrived) {
    arrived_ = std::move(arrived);
    accept_next();
}

void HciTcpTransport::accept_next() {
    // Nothing runs until a host connects.
    acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (error) {
            // The pause keeps a failure that lasts from turning into a busy loop.
            retry_.expires_after(kAcceptRetry);
            retry_.async_wait([this](const boost::system::error_code&) { accept_next(); });
            return;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);             // without it a host only gets its events later
        const tcp::endpoint peer = socket.remote_endpoint(ignored);  // a host already gone shows as 0.0.0.0:0
        // `peer` has to be read before this, since the move leaves `socket` without its
        // connection.
        arrived_(std::make_unique<TcpStream>(std::move(socket)), describe(peer));
        accept_next();
    });
}

}  // namespace zy::io
