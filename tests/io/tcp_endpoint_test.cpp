// Where the HCI port and the page's server listen: the endpoint as the command
// line writes it, host names and numeric addresses through getaddrinfo,
// addresses as hosts write them, and which of them only this machine reaches.
#include "io/tcp_endpoint.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zy::io {
namespace {

namespace ip = boost::asio::ip;

// Only the last case has a name for a host, and parse hands it back unresolved; turning it into an
// address is left to resolve.
TEST(TcpEndpoint, ParsesAPortAnAddressAndBracketedIpv6) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    for (const Case& c : {Case{"9000", "127.0.0.1", 9000}, Case{"0.0.0.0:1234", "0.0.0.0", 1234},
                          Case{"[::1]:77", "::1", 77}, Case{"localhost:0", "localhost", 0}}) {
        SCOPED_TRACE(c.text);
        const TcpEndpoint endpoint = TcpEndpoint::parse(c.text, "HCI");
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
    }
}

// As a record's header and the listener's errors name an endpoint: what parse takes back.
TEST(TcpEndpoint, WritesItselfAsParseTakesIt) {
    for (const char* text : {"127.0.0.1:9000", "0.0.0.0:1234", "[::1]:77", "localhost:0"}) {
        SCOPED_TRACE(text);
        // text() has to put back the brackets that parse dropped: "::1" with 77 is written
        // "[::1]:77".
        EXPECT_EQ(TcpEndpoint::parse(text, "HCI").text(), text);
    }
    EXPECT_EQ(TcpEndpoint::parse("9000", "HCI").text(), "127.0.0.1:9000");
}

TEST(TcpEndpoint, ABadEndpointIsRefusedUnderTheKindItWasGivenAs) {
    // Both five-digit numbers are above 65535; cut down to 16 bits, 70000 would pass for port
    // 4464.
    for (const char* bad : {"", "x", "70000", "99999", ":80", "127.0.0.1:", "127.0.0.1:8a"})
        for (const char* kind : {"HCI", "HTTP"}) {
            SCOPED_TRACE(std::string(kind) + " " + bad);
            try {
                static_cast<void>(TcpEndpoint::parse(bad, kind));
                ADD_FAILURE() << "taken";
            } catch (const std::invalid_argument& error) {
                // rfind from position 0 can match only at the start, so this checks the prefix and
                // leaves the reason after it free.
                EXPECT_EQ(std::string(error.what()).rfind(std::string(kind) + " endpoint '" + bad + "': ", 0), 0u)
                    << error.what();
            }
        }
}

TEST(TcpEndpoint, KnowsWhichAddressesOnlyThisMachineReaches) {
    struct Case {
        const char* address;
        bool loopback;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"::1", true},
                          Case{"::ffff:127.0.0.1", true}, Case{"0.0.0.0", false}, Case{"::", false},
                          Case{"192.168.1.20", false}, Case{"::ffff:10.0.0.1", false}, Case{"fe80::1", false}})
        EXPECT_EQ(is_loopback(ip::make_address(c.address)), c.loopback) << c.address;
}

TEST(TcpEndpoint, ResolvesNumericAddressesAndHostNames) {
    const ip::tcp::endpoint v4 = TcpEndpoint{"127.0.0.1", 7451}.resolve("here");
    EXPECT_EQ(describe(v4), "127.0.0.1:7451");
    const ip::tcp::endpoint v6 = TcpEndpoint::parse("[::1]:7451", "HCI").resolve("here");
    EXPECT_EQ(describe(v6), "[::1]:7451");
    const ip::tcp::endpoint named = TcpEndpoint::parse("localhost:7451", "HTTP").resolve("here");
    EXPECT_TRUE(is_loopback(named.address())) << describe(named);
    EXPECT_EQ(named.port(), 7451);
    try {
        // 999 does not fit an IPv4 octet, so no address comes of it. The argument is what the
        // error must begin with.
        static_cast<void>(TcpEndpoint{"999.1.1.1", 1}.resolve("HTTP server at 999.1.1.1:1"));
        ADD_FAILURE() << "resolved 999.1.1.1";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("HTTP server at 999.1.1.1:1: cannot resolve '999.1.1.1'", 0), 0u)
            << error.what();
    }
}

}  // namespace
}  // namespace zy::io
