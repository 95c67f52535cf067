#include "io/ws_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <utility>

namespace zy::io {
namespace {

// Reads take at most this much at a time, so that a long message is counted,
// and refused, before it is all in memory.
constexpr std::size_t kReadChunk = 1024;
// Beyond this even the refusal is not worth waiting for: the library closes
// the connection (close code 1009, message too big).
constexpr std::size_t kHardMessageLimit = 1 << 20;
// While a client sends too fast, it is told so at most once in this time.
constexpr auto kTooFastNotice = std::chrono::seconds(1);

}  // namespace

WsSession::WsSession(beast::tcp_stream stream, WebSocketApp& app, WsLimits limits, std::function<void(WsSession*)> gone)
    : ws_(std::move(stream)),
      app_(app),
      limits_(limits),
      gone_(std::move(gone)),
      tokens_(2.0 * limits.messages_per_second),
      tokens_at_(Clock::now()) {}

void WsSession::start(beast::http::request<beast::http::string_body> request) {
    // The WebSocket layer keeps its own time limits (handshake, a silent peer).
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kHardMessageLimit);
    ws_.text(true);
    // Kept here: the handshake may still read it after this call.
    upgrade_request_ = std::move(request);
    ws_.async_accept(upgrade_request_, [self = shared_from_this()](const beast::error_code& error) {
        if (error) return self->end();
        self->open_ = true;
        self->queue_answer(self->app_.greeting());
        self->read_next();
    });
}

void WsSession::read_next() {
    if (ended_) return;
    ws_.async_read_some(in_, kReadChunk, [self = shared_from_this()](const beast::error_code& error, std::size_t n) {
        self->on_read(error, n);
    });
}

void WsSession::on_read(const beast::error_code& error, std::size_t bytes) {
    if (error) return end();
    if (!message_too_big_ && message_.size() + bytes <= limits_.max_message) {
        const auto data = in_.cdata();
        message_.append(static_cast<const char*>(data.data()), bytes);
    } else {
        message_too_big_ = true;
        message_.clear();
    }
    in_.consume(bytes);
    if (ws_.is_message_done()) take_message();
    read_next();
}

void WsSession::take_message() {
    const bool text = ws_.got_text();
    const bool too_big = std::exchange(message_too_big_, false);
    const std::string message = std::exchange(message_, {});
    const auto now = Clock::now();
    if (!within_rate(now)) {
        if (now - last_too_fast_ >= kTooFastNotice) {
            last_too_fast_ = now;
            queue_answer(app_.refusal("too many messages: at most " + std::to_string(limits_.messages_per_second) +
                                      " a second; the rest are dropped unanswered"));
        }
        return;
    }
    if (too_big) {
        queue_answer(
            app_.refusal("message too big: at most " + std::to_string(limits_.max_message) + " bytes; dropped"));
    } else if (!text) {
        queue_answer(app_.refusal("binary message: send JSON as text"));
    } else {
        queue_answer(app_.answer(message));
    }
}

// A token bucket: a message takes one, and they come back at the sustained rate.
bool WsSession::within_rate(Clock::time_point now) {
    const double burst = 2.0 * limits_.messages_per_second;
    const std::chrono::duration<double> since = now - tokens_at_;
    tokens_at_ = now;
    tokens_ = std::min(burst, tokens_ + since.count() * limits_.messages_per_second);
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
}

void WsSession::queue_answer(std::string text) {
    if (ended_ || text.empty()) return;
    if (answers_.size() >= limits_.max_queued_answers) {
        // It sends and sends but reads none of the answers: let it go.
        close();
        return;
    }
    answers_.push_back(std::make_shared<const std::string>(std::move(text)));
    write_next();
}

void WsSession::offer_state(Frame frame) {
    if (!open_ || ended_) return;
    if (state_waiting_) ++states_replaced_;
    state_waiting_ = std::move(frame);
    write_next();
}

void WsSession::write_next() {
    if (writing_ || ended_ || !open_) return;
    if (!answers_.empty()) {
        writing_ = std::move(answers_.front());
        answers_.pop_front();
    } else if (state_waiting_) {
        writing_ = std::move(state_waiting_);
        state_waiting_.reset();
    } else {
        return;
    }
    ws_.async_write(boost::asio::buffer(*writing_),
                    [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                        self->writing_.reset();
                        if (error) return self->end();
                        self->write_next();
                    });
}

void WsSession::close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    end();
}

void WsSession::end() {
    if (ended_) return;
    ended_ = true;
    answers_.clear();
    state_waiting_.reset();
    if (gone_) std::exchange(gone_, nullptr)(this);
}

}  // namespace zy::io
