#pragma once
// The read stream's insides, shared by its files: the driver that runs the transfers of one run
// loop (HTTPReadStreamDriver.cpp) and the stream's own state (HTTPReadStream.cpp), whose
// exchange set-up, response and bodies have files of their own.
#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Timer.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace plat::readstream {

// Unread body bytes beyond which the connection is no longer read (back-pressure).
inline constexpr std::size_t kReceiveLimit = 1u << 20;
// Body bytes read ahead from the body stream for the connection.
inline constexpr std::size_t kSendAhead = 64u * 1024u;
// What one read from a connection takes at most, for a stream that reads in large blocks
// (see setReadsInLargeBlocks), and curl's own size for the others.
inline constexpr long kLargeReadSize = 256L * 1024L;
inline constexpr long kDefaultReadSize = CURL_MAX_WRITE_SIZE;

// The list HTTPReadStream::setConnectAddresses gave, or null.
curl_slist* connectAddresses();

inline kx::Ref<kx::Error> makeError(const char* domain, int code, std::string description) {
    return kx::Error::make(domain, code, std::move(description));
}

inline bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

using Impl = HTTPReadStream::Impl;

// The stream a run-loop source delivers for; a source outlives its stream when the loop's
// driver keeps it for the next one.
struct EventTarget {
    plat::Mutex mutex;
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
    plat::RecursiveMutex mutex;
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
    CURL* takeEasy(bool& primed, std::uint8_t& profile, long& readSize);
    // The handle is in no multi any more.
    void giveBackEasy(CURL* e, bool endedWell, std::uint8_t profile = 0, long readSize = kDefaultReadSize);

    // True when the id was used on this loop before.
    bool markSeen(std::int64_t id) { return !seenIDs.insert(id).second; }

    // A stream started (or stopped) counting in `mode`. The driver's sources stay in a mode
    // for a while after its last stream ends: requests one after another would otherwise take
    // them out and put them back for each, the timer's descriptor with two system calls. A mode
    // that stays without streams for kSourceLinger seconds lets them go, so that a run in a
    // mode with nothing else left in it still ends. The mode's release timer is made once and
    // moved: set when its last stream ends, put off for good when another starts.
    static constexpr double kSourceLinger = 1.0;
    void useMode(const std::string& mode, int delta);

    // The linger of `mode` is over: its sources go unless a stream started there meanwhile.
    void releaseMode(const std::string& mode, const Timer& fired);

    void setSocketModes(Socket& s, const std::vector<std::string>& wanted);

    void forgetSocket(curl_socket_t fd);

    // --- curl's callbacks (mutex held) ---

    static int onSocket(CURL* easy, curl_socket_t s, int what, void* user, void*);
    static int onTimer(CURLM*, long timeoutMs, void* user);

    // `user` is the stream whose transfer opens the socket.
    static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address);

    // The watch goes before the descriptor does.
    static int onCloseSocket(void* user, curl_socket_t fd);

    // curl's timer runs on real time whatever clock the run loops use: network time-outs
    // and retries inside curl are about the wire, not about the application's time.
    // A call wanted at once (curl asks for that after nearly every step) goes through the
    // event source rather than the timer descriptor. The descriptor is set only when curl
    // wants it earlier than it stands: curl moves its wish back and forth around every
    // exchange, and a descriptor that fires early or for nothing is only set again.
    void armTimer(long timeoutMs);

    void setTimerAt(std::int64_t at);

    static std::int64_t monotonicMs();

    // --- driving (run loop thread) ---

    void drive(curl_socket_t fd, int mask);
    void onTimerFired();
    // Mutex held: hands finished transfers to their streams.
    void collect();
};

}  // namespace plat::readstream

namespace plat {

// The stream's state names the driver's types and the shared constants and helpers as its own.
using namespace readstream;

struct HTTPReadStream::Impl : std::enable_shared_from_this<Impl> {
    // Everything below is guarded by `mutex`. Once the stream is bound to its loop's driver,
    // curl's handles belong to the driver: whoever calls curl holds the driver's mutex first,
    // then this one (see Locks).
    mutable plat::RecursiveMutex mutex;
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
    std::optional<AddressSpace> lowestSpace;  // absent: any
    bool proxied = false;                     // set when the exchange is set up
    std::string refusedAddress;
    std::string connectedAddress;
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

    ~Impl();

    std::size_t unread() const { return received.size() - receivedOffset; }

    // The driver's mutex (when the stream is bound to one) and then the stream's own.
    struct Locks {
        std::shared_ptr<Driver> driver;
        std::unique_lock<plat::RecursiveMutex> driverLock;
        std::unique_lock<plat::RecursiveMutex> ownLock;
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

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);

    // The head is gathered by curl's callbacks alone, which run under the driver's mutex: only
    // the finished response is handed over under the stream's own. Each line goes into the
    // message as it comes; the head's text is not kept.
    void takeHeaderLine(std::string_view line);

    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user);

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user);

    // curl sends a request again by itself when a kept-alive connection turns out dead before
    // any answer. That second attempt is refused so the caller learns the connection was
    // lost and decides itself whether to send the request again.
    // It is also where the peer of the connection the request goes over is known, a new one
    // or a kept-alive one taken up: it is noted and judged (see setLowestAddressSpace).
    static int onPrerequest(void* user, char* peer, char*, int, int);

    // Both mutexes held: whether a connection to `address` (`text` its text) may be made; a
    // refusal is noted. True without a bound, and through a proxy.
    bool mayConnectTo(std::optional<AddressSpace> space, const std::string& text);

    // Driver's mutex held: the transfer ended with `result`; the driver takes the handle out
    // of its multi next (the connection goes back to the cache for the next stream).
    void finish(CURLcode result);

    kx::Ref<kx::Error> mapError(CURLcode result);

    // Reads the body stream ahead for the connection. Run loop thread, mutexes NOT held: the
    // body stream may be a caller's wrapper that takes locks of its own.
    void pumpBody();

    // Reports what there is to report to the client, outside the mutexes.
    void deliver();

    // --- setting up (both mutexes held; `d` is the driver of the stream's loop) ---

    bool start(const std::shared_ptr<Driver>& d);

    bool fail(std::string text);

    // The lines [from, to) as a list curl reads (null when empty); the lines stay put until the
    // easy handle has been let go.
    curl_slist* linkHeaderLines(std::size_t from, std::size_t to);

    bool configure();

    // --- scheduling (both mutexes held) ---

    void addToMode(const kx::Ref<RunLoop>& l, const std::string& mode);

    void removeFromMode(const kx::Ref<RunLoop>& l, const std::string& mode);

    // The sockets of this stream's transfer are watched in its modes; off every loop the
    // transfer is paused, so that curl's timer run for other streams does not move it on.
    void followModes();

    // `d`: the driver of the loop the stream is scheduled on, if known; a source an ended
    // stream of that loop left is taken up then.
    void makeSources(const std::shared_ptr<Driver>& d);

    // Both mutexes held. The event source is off the loop's lists (close took it out of the
    // stream's modes): a source of a stream that worked on a loop goes back to the loop's driver
    // for the next stream, pointing at no stream meanwhile; any other is invalidated.
    void releaseSources();

    // Driver's mutex held, the exchange about to start: a set of blocks an ended exchange left.
    void takeBuffers();

    // Both mutexes held, curl done with the handle (it points into none of these any more):
    // the blocks go back emptied. Bytes not read yet stay with the stream.
    void leaveBuffers();

    // Both mutexes held. Ends the exchange and lets go of every run-loop registration.
    void teardown();
};

}  // namespace plat
