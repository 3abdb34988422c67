// The driver of a run loop's transfers: one curl multi handle for every stream scheduled on the
// loop, its sockets and timer watched through the loop, and the handles and blocks kept for the
// next stream.
#include "platform/net/HTTPReadStreamInternal.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "platform/foundation/Clock.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

// The library's global set-up (and the TLS library's under it) must not race with anything
// that uses them: it is made once, on the main thread, as the program starts, before any thread
// exists that could make a request.
const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// Drivers by run loop. Never destroyed: streams on threads the application detached may
// still look theirs up while static objects are torn down at exit.
struct DriverRegistry {
    plat::Mutex mutex;
    std::vector<std::pair<std::weak_ptr<RunLoop>, std::shared_ptr<Driver>>> drivers;
};

DriverRegistry& registry() {
    static auto& r = *new DriverRegistry();
    return r;
}

}  // namespace

CURL* Driver::takeEasy(bool& primed, std::uint8_t& profile, long& readSize) {
    primed = false;
    profile = 0;
    readSize = kDefaultReadSize;
    if (idleEasies.empty()) return curl_easy_init();
    const IdleEasy idle = idleEasies.back();
    idleEasies.pop_back();
    primed = idle.primed;
    profile = idle.primed ? idle.profile : 0;
    readSize = idle.primed ? idle.readSize : kDefaultReadSize;
    return idle.easy;
}

void Driver::giveBackEasy(CURL* e, bool endedWell, std::uint8_t profile, long readSize) {
    if (endedWell) {
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(e, CURLOPT_PRIVATE, nullptr);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, nullptr);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(e, CURLOPT_PROXYHEADER, nullptr);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(e, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, nullptr);
    } else {
        curl_easy_reset(e);
    }
    if (idleEasies.size() < 8) {
        idleEasies.push_back(IdleEasy{e, endedWell, endedWell ? profile : std::uint8_t{0},
                                      endedWell ? readSize : kDefaultReadSize});
        return;
    }
    curl_easy_cleanup(e);
}

void Driver::useMode(const std::string& mode, int delta) {
    auto l = loop.lock();
    int& count = modeUse[mode];
    const int before = count;
    const int n = count += delta;
    // A mode's count stays while its sources do (see releaseMode): counting in it again
    // makes no entry.
    if (n <= 0 && !sourceModes.count(mode)) modeUse.erase(mode);
    if (!l) return;
    if (before <= 0 && n > 0) {
        auto it = sourceModes.find(mode);
        if (it == sourceModes.end()) {
            l->addSource(nowSource, mode);
            if (timerSource) l->addFileSource(timerSource, mode);
            sourceModes.emplace(mode, Linger{});
        } else if (it->second.pending) {
            it->second.pending = false;
            it->second.release->setFireDate(RunLoop::kDistantFuture);
        }
    } else if (before > 0 && n <= 0) {
        auto it = sourceModes.find(mode);
        if (it == sourceModes.end() || it->second.pending) return;
        Linger& linger = it->second;
        linger.pending = true;
        if (linger.release) {
            linger.release->setFireDate(Clock::now() + kSourceLinger);
            return;
        }
        std::weak_ptr<Driver> weak = weak_from_this();
        linger.release = Timer::make(kSourceLinger, false, [weak, mode](Timer& fired) {
            if (auto self = weak.lock()) self->releaseMode(mode, fired);
        });
        l->addTimer(linger.release, mode);
    }
}

void Driver::releaseMode(const std::string& mode, const Timer& fired) {
    std::lock_guard lock(mutex);
    auto it = sourceModes.find(mode);
    if (it == sourceModes.end() || it->second.release.get() != &fired || !it->second.pending) return;
    kx::Ref<Timer> release = std::move(it->second.release);
    sourceModes.erase(it);
    if (auto use = modeUse.find(mode); use != modeUse.end() && use->second <= 0) modeUse.erase(use);
    release->invalidate();
    if (auto l = loop.lock()) {
        l->removeSource(nowSource, mode);
        if (timerSource) l->removeFileSource(timerSource, mode);
        // A run in the mode looks again before it waits: it may have nothing left.
        l->wakeUp();
    }
}

void Driver::setSocketModes(Socket& s, const std::vector<std::string>& wanted) {
    auto l = loop.lock();
    if (!l || s.modes == wanted) return;
    for (const auto& m : s.modes) {
        if (!contains(wanted, m)) l->removeFileSource(s.source, m);
    }
    for (const auto& m : wanted) {
        if (!contains(s.modes, m)) l->addFileSource(s.source, m);
    }
    s.modes = wanted;
}

void Driver::forgetSocket(curl_socket_t fd) {
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    if (auto l = loop.lock()) {
        for (const auto& m : it->second.modes) l->removeFileSource(it->second.source, m);
    }
    it->second.source->invalidate();
    sockets.erase(it);
}

