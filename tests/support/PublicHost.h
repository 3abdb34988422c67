#pragma once
// A host standing for a public one in the tests: it listens on an address of this machine other
// than the test server's (127.0.0.2), which a test declares public
// (plat::setAddressSpaceOverrides), and answers "/hello" with "hello" and anything else with a
// 302 to the location it is given. One thread of its own serves the connections one after the
// other; the destructor stops and joins it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/ListeningSocket.h"

namespace kx_test {

class PublicHost {
public:
    static constexpr const char* kAddress = "127.0.0.2";

    PublicHost() { socket_.serveEach([this](int fd) { answer(fd); }); }
    ~PublicHost() { socket_.stop(); }
    PublicHost(const PublicHost&) = delete;
    PublicHost& operator=(const PublicHost&) = delete;

    int port() const { return socket_.port(); }
    std::string url(const std::string& path) const {
        return std::string("http://") + kAddress + ":" + std::to_string(socket_.port()) + path;
    }
    void redirectTo(std::string location) {
        std::lock_guard l(lock_);
        location_ = std::move(location);
    }

private:
    void answer(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string reply;
        if (request.starts_with("GET /hello ")) {
            reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        } else {
            std::lock_guard l(lock_);
            reply = "HTTP/1.1 302 Found\r\nLocation: " + location_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        std::string_view rest = reply;
        while (!rest.empty()) {
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::mutex lock_;
    std::string location_;
    ListeningSocket socket_{kAddress, 16};
};

}  // namespace kx_test
