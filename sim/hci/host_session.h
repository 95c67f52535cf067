// One outside host's session with the virtual LE controller, as bytes: the H4
// stream from the host is framed into packets for its own controller on the
// robot's radio, and what the controller answers is framed back into the bytes
// due to the host; both ways are recorded in the btsnoop log. It owns no stream
// and reads no clock, so the same bytes in give the same bytes out; carrying
// them to the host is the transport's business.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/ble/link.h"
#include "sim/clock.h"
#include "sim/hci/controller.h"
#include "sim/hci/h4_framer.h"
#include "sim/trace/btsnoop.h"

namespace zy::sim::hci {

class HostSession {
public:
    // `output_ready` is called whenever bytes for the host become due (from inside
    // receive() or the board's run): the transport takes them with take_output()
    // once it is back in its own loop. `btsnoop` (optional) must outlive the session.
    HostSession(ble::Radio& radio, const Clock& clock, trace::BtsnoopWriter* btsnoop, const ControllerOptions& options,
                std::function<void()> output_ready);

    // Takes the next bytes the host sent. Returns the reason the session must
    // end (a broken stream, a broken buffer contract); the owner then destroys
    // it, which ends the robot's connection, if any.
    [[nodiscard]] std::optional<std::string> receive(std::span<const std::uint8_t> bytes);

    // The bytes due to the host so far, whole packets in order.
    std::vector<std::uint8_t> take_output() { return std::exchange(output_, {}); }
    std::size_t output_size() const { return output_.size(); }

    // Whole packets taken from the host so far.
    std::uint64_t packets_from_host() const { return packets_from_host_; }
    // The host waits on the radio: scanning or initiating a connection.
    bool waiting_on_radio() const { return controller_.waiting_on_radio(); }

private:
    void to_host(std::span<const std::uint8_t> packet);

    const Clock& clock_;
    trace::BtsnoopWriter* btsnoop_;
    std::function<void()> output_ready_;
    std::vector<std::uint8_t> output_;
    std::uint64_t packets_from_host_ = 0;
    H4Framer framer_;
    Controller controller_;  // last: it detaches from the radio before the rest goes
};

}  // namespace zy::sim::hci
