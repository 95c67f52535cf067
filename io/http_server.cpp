/*
 * Serves static files to browsers and turns upgrade requests for /ws into WebSocket sessions. An
 * accepted connection becomes an HttpSession, kept alive by its pending handler, which loops
 * through read_next, on_request and send until an error, a closing answer or an upgrade ends it.
 * An upgrade moves the stream, the request and the slot on to a WsSession held in sessions_, so
 * the connection stays counted across the hand-over. State frames go from offer_state to the
 * sessions in that map.
 */
#include "io/http_server.h"

#include <sys/resource.h>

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
using Request = HttpRequest;

// A request must come whole within this time (and be small: kMaxRequestHeader).
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// A connection beyond the limit is kept no longer than this for its 503.
constexpr auto kRefusalTimeout = std::chrono::seconds(2);
constexpr std::string_view kWebSocketPath = "/ws";

// Without a query or fragment the search gives npos and substr keeps the whole target; "/ws?x=1"
// gives "/ws".
std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

// The view points into `request` and is valid only as long as that is. An absent field gives
// nullopt, which differs from a field that is present but empty.
std::optional<std::string_view> header(const Request& request, http::field field) {
    const auto found = request.find(field);
    if (found == request.end()) return std::nullopt;
    return found->value();
}

}  // namespace

std::optional<Refusal> guard_request(const RequestGuard& guard, const HttpRequest& request,
                                     const asio::ip::address& local) {
    if (auto refusal = guard.check_host(header(request, http::field::host), local)) return refusal;
    const bool read = request.method() == http::verb::get || request.method() == http::verb::head;
    // An upgrade is itself a GET, so it has to be tested for apart from the method. A plain GET or
    // HEAD passes on its host alone.
    if (!read || beast::websocket::is_upgrade(request))
        return guard.check_origin(header(request, http::field::origin), local);
    return std::nullopt;
}

std::size_t client_limit(std::size_t wanted) {
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return wanted;
    const rlim_t open = descriptors.rlim_cur;
    // This test comes before the subtraction because rlim_t is unsigned and would wrap below zero.
    // With 32 descriptors kept free, a limit of 1024 leaves (1024 - 32) / 2 = 496 clients, even if
    // 512 are wanted; a limit of 34 or less leaves one.
    if (open <= kDescriptorsKeptFree + 2) return 1;
    return std::max<std::size_t>(1, std::min<std::size_t>(wanted, (open - kDescriptorsKeptFree) / 2));
}

// One HTTP connection: requests in turn, until it closes or asks for the
// WebSocket. One beyond the server's limit is answered 503 and closed.
class HttpServer::HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    enum class Role : std::uint8_t { Serve, Refuse };

    HttpSession(tcp::socket socket, HttpServer& server, Slot slot, Role role)
        : stream_(std::move(socket)), server_(server), slot_(std::move(slot)), role_(role) {}

    // Needs a shared_ptr to the session to exist already, as shared_from_this requires one. A
    // parser takes a single message, hence a new one each time, while buffer_ stays because it may
    // already hold the start of the next request.
    void read_next() {
        parser_.emplace();
        parser_->header_limit(kMaxRequestHeader);
        parser_->body_limit(kMaxRequestBody);
        stream_.expires_after(role_ == Role::Refuse ? kRefusalTimeout : kRequestTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](const beast::error_code& error, std::size_t) { self->on_request(error); });
    }

