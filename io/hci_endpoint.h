// Where the HCI listener takes TCP connections, as the command line gives it,
// and how that becomes an address to listen at.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zy::io {

struct HciEndpoint {
    std::string address = "127.0.0.1";  // loopback unless asked otherwise; a host name or a numeric address
    std::uint16_t port = 0;             // 0: any free port (see HciTcpTransport::port)

    // "PORT", "HOST:PORT" or "[IPV6]:PORT"; throws std::invalid_argument with the reason.
    static HciEndpoint parse(std::string_view text);

    // The address to listen at, by getaddrinfo: a numeric address as it is, a
    // host name ("localhost") as its first address. Throws std::runtime_error
    // naming the endpoint and the reason.
    boost::asio::ip::tcp::endpoint resolve() const;
};

// "127.0.0.1:7450", "[::1]:7450".
std::string describe(const boost::asio::ip::tcp::endpoint& endpoint);

// Whether only this machine can reach the address (127.0.0.0/8, ::1, and IPv4
// loopback mapped into IPv6).
bool is_loopback(const boost::asio::ip::address& address);

}  // namespace zy::io
