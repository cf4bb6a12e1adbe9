/*
 * Checks that endpoint resolution keeps literal addresses unchanged, lists a name's IPv4 addresses
 * before its IPv6 ones without duplicates, and refuses malformed endpoints.
 */
#include <gtest/gtest.h>

#include "tunnel/endpoint_resolve.h"

namespace velmaro {
namespace {

TEST(EndpointResolveWindows, AddressesAsTheyAreAndNamesIPv4First) {
    EXPECT_EQ(resolveEndpointAddresses("192.0.2.7:51820").value_or(std::vector<std::string>{}),
              std::vector<std::string>{"192.0.2.7:51820"});
    // The capitals in DB8 must survive: a literal is not rewritten to another spelling.
    EXPECT_EQ(resolveEndpointAddresses("[2001:DB8::7]:443").value_or(std::vector<std::string>{}),
              std::vector<std::string>{"[2001:DB8::7]:443"});

    // The local name, from the hosts file: no packet leaves the machine.
    auto local = resolveEndpointAddresses("localhost:51820");
    ASSERT_TRUE(local) << local.error().text;
    ASSERT_FALSE(local->empty());
    EXPECT_EQ(local->front(), "127.0.0.1:51820");
    // Once a bracketed address has been seen, a later IPv4 one fails the test.
    bool seenV6 = false;
    for (const auto& a : *local) {
        if (a.starts_with("["))
            seenV6 = true;
        else
            EXPECT_FALSE(seenV6) << "IPv4 after IPv6: " << a;
        EXPECT_EQ(std::count(local->begin(), local->end(), a), 1) << a;
    }

    // In turn: no port, port zero, a port above 65535, no host.
    for (const std::string bad : {"192.0.2.7", "192.0.2.7:0", "localhost:65536", ":53"})
        EXPECT_FALSE(resolveEndpointAddresses(bad)) << bad;
}

} // namespace
} // namespace velmaro
