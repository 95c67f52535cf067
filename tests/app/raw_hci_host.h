// A raw HCI host for zy-sim's TCP port in the program's tests: whole H4 events
// read from the socket, and the port read from the banner.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace zy::app::testing {

inline const std::vector<std::uint8_t> kHciReset{0x01, 0x03, 0x0C, 0x00};
// Command Complete's parameters for it: one command allowed, the opcode, status 0.
inline const std::vector<std::uint8_t> kHciResetComplete{0x01, 0x03, 0x0C, 0x00};

// An HCI host on a TCP socket, reading whole H4 events.
class RawHost {
public:
    explicit RawHost(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // An event that never comes fails the test instead of hanging it.
        const timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawHost() { ::close(fd_); }
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::vector<std::uint8_t>& packet) const {
        return ::send(fd_, packet.data(), packet.size(), 0) == static_cast<ssize_t>(packet.size());
    }
    // The next event whose code is `code`, skipping others: its parameters; empty when the stream ends.
    std::vector<std::uint8_t> event(std::uint8_t code) {
        for (;;) {
            std::vector<std::uint8_t> header(3);  // H4 type, event code, parameter length
            if (!read(header)) return {};
            std::vector<std::uint8_t> parameters(header[2]);
            if (!read(parameters)) return {};
            if (header[0] == 0x04 && header[1] == code) return parameters;
        }
    }

private:
    bool read(std::vector<std::uint8_t>& bytes) const {
        for (std::size_t got = 0; got < bytes.size();) {
            const auto n = ::recv(fd_, bytes.data() + got, bytes.size() - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    int fd_;
    bool connected_ = false;
};

// The HCI port of the banner's "BLE hosts attach at 127.0.0.1:PORT"; -1 when it never comes.
inline int hci_port(Process& zy) {
    std::smatch where;
    std::string out;
    const std::regex banner(R"(BLE hosts attach at 127\.0\.0\.1:(\d+))");
    if (!eventually([&] {
            out = zy.err_so_far();
            return std::regex_search(out, where, banner);
        }))
        return -1;
    return std::stoi(where[1]);
}

}  // namespace zy::app::testing
