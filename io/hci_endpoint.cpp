/*
 * Parses the listener's address and port from text, keeping the default address when only a port
 * is given.
 */
#include "io/hci_endpoint.h"

#include <charconv>
#include <stdexcept>

namespace zy::io {

HciEndpoint HciEndpoint::parse(std::string_view text) {
    HciEndpoint endpoint;
    std::string_view port_text = text;
    // The last colon divides, as an IPv6 address has its own: "[::1]:7450" gives "::1" and 7450.
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view address = text.substr(0, colon);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        // Refuses ":7450" and also "[]:7450", which is empty once its brackets are gone.
        if (address.empty())
            throw std::invalid_argument("HCI endpoint '" + std::string(text) + "': no address before ':'");
        endpoint.address = address;
        port_text = text.substr(colon + 1);
    }
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Comparing `end` refuses trailing text such as "80x", and the upper limit keeps the cast
    // below from losing bits.
    if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
        throw std::invalid_argument("HCI endpoint '" + std::string(text) +
                                    "': the port must be a number from 0 to 65535");
    endpoint.port = static_cast<std::uint16_t>(port);
    return endpoint;
}

}  // namespace zy::io
