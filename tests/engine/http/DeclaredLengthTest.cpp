// A body's declared length is read once, and as the connection reads it: digits alone. A field
// that is anything else declares no length, is said in a line, and its connection is not kept, so
// that what the server sent past the body it declared never meets the next request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Error.h"
#include "support/ConsoleLogCapture.h"
#include "support/ListeningSocket.h"

namespace {

using kx::KXHTTPRequest;

// A loopback peer that keeps its connections open: "/odd" is answered with a head declaring the
// length it is given for a body of 16 bytes, of which the first `sentWithHead` come with the head
// and the rest only before its next answer on that connection (a slow server's bytes that the
// connection, having read the body as it reads the length, leaves for the next request); anything
// else is answered with "hello" in a well-formed answer. It serves every connection it has from
// one thread of its own; the destructor stops and joins it.
class KeepingPeer {
public:
    KeepingPeer(std::string lengthField, std::size_t sentWithHead)
        : lengthField_(std::move(lengthField)), sentWithHead_(sentWithHead) {
        socket_.start([this] { serve(); });
    }
    ~KeepingPeer() {
        socket_.stop();
        for (auto& [fd, connection] : connections_) ::close(fd);
    }
    KeepingPeer(const KeepingPeer&) = delete;
    KeepingPeer& operator=(const KeepingPeer&) = delete;

    int port() const { return socket_.port(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(socket_.port()) + path; }
    int connectionsAccepted() const { return accepted_.load(); }
    // Waits (a minute at most) until the peer holds `count` connections open; whether it does.
    bool waitForOpenConnections(int count) {
        std::unique_lock lock(openLock_);
        return openChanged_.wait_for(lock, std::chrono::minutes(1), [&] { return open_ == count; });
    }

private:
    static constexpr std::string_view kBody = "0123456789abcdef";
    struct Connection {
        std::string received;
        std::string owed;  // body bytes sent before the next answer
    };

    void serve() {
        for (;;) {
            std::vector<pollfd> fds = {{socket_.wakeFd(), POLLIN, 0}, {socket_.fd(), POLLIN, 0}};
            for (const auto& [fd, connection] : connections_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    connections_[fd];
                    ++accepted_;
                    countOpen(+1);
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const int fd = fds[i].fd;
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fd);
                    connections_.erase(fd);
                    countOpen(-1);
                    continue;
                }
                Connection& c = connections_[fd];
                c.received.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end = c.received.find("\r\n\r\n"); end != std::string::npos;
                     end = c.received.find("\r\n\r\n")) {
                    const bool odd = c.received.starts_with("GET /odd ");
                    c.received.erase(0, end + 4);
                    std::string reply = std::exchange(c.owed, std::string());
                    if (odd) {
                        reply += "HTTP/1.1 200 OK\r\nContent-Length: " + lengthField_ + "\r\n\r\n";
                        reply += kBody.substr(0, sentWithHead_);
                        c.owed = kBody.substr(std::min(sentWithHead_, kBody.size()));
                    } else {
                        reply += "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
                    }
                    [[maybe_unused]] auto sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
        }
    }

    std::string lengthField_;
    std::size_t sentWithHead_;
    std::map<int, Connection> connections_;  // the serving thread's alone
    void countOpen(int change) {
        {
            std::lock_guard lock(openLock_);
            open_ += change;
        }
        openChanged_.notify_all();
    }

    std::atomic<int> accepted_{0};
    std::mutex openLock_;
    std::condition_variable openChanged_;
    int open_ = 0;
    kx_test::ListeningSocket socket_{"127.0.0.1", 16};
};

class DeclaredLength : public ::testing::Test {
protected:
    // These tests drive the synchronous request itself: the test's main thread stands in for
    // the worker the engine makes it on.
    plat::DeclaredWait ownWaits_{"a test of the synchronous request, standing in for a worker"};
};

TEST_F(DeclaredLength, AFieldThatIsNoLengthDeclaresNoneAndItsConnectionIsNotKept) {
    struct Case {
        const char* field;
        std::size_t readAsBody;  // what the connection takes for the body: the digits it starts with
        bool malformed;
    };
    const Case cases[] = {
        {"0x10", 0, true}, {"1e1", 1, true}, {"0 16", 0, true}, {"+16", 16, true}, {"16, 16", 16, true},
        // Blanks around the digits are the field's own.
        {" 16 ", 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Content-Length: ") + c.field);
        KeepingPeer peer(c.field, c.readAsBody);
        ASSERT_NE(peer.port(), 0);
        log_test::ConsoleLogCapture log;
        auto first = KXHTTPRequest::requestWithURL(plat::URL::withString(peer.url("/odd")));
        first->setTimeOutSeconds(20);
        first->startSynchronous();
        if (c.malformed) {
            EXPECT_EQ(log.count("declares a Content-Length of \"" + std::string(c.field) + "\", which is no length"), 1);
        } else {
            ASSERT_FALSE(first->error()) << first->error()->localizedDescription();
            EXPECT_EQ(first->contentLength(), 16u);
            EXPECT_EQ(first->responseString().str(), "0123456789abcdef");
            EXPECT_EQ(log.count("which is no length"), 0);
        }
        // The next requests to the same host are answered as they were sent, whatever was left of
        // the odd answer: the odd answer's connection is closed, not left idle among the kept ones
        // where a later request could take it up.
        for (int i = 0; i < 3; ++i) {
            auto next = KXHTTPRequest::requestWithURL(plat::URL::withString(peer.url("/next")));
            next->setTimeOutSeconds(20);
            next->startSynchronous();
            ASSERT_FALSE(next->error()) << i << ": " << next->error()->localizedDescription();
            EXPECT_EQ(next->responseString().str(), "hello") << i;
        }
        EXPECT_EQ(peer.connectionsAccepted(), c.malformed ? 2 : 1);
        EXPECT_TRUE(peer.waitForOpenConnections(1));
    }
}

}  // namespace
