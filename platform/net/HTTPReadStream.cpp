#include "platform/net/HTTPReadStream.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <set>

#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Text.h"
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

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The connection cache of one thread: streams driven on the same thread find each other's
// idle connections here. Stream ids seen on the thread decide whether a stream may reuse one.
struct ConnectionShare {
    CURLSH* handle = nullptr;
    std::recursive_mutex mutex;  // curl's own locking of the shared cache
    std::mutex idsMutex;
    std::set<std::int64_t> seenIDs;

    ConnectionShare() {
        handle = curl_share_init();
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &ConnectionShare::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &ConnectionShare::unlock);
    }
    ~ConnectionShare() {
        for (CURL* e : idleEasies) curl_easy_cleanup(e);
        for (CURLM* m : idleMultis) curl_multi_cleanup(m);
        curl_share_cleanup(handle);
    }

    // Easy handles too: a fresh one is a large zeroed block that curl fills with its defaults;
    // reset, a used one is the same for far less.
    CURL* takeEasy() {
        {
            std::lock_guard lock(idsMutex);
            if (!idleEasies.empty()) {
                CURL* e = idleEasies.back();
                idleEasies.pop_back();
                return e;
            }
        }
        return curl_easy_init();
    }
    // The handle is in no multi any more.
    void giveBackEasy(CURL* e) {
        curl_easy_reset(e);
        {
            std::lock_guard lock(idsMutex);
            if (idleEasies.size() < 8) {
                idleEasies.push_back(e);
                return;
            }
        }
        curl_easy_cleanup(e);
    }
    std::vector<CURL*> idleEasies;  // guarded by idsMutex

    // Multi handles outlive their streams: making one costs a socket pair and a few calls
    // more, and a stream's multi is empty again once its exchange is over.
    CURLM* takeMulti() {
        {
            std::lock_guard lock(idsMutex);
            if (!idleMultis.empty()) {
                CURLM* m = idleMultis.back();
                idleMultis.pop_back();
                return m;
            }
        }
        return curl_multi_init();
    }
    // The multi holds no transfer any more.
    void giveBackMulti(CURLM* m) {
        curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(m, CURLMOPT_SOCKETDATA, nullptr);
        curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, nullptr);
        curl_multi_setopt(m, CURLMOPT_TIMERDATA, nullptr);
        {
            std::lock_guard lock(idsMutex);
            if (idleMultis.size() < 8) {
                idleMultis.push_back(m);
                return;
            }
        }
        curl_multi_cleanup(m);
    }
    std::vector<CURLM*> idleMultis;  // guarded by idsMutex

    // True when the id was used on this thread before.
    bool markSeen(std::int64_t id) {
        std::lock_guard lock(idsMutex);
        return !seenIDs.insert(id).second;
    }

    static void lock(CURL*, curl_lock_data, curl_lock_access, void* user) {
        static_cast<ConnectionShare*>(user)->mutex.lock();
    }
    static void unlock(CURL*, curl_lock_data, void* user) { static_cast<ConnectionShare*>(user)->mutex.unlock(); }

    static std::shared_ptr<ConnectionShare> forCurrentThread() {
        thread_local std::shared_ptr<ConnectionShare> share = std::make_shared<ConnectionShare>();
        return share;
    }
};

// A socket may pass from one stream to the next on the same run loop (a reused connection)
// before the first stream has let go of its watch; the newcomer takes the watch over.
// Never destroyed: streams on threads the application detached may still add and remove watches
// while static objects are torn down at exit.
struct State {
    std::mutex mutex;
    std::map<std::pair<const RunLoop*, int>, std::weak_ptr<FileDescriptorSource>> watches;
};

State& state() {
    static auto& s = *new State();
    return s;
}

bool addWatch(const kx::Ref<RunLoop>& loop, const kx::Ref<FileDescriptorSource>& source, std::string_view mode) {
    if (loop->addFileSource(source, mode)) {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.watches[{loop.get(), source->fd()}] = source;
        return true;
    }
    if (errno != EEXIST) return false;
    kx::Ref<FileDescriptorSource> stale;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.watches.find({loop.get(), source->fd()});
        if (it != s.watches.end()) stale = it->second.lock();
    }
    if (stale && stale != source) stale->invalidate();
    if (!loop->addFileSource(source, mode)) return false;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.watches[{loop.get(), source->fd()}] = source;
    return true;
}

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

}  // namespace

