// Proxies from the system settings and from auto-configuration scripts, with the loopback
// server as the forward proxy (a request it receives in absolute form shows it went through
// the proxy) and as the server of the scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/URL.h"
#include "platform/net/ProxySettings.h"
#include "platform/runtime/Error.h"
#include "support/MainLoopWait.h"
#include "support/ClosedPort.h"
#include "support/TestHTTPServer.h"

namespace kx {
namespace {

using kx_test::TestHTTPServer;

class Proxies : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ProxySettings::setSystemProxySettings({});
        KXHTTPRequest::clearPACScriptCache();
        dir_ = std::filesystem::temp_directory_path() / ("kx-proxy-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        plat::ProxySettings::setSystemProxySettings({});
        KXHTTPRequest::clearPACScriptCache();
        std::filesystem::remove_all(dir_);
    }
    std::string script(const std::string& name, const std::string& text) {
        auto path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string pctEncode(const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
                out += static_cast<char>(c);
            } else {
                char b[4];
                std::snprintf(b, sizeof b, "%%%02X", c);
                out += b;
            }
        }
        return out;
    }
    static std::string proxyAnswer() {
        return "PROXY 127.0.0.1:" + std::to_string(TestHTTPServer::shared().port());
    }
    // The first line the server saw: absolute form when it came through the proxy.
    static std::string requestLine(const Ref<KXHTTPRequest>& r) {
        std::string body = r->responseString().str();
        return body.substr(0, body.find("\r\n"));
    }
    std::filesystem::path dir_;
    // These tests drive the synchronous request itself: the test's main thread stands in for
    // the worker the engine makes it on.
    plat::DeclaredWait ownWaits_{"a test of the synchronous request and a proxy script's lookups, as on a worker"};
};

TEST_F(Proxies, SystemSettingsAndTheRequestsOwnProxy) {
    auto& server = TestHTTPServer::shared();
    plat::SystemProxySettings settings;
    settings.httpProxy = "127.0.0.1";
    settings.httpPort = server.port();
    settings.exceptions = {"127.0.0.1"};
    plat::ProxySettings::setSystemProxySettings(settings);

    auto viaSystem = KXHTTPRequest::requestWithURL(plat::URL::withString("http://through.system.test/echo"));
    viaSystem->startSynchronous();
    ASSERT_FALSE(viaSystem->error()) << viaSystem->error()->localizedDescription();
    EXPECT_EQ(requestLine(viaSystem), "GET http://through.system.test/echo HTTP/1.1");
    EXPECT_EQ(viaSystem->proxyType().str(), "kCFProxyTypeHTTP");

    // An exception goes direct.
    auto direct = KXHTTPRequest::requestWithURL(plat::URL::withString(server.url("/echo")));
    direct->startSynchronous();
    EXPECT_EQ(requestLine(direct), "GET /echo HTTP/1.1");

    // A request's own proxy wins: the system's (now pointing nowhere) is never consulted.
    settings.httpPort = 9;
    settings.exceptions.clear();
    plat::ProxySettings::setSystemProxySettings(settings);
    auto own = KXHTTPRequest::requestWithURL(plat::URL::withString("http://own.proxy.test/echo"));
    own->setProxyHost(Value("127.0.0.1"));
    own->setProxyPort(server.port());
    own->startSynchronous();
    ASSERT_FALSE(own->error());
    EXPECT_EQ(requestLine(own), "GET http://own.proxy.test/echo HTTP/1.1");
}

// Each kind of proxy in the settings is heard on its own, and one without its port sends
// nothing anywhere: the request then goes direct without asking for a proxy at all.
TEST_F(Proxies, EachKindOfSystemProxyIsUsedAndOneWithoutAPortIsNot) {
    const int closed = kx_test::closedPort();
    using S = plat::SystemProxySettings;
    struct Case {
        const char* name;
        std::string S::*host;  // the one proxy the settings name (none when null)
        int S::*port;
        int portValue;
        const char* url;
        const char* type;  // the proxy the request was given; null when it went direct
    } cases[] = {
        {"none", nullptr, nullptr, 0, "http://nowhere.test/", nullptr},
        {"HTTP proxy without a port", &S::httpProxy, &S::httpPort, 0, "http://nowhere.test/", nullptr},
        {"HTTP proxy", &S::httpProxy, &S::httpPort, closed, "http://nowhere.test/", "kCFProxyTypeHTTP"},
        {"HTTPS proxy, plain URL", &S::httpsProxy, &S::httpsPort, closed, "http://nowhere.test/", nullptr},
        {"HTTPS proxy", &S::httpsProxy, &S::httpsPort, closed, "https://nowhere.test/", "kCFProxyTypeHTTP"},
        {"SOCKS proxy", &S::socksProxy, &S::socksPort, closed, "http://nowhere.test/", "kCFProxyTypeSOCKS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        S settings;
        if (c.host) {
            settings.*c.host = "127.0.0.1";
            settings.*c.port = c.portValue;
        }
        plat::ProxySettings::setSystemProxySettings(settings);
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(c.url));
        r->setTimeOutSeconds(5);
        r->startSynchronous();
        ASSERT_TRUE(r->error());  // nothing answers at either end
        if (c.type) {
            EXPECT_EQ(r->proxyType().str(), c.type);
            EXPECT_EQ(r->proxyPort(), closed);
        } else {
            EXPECT_FALSE(r->proxyType().isString());
            EXPECT_EQ(r->proxyPort(), 0);
        }
    }
}

