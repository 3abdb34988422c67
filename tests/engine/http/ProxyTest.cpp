// Proxies from the system settings and from auto-configuration scripts, with the loopback
// server as the forward proxy (a request it receives in absolute form shows it went through
// the proxy) and as the server of the scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/URL.h"
#include "platform/net/ProxySettings.h"
#include "platform/runtime/Error.h"
#include "support/MainLoopWait.h"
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