struct HTTPReadStream::Impl : std::enable_shared_from_this<Impl> {
    // Everything below is guarded by `mutex`, curl's handles included; curl's callbacks run
    // with it held (they are called from inside curl calls made under it).
    mutable std::recursive_mutex mutex;
    std::weak_ptr<HTTPReadStream> owner;

    // The request as it was when the stream was made.
    std::string method;
    std::string url;
    std::string scheme;
    std::string version;
    HTTPMessage::HeaderFields fields;
    kx::Data messageBody;
    std::shared_ptr<InputStream> bodyStream;
    bool hasBody = false;
    std::int64_t bodyLength = -1;

    SSLSettings ssl;
    std::string httpProxy, httpsProxy, socksProxy;
    bool attemptPersistent = false;
    std::int64_t streamID = 0;

    unsigned clientEvents = 0;
    std::shared_ptr<ClientCallback> client;

    // Scheduling.
    std::weak_ptr<RunLoop> loop;
    std::vector<std::string> modes;
    kx::Ref<RunLoopSource> eventSource;
    kx::Ref<FileDescriptorSource> timerSource;  // made when curl first asks for a delay
    int timerFd = -1;
    bool timerArmed = false;
    bool timeoutDue = false;  // curl asked to be called now: done on the event source's turn
    std::map<curl_socket_t, kx::Ref<FileDescriptorSource>> sockets;

    // The exchange.
    std::shared_ptr<ConnectionShare> share;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* proxyHeaderList = nullptr;
    bool tunnelling = false;
    std::string certificateChainPath;  // identity plus further certificates, made for this stream
    char errorText[CURL_ERROR_SIZE] = {};
    StreamStatus status = StreamStatus::NotOpen;
    kx::Ref<kx::Error> error;
    bool opened = false;
    bool started = false;
    bool closed = false;
    bool transferDone = false;
    bool openReported = false;
    bool endReported = false;
    bool errorReported = false;
    int prerequests = 0;
    bool retryRefused = false;

    std::string head;
    kx::Ref<HTTPMessage> response;

    std::vector<std::uint8_t> received;
    std::size_t receivedOffset = 0;
    bool receivePaused = false;
    std::uint64_t bytesReadByClient = 0;

    std::vector<std::uint8_t> sending;
    std::size_t sendingOffset = 0;
    bool bodyEnded = false;
    bool pumping = false;  // the body stream is being read outside the mutex
    kx::Ref<kx::Error> bodyError;
    bool sendPaused = false;
    std::atomic<std::uint64_t> bytesWritten{0};

    ~Impl() { teardown(); }

    std::size_t unread() const { return received.size() - receivedOffset; }

    // --- curl callbacks (mutex held) ---