TEST_F(Proxies, AutoConfigurationScriptsChooseTheProxyOrFailTowardsGoingDirect) {
    auto& server = TestHTTPServer::shared();
    const std::string chooses = "function FindProxyForURL(url, host) {\n"
                                "  if (shExpMatch(host, '*.pac.test') && !isPlainHostName(host)) return '" +
                                proxyAnswer() + "; DIRECT';\n  return 'DIRECT';\n}\n";
    struct Case {
        const char* name;
        std::string text;
        bool viaFile;
        std::string host;
        bool throughProxy;
    };
    const std::vector<Case> cases = {
        {"file script picks the proxy", chooses, true, "www.pac.test", true},
        {"served script picks the proxy", chooses, false, "www.pac.test", true},
        {"script says DIRECT", chooses, true, "127.0.0.1", false},
        // "é" in ISO Latin-1 is no UTF-8: the script still runs.
        {"Latin-1 script", "// caf\xE9\n" + chooses, true, "www.pac.test", true},
        {"script with a syntax error", "function FindProxyForURL(url, host) { return ", true, "127.0.0.1", false},
        {"script that throws", "function FindProxyForURL() { throw new Error('no'); }", false, "127.0.0.1", false},
        {"missing script", "", false, "127.0.0.1", false},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = script("s" + std::to_string(n++) + ".pac", k.text);
        std::string pac = k.viaFile ? plat::URL::fileURLWithPath(path)->absoluteString()
                                    : server.url("/file?path=" + pctEncode(k.text.empty() ? path + ".none" : path));
        std::string target = k.host == "127.0.0.1" ? server.url("/echo") : "http://" + k.host + "/echo";
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(target));
        r->setPACurl(plat::URL::withString(pac));
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(requestLine(r).rfind("GET http://", 0) == 0, k.throughProxy) << requestLine(r);
    }
}

TEST_F(Proxies, AnEndlessScriptIsGivenUpAndTheRequestGoesDirect) {
    auto& server = TestHTTPServer::shared();
    for (bool atLoad : {true, false}) {
        SCOPED_TRACE(atLoad ? "endless at load" : "endless in FindProxyForURL");
        KXHTTPRequest::clearPACScriptCache();
        std::string text = atLoad ? "while (true) {}" : "function FindProxyForURL(u, h) { for (;;) {} }";
        auto path = script(atLoad ? "a.pac" : "b.pac", text);
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(server.url("/echo")));
        r->setTimeOutSeconds(1.5);
        r->setPACurl(plat::URL::fileURLWithPath(path));
        auto start = std::chrono::steady_clock::now();
        r->startSynchronous();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(requestLine(r), "GET /echo HTTP/1.1");
        EXPECT_LT(took, 4.0);
    }
}

TEST_F(Proxies, SettingsNamingAScriptMakeRequestsWaitForItAndTheScriptIsFetchedOnce) {
    auto& server = TestHTTPServer::shared();
    auto path = script("system.pac", "function FindProxyForURL(url, host) { return '" + proxyAnswer() + "'; }");
    plat::SystemProxySettings settings;
    settings.autoConfigURL = server.url("/file?path=" + pctEncode(path));
    settings.exceptions = {"127.0.0.1"};  // the script itself is fetched direct
    plat::ProxySettings::setSystemProxySettings(settings);

    server.resetCounts();
    std::vector<Ref<KXHTTPRequest>> requests;
    for (int i = 0; i < 3; ++i) {
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString("http://host" + std::to_string(i) + ".test/echo"));
        r->startAsynchronous();
        requests.push_back(r);
        kx_test::runMainLoopUntil([&] { return r->isFinished(); });
    }
    for (auto& r : requests) {
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(requestLine(r).rfind("GET http://host", 0), 0u) << requestLine(r);
    }
    // One script download and three proxied requests.
    EXPECT_EQ(server.requestCount(), 4);
}

