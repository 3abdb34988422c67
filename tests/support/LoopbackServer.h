#pragma once
// A loopback HTTP peer that answers every request with one of the bodies it was given, in one
// of the forms a real server gets wrong now and then: whole, cut short of its length, as a
// status that is no success, as a redirection to itself, with a broken chunk, with a coding it
// does not have, behind a question for a password. The body and the form are chosen by the
// request's target and a salt, so that one salt answers one target the same way each time.
// It is meant to be the system's proxy, so that it hears every URL but those of loopback
// addresses, which no proxy is asked for ("http://server.example/..." reaches it); a tunnel
// (CONNECT) is refused. One thread of its own serves the connections one after the other, each bounded by a
// short wait for its request; the destructor stops and joins it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/ListeningSocket.h"

namespace kx_test {

class LoopbackServer {
public:
    LoopbackServer(std::vector<std::string> bodies, std::uint64_t salt) : bodies_(std::move(bodies)), salt_(salt) {
        socket_.serveEach([this](int fd) { answer(fd); });
    }

    ~LoopbackServer() { socket_.stop(); }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // 0 when it could not listen.
    int port() const { return socket_.port(); }
    // Requests answered so far; a tunnel refused is none.
    int requestCount() const { return requests_.load(); }

private:
    static constexpr int kRequestWaitMs = 300;
    static constexpr std::size_t kMaxHead = 64 * 1024;


    // Bytes until `done` holds or the peer waits too long; false when it never sent enough.
    static bool readUntil(int fd, std::string& into, const std::function<bool()>& done) {
        char buffer[4096];
        while (!done()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kRequestWaitMs) <= 0) return false;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            into.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    static void send(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    static std::string typeOf(std::string_view body) {
        const std::size_t start = body.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) return "text/plain";
        const char first = body[start];
        if (first == '{' || first == '[') return "application/json";
        if (first == '<') return body.find("<plist") != std::string_view::npos ? "application/x-plist" : "text/xml";
        return "application/octet-stream";
    }

    void answer(int fd) {
        std::string request;
        std::size_t headEnd = std::string::npos;
        if (!readUntil(fd, request, [&] {
                headEnd = request.find("\r\n\r\n");
                return headEnd != std::string::npos || request.size() > kMaxHead;
            }) ||
            headEnd == std::string::npos)
            return;
        const std::string_view line = std::string_view(request).substr(0, request.find("\r\n"));
        const std::size_t space = line.find(' ');
        const std::string_view method = line.substr(0, space);
        const std::string target(space == std::string_view::npos ? "" : line.substr(space + 1, line.rfind(' ') - space - 1));
        if (method == "CONNECT") {
            send(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        ++requests_;
        // What it sends is taken in (up to a bound), so that it hears the answer.
        std::string lower = request.substr(0, headEnd);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            const std::size_t length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
            const std::size_t want = headEnd + 4 + std::min<std::size_t>(length, 1 << 20);
            readUntil(fd, request, [&] { return request.size() >= want; });
        }

        const std::uint64_t h = std::hash<std::string>{}(target) ^ (salt_ * 0x9e3779b97f4a7c15ULL);
        const std::string& body = bodies_.empty() ? empty_ : bodies_[(h >> 8) % bodies_.size()];
        const std::string type = typeOf(body);
        const std::string head = "Connection: close\r\nContent-Type: " + type + "\r\n";
        const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
        const std::string kept = method == "HEAD" ? std::string() : body;
        switch (h % 16) {
            case 10:  // cut short of the length it gave
                send(fd, "HTTP/1.1 200 OK\r\n" + head + length + "\r\n" + kept.substr(0, kept.size() / 2));
                return;
            case 11:
                send(fd, "HTTP/1.1 404 Not Found\r\n" + head + "Content-Length: 9\r\n\r\nnot found");
                return;
            case 12:
                send(fd, "HTTP/1.1 500 Internal Server Error\r\n" + head + length + "\r\n" + kept);
                return;
            case 13:  // to itself, for ever
                send(fd, "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\n" + head + "Content-Length: 0\r\n\r\n");
                return;
            case 14:  // a chunk whose size is no number, then one longer than what follows
                send(fd, "HTTP/1.1 200 OK\r\n" + head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + kept.substr(0, 8) +
                             "\r\nffff\r\n" + kept);
                return;
            case 15:
                if (h & 0x10000) {
                    send(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"kx\"\r\n" + head +
                                 "Content-Length: 0\r\n\r\n");
                } else {  // a coding it does not have
                    send(fd, "HTTP/1.1 200 OK\r\n" + head + "Content-Encoding: gzip\r\n" + length + "\r\n" + kept);
                }
                return;
            default:
                send(fd, "HTTP/1.1 200 OK\r\n" + head + length + "\r\n" + kept);
                return;
        }
    }

    std::vector<std::string> bodies_;
    std::uint64_t salt_;
    std::string empty_;
    std::atomic<int> requests_{0};
    ListeningSocket socket_{"127.0.0.1", 64};
};

}  // namespace kx_test