    static int onSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
        static_cast<Impl*>(user)->updateSocket(s, what);
        return 0;
    }

    void updateSocket(curl_socket_t s, int what) {
        auto it = sockets.find(s);
        if (what == CURL_POLL_REMOVE) {
            if (it != sockets.end()) {
                it->second->invalidate();
                sockets.erase(it);
            }
            return;
        }
        unsigned interest = 0;
        if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) interest |= FileDescriptorSource::Readable;
        if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) interest |= FileDescriptorSource::Writable;
        if (it != sockets.end()) {
            it->second->setInterest(interest);
            return;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        auto source = std::make_shared<FileDescriptorSource>(
            s, interest, [weak](FileDescriptorSource& src, unsigned events) {
                if (auto self = weak.lock()) {
                    int mask = 0;
                    if (events & FileDescriptorSource::Readable) mask |= CURL_CSELECT_IN;
                    if (events & FileDescriptorSource::Writable) mask |= CURL_CSELECT_OUT;
                    self->drive(src.fd(), mask);
                }
            });
        sockets.emplace(s, source);
        if (auto l = loop.lock()) {
            for (const auto& m : modes) addWatch(l, source, m);
        }
    }

    static int onTimer(CURLM*, long timeoutMs, void* user) {
        static_cast<Impl*>(user)->armTimer(timeoutMs);
        return 0;
    }

    // curl's timer runs on real time whatever clock the run loops use: network time-outs
    // and retries inside curl are about the wire, not about the application's time.
    // A call wanted at once (curl asks for that after nearly every step) goes through the
    // event source rather than a timer: no timer is armed, no descriptor made.
    void armTimer(long timeoutMs) {
        if (timeoutMs == 0 && eventSource) {
            timeoutDue = true;
            eventSource->signal();
            timeoutMs = -1;
        }
        if (timeoutMs < 0 && !timerArmed) return;
        if (timeoutMs >= 0 && !makeTimer()) return;
        itimerspec when{};
        if (timeoutMs >= 0) {
            const long ns = timeoutMs == 0 ? 1 : 0;
            when.it_value.tv_sec = timeoutMs / 1000;
            when.it_value.tv_nsec = (timeoutMs % 1000) * 1000000L + ns;
        }
        timerfd_settime(timerFd, 0, &when, nullptr);
        timerArmed = timeoutMs >= 0;
    }

    // Mutex held. The timer descriptor and its source, watched in every mode the stream is in.
    bool makeTimer() {
        if (timerFd >= 0) return true;
        timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timerFd < 0) return false;
        std::weak_ptr<Impl> weak = weak_from_this();
        timerSource = std::make_shared<FileDescriptorSource>(timerFd, FileDescriptorSource::Readable,
                                                             [weak](FileDescriptorSource&, unsigned) {
                                                                 if (auto self = weak.lock()) self->onTimerFired();
                                                             });
        if (auto l = loop.lock()) {
            for (const auto& m : modes) addWatch(l, timerSource, m);
        }
        return true;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        self->takeHeaderLine(std::string_view(data, n));
        return n;
    }

    void takeHeaderLine(std::string_view line) {
        if (line.substr(0, 5) == "HTTP/") head.clear();
        head.append(line);
        if (line == "\r\n" || line == "\n") {
            auto message = HTTPMessage::responseWithHead(head);
            head.clear();
            // An interim answer (100 Continue and the like) is not the response.
            if (message && message->isHeaderComplete() && (message->statusCode() >= 200 || message->statusCode() == 101)) {
                response = message;
            }
        }
    }

    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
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
        return n;
    }

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t room = size * count;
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
        if (++self->prerequests > 1) {
            self->retryRefused = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    // --- driving (run loop thread) ---

    void drive(curl_socket_t fd, int mask) {
        {
            std::lock_guard lock(mutex);
            if (!multi || closed) return;
            int running = 0;
            curl_multi_socket_action(multi, fd, mask, &running);
            collect();
        }
        deliver();
    }

    void onTimerFired() {
        {
            // The descriptor is closed under the mutex; never read one that close() let go.
            std::lock_guard lock(mutex);
            if (timerFd < 0 || closed) return;
            std::uint64_t expirations = 0;
            [[maybe_unused]] ssize_t r = ::read(timerFd, &expirations, sizeof expirations);
            timerArmed = false;
        }
        drive(CURL_SOCKET_TIMEOUT, 0);
    }

    // Mutex held.
    void collect() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy) continue;
            transferDone = true;
            const CURLcode result = msg->data.result;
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
            // Done with the connection: it goes back to the cache for the next stream of its id.
            curl_multi_remove_handle(multi, easy);
        }
    }

    kx::Ref<kx::Error> mapError(CURLcode result) {
        std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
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

    // Reads the body stream ahead for the connection. Run loop thread, mutex NOT held: the
    // body stream may be a caller's wrapper that takes locks of its own.
    void pumpBody() {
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
        std::lock_guard lock(mutex);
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
        if (sendPaused && easy && !transferDone) {
            sendPaused = false;
            curl_easy_pause(easy, receivePaused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
        }
    }

    // Reports what there is to report to the client, outside the mutex.
    void deliver() {
        bool due = false;
        {
            std::lock_guard lock(mutex);
            due = timeoutDue;
            timeoutDue = false;
        }
        if (due) {
            drive(CURL_SOCKET_TIMEOUT, 0);  // which delivers in turn
            return;
        }
        pumpBody();
        auto stream = owner.lock();
        if (!stream) return;
        for (;;) {
            unsigned event = 0;
            std::shared_ptr<ClientCallback> callback;
            std::uint64_t readBefore = 0;
            {
                std::lock_guard lock(mutex);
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
            if (event == StreamEvent::HasBytesAvailable) {
                std::lock_guard lock(mutex);
                // Bytes left after a read are offered again on a later turn; a client that
                // read nothing hears again only when more arrive.
                if (bytesReadByClient != readBefore && unread() > 0 && eventSource) eventSource->signal();
                if (bytesReadByClient == readBefore || unread() > 0) return;
                // Everything was read: fall through to report the end or the error now.
            }
        }
    }

    // --- setting up (mutex held) ---

    bool start() {
        if (started || closed || !opened || modes.empty()) return true;
        started = true;
        initCurlOnce();
        share = ConnectionShare::forCurrentThread();
        multi = share->takeMulti();
        easy = share->takeEasy();
        if (!multi || !easy) return fail("The connection could not be set up");
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
        if (!configure()) return false;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) return fail("The connection could not be set up");
        return true;
    }

    bool fail(std::string text) {
        error = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::Unknown), std::move(text));
        transferDone = true;
        if (eventSource) eventSource->signal();
        return false;
    }

    bool configure() {
        CURL* e = easy;
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(e, CURLOPT_SHARE, share->handle);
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
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");

        // One exchange as it stands: no redirects, no authentication, no cookies, no decoding.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
        curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                         version == HTTPMessage::kVersion1_0 ? static_cast<long>(CURL_HTTP_VERSION_1_0)
                                                             : static_cast<long>(CURL_HTTP_VERSION_1_1));

        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (hasBody) {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
            curl_easy_setopt(e, CURLOPT_READDATA, this);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            if (method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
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
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

        // Exactly the message's fields; the ones curl would add on its own are switched off.
        // Through a tunnel the proxy's own fields go to the proxy alone, never to the host.
        auto has = [this](std::string_view name) {
            return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return equalsIgnoringASCIICase(f.first, name); });
        };
        for (const auto& [name, value] : fields) {
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            const bool forProxy = equalsIgnoringASCIICase(name, "Proxy-Authorization") || equalsIgnoringASCIICase(name, "Proxy-Connection");
            if (tunnelling && forProxy) {
                proxyHeaderList = curl_slist_append(proxyHeaderList, line.c_str());
            } else {
                headerList = curl_slist_append(headerList, line.c_str());
            }
        }
        for (const char* name : {"Accept", "Expect", "Content-Type", "Proxy-Connection"}) {
            if (!has(name)) headerList = curl_slist_append(headerList, (std::string(name) + ":").c_str());
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList);
        if (tunnelling) {
            if (!has("Proxy-Connection")) proxyHeaderList = curl_slist_append(proxyHeaderList, "Proxy-Connection:");
            curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
            curl_easy_setopt(e, CURLOPT_PROXYHEADER, proxyHeaderList);
        }

        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::onPrerequest);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

        // Connections: reuse only within a stream id already used on this thread.
        const bool seen = share->markSeen(streamID);
        if (!attemptPersistent) {
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        } else if (!seen) {
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        }

        const bool verifyChain = ssl.validatesCertificateChain && !ssl.allowsAnyRoot;
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verifyChain ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verifyChain && ssl.validatesPeerName ? 2L : 0L);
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
        }
        return true;
    }

    // --- scheduling (mutex held) ---

    void addToMode(const kx::Ref<RunLoop>& l, const std::string& mode) {
        l->addSource(eventSource, mode);
        if (timerSource) addWatch(l, timerSource, mode);
        for (auto& [fd, source] : sockets) addWatch(l, source, mode);
    }

    void removeFromMode(const kx::Ref<RunLoop>& l, const std::string& mode) {
        l->removeSource(eventSource, mode);
        if (timerSource) l->removeFileSource(timerSource, mode);
        for (auto& [fd, source] : sockets) l->removeFileSource(source, mode);
    }

    void makeSources() {
        if (eventSource) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        eventSource = std::make_shared<RunLoopSource>([weak] {
            if (auto self = weak.lock()) self->deliver();
        });
    }

    // Mutex held. Ends the exchange and lets go of every run-loop registration.
    void teardown() {
        bool multiEmpty = true;
        if (easy) {
            if (multi && !transferDone) multiEmpty = curl_multi_remove_handle(multi, easy) == CURLM_OK;
            if (share && multiEmpty) share->giveBackEasy(easy);
            else curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (multi) {
            if (share && multiEmpty) share->giveBackMulti(multi);
            else curl_multi_cleanup(multi);
            multi = nullptr;
        }
        if (headerList) {
            curl_slist_free_all(headerList);
            headerList = nullptr;
        }
        if (proxyHeaderList) {
            curl_slist_free_all(proxyHeaderList);
            proxyHeaderList = nullptr;
        }
        if (!certificateChainPath.empty()) {
            ::unlink(certificateChainPath.c_str());
            certificateChainPath.clear();
        }
        for (auto& [fd, source] : sockets) source->invalidate();
        sockets.clear();
        if (timerSource) {
            timerSource->invalidate();
            timerSource.reset();
        }
        if (timerFd >= 0) {
            ::close(timerFd);
            timerFd = -1;
        }
        timerArmed = false;
        timeoutDue = false;
        if (eventSource) eventSource->invalidate();
        // A body stream in the middle of a read on the run loop's thread is closed by that
        // read when it returns, never under it.
        if (bodyStream && !pumping) bodyStream->close();
        share.reset();
    }
};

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
    {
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
        const std::string m(mode);
        if (std::find(d.modes.begin(), d.modes.end(), m) != d.modes.end()) return;
        d.makeSources();
        d.modes.push_back(m);
        d.addToMode(loop, m);
        d.start();
        d.eventSource->signal();
    }
}