// The system settings come from the environment's variables: each proxy variable, the
// capitals where they are read, all_proxy as the fallback, no_proxy's forms; loopback hosts
// always go direct.
TEST_F(Proxies, SystemSettingsComeFromTheEnvironment) {
    using Vars = std::map<std::string, std::string>;
    struct Target {
        const char* url;
        const char* type;
        const char* host;
        int port;
    };
    struct Case {
        const char* name;
        Vars vars;
        std::vector<Target> targets;
    };
    const char* none = plat::kProxyTypeNone;
    const std::vector<Case> cases = {
        {"each scheme its proxy, with exceptions",
         {{"http_proxy", "http://proxy.test:3128/"},
          {"https_proxy", "user@secure.test"},
          {"no_proxy", ".corp.test, example.org:8080,10.0.0.0/8 ,192.168.1.5"}},
         {{"http://a.test/x", plat::kProxyTypeHTTP, "proxy.test", 3128},
          {"https://a.test/x", plat::kProxyTypeHTTPS, "secure.test", 1080},
          {"http://x.corp.test/", none, "", 0},
          {"http://corp.test/", none, "", 0},
          {"http://www.example.org/", none, "", 0},
          {"http://notexample.org/", plat::kProxyTypeHTTP, "proxy.test", 3128},
          {"http://10.1.2.3/", none, "", 0},
          {"http://192.168.1.5/", none, "", 0},
          {"http://192.168.1.6/", plat::kProxyTypeHTTP, "proxy.test", 3128},
          {"http://127.0.0.1:8080/", none, "", 0},
          {"http://localhost/", none, "", 0},
          // Read as the connection reads them, not as written.
          {"http://127.1:8080/", none, "", 0},
          {"http://%31%32%37.0.0.1/", none, "", 0},
          {"http://0x7f000001/", none, "", 0},
          {"http://LocalHost./", none, "", 0},
          {"http://%31%30.1.2.3/", none, "", 0},
          // Every spelling of this machine the address judgement calls this machine.
          {"http://[::1]/", none, "", 0},
          {"http://[::ffff:127.0.0.1]/", none, "", 0},
          {"http://[::ffff:7f00:1]/", none, "", 0},
          {"http://[::]/", none, "", 0},
          {"http://0.0.0.0/", none, "", 0},
          {"http://0/", none, "", 0},
          {"http://[0:0:0:0:0:0:0:1]:8080/", none, "", 0},
          {"http://127.255.0.9/", none, "", 0},
          {"http://192.168.1.05/", none, "", 0}}},
        {"capitals", {{"HTTP_PROXY", "http://ignored.test:1"}, {"HTTPS_PROXY", "http://caps.test:8443"}, {"NO_PROXY", "b.test"}},
         {{"http://a.test/", none, "", 0},
          {"https://a.test/", plat::kProxyTypeHTTPS, "caps.test", 8443},
          {"https://b.test/", none, "", 0}}},
        {"all_proxy over HTTP", {{"all_proxy", "http://all.test:8080"}, {"https_proxy", "http://own.test:9"}},
         {{"http://a.test/", plat::kProxyTypeHTTP, "all.test", 8080}, {"https://a.test/", plat::kProxyTypeHTTPS, "own.test", 9}}},
        {"all_proxy over SOCKS", {{"ALL_PROXY", "socks5h://socks.test:9050"}},
         {{"http://a.test/", plat::kProxyTypeSOCKS, "socks.test", 9050}, {"https://a.test/", plat::kProxyTypeSOCKS, "socks.test", 9050}}},
        {"everything direct", {{"http_proxy", "proxy.test:80"}, {"no_proxy", "*"}}, {{"http://a.test/", none, "", 0}}},
        {"a bad port is no proxy", {{"http_proxy", "proxy.test:http"}}, {{"http://a.test/", none, "", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = plat::ProxySettings::settingsFromEnvironment([&](const char* name) -> const char* {
            auto it = c.vars.find(name);
            return it == c.vars.end() ? nullptr : it->second.c_str();
        });
        for (const auto& t : c.targets) {
            SCOPED_TRACE(t.url);
            auto proxies = plat::ProxySettings::proxiesForURL(*plat::URL::withString(t.url), settings);
            ASSERT_TRUE(proxies);
            ASSERT_FALSE(proxies->empty());
            EXPECT_EQ(proxies->front().type, t.type);
            EXPECT_EQ(proxies->front().host, t.host);
            EXPECT_EQ(proxies->front().port, t.port);
        }
    }
    // Without a reader, the process environment itself.
    ::setenv("https_proxy", "http://from.env.test:3129", 1);
    auto fromEnv = plat::ProxySettings::settingsFromEnvironment();
    ::unsetenv("https_proxy");
    EXPECT_EQ(fromEnv.httpsProxy, "from.env.test");
    EXPECT_EQ(fromEnv.httpsPort, 3129);
}

// A script's answer read back: each value the script gives becomes a proxy host, in order.
std::vector<std::string> scriptValues(const std::string& body) {
    const std::string script = "function FindProxyForURL(url, host) { return [" + body +
                               "].map(function (v) { return 'PROXY ' + String(v) + ':1'; }).join('; '); }";
    auto result = plat::ProxySettings::proxiesForAutoConfigurationScript(
        script, *plat::URL::withString("http://www.pac.test/"), 30.0);
    std::vector<std::string> out;
    EXPECT_TRUE(result.proxies) << result.error;
    if (result.proxies)
        for (const auto& p : *result.proxies) out.push_back(p.host);
    return out;
}

// Scripts see the local clock and time zone (or GMT when they ask), the machine's address and
// names looked up for real.
TEST_F(Proxies, ScriptHelpersReadTheClockTheMachineAndTheResolver) {
    // Friday 2024-03-15 22:30:00 GMT is Saturday 07:30 in Tokyo.
    plat::ManualClock::install(kx::Date{732234600.0});
    plat::TimeZone::setDefault(plat::TimeZone::named("Asia/Tokyo"));
    const auto dates = scriptValues(
        "weekdayRange('SAT'), weekdayRange('FRI'), weekdayRange('FRI', 'GMT'), weekdayRange('FRI', 'SUN'),"
        "weekdayRange('MON', 'THU'),"
        "dateRange(16), dateRange(15, 'GMT'), dateRange('MAR'), dateRange(2024), dateRange(1, 'MAR', 20, 'MAR'),"
        "dateRange('JAN', 2024, 'FEB', 2024), dateRange(1, 'JAN', 2025, 1, 'FEB', 2025), dateRange(20, 10),"
        "timeRange(7), timeRange(22, 'GMT'), timeRange(7, 8), timeRange(8, 17), timeRange(22, 8),"
        "timeRange(7, 0, 7, 29), timeRange(7, 30, 7, 31), timeRange(7, 30, 0, 7, 30, 0)");
    plat::TimeZone::setDefault(std::nullopt);
    plat::Clock::install(nullptr);
    const std::vector<std::string> expected = {
        "true", "false", "true", "true", "false",
        "true", "true", "true", "true", "true", "false", "false", "false",
        "true", "true", "true", "false", "true", "false", "true", "true"};
    EXPECT_EQ(dates, expected);

    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    const std::string own = plat::ProxySettings::resolveHostName(name);
    const auto found = scriptValues(std::string("myIpAddress(), dnsResolve('") + name + "'), isResolvable('" + name +
                                    "'), isInNet('" + name + "', '" + (own.empty() ? "0.0.0.0" : own) +
                                    "', '255.255.255.255'), isResolvable('no-such-host.invalid')");
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0], plat::ProxySettings::machineAddress());
    if (own.empty()) GTEST_SKIP() << "this machine's own name does not resolve";
    EXPECT_EQ(found[1], own);
    EXPECT_EQ(found[2], "true");
    EXPECT_EQ(found[3], "true");
    EXPECT_EQ(found[4], "false");
}

TEST_F(Proxies, ProxyListsAreParsedAndNeverEmpty) {
    auto list = plat::ProxySettings::parseProxyList("PROXY a.b:8080; SOCKS s:1080 ;DIRECT; PROXY bad");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].type, plat::kProxyTypeHTTP);
    EXPECT_EQ(list[0].host, "a.b");
    EXPECT_EQ(list[0].port, 8080);
    EXPECT_EQ(list[1].type, plat::kProxyTypeSOCKS);
    EXPECT_EQ(list[2].type, plat::kProxyTypeNone);
    auto none = plat::ProxySettings::proxiesForURL(*plat::URL::withString("http://x.test/"), {});
    ASSERT_TRUE(none);
    ASSERT_EQ(none->size(), 1u);
    EXPECT_EQ(none->front().type, plat::kProxyTypeNone);
}

}  // namespace
}  // namespace kx
