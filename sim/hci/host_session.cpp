/*
 * Joins framer, controller and log into one session: receive() frames the host's bytes and passes
 * each packet to the controller, whose own packets to_host() gathers in output_ for the transport
 * to take.
 */
#include "sim/hci/host_session.h"

namespace zy::sim::hci {

HostSession::HostSession(ble::Radio& radio, const Clock& clock, trace::BtsnoopWriter* btsnoop,
                         const ControllerOptions& options, std::function<void()> output_ready)
    : clock_(clock),
      btsnoop_(btsnoop),
      output_ready_(std::move(output_ready)),
      framer_([this](std::size_t length) { return controller_.refuse_acl_length(length); }),
      controller_(
          radio, [this](std::span<const std::uint8_t> packet) { to_host(packet); }, options) {}

void HostSession::to_host(std::span<const std::uint8_t> packet) {
    if (btsnoop_) btsnoop_->record(trace::HciDirection::ControllerToHost, clock_.now(), packet);
    output_.insert(output_.end(), packet.begin(), packet.end());
    // Called after the append, so output_size() already counts this packet.
    if (output_ready_) output_ready_();
}

std::optional<std::string> HostSession::receive(std::span<const std::uint8_t> bytes) {
    if (auto broken = framer_.feed(bytes, [this](std::span<const std::uint8_t> packet) {
            // Counted before the controller runs, so a packet that ends the session is included,
            // but one refused at its ACL header is not.
            ++packets_from_host_;
            if (btsnoop_) btsnoop_->record(trace::HciDirection::HostToController, clock_.now(), packet);
            return controller_.receive(packet);
        }))
        return "bad input from the host: " + *broken;
    return std::nullopt;
}

}  // namespace zy::sim::hci