void HTTPReadStream::unscheduleFromRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    std::lock_guard lock(impl_->mutex);
    Impl& d = *impl_;
    if (d.loop.lock() != loop) return;
    const auto it = std::find(d.modes.begin(), d.modes.end(), std::string(mode));
    if (it == d.modes.end()) return;
    d.modes.erase(it);
    if (d.eventSource) d.removeFromMode(loop, std::string(mode));
}

bool HTTPReadStream::isScheduled() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->modes.empty();
}

bool HTTPReadStream::open() {
    std::shared_ptr<InputStream> body;
    {
        std::lock_guard lock(impl_->mutex);
        Impl& d = *impl_;
        if (d.opened || d.closed) return false;
        d.opened = true;
        d.status = StreamStatus::Opening;
        body = d.bodyStream;
    }
    if (body) {
        body->open();
        if (body->status() == StreamStatus::Error) {
            std::lock_guard lock(impl_->mutex);
            impl_->bodyError = body->error();
        }
    }
    impl_->pumpBody();
    std::lock_guard lock(impl_->mutex);
    impl_->makeSources();
    impl_->start();
    return true;
}

std::int64_t HTTPReadStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    std::lock_guard lock(impl_->mutex);
    Impl& d = *impl_;
    if (!d.opened || d.closed || (d.error && d.unread() == 0)) return -1;
    if (!buffer) return -1;
    const std::size_t n = std::min(maxLength, d.unread());
    if (n > 0) {
        std::memcpy(buffer, d.received.data() + d.receivedOffset, n);
        d.receivedOffset += n;
        d.bytesReadByClient += n;
        if (d.receivedOffset == d.received.size()) {
            d.received.clear();
            d.receivedOffset = 0;
        }
    }
    if (d.receivePaused && d.unread() < kReceiveLimit / 2 && d.easy && !d.transferDone) {
        d.receivePaused = false;
        curl_easy_pause(d.easy, d.sendPaused ? CURLPAUSE_SEND : CURLPAUSE_CONT);
    }
    return static_cast<std::int64_t>(n);
}

bool HTTPReadStream::hasBytesAvailable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->unread() > 0;
}

void HTTPReadStream::close() {
    if (!impl_) return;
    std::lock_guard lock(impl_->mutex);
    Impl& d = *impl_;
    if (d.closed) return;
    d.closed = true;
    d.client.reset();
    d.clientEvents = 0;
    if (auto l = d.loop.lock(); l && d.eventSource) {
        for (const auto& m : d.modes) d.removeFromMode(l, m);
    }
    d.modes.clear();
    d.teardown();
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
