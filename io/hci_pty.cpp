#include "io/hci_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zy::io {
namespace {

// No event tells that a terminal has been opened: while no host holds it, the
// master is looked at this often (a host's first bytes wait in the terminal).
constexpr auto kLookInterval = std::chrono::milliseconds(10);

// The master as one host's stream, on a descriptor of its own that closes with it.
class PtyStream final : public HostStream {
public:
    PtyStream(asio::io_context& io, UniqueFd fd) : terminal_(io, fd.release()) {}
    ~PtyStream() override {
        ::tcflush(terminal_.native_handle(), TCIOFLUSH);  // nothing meant for this host reaches the next
    }
    void async_read_some(asio::mutable_buffer buffer, Handler handler) override {
        terminal_.async_read_some(buffer, std::move(handler));
    }
    void async_write(asio::const_buffer buffer, Handler handler) override {
        asio::async_write(terminal_, buffer, std::move(handler));
    }

private:
    asio::posix::stream_descriptor terminal_;
};

}  // namespace

HciPtyTransport::HciPtyTransport(asio::io_context& io, std::optional<std::filesystem::path> symlink)
    : io_(io), next_look_(io) {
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
    // again; doing so here lets the transport tell from the start whether a host is there.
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

HciPtyTransport::~HciPtyTransport() {
    if (symlink_) {
        std::error_code ignored;
        std::filesystem::remove(*symlink_, ignored);
    }
}

std::string HciPtyTransport::where() const {
    return path_ + " (HCI, H4 on a pseudo-terminal)" + (symlink_ ? ", linked at " + symlink_->string() : std::string());
}

void HciPtyTransport::offer_hosts(Arrival arrived) {
    arrived_ = std::move(arrived);
    look_for_host();
}

bool HciPtyTransport::host_present() const {
    // The master reports a hang-up for as long as nobody holds the terminal open.
    pollfd fd{master_.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, 0);
    if (ready < 0) return false;  // interrupted, say: the next look tells
    return ready == 0 || (fd.revents & POLLHUP) == 0;
}

void HciPtyTransport::look_for_host() {
    if (host_present()) {
        UniqueFd own(::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0));
        if (own) {
            arrived_(std::make_unique<PtyStream>(io_, std::move(own)), "on " + path_);
            return;
        }
    }
    next_look_.expires_after(kLookInterval);
    next_look_.async_wait([this](const boost::system::error_code&) { look_for_host(); });
}

}  // namespace zy::io
