// Where the HCI listener takes TCP connections, as the command line gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zy::io {

struct HciEndpoint {
    std::string address = "127.0.0.1";  // loopback unless asked otherwise
    std::uint16_t port = 0;             // 0: any free port (see HciTcpTransport::port)

    // "PORT", "ADDRESS:PORT" or "[IPV6]:PORT"; throws std::invalid_argument with the reason.
    static HciEndpoint parse(std::string_view text);
};

}  // namespace zy::io
