// HCI with H4 framing on a pseudo-terminal, for hosts that attach to a UART
// controller. The port stays open across hosts: a host opens the terminal's
// path, and when it closes it, its connection to the robot ends.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/hci/host_link.h"
#include "sim/hci/unique_fd.h"
#include "sim/runner.h"

namespace zy::sim::hci {

class HciPtyPort final : public IoSource {
public:
    // Creates the pseudo-terminal in raw mode; with `symlink`, also a symbolic link
    // to it at that path (replacing an old link), removed again by the destructor.
    // Throws std::runtime_error with the reason when it cannot.
    HciPtyPort(ble::Radio& radio, const Clock& clock, trace::BtsnoopWriter* btsnoop = nullptr,
               HostLinkOptions options = {}, std::optional<std::filesystem::path> symlink = std::nullopt);
    ~HciPtyPort() override;

    // The terminal a host opens, e.g. /dev/pts/3.
    const std::string& path() const { return path_; }
    bool host_connected() const { return link_ != nullptr; }

    void watch(std::vector<pollfd>& fds) override;
    void service() override;
    bool peer_waiting() const override { return link_ && link_->waiting(); }

private:
    bool host_present() const;
    void log(std::string_view line) const { options_.controller.log(line); }

    ble::Radio& radio_;
    const Clock& clock_;
    trace::BtsnoopWriter* btsnoop_;
    HostLinkOptions options_;
    UniqueFd master_;
    std::string path_;
    std::optional<std::filesystem::path> symlink_;
    std::unique_ptr<HostLink> link_;
};

}  // namespace zy::sim::hci
