/*
 * Accepts HCI hosts over TCP and hands each connection on as a byte stream with a name for the
 * log. Accepting starts with offer_hosts; an accepted socket moves into a TcpStream, which
 * forwards reads and writes to it and closes it when destroyed.
 */
#include "io/hci_tcp.h"

#include <poll.h>

#include <boost/asio/write.hpp>

#include <memory>

namespace zy::io {
namespace {

using asio::ip::tcp;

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
        // The zero timeout keeps this from blocking. POLLHUP and POLLERR are reported without
        // being asked for, and a poll that fails counts as not closed.
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    tcp::socket socket_;
};

}  // namespace

HciTcpTransport::HciTcpTransport(asio::io_context& io, const TcpEndpoint& endpoint) : listener_(io, endpoint, "HCI") {}

std::string HciTcpTransport::where() const {
    return listener_.address_text() + ":" + std::to_string(listener_.port()) + " (HCI, H4 over TCP)";
}

void HciTcpTransport::offer_hosts(Arrival arrived) {
    // Nothing runs until a host connects.
    listener_.accept([arrived = std::move(arrived)](tcp::socket socket) {
        boost::system::error_code ignored;
        const tcp::endpoint peer = socket.remote_endpoint(ignored);  // a host already gone shows as 0.0.0.0:0
        // The peer has to be read before this, since the move leaves `socket` without its
        // connection.
        arrived(std::make_unique<TcpStream>(std::move(socket)), describe(peer));
    });
}

}  // namespace zy::io
