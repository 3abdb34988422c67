// The one lookup of a name's addresses that the address-space judgement and the proxy scripts'
// dnsResolve share: what it answers for each family, from names this machine knows without a
// network (literals and localhost).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/MainThreadWait.h"
#include "platform/net/HostAddress.h"
#include "platform/net/ProxySettings.h"

namespace {

bool isIPv6(const std::string& address) { return address.find(':') != std::string::npos; }

// The lookup's own wait, which these tests are of: the main thread makes it as the network
// thread or a proxy script's worker would.
std::vector<std::string> lookUpOwn(const std::string& name, bool ipv4Only, double seconds) {
    plat::DeclaredWait declared("a test of the lookup's own wait, standing in for a worker");
    return plat::lookUpAddresses(name, ipv4Only, seconds);
}

TEST(HostLookup, AnswersTheAddressesOfTheFamiliesAsked) {
    struct Case {
        const char* name;
        bool ipv4Only;
        const char* mustHave;  // null: no address at all
    };
    const Case cases[] = {
        {"localhost", false, "127.0.0.1"},
        {"localhost", true, "127.0.0.1"},
        {"127.0.0.1", true, "127.0.0.1"},
        {"::1", false, "::1"},
        {"::1", true, nullptr},  // an IPv6 literal has no IPv4 address
    };
    for (const Case& c : cases) {
        const std::vector<std::string> found = lookUpOwn(c.name, c.ipv4Only, 30.0);
        const std::string label = std::string(c.name) + (c.ipv4Only ? " (IPv4)" : " (any)");
        if (!c.mustHave) {
            EXPECT_TRUE(found.empty()) << label;
            continue;
        }
        EXPECT_NE(std::find(found.begin(), found.end(), c.mustHave), found.end()) << label;
        if (c.ipv4Only) {
            EXPECT_TRUE(std::none_of(found.begin(), found.end(), isIPv6)) << label;
        }
    }
}

TEST(HostLookup, DnsResolveAnswersTheFirstIPv4Address) {
    // A proxy script's dnsResolve, which runs on the script's worker: the test stands in for it.
    plat::DeclaredWait declared("a test of a proxy script's lookup, standing in for its worker");
    const std::vector<std::string> all = lookUpOwn("localhost", true, 30.0);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(plat::ProxySettings::resolveHostName("localhost", 30.0), all.front());
    // A literal is its own answer and an IPv6 one has none for a script that asks for IPv4.
    EXPECT_EQ(plat::ProxySettings::resolveHostName("192.0.2.7", 30.0), "192.0.2.7");
    EXPECT_EQ(plat::ProxySettings::resolveHostName("::1", 30.0), "");
}

}  // namespace
