/*
 * Accepts connections on a listening descriptor through the run loop, and reads a connected socket
 * to its end within bounds of size and time. A request for a connection puts one source on the
 * current run loop; once the descriptor is readable, the source's callback accepts, ends the wait
 * and posts a handle that owns the connection. Reading instead blocks its own thread in a poll and
 * receive loop, and leaves the reason in readFailure_ when it gives nothing. Closing sets fd_ to
 * -1, which both accepting and reading refuse.
 */
#include "platform/foundation/FileHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Dictionary.h"

namespace plat {

namespace {
// "30 s", "0.2 s".
std::string seconds(double s) {
    std::ostringstream out;
    out << s << " s";
    return out.str();
}
}  // namespace

KX_CLASS_NAMED(FileHandle, "NSFileHandle", kx::Object) {}

FileHandle::FileHandle() = default;

FileHandle::FileHandle(int fd, bool closeOnDealloc) : fd_(fd), owned_(closeOnDealloc) {}

FileHandle::~FileHandle() { closeFile(); }

void FileHandle::stopAccepting() {
    if (accepting_) {
        accepting_->invalidate();
        accepting_.reset();
    }
}

void FileHandle::closeFile() {
    // The run loop must stop watching the descriptor before it is closed (and its number reused).
    stopAccepting();
    if (owned_ && fd_ >= 0) ::close(fd_);
    // With -1 here a second call, or the destructor after an explicit close, cannot close a number
    // that has since gone to another file.
    fd_ = -1;
}

bool FileHandle::acceptConnectionInBackgroundAndNotify() {
    if (fd_ < 0) return false;
    // An invalidated source does not count as a wait under way, so a new one is made in its place.
    if (accepting_ && accepting_->isValid()) return true;
    // A connection that goes away between the wake-up and the accept must not block the loop.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);

    // The handle holds the source and the source holds the callback: a strong reference here would
    // be a cycle that keeps the handle alive.
    kx::Weak<FileHandle> weak = std::static_pointer_cast<FileHandle>(self());
    auto source = std::make_shared<FileDescriptorSource>(
        fd_, FileDescriptorSource::Readable, [weak](FileDescriptorSource& watched, unsigned) {
            kx::Ref<FileHandle> me = weak.lock();
            if (!me) {
                watched.invalidate();
                return;
            }
            int connection = ::accept4(me->fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;  // nothing there after all (or aborted): keep waiting
            // One connection per request; the owner asks again for the next one.
            me->stopAccepting();
            auto handle = std::make_shared<FileHandle>(connection, true);
            // The wait has already ended here, so an observer that asks for the next connection
            // from inside the notification gets a new source, not the early return.
            NotificationCenter::defaultCenter().post(
                kFileHandleConnectionAcceptedNotification, me,
                kx::Dictionary::of({{kFileHandleNotificationFileHandleItem, kx::Value(handle)}}));
        });
    if (!RunLoop::current()->addFileSource(source, RunLoop::kCommonModes)) return false;
    // Kept only once the loop has taken the source, so that after a failure the next request tries
    // again.
    accepting_ = source;
    return true;
}

std::optional<kx::Data> FileHandle::readDataToEndOfFile(std::size_t maxBytes, double idleSeconds, double totalSeconds) {
    // A minBytes of 0 turns the rate check off.
    return readDataToEndOfFile(maxBytes, idleSeconds, totalSeconds, 0, totalSeconds);
}

std::optional<kx::Data> FileHandle::readDataToEndOfFile(std::size_t maxBytes, double idleSeconds, double totalSeconds,
                                                        std::size_t minBytes, double windowSeconds) {
    readFailure_.clear();
    auto fail = [this](std::string why) -> std::optional<kx::Data> {
        readFailure_ = std::move(why);
        return std::nullopt;
    };
    if (fd_ < 0) return fail("the connection is closed");
    noteWait(WaitKind::SocketRead, "a peer's bytes to the end of its stream");
    // The application's end cuts the read short, as a failure: the stream is shut, which ends
    // the wait for the peer at once.
    auto cut = std::make_shared<std::atomic<bool>>(false);
    const int fd = fd_;
    // The hook holds the flag and the descriptor's number, not the handle. It sets the flag before
    // the shutdown, so a reader woken by the shutdown finds it set.
    const std::uint64_t hook = Thread::addEndHook([cut, fd] {
        cut->store(true);
        ::shutdown(fd, SHUT_RDWR);
    });
    struct Unhook {
        std::uint64_t id;
        ~Unhook() { Thread::removeEndHook(id); }
    } unhook{hook};
    // Asked after the hook is added, so that an end beginning just before that is noticed too.
    if (Thread::ending()) return fail("the application is ending");
    using Clock = std::chrono::steady_clock;
    const auto duration = [](double seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    const Clock::time_point deadline = Clock::now() + duration(totalSeconds);
    const Clock::duration window = duration(windowSeconds > 0 ? windowSeconds : totalSeconds);
    Clock::time_point windowEnd = Clock::now() + window;
    std::size_t windowBytes = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    const auto idle = std::chrono::duration<double>(idleSeconds);
    for (;;) {
        // A peer that sends a byte now and then is still bound by the whole transfer's time,
        // and by the rate each window asks for.
        const Clock::time_point now = Clock::now();
        if (minBytes > 0 && now >= windowEnd) {
            // With minBytes 1000 and windows of 5 s, 999 bytes after 5 s fail the read; 1000 pass,
            // and the count starts again at 0 with no surplus carried over.
            if (windowBytes < minBytes) {
                return fail("fewer than " + std::to_string(minBytes) + " bytes came in " + seconds(windowSeconds));
            }
            windowBytes = 0;
            windowEnd = now + window;
        }
        const auto left = deadline - now;
        if (left <= Clock::duration::zero()) return fail("the stream had not ended after " + seconds(totalSeconds));
        auto wait = std::min<std::chrono::duration<double>>(idle, left);
        if (minBytes > 0) wait = std::min<std::chrono::duration<double>>(wait, windowEnd - now);
        // A remainder below a millisecond, say 0.4 ms, would round down to 0 and make the loop
        // spin; it waits 1 ms instead.
        const int waitMs = std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(std::string("reading failed: ") + std::strerror(errno));
        if (ready == 0) {
            if (Clock::now() >= deadline) return fail("the stream had not ended after " + seconds(totalSeconds));
            // Only a wait of the full idle time proves silence; one shortened by the deadline or
            // the window's end does not.
            if (wait >= idle) return fail("nothing came for " + seconds(idleSeconds));  // silent too long
            continue;  // the window's end is checked at the top
        }
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return fail(std::string("reading failed: ") + std::strerror(errno));
        if (n == 0) break;
        // Checked before the bytes are kept: with a limit of 1024 and 1000 held, 24 more are taken
        // and 25 fail.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            return fail("more than " + std::to_string(maxBytes) + " bytes came, the most that is read");
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
        windowBytes += static_cast<std::size_t>(n);
    }
    // The hook's shutdown also reads as an end of stream, so the flag tells a cut stream from one
    // the peer finished.
    if (cut->load()) return fail("the application is ending");
    return kx::Data(std::move(bytes));
}

}  // namespace plat
