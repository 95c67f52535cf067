// HCI on a pseudo-terminal, for hosts that attach to a UART controller. The
// terminal stays open across hosts: a host opens its path, and when it closes
// it, the link ends that host's session.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "io/hci_link.h"
#include "io/unique_fd.h"

namespace zy::io {

class HciPtyTransport final : public HciTransport {
public:
    // Creates the pseudo-terminal in raw mode; with `symlink`, also a symbolic link
    // to it at that path, removed again by the destructor if it is still that link.
    // A link to a pseudo-terminal that an earlier run left there is replaced;
    // anything else at the path is kept, and an error. Throws std::runtime_error
    // with the reason when it cannot.
    explicit HciPtyTransport(asio::io_context& io, std::optional<std::filesystem::path> symlink = std::nullopt);
    ~HciPtyTransport() override;

    // The terminal a host opens, e.g. /dev/pts/3.
    const std::string& path() const { return path_; }

    std::string where() const override;
    void offer_hosts(Arrival arrived) override;
    void host_gone() override { look_for_host(); }

private:
    bool host_present() const;
    void look_for_host();

    asio::io_context& io_;
    UniqueFd master_;
    std::string path_;
    std::optional<std::filesystem::path> symlink_;
    asio::steady_timer next_look_;
    Arrival arrived_;
};

}  // namespace zy::io
