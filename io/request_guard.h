// Which requests the page's server takes. A page from another site must not
// drive the robot, nor may a name that someone rebinds to this machine's
// address reach the server: every request's Host must name the server, and the
// WebSocket upgrade (and any request but a plain read) must come from the
// server's own page, from an origin the user allowed, or from no page at all
// (clients that are no browser send no Origin).
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/status.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zy::io {

class TcpListener;

struct Refusal {
    boost::beast::http::status status;
    std::string reason;  // a line for the response's body
};

class RequestGuard {
public:
    // `allowed_origins`: pages served elsewhere that may use the WebSocket, as
    // browsers send their Origin (std::invalid_argument from normal_origin for
    // one that is no origin). `listener` must outlive the guard.
    RequestGuard(const TcpListener& listener, const std::vector<std::string>& allowed_origins);

    // `local`: the address the connection came in at. Nothing when the request may go on.
    std::optional<Refusal> check_host(std::optional<std::string_view> host,
                                      const boost::asio::ip::address& local) const;
    // `origin`: nothing when the request has no Origin header.
    std::optional<Refusal> check_origin(std::optional<std::string_view> origin,
                                        const boost::asio::ip::address& local) const;

private:
    // Whether `host` (lower case, IPv6 without brackets) names this server for
    // a connection that came in at `local`.
    bool names_server(std::string_view host, const boost::asio::ip::address& local) const;
    std::string server() const;

    const TcpListener& listener_;
    std::vector<std::string> allowed_origins_;
};

// An origin as browsers send it ("http://localhost:5173") in the form that the
// guard compares: scheme and host in lower case, no default port, no "/" at the
// end. Throws std::invalid_argument with the reason when it is no origin.
std::string normal_origin(std::string_view text);

}  // namespace zy::io
