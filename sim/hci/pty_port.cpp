#include "sim/hci/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zy::sim::hci {

HciPtyPort::HciPtyPort(ble::Radio& radio, const Clock& clock, trace::BtsnoopWriter* btsnoop, HostLinkOptions options,
                       std::optional<std::filesystem::path> symlink)
    : radio_(radio), clock_(clock), btsnoop_(btsnoop), options_(std::move(options)) {
    const auto fail = [](const std::string& what) {
        throw std::runtime_error("HCI pseudo-terminal: " + what + ": " + std::strerror(errno));
    };
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_) fail("cannot open a pseudo-terminal");
    if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) fail("cannot unlock the pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_.get(), name, sizeof name) != 0) fail("cannot name the pseudo-terminal");
    path_ = name;
    // Raw bytes both ways: no echo, no line editing, no newline translation.
    termios mode{};
    if (::tcgetattr(master_.get(), &mode) != 0) fail("cannot read the terminal mode of " + path_);
    ::cfmakeraw(&mode);
    if (::tcsetattr(master_.get(), TCSANOW, &mode) != 0) fail("cannot make " + path_ + " raw");
    // A master reports a hang-up only once its terminal has been opened and closed
    // again; doing so here lets the port tell from the start whether a host is there.
    UniqueFd probe(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!probe) fail("cannot open " + path_);
    if (symlink) {
        std::error_code ignored;
        std::filesystem::remove(*symlink, ignored);
        std::error_code error;
        std::filesystem::create_symlink(path_, *symlink, error);
        if (error)
            throw std::runtime_error("HCI pseudo-terminal: cannot link " + symlink->string() + " to " + path_ + ": " +
                                     error.message());
        symlink_ = std::move(symlink);
    }
}

HciPtyPort::~HciPtyPort() {
    link_.reset();
    if (symlink_) {
        std::error_code ignored;
        std::filesystem::remove(*symlink_, ignored);
    }
}

bool HciPtyPort::host_present() const {
    // The master reports a hang-up for as long as nobody holds the terminal open.
    pollfd fd{master_.get(), POLLIN, 0};
    ::poll(&fd, 1, 0);
    return (fd.revents & POLLHUP) == 0;
}

void HciPtyPort::watch(std::vector<pollfd>& fds) {
    // Without a host the master only reports its hang-up, which would never let
    // the runner sleep; a new host is noticed at the next service instead.
    if (link_) fds.push_back({master_.get(), static_cast<short>(POLLIN | (link_->wants_write() ? POLLOUT : 0)), 0});
}

void HciPtyPort::service() {
    if (!link_) {
        if (!host_present()) return;
        log("HCI host on " + path_ + " connected");
        link_ = std::make_unique<HostLink>(master_.get(), path_, radio_, clock_, btsnoop_, options_);
    }
    if (auto ended = link_->service()) {
        log("HCI host on " + path_ + " disconnected: " + *ended);
        link_.reset();  // the robot sees its connection end
        ::tcflush(master_.get(), TCIOFLUSH);  // nothing meant for this host reaches the next
    }
}

}  // namespace zy::sim::hci
