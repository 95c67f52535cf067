// Where a server of this program takes TCP connections (the HCI port, the
// page's server), as the command line gives it, and how that becomes an
// address to listen at.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zy::io {

struct TcpEndpoint {
    std::string host = "127.0.0.1";  // loopback unless asked otherwise; a host name or a numeric address
    std::uint16_t port = 0;          // 0: any free port (see TcpListener::port)

    // "PORT", "HOST:PORT" or "[IPV6]:PORT". `kind` ("HCI", "HTTP") names the
    // endpoint in the std::invalid_argument that says what is wrong.
    static TcpEndpoint parse(std::string_view text, std::string_view kind);
    // As parse takes it: "127.0.0.1:7450", "[::1]:7450".
    std::string text() const;

    // The address to listen at, by getaddrinfo: a numeric address as it is, a
    // host name ("localhost") as its first address. Throws std::runtime_error
    // "WHERE: cannot resolve 'HOST' (reason)".
    boost::asio::ip::tcp::endpoint resolve(const std::string& where) const;
};

// An address as a URL or a host writes it: "127.0.0.1", "[::1]".
std::string url_host(const boost::asio::ip::address& address);
// "127.0.0.1:7450", "[::1]:7450".
std::string describe(const boost::asio::ip::tcp::endpoint& endpoint);

// Whether only this machine can reach the address (127.0.0.0/8, ::1, and IPv4
// loopback mapped into IPv6).
bool is_loopback(const boost::asio::ip::address& address);

}  // namespace zy::io
