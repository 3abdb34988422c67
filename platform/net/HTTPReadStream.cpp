#include "platform/net/HTTPReadStream.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"

namespace plat {

KX_CLASS(HTTPReadStream, kx::Object) {}

namespace {

// Unread body bytes beyond which the connection is no longer read (back-pressure).
constexpr std::size_t kReceiveLimit = 1u << 20;
// Body bytes read ahead from the body stream for the connection.
constexpr std::size_t kSendAhead = 64u * 1024u;
// What one read from a connection takes at most, for a stream that reads in large blocks
// (see setReadsInLargeBlocks), and curl's own size for the others.
constexpr long kLargeReadSize = 256L * 1024L;
constexpr long kDefaultReadSize = CURL_MAX_WRITE_SIZE;

// The library's global set-up (and the TLS library's under it) must not race with anything
// that uses them: it is made once, on the main thread, as the program starts, before any thread
// exists that could make a request.
const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// A private file holding the identity's PEM followed by the further certificates; "" when it
// cannot be made.
std::string writeCertificateChain(const std::string& identity, const std::vector<std::string>& more) {
    char path[] = "/tmp/kx-client-chain-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    bool ok = true;
    auto append = [&](const std::string& file) {
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            ok = false;
            return;
        }
        char buf[8192];
        ssize_t n;
        while (ok && (n = ::read(in, buf, sizeof buf)) > 0) ok = ::write(fd, buf, static_cast<std::size_t>(n)) == n;
        ::close(in);
        ok = ok && ::write(fd, "\n", 1) == 1;
    };
    append(identity);
    for (const auto& f : more) append(f);
    ::close(fd);
    if (!ok) {
        ::unlink(path);
        return {};
    }
    return path;
}

kx::Ref<kx::Error> makeError(const char* domain, int code, std::string description) {
    return kx::Error::make(domain, code, std::move(description));
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

using Impl = HTTPReadStream::Impl;

// The stream a run-loop source delivers for; a source outlives its stream when the loop's
// driver keeps it for the next one.
struct EventTarget {
    std::mutex mutex;
    std::weak_ptr<Impl> stream;
};

// The transfers of one run loop. One multi handle drives every stream scheduled on the loop,
// so a kept-alive connection passes from one stream to the next inside it, and the watch on
// its socket stays while the connection lives (curl opens and closes its connections through
// us); only which events are wanted changes between exchanges. A transfer's own socket events
// reach the loop in the modes of the stream that owns the connection at the time; curl's timer
// runs in every mode some started stream of the loop is scheduled in.
//
// Locking: `mutex` guards the multi, the easy handles in it and everything below; a stream
// bound to the driver takes it before its own mutex, and curl's callbacks (which run inside
// calls made under it) take the stream's.
struct Driver : std::enable_shared_from_this<Driver> {
    std::recursive_mutex mutex;
    std::weak_ptr<RunLoop> loop;
    CURLM* multi = nullptr;

    struct Socket {
        kx::Ref<FileDescriptorSource> source;
        std::vector<std::string> modes;  // the modes the source is in
        Impl* owner = nullptr;           // the stream whose transfer uses it now
        bool wanted = false;             // curl watches it (between exchanges it does not)
        bool connection = false;         // opened through us: closed through us too
    };
    std::unordered_map<curl_socket_t, Socket> sockets;
    std::set<curl_socket_t> connections;  // opened through us, not yet watched

    int timerFd = -1;
    std::int64_t armedAt = -1;   // when the descriptor fires (monotonic ms); -1: not set
    std::int64_t wantedAt = -1;  // when curl wants to be called; -1: not at all
    kx::Ref<FileDescriptorSource> timerSource;
    kx::Ref<RunLoopSource> nowSource;  // curl asked to be called at once
    std::map<std::string, int> modeUse;  // started streams per mode
    // The modes nowSource and timerSource are in: every mode with a started stream, and for a
    // while those whose last stream has ended (see useMode).
    struct Linger {
        kx::Ref<Timer> release;  // made at the mode's first linger, kept while the mode is
        bool pending = false;    // the mode has no started stream: the release is set
    };
    std::map<std::string, Linger> sourceModes;

    // Event sources of closed streams, for the next streams of the loop: a stream's source is
    // made with a block for its callback and, invalidated, taken out of every mode's list.
    static constexpr std::size_t kSpareSources = 16;
    struct SpareSource {
        kx::Ref<RunLoopSource> source;
        std::shared_ptr<EventTarget> target;
    };
    std::vector<SpareSource> spareSources;
    // The blocks an ended stream's exchange filled (its request lines, curl's error text, its
    // received bytes), emptied, for the next stream's exchange. Received blocks beyond
    // kSpareReceived are let go.
    static constexpr std::size_t kSpareReceived = 16u * 1024u;
    struct SpareBuffers {
        std::string headerText;
        std::vector<curl_slist> headerNodes;
        std::unique_ptr<char[]> errorText;
        std::vector<std::uint8_t> received;
    };
    std::vector<SpareBuffers> spareBuffers;

    std::vector<Impl*> touched;  // streams with something new to report after a curl call
    std::set<std::int64_t> seenIDs;
    struct IdleEasy {
        CURL* easy = nullptr;
        bool primed = false;        // it kept the options every stream sets alike
        std::uint8_t profile = 0;   // and those of a plain GET (Impl::configure), when not 0
        long readSize = kDefaultReadSize;  // its CURLOPT_BUFFERSIZE
    };
    std::vector<IdleEasy> idleEasies;

    ~Driver();

    // The driver of `loop`, made on first use; a driver lives while its loop does (and while
    // streams bound to it do).
    static std::shared_ptr<Driver> forLoop(const kx::Ref<RunLoop>& loop);

    bool setUp(const kx::Ref<RunLoop>& l);

    // Easy handles are kept for the next stream: a fresh one is a large zeroed block that
    // curl fills with its defaults. One whose exchange ended as it should is kept as it
    // stands, as a program that reuses its handles keeps them: the next stream sets every
    // option a stream may use (Impl::configure), and only what points into the finished
    // stream is cleared here. Any other is reset to curl's defaults first.
    // `primed` tells whether the handle still holds the options every stream of this driver
    // sets alike (Impl::configure sets them only on a handle that does not).
    CURL* takeEasy(bool& primed, std::uint8_t& profile, long& readSize) {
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
    // The handle is in no multi any more.
    void giveBackEasy(CURL* e, bool endedWell, std::uint8_t profile = 0, long readSize = kDefaultReadSize) {
        if (endedWell) {
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(e, CURLOPT_PRIVATE, nullptr);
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

    // True when the id was used on this loop before.
    bool markSeen(std::int64_t id) { return !seenIDs.insert(id).second; }

    // A stream started (or stopped) counting in `mode`. The driver's sources stay in a mode
    // for a while after its last stream ends: requests one after another would otherwise take
    // them out and put them back for each, the timer's descriptor with two system calls. A mode
    // that stays without streams for kSourceLinger seconds lets them go, so that a run in a
    // mode with nothing else left in it still ends. The mode's release timer is made once and
    // moved: set when its last stream ends, put off for good when another starts.
    static constexpr double kSourceLinger = 1.0;
    void useMode(const std::string& mode, int delta) {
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

    // The linger of `mode` is over: its sources go unless a stream started there meanwhile.
    void releaseMode(const std::string& mode, const Timer& fired) {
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

    void setSocketModes(Socket& s, const std::vector<std::string>& wanted) {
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

    void forgetSocket(curl_socket_t fd) {
        auto it = sockets.find(fd);
        if (it == sockets.end()) return;
        if (auto l = loop.lock()) {
            for (const auto& m : it->second.modes) l->removeFileSource(it->second.source, m);
        }
        it->second.source->invalidate();
        sockets.erase(it);
    }

    // --- curl's callbacks (mutex held) ---

    static int onSocket(CURL* easy, curl_socket_t s, int what, void* user, void*);
    static int onTimer(CURLM*, long timeoutMs, void* user);

    static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<Driver*>(user);
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd == CURL_SOCKET_BAD) return fd;
        std::lock_guard lock(self->mutex);
        self->connections.insert(fd);
        return fd;
    }

    // The watch goes before the descriptor does.
    static int onCloseSocket(void* user, curl_socket_t fd) {
        auto* self = static_cast<Driver*>(user);
        {
            std::lock_guard lock(self->mutex);
            self->connections.erase(fd);
            self->forgetSocket(fd);
        }
        return ::close(fd);
    }

    // curl's timer runs on real time whatever clock the run loops use: network time-outs
    // and retries inside curl are about the wire, not about the application's time.
    // A call wanted at once (curl asks for that after nearly every step) goes through the
    // event source rather than the timer descriptor. The descriptor is set only when curl
    // wants it earlier than it stands: curl moves its wish back and forth around every
    // exchange, and a descriptor that fires early or for nothing is only set again.
    void armTimer(long timeoutMs) {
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

    void setTimerAt(std::int64_t at) {
        if (timerFd < 0) return;
        const std::int64_t ms = std::max<std::int64_t>(1, at - monotonicMs());
        itimerspec when{};
        when.it_value.tv_sec = ms / 1000;
        when.it_value.tv_nsec = (ms % 1000) * 1000000L;
        timerfd_settime(timerFd, 0, &when, nullptr);
        armedAt = at;
    }

    static std::int64_t monotonicMs() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }

    // --- driving (run loop thread) ---

    void drive(curl_socket_t fd, int mask);
    void onTimerFired() {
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
    // Mutex held: hands finished transfers to their streams.
    void collect();
};

// Drivers by run loop. Never destroyed: streams on threads the application detached may
// still look theirs up while static objects are torn down at exit.
struct DriverRegistry {
    std::mutex mutex;
    std::vector<std::pair<std::weak_ptr<RunLoop>, std::shared_ptr<Driver>>> drivers;
};

DriverRegistry& registry() {
    static auto& r = *new DriverRegistry();
    return r;
}

}  // namespace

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

struct HTTPReadStream::Impl : std::enable_shared_from_this<Impl> {
    // Everything below is guarded by `mutex`. Once the stream is bound to its loop's driver,
    // curl's handles belong to the driver: whoever calls curl holds the driver's mutex first,
    // then this one (see Locks).
    mutable std::recursive_mutex mutex;
    std::weak_ptr<HTTPReadStream> owner;

    // The request as it was when the stream was made.
    std::string method;
    std::string url;
    std::string scheme;
    std::string version;
    HTTPMessage::HeaderFields fields;
    std::shared_ptr<InputStream> bodyStream;
    bool hasBody = false;  // set when the stream is made, never after: read without the mutex
    std::int64_t bodyLength = -1;

    SSLSettings ssl;
    std::string httpProxy, httpsProxy, socksProxy;
    bool attemptPersistent = false;
    bool largeReads = false;
    std::int64_t streamID = 0;

    unsigned clientEvents = 0;
    std::shared_ptr<ClientCallback> client;

    // Scheduling.
    std::weak_ptr<RunLoop> loop;
    std::vector<std::string> modes;
    kx::Ref<RunLoopSource> eventSource;
    std::shared_ptr<EventTarget> eventTarget;  // where eventSource's deliveries go

    // The exchange.
    std::shared_ptr<Driver> driver;  // set when the exchange starts
    bool modesCounted = false;       // `modes` count in the driver's modes
    bool touched = false;            // in the driver's touched list (driver's mutex)
    CURL* easy = nullptr;
    bool easyPrimed = false;  // the handle holds the options alike for every stream already
    std::uint8_t easyProfile = 0;  // the plain-GET options it holds (see configure); 0: unknown
    long easyReadSize = kDefaultReadSize;  // the read size it holds
    // The header lines curl sends, and the lists it reads them through, held here: curl's own
    // list would copy every line into two blocks of its own, made and freed for each request.
    std::string headerText;
    std::vector<curl_slist> headerNodes;
    bool tunnelling = false;
    std::string certificateChainPath;  // identity plus further certificates, made for this stream
    // curl's text for a failed transfer; made with the transfer. Kept out of the stream's own
    // block, which then stays small enough for the allocator's per-thread cache.
    std::unique_ptr<char[]> errorText;
    StreamStatus status = StreamStatus::NotOpen;
    kx::Ref<kx::Error> error;
    bool opened = false;
    bool started = false;
    bool closed = false;
    bool transferDone = false;
    bool transferSucceeded = false;  // curl ended the transfer without an error of its own
    bool openReported = false;
    bool endReported = false;
    bool errorReported = false;
    int prerequests = 0;
    bool retryRefused = false;

    kx::Ref<HTTPMessage> head;  // the response head so far (curl's callbacks only; see takeHeaderLine)
    kx::Ref<HTTPMessage> response;

    std::vector<std::uint8_t> received;
    std::size_t receivedOffset = 0;
    bool receivePaused = false;
    bool offLoop = false;  // paused by curl for being scheduled nowhere
    std::uint64_t bytesReadByClient = 0;

    std::vector<std::uint8_t> sending;
    std::size_t sendingOffset = 0;
    bool bodyEnded = false;
    bool pumping = false;  // the body stream is being read outside the mutex
    kx::Ref<kx::Error> bodyError;
    bool sendPaused = false;
    std::atomic<std::uint64_t> bytesWritten{0};

    ~Impl() {
        // The driver's thread may be inside curl with this stream's handle: it lets go first.
        std::shared_ptr<Driver> d = driver;
        std::unique_lock<std::recursive_mutex> held;
        if (d) held = std::unique_lock(d->mutex);
        teardown();
    }

    std::size_t unread() const { return received.size() - receivedOffset; }

    // The driver's mutex (when the stream is bound to one) and then the stream's own.
    struct Locks {
        std::shared_ptr<Driver> driver;
        std::unique_lock<std::recursive_mutex> driverLock;
        std::unique_lock<std::recursive_mutex> ownLock;
    };
    Locks lockAll() {
        {
            // Mostly nobody else holds the driver's lock: taken behind the stream's own without
            // waiting (a wait there could deadlock), the pair costs two locks instead of three.
            Locks k;
            k.ownLock = std::unique_lock(mutex);
            if (!driver) return k;
            std::unique_lock driverLock(driver->mutex, std::try_to_lock);
            if (driverLock.owns_lock()) {
                k.driver = driver;
                k.driverLock = std::move(driverLock);
                return k;
            }
        }
        for (;;) {
            Locks k;
            {
                std::lock_guard lock(mutex);
                k.driver = driver;
            }
            if (k.driver) k.driverLock = std::unique_lock(k.driver->mutex);
            k.ownLock = std::unique_lock(mutex);
            if (driver == k.driver || !driver) return k;  // bound meanwhile: take its mutex too
        }
    }

    // Driver's mutex held: the driver reports this stream after the curl call under way.
    void touch() {
        if (touched || !driver) return;
        touched = true;
        driver->touched.push_back(this);
    }

    // Both mutexes held: curl's pause state follows the buffers and the scheduling.
    void applyPause() {
        if (!easy || transferDone) return;
        int bits = 0;
        if (receivePaused || offLoop) bits |= CURLPAUSE_RECV;
        if (sendPaused || offLoop) bits |= CURLPAUSE_SEND;
        curl_easy_pause(easy, bits);
    }

    // --- curl callbacks (driver's mutex held) ---

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        self->takeHeaderLine(std::string_view(data, n));
        return n;
    }

    // The head is gathered by curl's callbacks alone, which run under the driver's mutex: only
    // the finished response is handed over under the stream's own. Each line goes into the
    // message as it comes; the head's text is not kept.
    void takeHeaderLine(std::string_view line) {
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            head = HTTPMessage::responseWithStatusLine(line);
            return;
        }
        if (!head) return;
        head->appendHeadLine(line);
        if (!head->isHeaderComplete()) return;
        kx::Ref<HTTPMessage> message = std::move(head);
        // An interim answer (100 Continue and the like) is not the response.
        if (message->statusCode() >= 200 || message->statusCode() == 101) {
            std::lock_guard lock(mutex);
            response = std::move(message);
            touch();
        }
    }

    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        std::lock_guard lock(self->mutex);
        if (self->unread() >= kReceiveLimit) {
            self->receivePaused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Bytes already read are dropped before the buffer grows: a reader that keeps up but
        // never empties it at the moment of a read would otherwise keep the whole body.
        if (self->receivedOffset > 0 && self->receivedOffset >= self->unread()) {
            self->received.erase(self->received.begin(),
                                 self->received.begin() + static_cast<std::ptrdiff_t>(self->receivedOffset));
            self->receivedOffset = 0;
        }
        self->received.insert(self->received.end(), reinterpret_cast<std::uint8_t*>(data),
                              reinterpret_cast<std::uint8_t*>(data) + n);
        self->touch();
        return n;
    }

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t room = size * count;
        std::lock_guard lock(self->mutex);
        const std::size_t waiting = self->sending.size() - self->sendingOffset;
        if (waiting > 0) {
            const std::size_t n = std::min(room, waiting);
            std::memcpy(buffer, self->sending.data() + self->sendingOffset, n);
            self->sendingOffset += n;
            if (self->sendingOffset == self->sending.size()) {
                self->sending.clear();
                self->sendingOffset = 0;
            }
            self->bytesWritten += n;
            if (self->bodyStream && self->eventSource) self->eventSource->signal();  // read ahead again
            return n;
        }
        if (self->bodyError) return CURL_READFUNC_ABORT;
        if (self->bodyEnded || !self->bodyStream) return 0;
        self->sendPaused = true;
        if (self->eventSource) self->eventSource->signal();
        return CURL_READFUNC_PAUSE;
    }

    // curl sends a request again by itself when a kept-alive connection turns out dead before
    // any answer. That second attempt is refused so the caller learns the connection was
    // lost and decides itself whether to send the request again.
    static int onPrerequest(void* user, char*, char*, int, int) {
        auto* self = static_cast<Impl*>(user);
        std::lock_guard lock(self->mutex);
        if (++self->prerequests > 1) {
            self->retryRefused = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    // Driver's mutex held: the transfer ended with `result`; the driver takes the handle out
    // of its multi next (the connection goes back to the cache for the next stream).
    void finish(CURLcode result) {
        std::lock_guard lock(mutex);
        transferDone = true;
        transferSucceeded = result == CURLE_OK;
        long tunnelStatus = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
        if (result != CURLE_OK && tunnelling && tunnelStatus >= 300 && response &&
            response->statusCode() == tunnelStatus) {
            // The proxy refused the tunnel (a 407 challenge, say): its answer is the
            // response, as a proxy's answer to a plain request would be.
            error = nullptr;
        } else if (result != CURLE_OK) {
            error = mapError(result);
        } else if (!response) {
            error = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::BadServerResponse),
                              "The server's answer has no status line");
        }
        touch();
    }

    kx::Ref<kx::Error> mapError(CURLcode result) {
        std::string text = errorText && errorText[0] ? std::string(errorText.get()) : std::string(curl_easy_strerror(result));
        auto net = [&](NetworkError code) { return makeError(kNetworkErrorDomain, static_cast<int>(code), text); };
        auto tls = [&](TLSError code) { return makeError(kOSStatusErrorDomain, static_cast<int>(code), text); };
        switch (result) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY: return net(NetworkError::CannotFindHost);
            case CURLE_COULDNT_CONNECT: return net(NetworkError::CannotConnectToHost);
            case CURLE_OPERATION_TIMEDOUT: return net(NetworkError::TimedOut);
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT: return net(NetworkError::UnsupportedURL);
            case CURLE_GOT_NOTHING:
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            case CURLE_PARTIAL_FILE: return net(NetworkError::NetworkConnectionLost);
            case CURLE_WEIRD_SERVER_REPLY:
            case CURLE_BAD_CONTENT_ENCODING: return net(NetworkError::BadServerResponse);
            case CURLE_PEER_FAILED_VERIFICATION: {
                long verify = 0;
                curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
                switch (verify) {
                    case 18:  // depth zero self-signed
                    case 19:  // self-signed in chain
                        return tls(TLSError::NoRootCertificate);
                    case 20:  // issuer unknown locally
                    case 21:  // leaf not verifiable
                        return tls(TLSError::UnknownRootCertificate);
                    case 10: return tls(TLSError::CertificateExpired);
                    case 9: return tls(TLSError::CertificateNotYetValid);
                    default: return tls(TLSError::CertificateChainInvalid);
                }
            }
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER: return tls(TLSError::BadCertificate);
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_ENGINE_NOTFOUND:
            case CURLE_SSL_ENGINE_SETFAILED:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_SHUTDOWN_FAILED:
            case CURLE_SSL_CRL_BADFILE:
            case CURLE_SSL_ISSUER_ERROR: return tls(TLSError::Protocol);
            case CURLE_ABORTED_BY_CALLBACK:
            case CURLE_READ_ERROR:
                if (retryRefused) {
                    return makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::NetworkConnectionLost),
                                     "The kept-alive connection was closed by the server");
                }
                if (bodyError) return bodyError;
                return net(NetworkError::Unknown);
            default: return net(NetworkError::Unknown);
        }
    }

