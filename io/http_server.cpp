#include "io/http_server.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace zy::io {
namespace {

namespace http = beast::http;
using asio::ip::tcp;
using Request = http::request<http::string_body>;

constexpr int kBacklog = 16;
// A request must come whole within this time, and be small: the page sends
// nothing but GETs and the upgrade.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::uint32_t kMaxRequestHeader = 8 * 1024;
constexpr std::uint64_t kMaxRequestBody = 4 * 1024;
constexpr std::string_view kWebSocketPath = "/ws";

std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::optional<std::string_view> header(const Request& request, http::field field) {
    const auto found = request.find(field);
    if (found == request.end()) return std::nullopt;
    return found->value();
}

}  // namespace

// One HTTP connection: requests in turn, until it closes or asks for the WebSocket.
class HttpServer::HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, HttpServer& server) : stream_(std::move(socket)), server_(server) {}

    void read_next() {
        parser_.emplace();
        parser_->header_limit(kMaxRequestHeader);
        parser_->body_limit(kMaxRequestBody);
        stream_.expires_after(kRequestTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](const beast::error_code& error, std::size_t) { self->on_request(error); });
    }

private:
    void on_request(const beast::error_code& error) {
        if (error == http::error::end_of_stream) return shut_down();
        if (error) {
            if (error == http::error::body_limit || error == http::error::header_limit)
                return answer_error(http::status::payload_too_large, "request too large\n", false);
            if (error == beast::error::timeout) return;  // closed by the stream
            return answer_error(http::status::bad_request, "bad request\n", false);
        }
        Request request = parser_->release();
        version_ = request.version();
        if (const std::optional<Refusal> refusal = guarded(request)) {
            return answer_error(refusal->status, refusal->reason, false);
        }
        if (beast::websocket::is_upgrade(request)) {
            if (path_of(request.target()) == kWebSocketPath) {
                server_.upgrade(std::move(stream_), std::move(request));
                return;
            }
            return answer_error(http::status::not_found, "no WebSocket here: it is at /ws\n", false);
        }
        keep_alive_ = request.keep_alive();
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return answer_error(http::status::method_not_allowed, "only GET and HEAD\n", keep_alive_);
        std::optional<StaticFile> file = server_.files().find(request.target());
        if (!file) return answer_error(http::status::not_found, "not found\n", keep_alive_);
        if (request.method() == http::verb::head) {
            auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
            headers(*response, file->content_type);
            response->content_length(file->size);
            return send(std::move(response));
        }
        beast::file opened;
        opened.native_handle(file->file.release());
        http::file_body::value_type body;
        beast::error_code open_error;
        body.reset(std::move(opened), open_error);
        if (open_error) return answer_error(http::status::not_found, "not found\n", keep_alive_);
        auto response = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)), std::make_tuple(http::status::ok, version_));
        headers(*response, file->content_type);
        response->content_length(file->size);
        send(std::move(response));
    }

    // Every request must name this server; the WebSocket, and anything but a
    // read, must come from its own page (or one allowed, or from no page).
    std::optional<Refusal> guarded(const Request& request) {
        beast::error_code error;
        const asio::ip::address local = stream_.socket().local_endpoint(error).address();
        if (error) return Refusal{http::status::bad_request, "the connection is gone\n"};
        if (auto refusal = server_.guard_.check_host(header(request, http::field::host), local)) return refusal;
        const bool read = request.method() == http::verb::get || request.method() == http::verb::head;
        if (!read || beast::websocket::is_upgrade(request))
            return server_.guard_.check_origin(header(request, http::field::origin), local);
        return std::nullopt;
    }

    template <typename Response>
    void headers(Response& response, std::string_view type) const {
        response.set(http::field::server, "zy-sim");
        response.set(http::field::content_type, type);
        // The page changes with the source tree: no stale copies.
        response.set(http::field::cache_control, "no-cache");
        response.set("X-Content-Type-Options", "nosniff");
        response.keep_alive(keep_alive_);
    }

    void answer_error(http::status status, std::string_view text, bool keep_alive) {
        keep_alive_ = keep_alive;
        auto response = std::make_shared<http::response<http::string_body>>(status, version_);
        headers(*response, "text/plain; charset=utf-8");
        if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
        response->body() = text;
        response->prepare_payload();
        send(std::move(response));
    }

    template <typename Response>
    void send(std::shared_ptr<Response> response) {
        stream_.expires_after(kRequestTimeout);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](const beast::error_code& error, std::size_t) {
                              if (error) return;
                              if (!self->keep_alive_) return self->shut_down();
                              self->read_next();
                          });
    }

    void shut_down() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    HttpServer& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = false;
    unsigned version_ = 11;
};

HttpServer::HttpServer(asio::io_context& io, const HttpEndpoint& endpoint, StaticFiles files, WebSocketApp& app,
                       WsLimits limits)
    : listener_(io, endpoint.where, "HTTP", kBacklog),
      guard_(listener_, endpoint.allowed_origins),
      files_(std::move(files)),
      app_(app),
      limits_(limits) {
    listener_.accept(
        [this](tcp::socket socket) { std::make_shared<HttpSession>(std::move(socket), *this)->read_next(); });
}

HttpServer::~HttpServer() {
    // Each session's end would take it out of the map being walked.
    for (auto& [raw, session] : std::exchange(sessions_, {})) session->close();
}

std::string HttpServer::url() const {
    return "http://" + listener_.address_text() + ":" + std::to_string(listener_.port()) + "/";
}

void HttpServer::upgrade(beast::tcp_stream stream, Request request) {
    auto session = std::make_shared<WsSession>(std::move(stream), app_, limits_,
                                               [this](WsSession* gone) { sessions_.erase(gone); });
    sessions_.emplace(session.get(), session);
    session->start(std::move(request));
}

std::size_t HttpServer::most_frames_held() const {
    std::size_t most = 0;
    for (const auto& [raw, session] : sessions_) most = std::max(most, session->frames_held());
    return most;
}

std::uint64_t HttpServer::states_replaced() const {
    std::uint64_t total = 0;
    for (const auto& [raw, session] : sessions_) total += session->states_replaced();
    return total;
}

bool HttpServer::state_due() const {
    if (sessions_.empty()) return false;
    const auto now = WsSession::Clock::now();
    for (const auto& [raw, session] : sessions_)
        if (session->state_due(now)) return true;
    return false;
}

void HttpServer::offer_state(std::string frame) {
    const auto now = WsSession::Clock::now();
    const auto shared = std::make_shared<const std::string>(std::move(frame));
    for (const auto& [raw, session] : sessions_)
        if (session->state_due(now)) session->offer_state(shared, now);
}

}  // namespace zy::io
