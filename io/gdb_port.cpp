#include "io/gdb_port.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "io/stop_request.h"

namespace zy::io {
namespace {

constexpr std::size_t kReadSize = 4096;
constexpr int kLookAgainMs = 200;

}  // namespace

GdbPort::GdbPort(boost::asio::io_context& io, const TcpEndpoint& endpoint) : listener_(io, endpoint, "GDB", 1) {}

std::string GdbPort::receive() {
    if (!connection_ && !gone_) connection_.reset(listener_.wait_for_connection());
    while (connection_) {
        // A stop signal ends the wait (the session lets the run go on, and the
        // run ends); one that comes just before the poll is seen at its next look.
        pollfd waiting{.fd = connection_.get(), .events = POLLIN, .revents = 0};
        if (stop_signal() != 0) break;
        if (::poll(&waiting, 1, kLookAgainMs) <= 0) continue;
        std::array<char, kReadSize> bytes{};
        const ssize_t n = ::recv(connection_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (n > 0) return {bytes.data(), static_cast<std::size_t>(n)};
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // the debugger has gone
    }
    close();
    return {};
}

std::string GdbPort::poll() {
    if (!connection_) return {};
    std::array<char, kReadSize> bytes{};
    const ssize_t n = ::recv(connection_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
    return n > 0 ? std::string(bytes.data(), static_cast<std::size_t>(n)) : std::string();
}

void GdbPort::send(std::string_view bytes) {
    while (connection_ && !bytes.empty()) {
        const ssize_t n = ::send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return close();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void GdbPort::close() {
    connection_.reset();
    gone_ = true;
}

}  // namespace zy::io
