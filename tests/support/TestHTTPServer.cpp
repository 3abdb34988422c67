#include "support/TestHTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kx_test {

namespace {

// The value after "<key>=" in the READY line.
std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    const auto end = line.find_first_of(" \n", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int countFrom(const std::string& response, const std::string& word) {
    const auto at = response.find(word + " ");
    if (at == std::string::npos) return -1;
    return std::atoi(response.c_str() + at + word.size() + 1);
}

}  // namespace

TestHTTPServer& TestHTTPServer::shared() {
    static TestHTTPServer server;
    return server;
}

TestHTTPServer::TestHTTPServer() {
    const std::string script = std::string(KX_SOURCE_DIR) + "/tests/support/http_test_server.py";
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(in[1]);
        return;
    }
    pid_ = pid;
    stdinFd_ = in[1];

    // Wait (bounded) for the READY line.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("READY", 0) != 0) {
        std::fprintf(stderr, "test HTTP server did not start: %s\n", line.c_str());
        return;
    }
    port_ = std::atoi(field(line, "http").c_str());
    tlsPort_ = std::atoi(field(line, "https").c_str());
    certificate_ = field(line, "cert");
}

TestHTTPServer::~TestHTTPServer() {
    if (stdinFd_ >= 0) ::close(stdinFd_);  // the server ends when its input closes
    if (pid_ > 0) {
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string TestHTTPServer::url(std::string_view pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::string TestHTTPServer::tlsURL(std::string_view pathAndQuery) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + std::string(pathAndQuery);
}

std::string TestHTTPServer::rawGet(std::string_view pathAndQuery) const {
    if (port_ <= 0) return {};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + std::string(pathAndQuery) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return response;
}

int TestHTTPServer::connectionCount() const { return countFrom(rawGet("/_stats"), "connections"); }

int TestHTTPServer::requestCount() const { return countFrom(rawGet("/_stats"), "requests"); }

void TestHTTPServer::resetCounts() const { rawGet("/_reset"); }

}  // namespace kx_test