    // Reads the body stream ahead for the connection. Run loop thread, mutexes NOT held: the
    // body stream may be a caller's wrapper that takes locks of its own.
    void pumpBody() {
        // Whether there is a body at all is settled when the stream is made.
        if (!hasBody) return;
        std::shared_ptr<InputStream> body;
        std::size_t room = 0;
        {
            std::lock_guard lock(mutex);
            if (!bodyStream || bodyEnded || bodyError || closed || transferDone) return;
            const std::size_t waiting = sending.size() - sendingOffset;
            if (waiting >= kSendAhead) return;
            room = kSendAhead - waiting;
            body = bodyStream;
            pumping = true;
        }
        std::vector<std::uint8_t> chunk(room);
        const std::int64_t n = body->read(chunk.data(), chunk.size());
        Locks locks = lockAll();
        pumping = false;
        if (closed) {
            // close() came from another thread during the read and left the closing to us.
            body->close();
            return;
        }
        if (n < 0) {
            bodyError = body->error();
            if (!bodyError) {
                bodyError = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::Unknown),
                                      "The request body could not be read");
            }
        } else if (n == 0) {
            bodyEnded = true;
        } else {
            sending.insert(sending.end(), chunk.begin(), chunk.begin() + n);
        }
        if (sendPaused) {
            sendPaused = false;
            applyPause();
        }
    }

    // Reports what there is to report to the client, outside the mutexes.
    void deliver() {
        pumpBody();
        auto stream = owner.lock();
        if (!stream) return;
        bool afterBytes = false;  // the last report was HasBytesAvailable
        std::uint64_t readBefore = 0;
        for (;;) {
            unsigned event = 0;
            std::shared_ptr<ClientCallback> callback;
            {
                std::lock_guard lock(mutex);
                if (afterBytes) {
                    // Bytes left after a read are offered again on a later turn; a client that
                    // read nothing hears again only when more arrive.
                    if (bytesReadByClient != readBefore && unread() > 0 && eventSource) eventSource->signal();
                    if (bytesReadByClient == readBefore || unread() > 0) return;
                    // Everything was read: go on to report the end or the error now.
                }
                if (closed || !started || modes.empty()) return;
                if (!openReported) {
                    openReported = true;
                    if (status == StreamStatus::Opening) status = StreamStatus::Open;
                    event = StreamEvent::OpenCompleted;
                } else if (unread() > 0) {
                    event = StreamEvent::HasBytesAvailable;
                } else if (transferDone && !error && !endReported) {
                    endReported = true;
                    status = StreamStatus::AtEnd;
                    event = StreamEvent::EndEncountered;
                } else if (transferDone && error && !errorReported) {
                    errorReported = true;
                    status = StreamStatus::Error;
                    event = StreamEvent::ErrorOccurred;
                } else {
                    return;
                }
                if (clientEvents & event) callback = client;
                readBefore = bytesReadByClient;
            }
            if (callback) (*callback)(*stream, event);
            // The end and the error are the last reports there are.
            if (event == StreamEvent::EndEncountered || event == StreamEvent::ErrorOccurred) return;
            afterBytes = event == StreamEvent::HasBytesAvailable;
        }
    }

    // --- setting up (both mutexes held; `d` is the driver of the stream's loop) ---

    bool start(const std::shared_ptr<Driver>& d) {
        if (started || closed || !opened || modes.empty()) return true;
        started = true;
        if (!d) return fail("The connection could not be set up");
        driver = d;
        modesCounted = true;
        for (const auto& m : modes) driver->useMode(m, +1);
        easy = driver->takeEasy(easyPrimed, easyProfile, easyReadSize);
        takeBuffers();
        if (!easy) return fail("The connection could not be set up");
        if (!configure()) return false;
        if (curl_multi_add_handle(driver->multi, easy) != CURLM_OK) {
            driver->giveBackEasy(easy, false);
            easy = nullptr;
            return fail("The connection could not be set up");
        }
        return true;
    }

    bool fail(std::string text) {
        error = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::Unknown), std::move(text));
        transferDone = true;
        if (eventSource) eventSource->signal();
        return false;
    }

    // The lines [from, to) as a list curl reads (null when empty); the lines stay put until the
    // easy handle has been let go.
    curl_slist* linkHeaderLines(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            headerNodes[i].data = headerText.data() + reinterpret_cast<std::size_t>(headerNodes[i].data);
            headerNodes[i].next = i + 1 < to ? &headerNodes[i + 1] : nullptr;
        }
        return from < to ? &headerNodes[from] : nullptr;
    }

    bool configure() {
        CURL* e = easy;
        if (!easyPrimed) {
            // The options every stream of the driver sets alike; a kept handle still has them.
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Driver::onOpenSocket);
            curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, driver.get());
            curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Driver::onCloseSocket);
            curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, driver.get());
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
            // The stream's proxies alone decide: an empty exception list keeps curl from
            // reading "no_proxy" out of the environment (for every request, and it would send
            // the hosts it names past the stream's proxy).
            curl_easy_setopt(e, CURLOPT_NOPROXY, "");
            // One exchange as it stands: no redirects, no authentication, no cookies, no decoding.
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
            curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
            curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
            curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
            curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::onPrerequest);
        }
        if (!errorText) errorText = std::make_unique<char[]>(CURL_ERROR_SIZE);
        errorText[0] = '\0';
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText.get());
        curl_easy_setopt(e, CURLOPT_PRIVATE, static_cast<void*>(this));
        // The URL without user and password, which curl would otherwise send as credentials,
        // and without its fragment. A URL with neither ("@" and "#" absent) goes as it is.
        if (url.find_first_of("@#") == std::string::npos) {
            curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        } else {
            CURLU* u = curl_url();
            if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
                curl_url_cleanup(u);
                error = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::UnsupportedURL), "Bad URL: " + url);
                transferDone = true;
                if (eventSource) eventSource->signal();
                return false;
            }
            curl_url_set(u, CURLUPART_USER, nullptr, 0);
            curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
            curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
            char* plain = nullptr;
            curl_url_get(u, CURLUPART_URL, &plain, 0);
            curl_easy_setopt(e, CURLOPT_URL, plain ? plain : url.c_str());
            curl_free(plain);
            curl_url_cleanup(u);
        }
        // Proxies: only those set on the stream, never the environment's.
        std::string proxy;
        if (!socksProxy.empty()) {
            proxy = "socks5://" + socksProxy;
        } else if (scheme == "https" && !httpsProxy.empty()) {
            proxy = "http://" + httpsProxy;
            tunnelling = true;
        } else if (scheme == "http" && !httpProxy.empty()) {
            proxy = "http://" + httpProxy;
        }
        const bool verifyChain = ssl.validatesCertificateChain && !ssl.allowsAnyRoot;
        const bool verifyName = verifyChain && ssl.validatesPeerName;

        // A kept handle still holds its last stream's options (see Driver::giveBackEasy): the
        // ones that only some streams set are set here, unless the handle's last stream was a
        // plain GET (no body, HTTP/1.1, no proxy, no client identity) with the same
        // certificate checks, as this one is: those are set already.
        const bool plainGet = method == "GET" && !hasBody && version != HTTPMessage::kVersion1_0 && proxy.empty() &&
                              ssl.clientIdentityPath.empty();
        const std::uint8_t profile = plainGet ? static_cast<std::uint8_t>(1 + (verifyChain ? 1 : 0) + (verifyName ? 2 : 0)) : 0;
        const bool alreadySet = profile != 0 && profile == easyProfile;
        easyProfile = profile;
        if (!alreadySet) {
            curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                             version == HTTPMessage::kVersion1_0 ? static_cast<long>(CURL_HTTP_VERSION_1_0)
                                                                 : static_cast<long>(CURL_HTTP_VERSION_1_1));
            if (method == "HEAD") {
                curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
            } else if (hasBody) {
                curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
                curl_easy_setopt(e, CURLOPT_POST, 1L);
                curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
                curl_easy_setopt(e, CURLOPT_READDATA, this);
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
            } else {
                curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
                curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method != "GET" ? method.c_str() : nullptr);
            }
            if (!hasBody) {
                curl_easy_setopt(e, CURLOPT_READFUNCTION, nullptr);
                curl_easy_setopt(e, CURLOPT_READDATA, nullptr);
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
            }
            curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verifyChain ? 1L : 0L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verifyName ? 2L : 0L);
        }

        // Exactly the message's fields; the ones curl would add on its own are switched off.
        // Through a tunnel the proxy's own fields go to the proxy alone, never to the host.
        static constexpr std::string_view kSwitchedOff[] = {"Accept", "Expect", "Content-Type", "Proxy-Connection"};
        unsigned given = 0;  // bit i: the message has a field named kSwitchedOff[i]
        for (const auto& f : fields) {
            for (unsigned i = 0; i < std::size(kSwitchedOff); ++i) {
                if (f.first.size() == kSwitchedOff[i].size() && equalsIgnoringASCIICase(f.first, kSwitchedOff[i])) given |= 1u << i;
            }
        }
        auto forProxy = [this](std::string_view name) {
            return tunnelling &&
                   (equalsIgnoringASCIICase(name, "Proxy-Authorization") || equalsIgnoringASCIICase(name, "Proxy-Connection"));
        };
        // Every line in one block, each ended by a NUL; the nodes first hold their line's offset
        // and point into the block once it has stopped growing.
        headerText.clear();
        headerNodes.clear();
        auto addLine = [this](std::string_view name, std::string_view separator, std::string_view value) {
            headerNodes.push_back(curl_slist{reinterpret_cast<char*>(headerText.size()), nullptr});
            headerText.append(name).append(separator).append(value).push_back('\0');
        };
        std::size_t size = 0;
        for (const auto& [name, value] : fields) size += name.size() + value.size() + 3;
        headerText.reserve(size + 64);
        headerNodes.reserve(fields.size() + 5);
        for (const auto& [name, value] : fields) {
            if (!forProxy(name)) addLine(name, value.empty() ? ";" : ": ", value);
        }
        // "Expect" and "Content-Type" come from curl only with a body, "Proxy-Connection" only
        // through a proxy: a line that switches off what would not be sent is one more that curl
        // looks through for every field it considers adding.
        const unsigned wanted = 1u | (hasBody ? 6u : 0u) | (proxy.empty() ? 0u : 8u);
        for (unsigned i = 0; i < std::size(kSwitchedOff); ++i) {
            if ((wanted & (1u << i)) && !(given & (1u << i))) addLine(kSwitchedOff[i], ":", {});
        }
        const std::size_t hostLines = headerNodes.size();
        if (tunnelling) {
            for (const auto& [name, value] : fields) {
                if (forProxy(name)) addLine(name, value.empty() ? ";" : ": ", value);
            }
            if (!(given & 8u)) addLine("Proxy-Connection", ":", {});
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, linkHeaderLines(0, hostLines));
        curl_easy_setopt(e, CURLOPT_PROXYHEADER, tunnelling ? linkHeaderLines(hostLines, headerNodes.size()) : nullptr);

        if (const long size = largeReads ? kLargeReadSize : kDefaultReadSize; size != easyReadSize) {
            curl_easy_setopt(e, CURLOPT_BUFFERSIZE, size);
            easyReadSize = size;
        }

        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

        // Connections: reuse only within a stream id already used on this loop.
        const bool seen = driver->markSeen(streamID);
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, !attemptPersistent || !seen ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, !attemptPersistent ? 1L : 0L);

        if (!ssl.clientIdentityPath.empty()) {
            // Further certificates travel in the chain after the identity's own.
            std::string chain = ssl.clientIdentityPath;
            if (!ssl.clientCertificatePaths.empty()) {
                certificateChainPath = writeCertificateChain(ssl.clientIdentityPath, ssl.clientCertificatePaths);
                if (!certificateChainPath.empty()) chain = certificateChainPath;
            }
            curl_easy_setopt(e, CURLOPT_SSLCERT, chain.c_str());
            curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
            curl_easy_setopt(e, CURLOPT_SSLKEY, ssl.clientIdentityPath.c_str());
        } else if (!alreadySet) {
            curl_easy_setopt(e, CURLOPT_SSLCERT, nullptr);
            curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, nullptr);
            curl_easy_setopt(e, CURLOPT_SSLKEY, nullptr);
        }
        return true;
    }

    // --- scheduling (both mutexes held) ---

    void addToMode(const kx::Ref<RunLoop>& l, const std::string& mode) {
        l->addSource(eventSource, mode);
        if (!modesCounted) return;
        driver->useMode(mode, +1);
        followModes();
    }

    void removeFromMode(const kx::Ref<RunLoop>& l, const std::string& mode) {
        l->removeSource(eventSource, mode);
        if (!modesCounted) return;
        driver->useMode(mode, -1);
        followModes();
    }

    // The sockets of this stream's transfer are watched in its modes; off every loop the
    // transfer is paused, so that curl's timer run for other streams does not move it on.
    void followModes() {
        for (auto& [fd, s] : driver->sockets) {
            if (s.owner == this) driver->setSocketModes(s, modes);
        }
        const bool off = modes.empty();
        if (off != offLoop) {
            offLoop = off;
            applyPause();
        }
    }

    // `d`: the driver of the loop the stream is scheduled on, if known; a source an ended
    // stream of that loop left is taken up then.
    void makeSources(const std::shared_ptr<Driver>& d) {
        if (eventSource) return;
        if (d && !d->spareSources.empty()) {
            eventSource = std::move(d->spareSources.back().source);
            eventTarget = std::move(d->spareSources.back().target);
            d->spareSources.pop_back();
        } else {
            eventTarget = std::make_shared<EventTarget>();
            eventSource = std::make_shared<RunLoopSource>([target = eventTarget] {
                std::shared_ptr<Impl> self;
                {
                    std::lock_guard lock(target->mutex);
                    self = target->stream.lock();
                }
                if (self) self->deliver();
            });
        }
        std::lock_guard lock(eventTarget->mutex);
        eventTarget->stream = weak_from_this();
    }

    // Both mutexes held. The event source is off the loop's lists (close took it out of the
    // stream's modes): a source of a stream that worked on a loop goes back to the loop's driver
    // for the next stream, pointing at no stream meanwhile; any other is invalidated.
    void releaseSources() {
        if (!eventSource) return;
        if (driver && closed && driver->spareSources.size() < Driver::kSpareSources) {
            {
                std::lock_guard lock(eventTarget->mutex);
                eventTarget->stream.reset();
            }
            driver->spareSources.push_back(Driver::SpareSource{std::move(eventSource), std::move(eventTarget)});
        } else {
            eventSource->invalidate();
        }
        eventSource.reset();
        eventTarget.reset();
    }

    // Driver's mutex held, the exchange about to start: a set of blocks an ended exchange left.
    void takeBuffers() {
        if (driver->spareBuffers.empty()) return;
        Driver::SpareBuffers& spare = driver->spareBuffers.back();
        headerText.swap(spare.headerText);
        headerNodes.swap(spare.headerNodes);
        if (!errorText) errorText = std::move(spare.errorText);
        if (received.empty()) received.swap(spare.received);
        driver->spareBuffers.pop_back();
    }

    // Both mutexes held, curl done with the handle (it points into none of these any more):
    // the blocks go back emptied. Bytes not read yet stay with the stream.
    void leaveBuffers() {
        if (driver->spareBuffers.size() >= Driver::kSpareSources) return;
        Driver::SpareBuffers spare;
        headerText.clear();
        headerNodes.clear();
        spare.headerText.swap(headerText);
        spare.headerNodes.swap(headerNodes);
        spare.errorText = std::move(errorText);
        if (unread() == 0 && received.capacity() <= Driver::kSpareReceived) {
            received.clear();
            receivedOffset = 0;
            spare.received.swap(received);
        }
        driver->spareBuffers.push_back(std::move(spare));
    }

    // Both mutexes held. Ends the exchange and lets go of every run-loop registration.
    void teardown() {
        if (driver) {
            if (easy) {
                // An unfinished exchange's connection is closed by curl on the way out.
                bool multiEmpty = transferDone || curl_multi_remove_handle(driver->multi, easy) == CURLM_OK;
                if (multiEmpty) driver->giveBackEasy(easy, transferSucceeded, easyProfile, easyReadSize);
                else curl_easy_cleanup(easy);
                easy = nullptr;
                leaveBuffers();
            }
            for (auto& [fd, s] : driver->sockets) {
                if (s.owner == this) s.owner = nullptr;
            }
            if (touched) std::erase(driver->touched, this);
            touched = false;
            if (modesCounted) {
                for (const auto& m : modes) driver->useMode(m, -1);
                modesCounted = false;
            }
        }
        if (!certificateChainPath.empty()) {
            ::unlink(certificateChainPath.c_str());
            certificateChainPath.clear();
        }
        releaseSources();
        // A body stream in the middle of a read on the run loop's thread is closed by that
        // read when it returns, never under it.
        if (bodyStream && !pumping) bodyStream->close();
        driver.reset();
    }
};