curl_socket_t Driver::onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* stream = static_cast<Impl*>(user);
    if (!stream || !stream->driver) return CURL_SOCKET_BAD;
    Driver* self = stream->driver.get();
    {
        // The address judged is the one the socket is for: whatever the URL said, however
        // its name resolved before.
        std::lock_guard own(stream->mutex);
        if (stream->lowestSpace && !stream->proxied) {
            std::string text;
            const auto space = addressSpaceOfSocketAddress(&address->addr, address->addrlen, &text);
            if (!stream->mayConnectTo(space, text)) return CURL_SOCKET_BAD;
        }
    }
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    std::lock_guard lock(self->mutex);
    self->connections.insert(fd);
    return fd;
}

int Driver::onCloseSocket(void* user, curl_socket_t fd) {
    auto* self = static_cast<Driver*>(user);
    {
        std::lock_guard lock(self->mutex);
        self->connections.erase(fd);
        self->forgetSocket(fd);
    }
    return ::close(fd);
}

void Driver::armTimer(long timeoutMs) {
    if (timeoutMs < 0) {
        wantedAt = -1;
        return;
    }
    if (timeoutMs == 0) {
        wantedAt = -1;
        nowSource->signal();
        return;
    }
    wantedAt = monotonicMs() + timeoutMs;
    if (armedAt < 0 || armedAt > wantedAt) setTimerAt(wantedAt);
}

void Driver::setTimerAt(std::int64_t at) {
    if (timerFd < 0) return;
    const std::int64_t ms = std::max<std::int64_t>(1, at - monotonicMs());
    itimerspec when{};
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = (ms % 1000) * 1000000L;
    timerfd_settime(timerFd, 0, &when, nullptr);
    armedAt = at;
}

std::int64_t Driver::monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void Driver::onTimerFired() {
    {
        std::lock_guard lock(mutex);
        std::uint64_t expirations = 0;
        [[maybe_unused]] ssize_t r = ::read(timerFd, &expirations, sizeof expirations);
        armedAt = -1;
        if (wantedAt < 0) return;
        if (monotonicMs() < wantedAt) {
            setTimerAt(wantedAt);
            return;
        }
        wantedAt = -1;
    }
    drive(CURL_SOCKET_TIMEOUT, 0);
}

std::shared_ptr<Driver> Driver::forLoop(const kx::Ref<RunLoop>& loop) {
    // A thread asks for the same loop's driver again and again (its own loop, each stream
    // twice): the last answer is kept, without the registry's lock.
    struct Last {
        std::weak_ptr<RunLoop> loop;
        std::weak_ptr<Driver> driver;
    };
    thread_local Last last;
    if (auto known = last.loop.lock(); known && known == loop) {
        if (auto d = last.driver.lock()) return d;
    }
    auto& r = registry();
    std::shared_ptr<Driver> found;
    std::vector<std::shared_ptr<Driver>> gone;  // let go outside the registry's lock
    {
        std::lock_guard lock(r.mutex);
        for (auto it = r.drivers.begin(); it != r.drivers.end();) {
            auto l = it->first.lock();
            if (!l) {
                gone.push_back(std::move(it->second));
                it = r.drivers.erase(it);
                continue;
            }
            if (l == loop) found = it->second;
            ++it;
        }
        if (!found) {
            auto d = std::make_shared<Driver>();
            if (!d->setUp(loop)) return nullptr;
            r.drivers.emplace_back(loop, d);
            found = d;
        }
    }
    last.loop = loop;
    last.driver = found;
    return found;
}

bool Driver::setUp(const kx::Ref<RunLoop>& l) {
    if (!curlReady) return false;
    loop = l;
    multi = curl_multi_init();
    if (!multi) return false;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
    std::weak_ptr<Driver> weak = weak_from_this();
    nowSource = std::make_shared<RunLoopSource>([weak] {
        if (auto self = weak.lock()) self->drive(CURL_SOCKET_TIMEOUT, 0);
    });
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd >= 0) {
        timerSource = std::make_shared<FileDescriptorSource>(timerFd, FileDescriptorSource::Readable,
                                                             [weak](FileDescriptorSource&, unsigned) {
                                                                 if (auto self = weak.lock()) self->onTimerFired();
                                                             });
    }
    return true;
}

Driver::~Driver() {
    std::lock_guard lock(mutex);
    // Closing the connections calls back into forgetSocket: the watches go with them.
    for (const auto& idle : idleEasies) curl_easy_cleanup(idle.easy);
    if (multi) curl_multi_cleanup(multi);
    for (auto& [fd, s] : sockets) s.source->invalidate();
    sockets.clear();
    for (auto& [mode, linger] : sourceModes) {
        if (linger.release) linger.release->invalidate();
    }
    for (auto& spare : spareSources) spare.source->invalidate();
    if (nowSource) nowSource->invalidate();
    if (timerSource) timerSource->invalidate();
    if (timerFd >= 0) ::close(timerFd);
}

