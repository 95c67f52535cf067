/*
 * Converts TCP addresses between the text a user writes, the endpoint a socket takes and the text
 * that messages show. parse() only checks the form, and resolve() does the name lookup later, so
 * the two fail with different exceptions. IPv6 hosts are kept without brackets and get them back
 * when written.
 */
#include "io/tcp_endpoint.h"

#include <netdb.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zy::io {

using boost::asio::ip::tcp;

// "[::1]:8080" gives "::1" and 8080; "8080" alone sets only the port and leaves the host at its
// default. Port 0 is accepted.
TcpEndpoint TcpEndpoint::parse(std::string_view text, std::string_view kind) {
    const auto refuse = [&](std::string_view reason) {
        return std::invalid_argument(std::string(kind) + " endpoint '" + std::string(text) +
                                     "': " + std::string(reason));
    };
    TcpEndpoint endpoint;
    std::string_view port_text = text;
    // The last colon, since an IPv6 host has colons of its own: "::1:8080" also splits into "::1"
    // and 8080.
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) throw refuse("no address before ':'");
        endpoint.host = host;
        port_text = text.substr(colon + 1);
    }
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
        throw refuse("the port must be a number from 0 to 65535");
    endpoint.port = static_cast<std::uint16_t>(port);
    return endpoint;
}

// Waits for the system's resolver, and takes the first address when a name has several.
tcp::endpoint TcpEndpoint::resolve(const std::string& where) const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port_text = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error(where + ": cannot resolve '" + host + "' (" + ::gai_strerror(rc) + ")");
    // Owns the list from here on, so it is freed even if the resize below throws.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> info(found, &::freeaddrinfo);
    tcp::endpoint result;
    std::memcpy(result.data(), info->ai_addr, info->ai_addrlen);
    // The size must follow the copied address, as IPv4 and IPv6 addresses differ in length.
    result.resize(info->ai_addrlen);
    return result;
}

std::string TcpEndpoint::text() const {
    // Only an IPv6 address has a colon in its host, so "::1" is written "[::1]:8080", which
    // parse() reads back.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string url_host(const boost::asio::ip::address& address) {
    return address.is_v4() ? address.to_string() : "[" + address.to_string() + "]";
}

std::string describe(const tcp::endpoint& endpoint) {
    return url_host(endpoint.address()) + ":" + std::to_string(endpoint.port());
}

bool is_loopback(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().is_loopback();
    const auto v6 = address.to_v6();
    return v6.is_loopback() ||
           (v6.is_v4_mapped() && boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback());
}

}  // namespace zy::io
