/*
 * Decides from a request's Host and Origin headers whether the server answers it. Both headers go
 * through parse_authority, which splits host from port and puts the host in lower case, so later
 * comparisons are plain text comparisons. An empty optional has two meanings here: from a parser
 * it says the text is malformed, from a check it says the request may go on. Allowed origins are
 * normalised once in the constructor and incoming ones on arrival, both by written(), so that
 * equal origins have equal text.
 */
#include "io/request_guard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "io/tcp_listen.h"

namespace zy::io {
namespace {

namespace ip = boost::asio::ip;
using boost::beast::http::status;

// The host and port of a Host header or of an origin: "localhost:8080", "[::1]", "127.0.0.1".
struct Authority {
    std::string host;  // lower case, IPv6 without its brackets
    std::uint16_t port;
};

struct Scheme {
    std::string_view name;
    std::uint16_t default_port;
};
constexpr std::array<Scheme, 2> kSchemes{{{"http", 80}, {"https", 443}}};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Splits "[::1]:8080" into "::1" and 8080, and "localhost" into itself and the default port. Text
// that does not fit this form completely gives nothing, never a partial result.
std::optional<Authority> parse_authority(std::string_view text, std::uint16_t default_port) {
    // Must come before the split: "localhost:" would otherwise leave an empty port text, which
    // below means the default port.
    if (text.ends_with(':')) return std::nullopt;  // a port left out is no port at all
    std::string_view host = text;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        if (!rest.empty()) port_text = rest.substr(1);
        if (host.find(':') == std::string_view::npos) return std::nullopt;  // brackets hold IPv6 only
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        // "::1" without brackets splits at its first colon and leaves ":1" as the port; the second
        // colon gives it away.
        if (port_text.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
    }
    // Keeps out a path, a query or user information: "localhost/a" and "me@localhost" are no
    // hosts.
    if (host.empty() || host.find_first_of("/?#@ \t") != std::string_view::npos) return std::nullopt;
    unsigned port = default_port;
    if (!port_text.empty()) {
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The whole text must be digits, so "80x" fails on its end. The number is read as
        // unsigned, wider than a port, so that 70000 is refused here rather than cut to 16 bits
        // below.
        if (error != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
    }
    return Authority{lower(host), static_cast<std::uint16_t>(port)};
}

struct Origin {
    // Points into kSchemes, which lives as long as the program, so an Origin can be moved or
    // returned freely.
    const Scheme* scheme;
    Authority authority;
};

// "http://localhost:5173" with at most a "/" after it; nothing for anything
// else, "null" (a sandboxed page, a file) among them.
std::optional<Origin> parse_origin(std::string_view text) {
    if (text.ends_with('/')) text.remove_suffix(1);
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string scheme = lower(text.substr(0, separator));
    const auto known =
        std::find_if(kSchemes.begin(), kSchemes.end(), [&](const Scheme& s) { return s.name == scheme; });
    if (known == kSchemes.end()) return std::nullopt;
    std::optional<Authority> authority = parse_authority(text.substr(separator + 3), known->default_port);
    if (!authority) return std::nullopt;
    return Origin{&*known, std::move(*authority)};
}

std::string bracketed(const std::string& host) { return host.find(':') == std::string::npos ? host : "[" + host + "]"; }

std::string written(const Origin& origin) {
    std::string text = std::string(origin.scheme->name) + "://" + bracketed(origin.authority.host);
    if (origin.authority.port != origin.scheme->default_port) text += ":" + std::to_string(origin.authority.port);
    return text;
}

// The loopback names a browser on this machine may use for a server on loopback.
constexpr std::array<std::string_view, 3> kLoopbackNames{"localhost", "127.0.0.1", "::1"};

}  // namespace

std::string normal_origin(std::string_view text) {
    const std::optional<Origin> origin = parse_origin(text);
    if (!origin)
        throw std::invalid_argument("'" + std::string(text) +
                                    "' is no origin: write it as a browser sends it, http://HOST[:PORT] or "
                                    "https://HOST[:PORT], with no path");
    return written(*origin);
}

RequestGuard::RequestGuard(const TcpListener& listener, const std::vector<std::string>& allowed_origins)
    : listener_(listener) {
    // A single malformed entry throws out of the constructor, so no guard exists with only part of
    // its list.
    for (const std::string& origin : allowed_origins) allowed_origins_.push_back(normal_origin(origin));
}

std::string RequestGuard::server() const { return listener_.address_text() + ":" + std::to_string(listener_.port()); }

// Compares text, so the caller passes the host as parse_authority returns it. The port is not
// looked at here; both checks compare it themselves.
bool RequestGuard::names_server(std::string_view host, const ip::address& local) const {
    // The name or address it was told to listen at, the address it is bound
    // to, and the one this connection came in at (for a server on any address).
    const ip::address unmapped = local.is_v6() && local.to_v6().is_v4_mapped()
                                     ? ip::address(ip::make_address_v4(ip::v4_mapped, local.to_v6()))
                                     : local;
    for (const std::string& name : {lower(listener_.host()), listener_.address().to_string(), unmapped.to_string()})
        if (host == name) return true;
    // The loopback names count only for a connection that came in over loopback; one from the
    // network gets no match by saying "localhost" here.
    return is_loopback(unmapped) &&
           std::find(kLoopbackNames.begin(), kLoopbackNames.end(), host) != kLoopbackNames.end();
}

std::optional<Refusal> RequestGuard::check_host(std::optional<std::string_view> host, const ip::address& local) const {
    if (!host) return Refusal{status::bad_request, "no Host header: name the server, as in Host: " + server() + "\n"};
    // A Host without a port means 80, the default of plain HTTP, so "Host: localhost" is refused
    // by a server that listens at 8080.
    const std::optional<Authority> authority = parse_authority(*host, 80);
    if (!authority) return Refusal{status::bad_request, "Host '" + std::string(*host) + "' is no host and port\n"};
    if (authority->port != listener_.port() || !names_server(authority->host, local))
        return Refusal{status::misdirected_request, "Host '" + std::string(*host) + "' is not this server (" +
                                                        server() + "): a name that is not its own does not reach it\n"};
    return std::nullopt;
}

std::optional<Refusal> RequestGuard::check_origin(std::optional<std::string_view> origin,
                                                  const ip::address& local) const {
    if (!origin) return std::nullopt;
    if (const std::optional<Origin> parsed = parse_origin(*origin)) {
        const Authority& from = parsed->authority;
        // The server's own page has the scheme http, the listener's port and one of the server's
        // names. The same host at another port is another origin and must be in the allowed list.
        if (parsed->scheme->name == "http" && from.port == listener_.port() && names_server(from.host, local))
            return std::nullopt;
        if (std::find(allowed_origins_.begin(), allowed_origins_.end(), written(*parsed)) != allowed_origins_.end())
            return std::nullopt;
    }
    // Origins that do not parse, "null" included, end up here as well, since the allowed list
    // holds only parsed ones.
    return Refusal{status::forbidden, "a page from '" + std::string(*origin) +
                                          "' may not drive the robot: only the server's own page may "
                                          "(--http-allow-origin names others)\n"};
}

}  // namespace zy::io
