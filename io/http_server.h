// The browser page's server: the page's static files over HTTP, and the
// WebSocket at /ws, on the program's io_context. Any number of browsers at once;
// each WebSocket client is a WsSession, and the server hands them the state
// frames that the app offers, each client at its own pace.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/request_guard.h"
#include "io/static_files.h"
#include "io/tcp_endpoint.h"
#include "io/tcp_listen.h"
#include "io/ws_session.h"

namespace zy::io {

namespace asio = boost::asio;

// Where the page's server listens (loopback by default), and the pages served
// elsewhere that may use its WebSocket besides its own.
struct HttpEndpoint {
    TcpEndpoint where;
    std::vector<std::string> allowed_origins;  // "http://localhost:5173" (see normal_origin)
};

class HttpServer {
public:
    // Listens at once; throws std::runtime_error naming the endpoint and the
    // reason when it cannot, std::invalid_argument for an allowed origin that
    // is no origin. `app` must outlive the server, and `io` runs no
    // more once the server is gone.
    HttpServer(asio::io_context& io, const HttpEndpoint& endpoint, StaticFiles files, WebSocketApp& app,
               WsLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    const TcpListener& listener() const { return listener_; }
    std::uint16_t port() const { return listener_.port(); }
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

    void upgrade(beast::tcp_stream stream, beast::http::request<beast::http::string_body> request);

    TcpListener listener_;
    RequestGuard guard_;
    StaticFiles files_;
    WebSocketApp& app_;
    WsLimits limits_;
    std::unordered_map<WsSession*, std::shared_ptr<WsSession>> sessions_;
};

}  // namespace zy::io
