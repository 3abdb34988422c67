/*
 * Starts the Python storage server with the fixed keys and buckets as arguments, keeps the port it
 * reports, and sends it control requests over plain GETs.
 */
#include "support/TestStorageServer.h"

#include <cstdio>
#include <cstdlib>

namespace kx_test {

TestStorageServer& TestStorageServer::shared() {
    static TestStorageServer server;
    return server;
}

TestStorageServer::TestStorageServer() {
    const std::string line = process_.start(std::string(KX_SOURCE_DIR) + "/tests/support/storage_test_server.py",
                                            {kAccessKey, kSecretKey, kBucket, kOtherBucket});
    if (line.rfind("READY port=", 0) != 0) {
        std::fprintf(stderr, "test storage server did not start: %s\n", line.c_str());
        return;
    }
    // "READY port=" is 11 characters, so "READY port=9000" gives 9000.
    port_ = std::atoi(line.c_str() + 11);
}

TestStorageServer::~TestStorageServer() = default;

std::string TestStorageServer::control(std::string_view query) const {
    if (port_ <= 0) return {};
    const std::string response = TestServerProcess::rawGet(port_, "localhost", "/_control?" + std::string(query));
    auto body = response.find("\r\n\r\n");
    // Skips the 4 bytes of the blank line ending the head; a response without one gives "", just
    // like an empty body.
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

}  // namespace kx_test