private:
    void on_request(const beast::error_code& error) {
        // The client closed between requests, so there is nothing to answer.
        if (error == http::error::end_of_stream) return shut_down();
        if (error) {
            if (error == http::error::body_limit || error == http::error::header_limit)
                return answer_error(http::status::payload_too_large, "request too large\n", false);
            if (error == beast::error::timeout) return;  // closed by the stream
            return answer_error(http::status::bad_request, "bad request\n", false);
        }
        // release() moves the message out, so the parser is of no use until read_next makes a new
        // one. Errors answered above use the version of the previous request, or 1.1 if there was
        // none.
        Request request = parser_->release();
        version_ = request.version();
        // A refused connection still has its request read first, so that the 503 answers something
        // the client has sent. It comes before the guard and the file lookup.
        if (role_ == Role::Refuse)
            return answer_error(http::status::service_unavailable,
                                "too many clients: at most " + std::to_string(server_.max_clients()) +
                                    " at once; try again when one has gone\n",
                                false);
        if (const std::optional<Refusal> refusal = guarded(request)) {
            return answer_error(refusal->status, refusal->reason, false);
        }
        if (beast::websocket::is_upgrade(request)) {
            if (path_of(request.target()) == kWebSocketPath) {
                // After these moves the session has no stream, request or slot left, so it must
                // start nothing more; it ends when this handler lets go of it.
                server_.upgrade(std::move(stream_), std::move(request), std::move(slot_));
                return;
            }
            return answer_error(http::status::not_found, "no WebSocket here: it is at /ws\n", false);
        }
        // Set only now: the answers above pass false and close the connection, while those from
        // here on follow the client's wish.
        keep_alive_ = request.keep_alive();
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return answer_error(http::status::method_not_allowed, "only GET and HEAD\n", keep_alive_);
        std::optional<StaticFile> file = server_.files().find(request.target());
        if (!file) return answer_error(http::status::not_found, "not found\n", keep_alive_);
        // HEAD gets the length that a GET would announce, but no body, so the file is not handed
        // to a response.
        if (request.method() == http::verb::head) {
            auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
            headers(*response, file->content_type);
            response->content_length(file->size);
            return send(std::move(response));
        }
        beast::file opened;
        // Ownership of the descriptor passes to `opened`, and then with the body into the
        // response, which closes it when destroyed.
        opened.native_handle(file->file.release());
        http::file_body::value_type body;
        beast::error_code open_error;
        body.reset(std::move(opened), open_error);
        if (open_error) return answer_error(http::status::not_found, "not found\n", keep_alive_);
        // A file body can be moved but not copied, so the two tuples build it in place: the first
        // for the body, the second for status and version.
        auto response = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)), std::make_tuple(http::status::ok, version_));
        headers(*response, file->content_type);
        response->content_length(file->size);
        send(std::move(response));
    }

    std::optional<Refusal> guarded(const Request& request) {
        beast::error_code error;
        // The guard judges by the address this connection came in at, which a closed socket can no
        // longer give.
        const asio::ip::address local = stream_.socket().local_endpoint(error).address();
        if (error) return Refusal{http::status::bad_request, "the connection is gone\n"};
        return guard_request(server_.guard_, request, local);
    }

    // Copies keep_alive_ into the response, so that must be settled before the call.
    template <typename Response>
    void headers(Response& response, std::string_view type) const {
        response.set(http::field::server, "zy-sim");
        response.set(http::field::content_type, type);
        // The page changes with the source tree: no stale copies.
        response.set(http::field::cache_control, "no-cache");
        response.set("X-Content-Type-Options", "nosniff");
        response.keep_alive(keep_alive_);
    }

    // `text` may view a temporary string: it is copied into the body before this returns.
    // prepare_payload() then sets the length from that body, so it must follow the assignment.
    void answer_error(http::status status, std::string_view text, bool keep_alive) {
        keep_alive_ = keep_alive;
        auto response = std::make_shared<http::response<http::string_body>>(status, version_);
        headers(*response, "text/plain; charset=utf-8");
        if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
        response->body() = text;
        response->prepare_payload();
        send(std::move(response));
    }

    // async_write keeps only a reference to the response, so the handler holds the shared_ptr
    // until the write is done. The deadline starts anew here and covers the whole response. On an
    // error the handler just returns, which drops its hold on the session.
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

    // Closes the sending side alone, so the client sees the end after the full answer. No
    // operation is started after it, so the session then goes and its socket closes.
    void shut_down() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    HttpServer& server_;
    Slot slot_;
    Role role_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = false;
    unsigned version_ = 11;
};

