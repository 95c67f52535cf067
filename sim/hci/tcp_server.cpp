/*
 * Offers the simulated radio to one outside host at a time over a non-blocking TCP listener. The
 * constructor binds and listens. After that the runner drives everything: watch() names the
 * descriptors to poll, and service() takes in new connections, then lets the current link do its
 * work. client_ and link_ are set and cleared together, and the other methods rely on that
 * pairing. The link borrows the raw descriptor that client_ owns, so it must go first.
 */
#include "sim/hci/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace zy::sim::hci {
namespace {

// Formats a peer for the log. IPv6 addresses get brackets, because their own colons would
// otherwise run into the port; an unknown family falls through to "[?]:0".
std::string describe(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

}  // namespace

HciEndpoint HciEndpoint::parse(std::string_view text) {
    HciEndpoint endpoint;
    std::string_view port_text = text;
    // Splitting at the last colon leaves an IPv6 address's own colons in the host part. Text
    // without a colon is all port and keeps the default address.
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) throw std::invalid_argument("HCI endpoint '" + std::string(text) + "': no address before ':'");
        endpoint.address = host;
        port_text = text.substr(colon + 1);
    }
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character it cannot use, so "80x" parses as 80 and only the
    // end check rejects it. 65536 fits an unsigned and needs the range check, or the cast below
    // would turn it into 0.
    if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
        throw std::invalid_argument("HCI endpoint '" + std::string(text) + "': the port must be a number from 0 to 65535");
    endpoint.port = static_cast<std::uint16_t>(port);
    return endpoint;
}

HciTcpServer::HciTcpServer(ble::Radio& radio, const Clock& clock, const HciEndpoint& endpoint,
                           trace::BtsnoopWriter* btsnoop, HostLinkOptions options)
    : radio_(radio), clock_(clock), btsnoop_(btsnoop), options_(std::move(options)) {
    const std::string where = "HCI server at " + endpoint.address + ":" + std::to_string(endpoint.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric-only lookup keeps name resolution out of the constructor, so a host name fails at
    // once instead of waiting for DNS.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port_text = std::to_string(endpoint.port);
    if (const int rc = ::getaddrinfo(endpoint.address.c_str(), port_text.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error(where + ": not a numeric IP address (" + ::gai_strerror(rc) + ")");
    // Owns the result list, so the throws below release it too. Only its first entry is used.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> info(found, &::freeaddrinfo);

    listener_.reset(::socket(info->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener_) throw std::runtime_error(where + ": cannot create a socket: " + std::strerror(errno));
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_.get(), info->ai_addr, info->ai_addrlen) != 0)
        throw std::runtime_error(where + ": cannot bind: " + std::strerror(errno));
    if (::listen(listener_.get(), 4) != 0) throw std::runtime_error(where + ": cannot listen: " + std::strerror(errno));

    // With port 0 the kernel picks the port at bind, so the real number has to be read back for
    // port().
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    address_ = endpoint.address;
}

HciTcpServer::~HciTcpServer() = default;

void HciTcpServer::watch(std::vector<pollfd>& fds) {
    fds.push_back({listener_.get(), POLLIN, 0});
    // POLLOUT is asked for only while output is queued; an idle socket is nearly always writable
    // and would wake the poll loop without end.
    if (client_) fds.push_back({client_.get(), static_cast<short>(POLLIN | (link_->wants_write() ? POLLOUT : 0)), 0});
}

void HciTcpServer::service() {
    accept_hosts();
    if (link_) {
        if (auto ended = link_->service()) end_link(*ended);
    }
}

void HciTcpServer::accept_hosts() {
    // Drains the whole backlog in one round, so extra hosts are refused promptly instead of
    // waiting unanswered.
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) return;  // none waiting (or a transient accept error: the next round tries again)
        const std::string name = describe(reinterpret_cast<const sockaddr*>(&peer));
        if (link_) {
            log("HCI host " + name + " refused: " + link_->name() + " is connected, and one host at a time is served");
            continue;
        }
        // Sends small packets immediately instead of letting Nagle's algorithm hold them back for
        // an acknowledgement.
        const int yes = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        log("HCI host " + name + " connected");
        client_ = std::move(fd);
        link_ = std::make_unique<HostLink>(client_.get(), name, radio_, clock_, btsnoop_, options_);
    }
}

void HciTcpServer::end_link(std::string_view reason) {
    // Logged first, since the name lives in the link.
    log("HCI host " + link_->name() + " disconnected: " + std::string(reason));
    link_.reset();  // the robot sees its connection end
    client_.reset();
}

}  // namespace zy::sim::hci
