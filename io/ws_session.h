// One browser on the WebSocket: the app's answers to its messages and the
// state frames that the server hands on. A client that reads slowly or not at
// all holds up nothing: one frame is written at a time, and a state frame that
// waits is replaced by the next one, so at most one state frame waits behind
// the one being written; answers wait in a short queue, and a client that lets
// it fill while it goes on sending is dropped.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zy::io {

namespace beast = boost::beast;

// What the clients on the WebSocket talk to; every call runs on the io_context.
class WebSocketApp {
public:
    virtual ~WebSocketApp() = default;
    // The first frame a client gets.
    virtual std::string greeting() = 0;
    // The reply to one text message.
    virtual std::string answer(std::string_view message) = 0;
    // The frame that tells a client why its input was not taken ("message too big").
    virtual std::string refusal(std::string_view reason) = 0;
    // The last client has gone; none is left on the WebSocket.
    virtual void last_client_left() {}
};

struct WsLimits {
    std::size_t max_message = 4096;                // bytes; a longer message is refused, the connection stays
    int messages_per_second = 50;                  // sustained, with a burst of as many again
    std::size_t max_queued_answers = 256;          // more than a burst of messages
    std::chrono::milliseconds state_interval{33};  // at most ~30 state frames a second (the server's one clock)
};

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    using Frame = std::shared_ptr<const std::string>;
    using Clock = std::chrono::steady_clock;

    // `app` must outlive the session's handlers; `gone` runs once when it ends.
    WsSession(beast::tcp_stream stream, WebSocketApp& app, WsLimits limits, std::function<void(WsSession*)> gone);

    // Completes the upgrade that `request` asks for, then greets and reads.
    void start(beast::http::request<beast::http::string_body> request);

    // Hands the client the latest state frame: written at once when nothing is
    // being written, else it replaces any state frame still waiting.
    void offer_state(Frame frame);
    // Closes the connection; pending handlers end with an error.
    void close();

    // What the client holds in memory here: the frame being written and those waiting.
    std::size_t frames_held() const { return (writing_ ? 1 : 0) + answers_.size() + (state_waiting_ ? 1 : 0); }
    std::uint64_t states_replaced() const { return states_replaced_; }

private:
    void read_next();
    void on_read(const beast::error_code& error, std::size_t bytes);
    void take_message();
    bool within_rate(Clock::time_point now);
    void queue_answer(std::string text);
    void write_next();
    void end();

    beast::websocket::stream<beast::tcp_stream> ws_;
    WebSocketApp& app_;
    WsLimits limits_;
    std::function<void(WsSession*)> gone_;
    beast::http::request<beast::http::string_body> upgrade_request_;
    bool open_ = false;
    bool ended_ = false;
    // Input: the message being put together from its frames.
    beast::flat_buffer in_;
    std::string message_;
    bool message_too_big_ = false;
    double tokens_;
    Clock::time_point tokens_at_;
    Clock::time_point last_too_fast_{};
    // Output: the frame being written, then answers, then the latest state.
    Frame writing_;
    std::deque<Frame> answers_;
    Frame state_waiting_;
    std::uint64_t states_replaced_ = 0;
};

}  // namespace zy::io