// guard_ is built from listener_, so listener_ must stay declared before it. Accepting begins in
// the body, once all that arrived() uses exists.
HttpServer::HttpServer(asio::io_context& io, const HttpEndpoint& endpoint, StaticFiles files, WebSocketApp& app,
                       WsLimits limits, std::size_t max_clients)
    : listener_(io, endpoint.where, "HTTP"),
      guard_(listener_, endpoint.allowed_origins),
      files_(std::move(files)),
      app_(app),
      limits_(limits),
      max_clients_(client_limit(max_clients)) {
    listener_.accept([this](tcp::socket socket) { arrived(std::move(socket)); });
}

HttpServer::~HttpServer() {
    // Each session's end would take it out of the map being walked; and the
    // app hears of no last client leaving while the server goes.
    closing_ = true;
    // The exchange leaves sessions_ empty, so an erase by the end callback finds nothing, and the
    // walked map keeps the sessions alive until the loop is over. The empty map alone would look
    // like the last client leaving, hence closing_ as well.
    for (auto& [raw, client] : std::exchange(sessions_, {})) client.session->close();
}

void HttpServer::arrived(tcp::socket socket) {
    using Role = HttpSession::Role;
    // The count is compared before the new Slot raises it: with a limit of 496, a connection is
    // served while the count is at most 495. Refused ones have their own counter and take no
    // client's place.
    if (*connections_ < max_clients_) {
        std::make_shared<HttpSession>(std::move(socket), *this, Slot(connections_), Role::Serve)->read_next();
    } else if (*refusing_ < kMaxRefusing) {
        std::make_shared<HttpSession>(std::move(socket), *this, Slot(refusing_), Role::Refuse)->read_next();
    }
    // Else it closes here: even a refusal would take one descriptor too many.
}

std::string HttpServer::url() const {
    return "http://" + listener_.address_text() + ":" + std::to_string(listener_.port()) + "/";
}

// The raw pointer is the key, so the callback can find its entry. Erasing that entry also gives
// back the slot, and the test for emptiness must follow it. The session is in the map before
// start(), so an end reported from there finds it.
void HttpServer::upgrade(beast::tcp_stream stream, Request request, Slot slot) {
    auto session = std::make_shared<WsSession>(std::move(stream), app_, limits_, [this](WsSession* gone) {
        sessions_.erase(gone);
        if (sessions_.empty() && !closing_) app_.last_client_left();
    });
    sessions_.emplace(session.get(), Client{session, std::move(slot)});
    session->start(std::move(request));
}

std::size_t HttpServer::most_frames_held() const {
    std::size_t most = 0;
    for (const auto& [raw, client] : sessions_) most = std::max(most, client.session->frames_held());
    return most;
}

// Sums over the clients connected now; one that leaves takes its count along, so the total can
// fall.
std::uint64_t HttpServer::states_replaced() const {
    std::uint64_t total = 0;
    for (const auto& [raw, client] : sessions_) total += client.session->states_replaced();
    return total;
}

bool HttpServer::state_due() const {
    if (sessions_.empty()) return false;
    // The first frame is due as soon as there is a client. After that the interval runs from the
    // last offer to anyone, so a client that joins in between waits for the rest of it.
    return !last_state_ || WsSession::Clock::now() - *last_state_ >= limits_.state_interval;
}

void HttpServer::offer_state(std::string frame) {
    last_state_ = WsSession::Clock::now();
    // All sessions share this one immutable string, so a frame is not copied per client here and
    // lives until its last holder lets go.
    const auto shared = std::make_shared<const std::string>(std::move(frame));
    for (const auto& [raw, client] : sessions_) client.session->offer_state(shared);
}

}  // namespace zy::io
