// A redirect may not lead a request into an address space more private than the one its answer
// came from: a public host's answer into the private network or this machine, a private host's
// into this machine, by name or by address, judged by the address the connection reaches. Nothing
// leaves loopback: the names resolve through the test's own resolver, requests of "remote" hosts
// go through the test server acting as a proxy, and a host that stands for a public one listens on
// another loopback address the test declares public.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Error.h"
#include "support/ConsoleLogCapture.h"
#include "support/PublicHost.h"
#include "support/TestHTTPServer.h"

namespace {

using kx::KXHTTPRequest;
using kx::Ref;
using kx::Value;
using kx_test::PublicHost;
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

// Spellings of this machine's address that the connection reads as 127.0.0.1 or as a name of it,
// none of which is an address as written.
std::vector<std::string> loopbackSpellings(int port) {
    const std::string p = ":" + std::to_string(port);
    return {"http://%31%32%37.0.0.1" + p,       "http://127%2e0%2e0%2e1" + p,  "http://%30x7f000001" + p,
            "http://%6c%6f%63%61%6c%68%6f%73%74" + p, "http://127.1" + p,          "http://0x7f.1" + p,
            "http://2130706433" + p,              "http://localhost." + p,     "http://LocalHost" + p};
}

// Through a proxy, which connects in the request's stead, the target is judged by its host as the
// connection reads it: decoded, its short IPv4 forms written out.
TEST_F(PrivateNetworkRedirects, ATargetIsReadAsTheConnectionReadsIt) {
    auto& server = TestHTTPServer::shared();
    for (const std::string& to : loopbackSpellings(server.port())) {
        SCOPED_TRACE(to);
        log_test::ConsoleLogCapture log;
        const std::string url = "http://public.test/redirect?code=302&to=" + kx_test::queryValueEncoded(to + "/bytes?n=5");
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(url));
        r->setProxyHost(Value("127.0.0.1"));
        r->setProxyPort(server.port());
        r->setTimeOutSeconds(20);
        r->startSynchronous();
        ASSERT_TRUE(r->error()) << r->responseStatusCode();
        EXPECT_NE(r->error()->localizedDescription().find("was refused"), std::string::npos)
            << r->error()->localizedDescription();
        EXPECT_EQ(r->responseData().size(), 0u);
        EXPECT_EQ(log.count("Redirect refused: " + url), 1);
    }
}

// Straight to the host, no proxy: the address the connection reaches is what is judged, whatever
// the URL says and whatever its name resolved to before.
class ConnectedAddresses : public PrivateNetworkRedirects {
protected:
    void SetUp() override {
        PrivateNetworkRedirects::SetUp();
        plat::setAddressSpaceOverrides({{PublicHost::kAddress, plat::AddressSpace::Public}});
        // A name that resolved to a public address when it was looked up, and reaches this
        // machine when connected to.
        const std::string port = std::to_string(TestHTTPServer::shared().port());
        plat::HTTPReadStream::setConnectAddresses({"rebound.test:" + port + ":127.0.0.1"});
        plat::setHostResolver([](const std::string& name) -> std::vector<std::string> {
            if (name == "rebound.test") return {"93.184.216.34"};
            return {};
        });
    }
    void TearDown() override {
        plat::HTTPReadStream::setConnectAddresses({});
        plat::setAddressSpaceOverrides({});
        PrivateNetworkRedirects::TearDown();
    }

    Ref<KXHTTPRequest> fetch(const std::string& url) {
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(url));
        r->setTimeOutSeconds(20);
        r->startSynchronous();
        return r;
    }
};

TEST_F(ConnectedAddresses, AnAnswerFromAPublicAddressMayNotReachThisMachine) {
    auto& server = TestHTTPServer::shared();
    PublicHost host;
    ASSERT_NE(host.port(), 0) << "no listener on " << PublicHost::kAddress;
    host.page("/hello", "hello");
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string to;
        bool followed;
    };
    std::vector<Case> cases = {
        {"http://rebound.test:" + port + "/bytes?n=5", false},
        {"http://localhost:" + port + "/bytes?n=5", false},
        {"http://[::ffff:127.0.0.1]:" + port + "/bytes?n=5", false},
        // The answering host itself is public: it may send the request back to itself.
        {host.url("/hello"), true},
    };
    for (const std::string& spelling : loopbackSpellings(server.port())) cases.push_back({spelling + "/bytes?n=5", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        host.redirect("/start", c.to);
        log_test::ConsoleLogCapture log;
        const std::string url = host.url("/start");
        auto r = fetch(url);
        if (c.followed) {
            ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
            EXPECT_EQ(r->responseString().str(), "hello");
            EXPECT_EQ(log.count("Redirect refused"), 0);
        } else {
            ASSERT_TRUE(r->error()) << r->responseStatusCode();
            EXPECT_NE(r->error()->localizedDescription().find("was refused"), std::string::npos)
                << r->error()->localizedDescription();
            EXPECT_EQ(r->responseData().size(), 0u);
            EXPECT_EQ(log.count("Redirect refused: " + url), 1);
        }
    }
}

// A configured address of this machine keeps working, as does where its own answers lead, and a
// name that reaches it straight.
TEST_F(ConnectedAddresses, AConfiguredAddressOfThisMachineKeepsWorking) {
    auto& server = TestHTTPServer::shared();
    const std::string port = std::to_string(server.port());
    const std::string urls[] = {
        server.url("/bytes?n=5"),
        "http://rebound.test:" + port + "/bytes?n=5",
        server.url("/redirect?code=302&to=" + kx_test::queryValueEncoded("http://rebound.test:" + port + "/bytes?n=5")),
        "http://rebound.test:" + port + "/redirect?code=302&to=" + kx_test::queryValueEncoded(server.url("/bytes?n=5")),
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        auto r = fetch(url);
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(r->responseData().size(), 5u);
    }
}

// A kept-alive connection to this machine, opened for a configured URL, is not taken up by a
// request a public host's answer sends there: the peer of a connection taken up is judged too.
TEST_F(ConnectedAddresses, AKeptConnectionIsJudgedWhenTakenUp) {
    auto& server = TestHTTPServer::shared();
    PublicHost host;
    ASSERT_NE(host.port(), 0) << "no listener on " << PublicHost::kAddress;
    const std::string local = "http://rebound.test:" + std::to_string(server.port()) + "/bytes?n=5";
    server.resetCounts();
    auto configured = fetch(local);
    ASSERT_FALSE(configured->error()) << configured->error()->localizedDescription();
    host.redirect("/start", local);
    auto r = fetch(host.url("/start"));
    ASSERT_TRUE(r->error());
    EXPECT_NE(r->error()->localizedDescription().find("was refused"), std::string::npos)
        << r->error()->localizedDescription();
    EXPECT_EQ(server.requestCount(), 1);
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
    const std::pair<const char*, std::optional<std::string>> hosts[] = {
        {"http://%31%32%37.0.0.1:8/", "127.0.0.1"}, {"http://127%2e0%2e0%2e1/", "127.0.0.1"},
        {"http://%30x7f000001/", "127.0.0.1"},      {"http://127.1/", "127.0.0.1"},
        {"http://%4cocalhost./", "localhost."},     {"http://a:b@[::FFFF:7f00:1]/", "[::ffff:7f00:1]"},
        {"not a URL", std::nullopt},
    };
    for (const auto& [url, host] : hosts) EXPECT_EQ(plat::hostAsConnected(url), host) << url;
    EXPECT_EQ(plat::addressSpaceOfHost("api.localhost"), AddressSpace::Local);
}

}  // namespace
