// A browser's side of the page's server, on real loopback sockets: plain HTTP
// requests and a WebSocket client, blocking, each on its own io_context so that
// a test runs them on a thread of its own beside the board.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zy::web::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;

// A read that gets nothing for this long fails the test instead of hanging it.
inline constexpr std::chrono::seconds kReadTimeout{20};

inline void set_read_timeout(tcp::socket& socket) {
    timeval limit{kReadTimeout.count(), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

inline tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

struct HttpAnswer {
    unsigned status;
    std::string content_type;
    std::string body;
    std::string content_length;
};

// Where a request says it comes from and goes to, as a browser would write it.
struct RequestHeaders {
    std::optional<std::string> host;    // none: the server's own, 127.0.0.1:PORT; "": no Host at all
    std::optional<std::string> origin;  // none: no Origin (not a browser, or a plain page load)
};

inline std::string own_host(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// One request on a fresh connection; `target` goes out as it is (no normalising).
inline HttpAnswer http_request(std::uint16_t port, http::verb method, const std::string& target,
                               const RequestHeaders& headers = {}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(loopback(port));
    set_read_timeout(socket);
    http::request<http::empty_body> request(method, target, 11);
    const std::string host = headers.host.value_or(own_host(port));
    if (!host.empty()) request.set(http::field::host, host);
    if (headers.origin) request.set(http::field::origin, *headers.origin);
    request.keep_alive(false);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(method == http::verb::head);
    http::read(socket, buffer, parser);
    const auto& response = parser.get();
    return {response.result_int(), std::string(response[http::field::content_type]), response.body(),
            std::string(response[http::field::content_length])};
}

inline HttpAnswer http_get(std::uint16_t port, const std::string& target) {
    return http_request(port, http::verb::get, target);
}

// Asks for the WebSocket at /ws with these headers; the server's answer, 101
// when it switched, else its refusal. `ws` is then open, or not. (Asynchronous
// on `io`, which `ws` runs on: only that form of the handshake keeps a refusal.)
inline HttpAnswer ws_upgrade(asio::io_context& io, beast::websocket::stream<tcp::socket>& ws, std::uint16_t port,
                             const RequestHeaders& headers) {
    const std::string host = headers.host.value_or(own_host(port));
    ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& request) {
        if (host.empty()) request.erase(http::field::host);
        if (headers.origin) request.set(http::field::origin, *headers.origin);
    }));
    beast::websocket::response_type response;
    std::optional<beast::error_code> error;
    ws.async_handshake(response, host, "/ws", [&](const beast::error_code& e) { error = e; });
    io.restart();
    io.run_for(kReadTimeout);
    if (!error) throw std::runtime_error("no answer to the WebSocket upgrade");
    if (*error && *error != beast::websocket::error::upgrade_declined) throw beast::system_error(*error);
    return {response.result_int(), std::string(response[http::field::content_type]), response.body(),
            std::string(response[http::field::content_length])};
}

class WsClient {
public:
    // Connects and completes the upgrade at /ws. A small receive buffer makes a
    // client that does not read fill up soon.
    explicit WsClient(std::uint16_t port, int receive_buffer = 0, const RequestHeaders& headers = {}) : ws_(io_) {
        tcp::socket& socket = ws_.next_layer();
        socket.open(tcp::v4());
        if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        socket.connect(loopback(port));
        set_read_timeout(socket);
        const HttpAnswer answer = ws_upgrade(io_, ws_, port, headers);
        if (answer.status != 101)
            throw std::runtime_error("the server refused the WebSocket: " + std::to_string(answer.status) + " " +
                                     answer.body);
    }

    void send_text(const std::string& text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }
    void send(const json& message) { send_text(message.dump()); }
    void send_binary(const std::string& bytes) {
        ws_.binary(true);
        ws_.write(asio::buffer(bytes));
    }

    json read() { return json::parse(read_text()); }
    // The next frame as it came, unparsed.
    std::string read_text() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    // The next frame that is not a state frame.
    json read_reply() {
        for (;;) {
            json frame = read();
            if (frame["type"] != "state") return frame;
        }
    }
    // The first state frame for which `holds` is true.
    json read_state_until(const std::function<bool(const json&)>& holds) {
        for (;;) {
            json frame = read();
            if (frame["type"] == "state" && holds(frame)) return frame;
        }
    }
    json next_state() {
        return read_state_until([](const json&) { return true; });
    }

    // Sends and returns the reply, skipping state frames.
    json ask(const json& message) {
        send(message);
        return read_reply();
    }

private:
    asio::io_context io_;
    beast::websocket::stream<tcp::socket> ws_;
};

}  // namespace zy::web::testing