// --- the driver's parts that reach into streams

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

HTTPReadStream::HTTPReadStream() : impl_(std::make_shared<Impl>()) {}

HTTPReadStream::~HTTPReadStream() { close(); }

kx::Ref<HTTPReadStream> HTTPReadStream::create(const HTTPMessage& request) { return create(request, nullptr); }

kx::Ref<HTTPReadStream> HTTPReadStream::create(const HTTPMessage& request, std::shared_ptr<InputStream> body) {
    if (!request.isRequest() || !request.url()) return nullptr;
    auto stream = std::make_shared<HTTPReadStream>();
    Impl& d = *stream->impl_;
    d.owner = stream;
    d.method = request.method();
    d.url = request.url()->absoluteString();
    d.scheme = request.url()->scheme().value_or("");
    std::transform(d.scheme.begin(), d.scheme.end(), d.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    d.version = request.version();
    d.fields = request.headerFields();
    if (auto length = request.headerField("Content-Length")) {
        std::int64_t n = -1;
        const auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
        if (ec == std::errc() && p == length->data() + length->size() && n >= 0) d.bodyLength = n;
    }
    if (body) {
        d.bodyStream = std::move(body);
        d.hasBody = true;
    } else if (!request.body().empty()) {
        d.bodyStream = InputStream::withData(request.body());
        d.hasBody = true;
        if (d.bodyLength < 0) d.bodyLength = static_cast<std::int64_t>(request.body().size());
    }
    return stream;
}

void HTTPReadStream::setSSLSettings(const SSLSettings& settings) {
    std::lock_guard lock(impl_->mutex);
    impl_->ssl = settings;
}

namespace {
std::string hostPort(const std::string& host, int port) {
    if (host.empty() || port <= 0) return {};
    const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
}  // namespace

void HTTPReadStream::setHTTPProxy(std::string host, int port) {
    std::lock_guard lock(impl_->mutex);
    impl_->httpProxy = hostPort(host, port);
}

void HTTPReadStream::setHTTPSProxy(std::string host, int port) {
    std::lock_guard lock(impl_->mutex);
    impl_->httpsProxy = hostPort(host, port);
}

void HTTPReadStream::setSOCKSProxy(std::string host, int port) {
    std::lock_guard lock(impl_->mutex);
    impl_->socksProxy = hostPort(host, port);
}

void HTTPReadStream::setAttemptPersistentConnection(bool attempt) {
    std::lock_guard lock(impl_->mutex);
    impl_->attemptPersistent = attempt;
}

void HTTPReadStream::setReadsInLargeBlocks(bool large) {
    std::lock_guard lock(impl_->mutex);
    impl_->largeReads = large;
}

void HTTPReadStream::setStreamID(std::int64_t id) {
    std::lock_guard lock(impl_->mutex);
    impl_->streamID = id;
}

std::int64_t HTTPReadStream::streamID() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->streamID;
}

bool HTTPReadStream::setClient(unsigned events, ClientCallback callback) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return false;
    if (callback) {
        impl_->clientEvents = events;
        impl_->client = std::make_shared<ClientCallback>(std::move(callback));
    } else {
        impl_->clientEvents = 0;
        impl_->client.reset();
    }
    return true;
}

