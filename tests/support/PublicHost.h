#pragma once
// A host standing for one on the public internet: it listens on an address of this machine other
// than the test server's (127.0.0.2 unless the test gives another), which a test declares public
// (plat::setAddressSpaceOverrides), and serves the pages it is given by path (the query left out):
// each with its own answer (a page, or a redirect), anything else 404. It counts the requests each
// path had. One thread of its own serves the connections one after the other, each closed after
// its answer; the destructor stops and joins it.
#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "support/ListeningSocket.h"

namespace kx_test {

class PublicHost {
public:
    static constexpr const char* kAddress = "127.0.0.2";

    explicit PublicHost(std::string address = kAddress) : address_(std::move(address)) {
        socket_.serveEach([this](int fd) { answer(fd); });
    }
    ~PublicHost() { socket_.stop(); }
    PublicHost(const PublicHost&) = delete;
    PublicHost& operator=(const PublicHost&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return socket_.port(); }
    // The URL of `path` on the host's address, or under `name`, a name the test resolves to it.
    std::string url(const std::string& path) const { return url(address_, path); }
    std::string url(const std::string& name, const std::string& path) const {
        return "http://" + name + ":" + std::to_string(port()) + path;
    }
    void page(const std::string& path, const std::string& html) {
        reply(path, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(html.size()) +
                        "\r\nConnection: close\r\n\r\n" + html);
    }
    void redirect(const std::string& path, const std::string& location) {
        reply(path, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    int requests(const std::string& path) {
        std::lock_guard l(lock_);
        return counts_[path];
    }

private:
    void reply(const std::string& path, std::string whole) {
        std::lock_guard l(lock_);
        replies_[path] = std::move(whole);
    }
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
        const std::size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        path = path.substr(0, path.find('?'));
        std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        {
            std::lock_guard l(lock_);
            ++counts_[path];
            if (auto found = replies_.find(path); found != replies_.end()) reply = found->second;
        }
        std::string_view rest = reply;
        while (!rest.empty()) {
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    const std::string address_;
    std::mutex lock_;
    std::map<std::string, std::string> replies_;
    std::map<std::string, int> counts_;
    ListeningSocket socket_{address_.c_str(), 16};
};

}  // namespace kx_test
