// Where the HCI port listens: host names and numeric addresses through
// getaddrinfo, addresses as hosts write them, and which of them only this
// machine reaches.
#include "io/hci_endpoint.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zy::io {
namespace {

namespace ip = boost::asio::ip;

TEST(HciEndpoint, KnowsWhichAddressesOnlyThisMachineReaches) {
    struct Case {
        const char* address;
        bool loopback;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"::1", true},
                          Case{"::ffff:127.0.0.1", true}, Case{"0.0.0.0", false}, Case{"::", false},
                          Case{"192.168.1.20", false}, Case{"::ffff:10.0.0.1", false}, Case{"fe80::1", false}})
        EXPECT_EQ(is_loopback(ip::make_address(c.address)), c.loopback) << c.address;
}

TEST(HciEndpoint, ResolvesNumericAddressesAndHostNames) {
    const ip::tcp::endpoint v4 = HciEndpoint{"127.0.0.1", 7451}.resolve();
    EXPECT_EQ(describe(v4), "127.0.0.1:7451");
    const ip::tcp::endpoint v6 = HciEndpoint::parse("[::1]:7451").resolve();
    EXPECT_EQ(describe(v6), "[::1]:7451");
    const ip::tcp::endpoint named = HciEndpoint::parse("localhost:7451").resolve();
    EXPECT_TRUE(is_loopback(named.address())) << describe(named);
    EXPECT_EQ(named.port(), 7451);
    EXPECT_THROW(static_cast<void>(HciEndpoint{"999.1.1.1", 1}.resolve()), std::runtime_error);
}

}  // namespace
}  // namespace zy::io