void HTTPReadStream::scheduleInRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    // The driver's mutex comes before the stream's, so it is found before either is taken.
    std::shared_ptr<Driver> driver = Driver::forLoop(loop);
    std::unique_lock<std::recursive_mutex> driverLock;
    if (driver) driverLock = std::unique_lock(driver->mutex);
    std::lock_guard lock(impl_->mutex);
    Impl& d = *impl_;
    if (d.closed) return;
    auto current = d.loop.lock();
    if (current && current != loop && !d.modes.empty()) {
        kx::throwException(kx::kNSInvalidArgumentException, "the stream is scheduled on another run loop");
    }
    if (current && current != loop && d.started) {
        kx::throwException(kx::kNSInvalidArgumentException, "the stream works on another run loop");
    }
    d.loop = loop;
    // Mode names are longer than a string holds in place: no copy is made to look one up.
    if (std::find(d.modes.begin(), d.modes.end(), mode) != d.modes.end()) return;
    d.makeSources(driver);
    d.modes.emplace_back(mode);
    d.addToMode(loop, d.modes.back());
    d.start(driver);
    d.eventSource->signal();
}

void HTTPReadStream::unscheduleFromRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    Impl::Locks locks = impl_->lockAll();
    Impl& d = *impl_;
    if (d.loop.lock() != loop) return;
    const auto it = std::find(d.modes.begin(), d.modes.end(), mode);
    if (it == d.modes.end()) return;
    const std::string m = std::move(*it);
    d.modes.erase(it);
    if (d.eventSource) d.removeFromMode(loop, m);
}

