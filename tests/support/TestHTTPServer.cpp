/*
 * Starts a Python HTTP server as a child process and gives tests its URLs and counts. The
 * constructor takes both ports and the certificate path from the child's first line; without a
 * leading READY the ports stay 0. The counts are not kept here: each call sends a plain GET to a
 * control path and parses the reply.
 */
#include "support/TestHTTPServer.h"

#include <cstdio>
#include <cstdlib>

namespace kx_test {

namespace {

// The value after "<key>=" in the READY line.
std::string field(const std::string& line, const std::string& key) {
    // The "=" is part of the search, so in "READY http=81 https=82" the key "http" gives "81" and
    // cannot match "https=".
    const auto at = line.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    const auto end = line.find_first_of(" \n", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int countFrom(const std::string& response, const std::string& word) {
    // With "connections 3" the number starts one space past the word, giving 3; -1 means the word
    // is absent, as in an empty response.
    const auto at = response.find(word + " ");
    if (at == std::string::npos) return -1;
    return std::atoi(response.c_str() + at + word.size() + 1);
}

}  // namespace

TestHTTPServer& TestHTTPServer::shared() {
    // A failed start is not retried: later calls get the same object, its port still 0.
    static TestHTTPServer server;
    return server;
}

TestHTTPServer::TestHTTPServer() {
    const std::string line = process_.start(std::string(KX_SOURCE_DIR) + "/tests/support/http_test_server.py", {});
    if (line.rfind("READY", 0) != 0) {
        std::fprintf(stderr, "test HTTP server did not start: %s\n", line.c_str());
        return;
    }
    port_ = std::atoi(field(line, "http").c_str());
    tlsPort_ = std::atoi(field(line, "https").c_str());
    certificate_ = field(line, "cert");
}

TestHTTPServer::~TestHTTPServer() = default;

std::string TestHTTPServer::url(std::string_view pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::string TestHTTPServer::tlsURL(std::string_view pathAndQuery) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + std::string(pathAndQuery);
}

std::string TestHTTPServer::rawGet(std::string_view pathAndQuery) const {
    return TestServerProcess::rawGet(port_, "127.0.0.1", pathAndQuery);
}

int TestHTTPServer::requestsWith(std::string_view text) const {
    const std::string log = rawGet("/_log");
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

int TestHTTPServer::connectionCount() const { return countFrom(rawGet("/_stats"), "connections"); }

int TestHTTPServer::requestCount() const { return countFrom(rawGet("/_stats"), "requests"); }

void TestHTTPServer::resetCounts() const { rawGet("/_reset"); }

}  // namespace kx_test
