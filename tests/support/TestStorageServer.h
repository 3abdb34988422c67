#pragma once
// The tests' object-storage peer (tests/support/storage_test_server.py; its protocol and
// control paths are listed at the top of that file): started on first use, one per test
// binary, on 127.0.0.1 with a free port, with the key pair and buckets below; stopped when the
// binary exits. Buckets are reached as "<bucket>.localhost:<port>".
//
//   auto& storage = TestStorageServer::shared();
//   KXStorageRequest::setS3Host(storage.host());   // "localhost:<port>"
//   storage.control("fail=403&count=1");
#include <string>
#include <string_view>

#include "support/TestServerProcess.h"

namespace kx_test {

class TestStorageServer {
public:
    static constexpr const char* kAccessKey = "KXTESTACCESS";
    static constexpr const char* kSecretKey = "kx/test+secret";
    static constexpr const char* kBucket = "kxlogs";
    static constexpr const char* kOtherBucket = "kxother";

    static TestStorageServer& shared();

    TestStorageServer();
    ~TestStorageServer();
    TestStorageServer(const TestStorageServer&) = delete;
    TestStorageServer& operator=(const TestStorageServer&) = delete;

    bool isRunning() const { return port_ > 0; }
    int port() const { return port_; }
    std::string host() const { return "localhost:" + std::to_string(port_); }
    // A control request ("fail=403&count=1", "reset=1", ...); answers the response body.
    std::string control(std::string_view query) const;

private:
    TestServerProcess process_;
    int port_ = 0;
};

}  // namespace kx_test