bool HTTPReadStream::isScheduled() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->modes.empty();
}

bool HTTPReadStream::open() {
    std::shared_ptr<InputStream> body;
    kx::Ref<RunLoop> loop;
    {
        std::lock_guard lock(impl_->mutex);
        Impl& d = *impl_;
        if (d.opened || d.closed) return false;
        d.opened = true;
        d.status = StreamStatus::Opening;
        body = d.bodyStream;
        if (!d.modes.empty()) loop = d.loop.lock();
    }
    if (body) {
        body->open();
        if (body->status() == StreamStatus::Error) {
            std::lock_guard lock(impl_->mutex);
            impl_->bodyError = body->error();
        }
    }
    impl_->pumpBody();
    std::shared_ptr<Driver> driver = loop ? Driver::forLoop(loop) : nullptr;
    std::unique_lock<std::recursive_mutex> driverLock;
    if (driver) driverLock = std::unique_lock(driver->mutex);
    std::lock_guard lock(impl_->mutex);
    impl_->makeSources(driver);
    // Scheduled meanwhile on another loop (or not at all): that scheduling starts it.
    if (impl_->loop.lock() == loop) impl_->start(driver);
    return true;
}

std::int64_t HTTPReadStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    Impl& d = *impl_;
    std::size_t n = 0;
    {
        // The buffer is the stream's own: the driver's lock is wanted only to resume the
        // transfer, which a read seldom does.
        std::lock_guard lock(d.mutex);
        if (!d.opened || d.closed || (d.error && d.unread() == 0)) return -1;
        if (!buffer) return -1;
        n = std::min(maxLength, d.unread());
        if (n > 0) {
            std::memcpy(buffer, d.received.data() + d.receivedOffset, n);
            d.receivedOffset += n;
            d.bytesReadByClient += n;
            if (d.receivedOffset == d.received.size()) {
                d.received.clear();
                d.receivedOffset = 0;
            }
        }
        if (!d.receivePaused || d.unread() >= kReceiveLimit / 2) return static_cast<std::int64_t>(n);
    }
    Impl::Locks locks = d.lockAll();
    if (d.receivePaused && d.unread() < kReceiveLimit / 2) {
        d.receivePaused = false;
        d.applyPause();
    }
    return static_cast<std::int64_t>(n);
}

