#pragma once
// One of the tests' Python peers, run as a child process: started with its arguments, it
// prints one line ("READY ...") once it listens, and ends when its standard input closes.
// Shared by TestHTTPServer and TestStorageServer.
#include <string>
#include <string_view>
#include <vector>

namespace kx_test {

class TestServerProcess {
public:
    TestServerProcess() = default;
    ~TestServerProcess();
    TestServerProcess(const TestServerProcess&) = delete;
    TestServerProcess& operator=(const TestServerProcess&) = delete;

    // Runs "python3 <script> <arguments...>" and waits (bounded) for its first line; answers
    // what it read ("" when the process could not be started).
    std::string start(const std::string& script, const std::vector<std::string>& arguments);

    // A GET of `target` over a fresh plain connection to 127.0.0.1:<port> with the given Host
    // header: the whole response (head and body), or "" when the server cannot be reached.
    static std::string rawGet(int port, std::string_view host, std::string_view target);

private:
    int pid_ = -1;
    int stdinFd_ = -1;
};

}  // namespace kx_test
