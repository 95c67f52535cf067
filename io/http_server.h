// The browser page's server: the page's static files over HTTP, and the
// WebSocket at /ws, on the program's io_context. Up to a limit of clients at
// once (HTTP connections and WebSockets together), kept below what the
// process may open; one more is answered 503. Each WebSocket client is a
// WsSession; the server hands them all the same state frame, at most one per
// state interval, each client at its own pace.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// Clients served at once unless the descriptor limit is lower.
inline constexpr std::size_t kMaxHttpClients = 512;
// Connections that are being answered 503 at once; more are closed unanswered.
inline constexpr std::size_t kMaxRefusing = 8;
// Descriptors the rest of the program may need beside the clients: standard
// streams, the listeners and the io_context's own, the web root, output
// files, an HCI host, and the connections being refused.
inline constexpr std::size_t kDescriptorsKeptFree = 24 + kMaxRefusing;

// At most `wanted`, and few enough that every client may hold two descriptors
// (its connection and a file it is sent) with kDescriptorsKeptFree left under
// the process's limit; at least one, so that the server serves.
std::size_t client_limit(std::size_t wanted);

using HttpRequest = beast::http::request<beast::http::string_body>;
// A request must be small: the page sends nothing but GETs and the upgrade.
inline constexpr std::uint32_t kMaxRequestHeader = 8 * 1024;
inline constexpr std::uint64_t kMaxRequestBody = 4 * 1024;

// What the guard says of a whole request that came in at `local`: every
// request must name this server; the WebSocket, and anything but a read, must
// come from its own page (or one allowed, or from no page).
std::optional<Refusal> guard_request(const RequestGuard& guard, const HttpRequest& request,
                                     const asio::ip::address& local);

class HttpServer {
public:
    // Listens at once; throws std::runtime_error naming the endpoint and the
    // reason when it cannot, std::invalid_argument for an allowed origin that
    // is no origin. `app` must outlive the server, and `io` runs no
    // more once the server is gone.
    HttpServer(asio::io_context& io, const HttpEndpoint& endpoint, StaticFiles files, WebSocketApp& app,
               WsLimits limits = {}, std::size_t max_clients = kMaxHttpClients);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    const TcpListener& listener() const { return listener_; }
    std::uint16_t port() const { return listener_.port(); }
    // "http://127.0.0.1:8080/"
    std::string url() const;
    const StaticFiles& files() const { return files_; }

    // WebSocket clients, and every client (HTTP connections too).
    std::size_t clients() const { return sessions_.size(); }
    std::size_t connections() const { return *connections_; }
    // At most this many connections at once (client_limit of the one asked for).
    std::size_t max_clients() const { return max_clients_; }
    // Over all clients: the most frames one holds, and how many state frames
    // were replaced before they could be written.
    std::size_t most_frames_held() const;
    std::uint64_t states_replaced() const;
    // Whether the clients are due a state frame: build one only then. One
    // clock for all: each frame is built once, whatever the number of clients.
    bool state_due() const;
    // Offers the frame to every client.
    void offer_state(std::string frame);

private:
    class HttpSession;
    // Counts a connection for as long as it lives.
    class Slot {
    public:
        explicit Slot(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&&) = delete;  // the slot it replaced would never be given back
        ~Slot() {
            if (count_) --*count_;
        }

    private:
        std::shared_ptr<std::size_t> count_;
    };
    struct Client {
        std::shared_ptr<WsSession> session;
        Slot slot;
    };

    void arrived(asio::ip::tcp::socket socket);
    void upgrade(beast::tcp_stream stream, beast::http::request<beast::http::string_body> request, Slot slot);

    TcpListener listener_;
    RequestGuard guard_;
    StaticFiles files_;
    WebSocketApp& app_;
    WsLimits limits_;
    std::size_t max_clients_;
    // Shared with the sessions, which may outlive the server by a handler.
    std::shared_ptr<std::size_t> connections_ = std::make_shared<std::size_t>(0);
    std::shared_ptr<std::size_t> refusing_ = std::make_shared<std::size_t>(0);
    std::unordered_map<WsSession*, Client> sessions_;
    std::optional<WsSession::Clock::time_point> last_state_;
    bool closing_ = false;
};

}  // namespace zy::io
