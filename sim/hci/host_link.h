// One outside host on a byte stream (a TCP connection, a pseudo-terminal): H4
// framing both ways, its own controller on the robot's radio, the btsnoop log.
// The stream's owner keeps the descriptor; the link only reads and writes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/ble/link.h"
#include "sim/clock.h"
#include "sim/hci/controller.h"
#include "sim/hci/h4_framer.h"
#include "sim/trace/btsnoop.h"

namespace zy::sim::hci {

struct HostLinkOptions {
    ControllerOptions controller{};
    // After the host's last packet the board is held to the wall clock this long,
    // since the host is likely to send its next request soon.
    std::chrono::milliseconds quiet_window{250};
    std::size_t max_unsent_bytes = 1 << 20;  // a host that reads nothing for this long is dropped
};

class HostLink {
public:
    HostLink(int fd, std::string name, ble::Radio& radio, const Clock& clock, trace::BtsnoopWriter* btsnoop,
             const HostLinkOptions& options);

    // Reads what the host sent, runs it through the controller and writes what is
    // due to the host. Returns the reason the link has ended, after which the
    // owner destroys it (which ends the robot's connection, if any).
    [[nodiscard]] std::optional<std::string> service();

    bool wants_write() const { return !unsent_.empty(); }
    // The host waits on the board: scanning, initiating, or recently active.
    bool waiting() const;
    const std::string& name() const { return name_; }

private:
    void to_host(std::span<const std::uint8_t> packet);
    std::optional<std::string> read_available();
    std::optional<std::string> write_pending();

    int fd_;
    bool is_socket_ = true;
    std::string name_;
    const Clock& clock_;
    trace::BtsnoopWriter* btsnoop_;
    HostLinkOptions options_;
    std::vector<std::uint8_t> unsent_;
    std::chrono::steady_clock::time_point last_host_packet_{};
    H4Framer framer_;
    Controller controller_;  // last: it detaches from the radio before the rest goes
};

}  // namespace zy::sim::hci
