/*
 * Runs one host connection over a descriptor that is expected not to block. service() reads what
 * has arrived, frames it and feeds the packets to the controller, then writes what is queued. The
 * controller's packets come back through to_host() and wait in unsent_ until the write step. A
 * returned string means the link is over; if reading ends it, the queued output is not written.
 */
#include "sim/hci/host_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zy::sim::hci {
namespace {
constexpr std::size_t kMaxReadPerService = 64 * 1024;  // then let the board run again
}

HostLink::HostLink(int fd, std::string name, ble::Radio& radio, const Clock& clock, trace::BtsnoopWriter* btsnoop,
                   const HostLinkOptions& options)
    : fd_(fd),
      name_(std::move(name)),
      clock_(clock),
      btsnoop_(btsnoop),
      options_(options),
      framer_([this](std::size_t length) { return controller_.refuse_acl_length(length); }),
      controller_(radio, [this](std::span<const std::uint8_t> packet) { to_host(packet); }, options.controller) {}

bool HostLink::waiting() const {
    return controller_.waiting_on_radio() ||
           std::chrono::steady_clock::now() - last_host_packet_ < options_.quiet_window;
}

void HostLink::to_host(std::span<const std::uint8_t> packet) {
    if (btsnoop_) btsnoop_->record(trace::HciDirection::ControllerToHost, clock_.now(), packet);
    unsent_.insert(unsent_.end(), packet.begin(), packet.end());
}

std::optional<std::string> HostLink::service() {
    if (auto ended = read_available()) return ended;
    return write_pending();
}

std::optional<std::string> HostLink::read_available() {
    std::array<std::uint8_t, 4096> buffer;
    // The limit is tested before each read, so a call can pass it by at most 4095 bytes. What is
    // left stays in the descriptor for the next service().
    for (std::size_t total = 0; total < kMaxReadPerService;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n == 0) return "the host closed the link";
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            if (errno == EIO) return "the host closed the link";  // a pseudo-terminal whose other side was closed
            return std::string("cannot read from the host: ") + std::strerror(errno);
        }
        total += static_cast<std::size_t>(n);
        const auto bytes = std::span(buffer).first(static_cast<std::size_t>(n));
        if (auto broken = framer_.feed(bytes, [this](std::span<const std::uint8_t> packet) {
                last_host_packet_ = std::chrono::steady_clock::now();
                if (btsnoop_) btsnoop_->record(trace::HciDirection::HostToController, clock_.now(), packet);
                return controller_.receive(packet);
            }))
            return "bad input from the host: " + *broken;
    }
    return std::nullopt;
}

std::optional<std::string> HostLink::write_pending() {
    std::size_t written = 0;
    while (written < unsent_.size()) {
        const auto* data = unsent_.data() + written;
        const std::size_t size = unsent_.size() - written;
        // A socket whose host went away must report EPIPE, not raise SIGPIPE.
        ssize_t n = is_socket_ ? ::send(fd_, data, size, MSG_NOSIGNAL) : ::write(fd_, data, size);
        // On a pseudo-terminal the first send() fails with ENOTSOCK and takes nothing. The loop
        // then offers the same bytes to write(), and later calls go straight there.
        if (n < 0 && errno == ENOTSOCK) {
            is_socket_ = false;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return std::string("cannot write to the host: ") + std::strerror(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(written));
    // Tested after writing, so only bytes the descriptor would not take count. With the default
    // limit, 1048576 bytes may wait and one more ends the link.
    if (unsent_.size() > options_.max_unsent_bytes)
        return "the host has not read " + std::to_string(unsent_.size()) + " bytes of events and data";
    return std::nullopt;
}

}  // namespace zy::sim::hci
