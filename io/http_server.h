// The browser page's server: the page's static files over HTTP, and the
// WebSocket at /ws, on the program's io_context. Any number of browsers at once;
// each WebSocket client is a WsSession, and the server hands them the state
// frames that the app offers, each client at its own pace.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "io/hci_endpoint.h"
#include "io/static_files.h"
#include "io/ws_session.h"

namespace zy::io {

namespace asio = boost::asio;

// The same "[ADDRESS:]PORT" as an HCI endpoint, loopback by default.
using HttpEndpoint = HciEndpoint;

class HttpServer {
public:
    // Listens at once; throws std::runtime_error naming the endpoint and the
    // reason when it cannot. `app` must outlive the server, and `io` runs no
    // more once the server is gone.
    HttpServer(asio::io_context& io, const HttpEndpoint& endpoint, StaticFiles files, WebSocketApp& app,
               WsLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:8080/"
    std::string url() const;
    const StaticFiles& files() const { return files_; }

    std::size_t clients() const { return sessions_.size(); }
    // Over all clients: the most frames one holds, and how many state frames
    // were replaced before they could be written.
    std::size_t most_frames_held() const;
    std::uint64_t states_replaced() const;
    // Whether some client is due a state frame: build one only then.
    bool state_due() const;
    // Offers the frame to every client that is due one.
    void offer_state(std::string frame);

private:
    class HttpSession;

    void accept_next();
    void upgrade(beast::tcp_stream stream, beast::http::request<beast::http::string_body> request);

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;  // after a failed accept (out of descriptors, say)
    std::string address_;
    std::uint16_t port_ = 0;
    StaticFiles files_;
    WebSocketApp& app_;
    WsLimits limits_;
    std::unordered_map<WsSession*, std::shared_ptr<WsSession>> sessions_;
};

}  // namespace zy::io