int Driver::onSocket(CURL* easy, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Driver*>(user);
    Impl* owner = nullptr;
    if (easy) {
        char* p = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
        owner = reinterpret_cast<Impl*>(p);
    }
    auto it = self->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (it == self->sockets.end()) return 0;
        if (!it->second.connection) {
            // Not one of our connections (a resolver's, say): it may close without telling.
            self->forgetSocket(fd);
            return 0;
        }
        // Kept while the connection lives; an event on it before curl wants it again only
        // turns the wish off.
        it->second.wanted = false;
        return 0;
    }
    unsigned interest = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) interest |= FileDescriptorSource::Readable;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) interest |= FileDescriptorSource::Writable;
    if (it == self->sockets.end()) {
        std::weak_ptr<Driver> weak = self->weak_from_this();
        Socket s;
        s.source = std::make_shared<FileDescriptorSource>(fd, interest, [weak](FileDescriptorSource& src, unsigned events) {
            if (auto d = weak.lock()) {
                int mask = 0;
                if (events & FileDescriptorSource::Readable) mask |= CURL_CSELECT_IN;
                if (events & FileDescriptorSource::Writable) mask |= CURL_CSELECT_OUT;
                d->drive(src.fd(), mask);
            }
        });
        s.connection = self->connections.erase(fd) > 0;
        it = self->sockets.emplace(fd, std::move(s)).first;
    } else {
        it->second.source->setInterest(interest);
    }
    Socket& s = it->second;
    s.wanted = true;
    if (owner && s.owner != owner) {
        s.owner = owner;
        std::lock_guard lock(owner->mutex);
        self->setSocketModes(s, owner->modes);
    } else if (!owner && s.modes.empty()) {
        // A socket of curl's own housekeeping: watched wherever curl's timer is.
        std::vector<std::string> all;
        for (const auto& [m, linger] : self->sourceModes) all.push_back(m);
        self->setSocketModes(s, all);
    }
    return 0;
}

int Driver::onTimer(CURLM*, long timeoutMs, void* user) {
    static_cast<Driver*>(user)->armTimer(timeoutMs);
    return 0;
}

void Driver::collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* e = msg->easy_handle;
        const CURLcode result = msg->data.result;
        char* p = nullptr;
        curl_easy_getinfo(e, CURLINFO_PRIVATE, &p);
        auto* impl = reinterpret_cast<Impl*>(p);
        if (impl) impl->finish(result);
        curl_multi_remove_handle(multi, e);
        // The connection stays watched where it is for the next stream that takes it up: the
        // finished stream's scheduling no longer moves it.
        for (auto& [fd, s] : sockets) {
            if (impl && s.owner == impl) s.owner = nullptr;
        }
    }
}

void Driver::drive(curl_socket_t fd, int mask) {
    // The list of streams to report to is the thread's, kept from one call to the next (a call
    // made from inside a report gets one of its own).
    thread_local std::vector<std::shared_ptr<Impl>> spare;
    std::vector<std::shared_ptr<Impl>> direct;
    direct.swap(spare);
    struct GiveBack {
        std::vector<std::shared_ptr<Impl>>& list;
        ~GiveBack() {
            list.clear();
            if (spare.capacity() < list.capacity()) spare.swap(list);
        }
    } giveBack{direct};
    {
        std::lock_guard lock(mutex);
        Impl* socketOwner = nullptr;
        if (fd != CURL_SOCKET_TIMEOUT) {
            auto it = sockets.find(fd);
            if (it == sockets.end()) return;
            if (!it->second.wanted) {
                // An idle kept-alive connection spoke (the server closed it, most likely):
                // curl finds out when it next looks at the connection.
                it->second.source->setInterest(0);
                return;
            }
            socketOwner = it->second.owner;
        }
        int running = 0;
        curl_multi_socket_action(multi, fd, mask, &running);
        collect();
        // Streams scheduled in the mode the loop runs now hear at once (an exchange often ends
        // inside the call that sent it); others on their own sources' turns, in their modes.
        std::string mode;
        bool modeKnown = false;
        for (Impl* impl : touched) {
            impl->touched = false;
            bool here = impl == socketOwner;
            if (!here) {
                if (!modeKnown) {
                    if (auto l = loop.lock()) mode = l->currentMode();
                    modeKnown = true;
                }
                std::lock_guard own(impl->mutex);
                here = !mode.empty() && contains(impl->modes, mode);
            }
            if (here) {
                if (auto strong = impl->weak_from_this().lock()) direct.push_back(std::move(strong));
            } else if (impl->eventSource) {
                impl->eventSource->signal();
            }
        }
        touched.clear();
    }
    for (const auto& impl : direct) impl->deliver();
}

}  // namespace plat
