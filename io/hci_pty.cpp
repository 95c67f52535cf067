#include "io/hci_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zy::io {
namespace {

namespace fs = std::filesystem;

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

// What at `link` keeps a new link from taking its place ("a regular file"), or
// nothing: the place is free, or holds a link into `terminals` (the directory of
// pseudo-terminals) that an earlier run made and may have left behind.
std::optional<std::string> obstacle(const fs::path& link, const fs::path& terminals) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(link, error);
    switch (status.type()) {
    case fs::file_type::not_found: return std::nullopt;
    case fs::file_type::symlink: {
        const fs::path target = fs::read_symlink(link, error);
        if (!error && target.parent_path() == terminals) return std::nullopt;
        return "a symbolic link to " + target.string();
    }
    case fs::file_type::regular: return "a regular file";
    case fs::file_type::directory: return "a directory";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    default: return error ? "out of reach (" + error.message() + ")" : "something other than a link";
    }
}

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
        const auto cannot_link = [&](const std::string& reason) {
            return std::runtime_error("HCI pseudo-terminal: cannot link " + symlink->string() + " to " + path_ + ": " +
                                      reason);
        };
        if (const auto in_the_way = obstacle(*symlink, fs::path(path_).parent_path()))
            throw cannot_link(symlink->string() + " is " + *in_the_way +
                              "; only a link to a pseudo-terminal, as an earlier run leaves, is replaced");
        // unlink() never takes a directory, should one have appeared since.
        if (::unlink(symlink->c_str()) != 0 && errno != ENOENT) throw cannot_link(std::strerror(errno));
        std::error_code error;
        fs::create_symlink(path_, *symlink, error);
        if (error) throw cannot_link(error.message());
        symlink_ = std::move(symlink);
    }
}

HciPtyTransport::~HciPtyTransport() {
    // Only the link made here, and only while it still leads to this terminal.
    std::error_code error;
    if (symlink_ && fs::read_symlink(*symlink_, error) == path_ && !error) ::unlink(symlink_->c_str());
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
