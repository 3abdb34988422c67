#pragma once
// What every small peer of the tests shares: a socket listening on an address of this machine, a
// pipe that wakes its serving thread to stop, and that thread. A serving function of the peer's
// own polls `wakeFd()` beside `fd()` and returns once the pipe is readable; `serveEach` is the
// common one. The owner calls `stop()` first in its own destructor, so that the thread never
// outlives what it serves from.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <utility>

namespace kx_test {

class ListeningSocket {
public:
    // Listens on `address` (an IPv4 address of this machine) at a free port; port() is 0 when it
    // could not.
    ListeningSocket(const char* address, int backlog) {
        if (::pipe(wake_) != 0) return;
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &where.sin_addr);
        socklen_t size = sizeof where;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
            ::listen(listen_, backlog) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&where), &size) != 0)
            return;
        port_ = ntohs(where.sin_port);
    }
    ~ListeningSocket() {
        stop();
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Runs `serve` on a thread of its own, when the socket listens.
    void start(std::function<void()> serve) {
        if (port_) thread_ = std::thread(std::move(serve));
    }
    // Serves the connections one after the other on a thread of its own: `answer` is given each
    // one accepted, which is closed after it.
    void serveEach(std::function<void(int fd)> answer) {
        start([this, answer = std::move(answer)] {
            for (;;) {
                pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents) return;
                if (!(fds[0].revents & POLLIN)) continue;
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                answer(fd);
                ::close(fd);
            }
        });
    }
    // Wakes the serving thread and joins it.
    void stop() {
        if (!thread_.joinable()) return;
        const char wake = 0;
        [[maybe_unused]] auto written = ::write(wake_[1], &wake, 1);
        thread_.join();
    }

    int fd() const { return listen_; }
    int wakeFd() const { return wake_[0]; }
    int port() const { return port_; }

private:
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

}  // namespace kx_test
