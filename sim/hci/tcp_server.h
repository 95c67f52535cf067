// HCI with H4 framing over TCP: the robot's radio offered to one outside BLE
// host at a time. The host connects, speaks HCI as to a UART-attached
// controller, and when it goes away its connection to the robot ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/hci/host_link.h"
#include "sim/hci/unique_fd.h"
#include "sim/runner.h"

namespace zy::sim::hci {

struct HciEndpoint {
    std::string address = "127.0.0.1";  // loopback unless asked otherwise
    std::uint16_t port = 0;             // 0: any free port (see HciTcpServer::port)

    // "PORT", "ADDRESS:PORT" or "[IPV6]:PORT"; throws std::invalid_argument with the reason.
    static HciEndpoint parse(std::string_view text);
};

class HciTcpServer final : public IoSource {
public:
    // Listens at once; throws std::runtime_error naming the endpoint and the reason
    // when it cannot. `btsnoop` (optional) must outlive the server.
    HciTcpServer(ble::Radio& radio, const Clock& clock, const HciEndpoint& endpoint,
                 trace::BtsnoopWriter* btsnoop = nullptr, HostLinkOptions options = {});
    ~HciTcpServer() override;

    std::uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    bool host_connected() const { return link_ != nullptr; }

    void watch(std::vector<pollfd>& fds) override;
    void service() override;
    bool peer_waiting() const override { return link_ && link_->waiting(); }

private:
    void accept_hosts();
    void end_link(std::string_view reason);
    void log(std::string_view line) const { options_.controller.log(line); }

    ble::Radio& radio_;
    const Clock& clock_;
    trace::BtsnoopWriter* btsnoop_;
    HostLinkOptions options_;
    UniqueFd listener_;
    std::string address_;
    std::uint16_t port_ = 0;
    UniqueFd client_;
    std::unique_ptr<HostLink> link_;
};

}  // namespace zy::sim::hci
