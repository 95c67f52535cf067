// Where outside BLE hosts attach to the robot over HCI with H4 framing. The link
// serves one host at a time on whatever byte stream its transport supplies (a
// TCP connection, a pseudo-terminal): it logs the host's coming and going, gives
// it a session with its own controller on the robot's radio, carries the bytes
// both ways on the io_context, refuses a second host while one is served, drops
// a host that reads nothing (and, when asked, one that sends nothing), and ends
// the robot's connection when the host goes.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/ble/link.h"
#include "sim/clock.h"
#include "sim/hci/controller.h"
#include "sim/trace/btsnoop.h"

namespace zy::io {

namespace asio = boost::asio;

// One host's byte stream, as a transport hands it over. Destroying it closes
// it; handlers still pending then run with an error.
class HostStream {
public:
    using Handler = std::function<void(const boost::system::error_code& error, std::size_t bytes)>;
    virtual ~HostStream() = default;
    virtual void async_read_some(asio::mutable_buffer buffer, Handler handler) = 0;
    // Completes when all of `buffer` is written, or on an error.
    virtual void async_write(asio::const_buffer buffer, Handler handler) = 0;
    // The host has closed its end, though what it sent before may still wait
    // to be read. A stream that cannot tell says no.
    virtual bool closed_by_host() { return false; }
};

// Supplies the streams of hosts as they come.
class HciTransport {
public:
    using Arrival = std::function<void(std::unique_ptr<HostStream> stream, std::string name)>;
    virtual ~HciTransport() = default;
    // Where hosts attach and how, e.g. "127.0.0.1:7450 (HCI, H4 over TCP)".
    virtual std::string where() const = 0;
    // From now on, hands every host that comes to `arrived`, with its name for
    // the log ("127.0.0.1:50312", "on /dev/pts/3").
    virtual void offer_hosts(Arrival arrived) = 0;
    // The host of the last stream handed over has gone (its stream is destroyed).
    virtual void host_gone() {}
};

// Told of what the link hands the board, in order and as the board takes it:
// each host it serves, each chunk of bytes it reads from that host, and the
// host's going. A recorder of the run listens here.
class HostTrafficObserver {
public:
    virtual ~HostTrafficObserver() = default;
    virtual void host_arrived(std::string_view name) = 0;
    virtual void host_sent(std::span<const std::uint8_t> bytes) = 0;
    virtual void host_left(std::string_view reason) = 0;
};

struct HciLinkOptions {
    sim::hci::ControllerOptions controller{};  // its log is the link's log too
    // After the host's last packet the board is held to the wall clock this long,
    // since the host is likely to send its next request soon.
    std::chrono::milliseconds quiet_window{250};
    std::size_t max_unsent_bytes = 1 << 20;  // a host that reads nothing for this long is dropped
    // A host that sends no byte for this long (wall time) is let go, so that
    // the one place it holds frees; none: it may stay silent for ever.
    std::optional<std::chrono::milliseconds> idle_timeout;
    HostTrafficObserver* observer = nullptr;  // none: nobody listens; else it must outlive the link
};

class HciLink {
public:
    using WallClock = std::chrono::steady_clock;

    // Offers the robot's radio to hosts on `transport` at once. `io` and
    // `btsnoop` (optional) must outlive the link, and `io` runs no more once the
    // link and its transport are gone (its destructor only drops what is left).
    HciLink(asio::io_context& io, std::unique_ptr<HciTransport> transport, sim::ble::Radio& radio,
            const sim::Clock& clock, sim::trace::BtsnoopWriter* btsnoop = nullptr, HciLinkOptions options = {});
    ~HciLink();
    HciLink(const HciLink&) = delete;
    HciLink& operator=(const HciLink&) = delete;

    std::string where() const { return transport_->where(); }
    bool host_connected() const { return host_ != nullptr; }
    // The host waits on the board: scanning, initiating, or recently active.
    bool host_waiting() const;

private:
    class Host;

    void arrived(std::unique_ptr<HostStream> stream, std::string name);
    void end(std::string_view reason);
    void log(std::string_view line) const { options_.controller.log(line); }

    asio::io_context& io_;
    sim::ble::Radio& radio_;
    const sim::Clock& clock_;
    sim::trace::BtsnoopWriter* btsnoop_;
    HciLinkOptions options_;
    std::unique_ptr<HciTransport> transport_;
    // Shared with the handlers pending on its stream, which may outlive its time here.
    std::shared_ptr<Host> host_;
};

}  // namespace zy::io
