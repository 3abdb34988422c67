#pragma once
// The tests' HTTP peer (tests/support/http_test_server.py; its paths are listed at the top of
// that file): started on first use, one per test binary, on 127.0.0.1 with free ports for
// HTTP and HTTPS, and stopped when the binary exits.
//
//   auto& server = TestHTTPServer::shared();
//   server.url("/echo")              -> "http://127.0.0.1:<port>/echo"
//   server.tlsURL("/bytes?n=10")     -> "https://127.0.0.1:<tls port>/bytes?n=10"
//   server.resetCounts(); ...; server.connectionCount()
#include <cctype>
#include <string>
#include <string_view>

#include "support/TestServerProcess.h"

namespace kx_test {

class TestHTTPServer {
public:
    // The binary's server; a failure to start fails the calling test (and the next ones).
    static TestHTTPServer& shared();

    TestHTTPServer();
    ~TestHTTPServer();
    TestHTTPServer(const TestHTTPServer&) = delete;
    TestHTTPServer& operator=(const TestHTTPServer&) = delete;

    bool isRunning() const { return port_ > 0; }
    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    // The server's self-signed certificate (PEM), made when it started.
    const std::string& certificatePath() const { return certificate_; }

    std::string url(std::string_view pathAndQuery) const;
    std::string tlsURL(std::string_view pathAndQuery) const;

    // Connections that carried at least one counted request, and counted requests, since the
    // start or the last reset (control requests are not counted).
    int connectionCount() const;
    int requestCount() const;
    void resetCounts() const;

    // A GET over a fresh plain connection, outside every engine and stand-in code path:
    // the whole response (head and body), or "" when the server cannot be reached.
    std::string rawGet(std::string_view pathAndQuery) const;

    // How many requests in the server's log (since the start or the last reset) hold `text`.
    int requestsWith(std::string_view text) const;

private:
    TestServerProcess process_;
    int port_ = 0;
    int tlsPort_ = 0;
    std::string certificate_;
};

// `s` as one query value: every byte but the unreserved ones percent-encoded, '/' included.
inline std::string queryValueEncoded(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

}  // namespace kx_test
