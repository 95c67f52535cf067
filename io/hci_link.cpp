#include "io/hci_link.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "io/rate_limited_log.h"
#include "sim/hci/host_session.h"

namespace zy::io {
namespace {

// "30 s", "1500 ms".
std::string spoken(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

// One attached host: its stream, its session and the bytes on their way.
class HciLink::Host : public std::enable_shared_from_this<Host> {
public:
    Host(HciLink& link, std::unique_ptr<HostStream> stream, std::string name)
        : name_(std::move(name)),
          link_(&link),
          stream_(std::move(stream)),
          idle_(link.io_),
          diagnostics_(link.options_.controller.log, "HCI host " + name_),
          session_(std::make_unique<sim::hci::HostSession>(link.radio_, link.clock_, link.btsnoop_,
                                                           session_options(link.options_.controller),
                                                           [this] { schedule_flush(); })) {}

    const std::string& name() const { return name_; }
    bool closed_by_host() { return stream_ && stream_->closed_by_host(); }
    void report_suppressed() { diagnostics_.report_suppressed(); }
    bool waiting() const {
        return session_->waiting_on_radio() || WallClock::now() - last_host_packet_ < link_->options_.quiet_window;
    }

    void start_reading() {
        watch_idle();
        stream_->async_read_some(asio::buffer(read_buffer_),
                                 [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                                     self->on_read(error, n);
                                 });
    }

    // Ends the session now (the robot sees its connection end) and closes the
    // stream; handlers still pending find the host detached.
    void detach() {
        diagnostics_.report_suppressed();
        boost::system::error_code ignored;
        idle_.cancel(ignored);  // the form that throws nothing: this runs in the link's destructor
        link_ = nullptr;
        session_.reset();
        stream_.reset();
    }

private:
    // Each read that brings bytes starts the host's idle time afresh.
    void watch_idle() {
        const auto& timeout = link_->options_.idle_timeout;
        if (!timeout) return;
        idle_.expires_after(*timeout);
        idle_.async_wait([self = shared_from_this(), timeout = *timeout](const boost::system::error_code& error) {
            if (error || !self->link_) return;
            self->link_->end("it sent nothing for " + spoken(timeout) +
                             ", the idle timeout; the place is free for another host");
        });
    }

    void on_read(const boost::system::error_code& error, std::size_t n) {
        if (!link_) return;
        if (error) {
            // A pseudo-terminal whose other side was closed reports an I/O error.
            if (error == asio::error::eof || error == boost::system::errc::io_error)
                return link_->end("the host closed the link");
            return link_->end("cannot read from the host: " + error.message());
        }
        const auto packets_before = session_->packets_from_host();
        if (auto* observer = link_->options_.observer) observer->host_sent(std::span(read_buffer_).first(n));
        if (auto ended = session_->receive(std::span(read_buffer_).first(n))) return link_->end(*ended);
        if (session_->packets_from_host() != packets_before) last_host_packet_ = WallClock::now();
        start_reading();
    }

    // Output may come from inside the board's run: the bytes leave from the
    // io_context's own turn, where the host can also be dropped safely.
    void schedule_flush() {
        if (flush_posted_ || !link_) return;  // a session that is ending has nobody to write to
        flush_posted_ = true;
        asio::post(link_->io_, [self = shared_from_this()] {
            self->flush_posted_ = false;
            self->flush();
        });
    }

    void flush() {
        if (!link_) return;
        if (const std::size_t unsent = writing_.size() + session_->output_size();
            unsent > link_->options_.max_unsent_bytes)
            return link_->end("the host has not read " + std::to_string(unsent) + " bytes of events and data");
        if (!writing_.empty()) return;  // the rest follows this write
        writing_ = session_->take_output();
        if (writing_.empty()) return;
        stream_->async_write(asio::buffer(writing_),
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                 if (!self->link_) return;
                                 if (error) return self->link_->end("cannot write to the host: " + error.message());
                                 self->writing_.clear();
                                 self->flush();
                             });
    }

    // The controller's lines about this host's packets go through the limit.
    sim::hci::ControllerOptions session_options(sim::hci::ControllerOptions options) {
        options.log = [this](std::string_view line) { diagnostics_(line); };
        return options;
    }

    std::string name_;
    HciLink* link_;  // none once detached
    std::unique_ptr<HostStream> stream_;
    std::array<std::uint8_t, 4096> read_buffer_{};
    std::vector<std::uint8_t> writing_;  // the bytes of the write in flight
    bool flush_posted_ = false;
    WallClock::time_point last_host_packet_{};
    asio::steady_timer idle_;
    RateLimitedLog diagnostics_;
    std::unique_ptr<sim::hci::HostSession> session_;
};

HciLink::HciLink(asio::io_context& io, std::unique_ptr<HciTransport> transport, sim::ble::Radio& radio,
                 const sim::Clock& clock, sim::trace::BtsnoopWriter* btsnoop, HciLinkOptions options)
    : io_(io),
      radio_(radio),
      clock_(clock),
      btsnoop_(btsnoop),
      options_(std::move(options)),
      transport_(std::move(transport)) {
    transport_->offer_hosts(
        [this](std::unique_ptr<HostStream> stream, std::string name) { arrived(std::move(stream), std::move(name)); });
}

HciLink::~HciLink() {
    if (host_) host_->detach();
}

bool HciLink::host_waiting() const { return host_ && host_->waiting(); }

void HciLink::arrived(std::unique_ptr<HostStream> stream, std::string name) {
    // A host that re-attaches at once may come before its old stream's end is
    // read, behind whatever it sent last; that host is gone, and the new one is
    // served, rather than refused until the old backlog drains.
    if (host_ && host_->closed_by_host()) end("the host closed the link");
    if (host_) {
        log("HCI host " + name + " refused: " + host_->name() + " is connected, and one host at a time is served");
        return;  // its stream closes here
    }
    log("HCI host " + name + " connected");
    if (options_.observer) options_.observer->host_arrived(name);
    host_ = std::make_shared<Host>(*this, std::move(stream), std::move(name));
    host_->start_reading();
}

void HciLink::end(std::string_view reason) {
    host_->report_suppressed();
    log("HCI host " + host_->name() + " disconnected: " + std::string(reason));
    if (options_.observer) options_.observer->host_left(reason);
    host_->detach();
    host_.reset();
    transport_->host_gone();
}

}  // namespace zy::io
