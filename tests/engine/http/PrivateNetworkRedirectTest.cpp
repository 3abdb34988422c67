// A redirect may not lead a request into an address space more private than the one its answer
// came from: a public host's answer into the private network or this machine, a private host's
// into this machine, by name or by address. Nothing leaves loopback: the names resolve through
// the test's own resolver, and every request goes through the test server acting as a proxy.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/URL.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Error.h"
#include "support/ConsoleLogCapture.h"
#include "support/TestHTTPServer.h"

namespace {

using kx::KXHTTPRequest;
using kx::Value;
using kx_test::TestHTTPServer;

class PrivateNetworkRedirects : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setHostResolver([](const std::string& name) -> std::vector<std::string> {
            static const std::map<std::string, std::vector<std::string>> names = {
                {"public.test", {"93.184.216.34"}},
                {"other-public.test", {"2606:2800:220:1::248"}},
                {"intranet.test", {"93.184.216.40", "192.168.1.5"}},  // one private address is enough
                {"lan.test", {"10.0.0.5"}},
                {"printer.test", {"fe80::1"}},
            };
            auto found = names.find(name);
            return found == names.end() ? std::vector<std::string>{} : found->second;
        });
    }
    void TearDown() override { plat::setHostResolver(nullptr); }
    // These tests drive the synchronous request itself: the test's main thread stands in for
    // the worker the engine makes it on.
    plat::DeclaredWait ownWaits_{"a test of the synchronous request, standing in for a worker"};
};

TEST_F(PrivateNetworkRedirects, AnAnswerMayNotLeadIntoAMorePrivateSpace) {
    auto& server = TestHTTPServer::shared();
    const std::string loopback = server.url("/bytes?n=5");
    struct Case {
        std::string from;  // the host the request is configured with
        std::string to;    // where its answer redirects it
        bool followed;
    };
    const Case cases[] = {
        {"public.test", loopback, false},
        {"public.test", "http://localhost:" + std::to_string(server.port()) + "/bytes?n=5", false},
        {"public.test", "http://10.1.2.3/bytes?n=5", false},
        {"public.test", "http://169.254.169.254/bytes?n=5", false},
        {"public.test", "http://[::ffff:127.0.0.1]/bytes?n=5", false},
        {"public.test", "http://[fd00::7]/bytes?n=5", false},
        {"public.test", "http://intranet.test/bytes?n=5", false},
        {"public.test", "http://printer.test/bytes?n=5", false},
        {"lan.test", loopback, false},
        {"public.test", "http://other-public.test/bytes?n=5", true},
        {"lan.test", "http://192.168.0.9/bytes?n=5", true},
        {"lan.test", "http://public.test/bytes?n=5", true},
        // A name this machine cannot resolve is judged by where it leads, which is nowhere private.
        {"unknown.test", "http://public.test/bytes?n=5", true},
        {"unknown.test", loopback, false},
        // A configured loopback URL keeps working, redirects within it too.
        {"127.0.0.1:" + std::to_string(server.port()), loopback, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        log_test::ConsoleLogCapture log;
        const std::string url = "http://" + c.from + "/redirect?code=302&to=" + kx_test::queryValueEncoded(c.to);
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(url));
        r->setProxyHost(Value("127.0.0.1"));
        r->setProxyPort(server.port());
        r->setTimeOutSeconds(20);
        r->startSynchronous();
        if (c.followed) {
            ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
            EXPECT_EQ(r->responseStatusCode(), 200);
            EXPECT_EQ(r->responseData().size(), 5u);
            EXPECT_EQ(log.count("Redirect refused"), 0);
        } else {
            ASSERT_TRUE(r->error());
            EXPECT_NE(r->error()->localizedDescription().find("was refused"), std::string::npos)
                << r->error()->localizedDescription();
            EXPECT_EQ(r->responseData().size(), 0u);
            EXPECT_EQ(log.count("Redirect refused: " + url), 1);
        }
    }
}

TEST(AddressSpaces, LiteralsAndNames) {
    using plat::AddressSpace;
    const std::pair<const char*, std::optional<AddressSpace>> cases[] = {
        {"127.0.0.1", AddressSpace::Local},      {"127.8.9.10", AddressSpace::Local},
        {"0.0.0.0", AddressSpace::Local},        {"[::1]", AddressSpace::Local},
        {"::ffff:7f00:1", AddressSpace::Local},  {"10.255.0.1", AddressSpace::Private},
        {"172.16.0.1", AddressSpace::Private},   {"172.31.255.255", AddressSpace::Private},
        {"172.32.0.1", AddressSpace::Public},    {"192.168.10.1", AddressSpace::Private},
        {"169.254.1.1", AddressSpace::Private},  {"fe80::1%eth0", AddressSpace::Private},
        {"fc00::1", AddressSpace::Private},      {"8.8.8.8", AddressSpace::Public},
        {"2001:db8::1", AddressSpace::Public},   {"example", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto& [address, space] : cases) EXPECT_EQ(plat::addressSpaceOfLiteral(address), space) << address;
    EXPECT_EQ(plat::addressSpaceOfHost("LocalHost."), AddressSpace::Local);
    EXPECT_EQ(plat::addressSpaceOfHost("api.localhost"), AddressSpace::Local);
}

}  // namespace
