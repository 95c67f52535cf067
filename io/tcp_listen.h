// A server's listening socket: resolved, bound and listening at one endpoint,
// with clear errors that name the server and the step that failed, and the
// connections it takes handed on one by one. The HCI port and the page's
// server both take theirs through it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "io/tcp_endpoint.h"

namespace zy::io {

// As deep a queue of connections not yet accepted as the system allows, so
// that a burst of browsers (a page's files fetched at once, many tabs) meets
// no dropped SYN and its second-long retry.
inline constexpr int kListenBacklog = boost::asio::socket_base::max_listen_connections;

class TcpListener {
public:
    using Arrival = std::function<void(boost::asio::ip::tcp::socket)>;

    // Listens at once. `kind` names the server in errors: std::runtime_error
    // "HCI server at 127.0.0.1:7450: cannot bind: Address already in use" and
    // the like. Connections wait in the backlog until accept().
    TcpListener(boost::asio::io_context& io, const TcpEndpoint& endpoint, std::string_view kind,
                int backlog = kListenBacklog);
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Hands on each connection from now on, with TCP_NODELAY set (the servers
    // write small messages that should go at once). Whenever one comes, all
    // that wait behind it are taken too, so a burst is not held to one accept
    // per turn of the io_context. A failed accept (out of descriptors, say)
    // is tried again a moment later, leaving the connections in the backlog
    // meanwhile. Nothing is called once the listener is gone.
    void accept(Arrival arrived);
    // Waits for the next connection, without the io_context (a server that
    // holds the whole run while it waits): its descriptor, with TCP_NODELAY
    // set; -1 when a stop signal ended the wait.
    int wait_for_connection();

    // The address it listens at, as bound ("0.0.0.0" for any), and as hosts write it ("[::1]").
    const boost::asio::ip::address& address() const { return address_; }
    std::string address_text() const { return url_host(address_); }
    std::uint16_t port() const { return port_; }
    // The host as the endpoint named it: "localhost", "127.0.0.1", "::1".
    const std::string& host() const { return host_; }
    // Whether only this machine can reach it.
    bool loopback() const { return is_loopback(address_); }
    // Accepts that failed (each followed by a pause before the next try).
    std::size_t failed_accepts() const { return failed_accepts_; }

private:
    void accept_next();
    void retry_later();
    void hand_on(boost::asio::ip::tcp::socket socket);

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::string host_;
    boost::asio::ip::address address_;
    std::uint16_t port_ = 0;
    Arrival arrived_;
    std::size_t failed_accepts_ = 0;
};

}  // namespace zy::io
