/*
 * Runs a Python script as a child tied to this object by two pipes: one brings back its first
 * line, the other is its standard input, held open for as long as the child should live. The
 * destructor closes that input, waits for the child to exit and kills it if it does not. The
 * static GET uses none of this state, only a port.
 */
#include "support/TestServerProcess.h"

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
#include <cstdint>

extern char** environ;

namespace kx_test {

std::string TestServerProcess::start(const std::string& script, const std::vector<std::string>& arguments) {
    int out[2], in[2];
    // Close-on-exec keeps the pipe ends out of other programs the test spawns; a stray copy of
    // in[1] would hold the server's input open after the destructor closes it.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 as descriptors 0 and 1 lose the close-on-exec flag, so only they
    // survive into python3.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("python3"));
    argv.push_back(const_cast<char*>(script.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(in[1]);
        return {};
    }
    // One object holds one child: a second start would overwrite these and lose the first.
    pid_ = pid;
    stdinFd_ = in[1];

    // Wait for the READY line. The bound only catches a server that never starts: with three
    // sanitized suites running at once, starting the interpreter and making the certificate
    // took over 20 s.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // 0 means the child closed its output, usually by exiting; this is seen only because the
        // parent closed its own out[1] above. Whatever arrived so far is returned, perhaps without
        // a newline.
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    return line;
}

TestServerProcess::~TestServerProcess() {
    if (stdinFd_ >= 0) ::close(stdinFd_);  // the server ends when its input closes
    if (pid_ > 0) {
        // 200 tries 10 ms apart give the server about 2 s to exit before SIGKILL; either way
        // waitpid reaps it, leaving no zombie.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string TestServerProcess::rawGet(int port, std::string_view host, std::string_view target) {
    if (port <= 0) return {};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each recv waits at most 10 s; a timeout ends the read loop and keeps what has arrived.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
                                    "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into an error here instead of a
        // SIGPIPE that would end the test program.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return response;
}

}  // namespace kx_test
