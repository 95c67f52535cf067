// HCI over TCP: each host that connects to the listening socket is a stream.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <string>

#include "io/hci_endpoint.h"
#include "io/hci_link.h"

namespace zy::io {

class HciTcpTransport final : public HciTransport {
public:
    // Listens at once; throws std::runtime_error naming the endpoint and the
    // reason when it cannot. Connections wait in the backlog until offer_hosts().
    HciTcpTransport(asio::io_context& io, const HciEndpoint& endpoint);

    // The address it listens at, as hosts write it: "127.0.0.1", "[::1]".
    const std::string& address() const { return address_; }
    // Whether only this machine can reach it.
    bool loopback() const { return loopback_; }
    std::uint16_t port() const { return port_; }

    std::string where() const override;
    void offer_hosts(Arrival arrived) override;

private:
    void accept_next();

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;  // after a failed accept (out of descriptors, say)
    std::string address_;
    std::uint16_t port_ = 0;
    bool loopback_ = true;
    Arrival arrived_;
};

}  // namespace zy::io