bool HTTPReadStream::hasBytesAvailable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->unread() > 0;
}

void HTTPReadStream::close() {
    if (!impl_) return;
    {
        // Closed already (the stream's end closes it once more): the driver's lock is not wanted.
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed) return;
    }
    Impl::Locks locks = impl_->lockAll();
    Impl& d = *impl_;
    if (d.closed) return;
    d.closed = true;
    d.client.reset();
    d.clientEvents = 0;
    if (auto l = d.loop.lock(); l && d.eventSource) {
        for (const auto& m : d.modes) l->removeSource(d.eventSource, m);
    }
    d.teardown();
    d.modes.clear();
    if (d.status != StreamStatus::Error) d.status = StreamStatus::Closed;
}

kx::Ref<HTTPMessage> HTTPReadStream::responseHeader() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->response;
}

std::uint64_t HTTPReadStream::requestBytesWritten() const { return impl_->bytesWritten.load(); }

StreamStatus HTTPReadStream::status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

kx::Ref<kx::Error> HTTPReadStream::error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->errorReported || impl_->status == StreamStatus::Error ? impl_->error : nullptr;
}

bool HTTPReadStream::isConnectionLostError(const kx::Error& e) {
    return e.domain() == kNetworkErrorDomain && e.code() == static_cast<int>(NetworkError::NetworkConnectionLost);
}

bool HTTPReadStream::isTLSError(const kx::Error& e) {
    return e.domain() == kOSStatusErrorDomain && e.code() >= -9818 && e.code() <= -9800;
}

}  // namespace plat
