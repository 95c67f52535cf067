// HCI over TCP: each host that connects to the listening socket is a stream.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <string>

#include "io/hci_link.h"
#include "io/tcp_endpoint.h"
#include "io/tcp_listen.h"

namespace zy::io {

class HciTcpTransport final : public HciTransport {
public:
    // Listens at once; throws std::runtime_error naming the endpoint and the
    // reason when it cannot. Connections wait in the backlog until offer_hosts().
    HciTcpTransport(asio::io_context& io, const TcpEndpoint& endpoint);

    const TcpListener& listener() const { return listener_; }
    std::uint16_t port() const { return listener_.port(); }

    std::string where() const override;
    void offer_hosts(Arrival arrived) override;

private:
    TcpListener listener_;
};

}  // namespace zy::io
