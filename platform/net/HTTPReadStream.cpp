// The read stream: what its caller sees (making it, scheduling it, opening, reading, closing)
// and the reports it delivers; the driver, the exchange's set-up, the response and the bodies
// are in HTTPReadStream*.cpp beside it.
#include "platform/net/HTTPReadStream.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "platform/foundation/URL.h"
#include "platform/net/HTTPReadStreamInternal.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace plat {

// Stands between the client on the run loop's thread and the transfer that fills received.
// Scheduling and open() both prepare an event source and call start(), so they may come in either
// order; afterwards signals on that source lead to deliver(), which turns stream state into
// callbacks, and the client drains the buffer with read(). State lives in the shared Impl under
// its mutex. Where the driver's mutex is needed too, it is taken first, which is why several
// methods release the stream's lock and then check their conditions again.
KX_CLASS(HTTPReadStream, kx::Object) {}

HTTPReadStream::Impl::~Impl() {
    // The driver's thread may be inside curl with this stream's handle: it lets go first.
    std::shared_ptr<Driver> d = driver;
    // Declared after d so that it unlocks first: the mutex is then still alive even if d is the
    // last reference to the driver.
    std::unique_lock<plat::RecursiveMutex> held;
    if (d) held = std::unique_lock(d->mutex);
    teardown();
}

// Each turn of the loop picks one event under the lock and reports it after unlocking, so the
// callback may call read() or close(). Example: ten bytes are waiting and the transfer is done. A
// client that reads all ten gets the end in the same call; one that reads four is offered the
// other six on a later turn.
void HTTPReadStream::Impl::deliver() {
    // Called before any lock is held, because pumpBody() reads the body stream unlocked and then
    // takes both locks in their order.
    pumpBody();
    // This strong reference keeps the stream alive if the callback drops the client's last one.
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
            // Checked again on every turn, since the callback just made may have closed or
            // unscheduled the stream.
            if (closed || !started || modes.empty()) return;
            if (!openReported) {
                openReported = true;
                if (status == StreamStatus::Opening) status = StreamStatus::Open;
                event = StreamEvent::OpenCompleted;
            } else if (unread() > 0) {
                // Comes before the end and the error, so bytes that arrived ahead of a failure can
                // still be read.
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
            // The flags above advance even when the client did not ask for the event, so a client
            // set later does not hear of it. The copied pointer keeps the function alive if the
            // callback replaces or removes the client.
            if (clientEvents & event) callback = client;
            readBefore = bytesReadByClient;
        }
        if (callback) (*callback)(*stream, event);
        // The end and the error are the last reports there are.
        if (event == StreamEvent::EndEncountered || event == StreamEvent::ErrorOccurred) return;
        afterBytes = event == StreamEvent::HasBytesAvailable;
    }
}

// The caller must have put the mode into modes already, because followModes() hands the sockets
// that whole list. While modesCounted is false only the event source is added.
void HTTPReadStream::Impl::addToMode(const kx::Ref<RunLoop>& l, const std::string& mode) {
    l->addSource(eventSource, mode);
    if (!modesCounted) return;
    driver->useMode(mode, +1);
    followModes();
}

// The reverse of addToMode(): the mode must already be gone from modes, so that followModes() can
// see the list become empty and pause the transfer.
void HTTPReadStream::Impl::removeFromMode(const kx::Ref<RunLoop>& l, const std::string& mode) {
    l->removeSource(eventSource, mode);
    if (!modesCounted) return;
    driver->useMode(mode, -1);
    followModes();
}

void HTTPReadStream::Impl::followModes() {
    for (auto& [fd, s] : driver->sockets) {
        if (s.owner == this) driver->setSocketModes(s, modes);
    }
    const bool off = modes.empty();
    // Only a change between some modes and none matters for pausing; going from one mode to two
    // leaves the transfer as it is.
    if (off != offLoop) {
        offLoop = off;
        applyPause();
    }
}

// The source's callback knows only its EventTarget, not a stream. A spare source can therefore
// serve another stream just by pointing its target there, and the weak pointer keeps the source
// from holding the stream alive. Calling this again is harmless, as both scheduling and open() do.
void HTTPReadStream::Impl::makeSources(const std::shared_ptr<Driver>& d) {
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
            // Runs after the target's lock is released, with self keeping the Impl alive during
            // the reports.
            if (self) self->deliver();
        });
    }
    std::lock_guard lock(eventTarget->mutex);
    eventTarget->stream = weak_from_this();
}

void HTTPReadStream::Impl::releaseSources() {
    if (!eventSource) return;
    // Only a closed stream's source is kept for reuse: close() has by then taken it out of the
    // stream's modes. Otherwise, or when the spares are full, it is invalidated.
    if (driver && closed && driver->spareSources.size() < Driver::kSpareSources) {
        {
            std::lock_guard lock(eventTarget->mutex);
            // A signal still pending from this stream then finds no target.
            eventTarget->stream.reset();
        }
        driver->spareSources.push_back(Driver::SpareSource{std::move(eventSource), std::move(eventTarget)});
    } else {
        eventSource->invalidate();
    }
    eventSource.reset();
    eventTarget.reset();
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
        // The whole field must be a number: "42" gives 42, while "42x", " 42", "-1" or an
        // overflowing value leaves bodyLength as it was.
        if (ec == std::errc() && p == length->data() + length->size() && n >= 0) d.bodyLength = n;
    }
    // A body stream given by the caller wins over the message's own body, and its length can come
    // only from the header field.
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
// "proxy" with 3128 gives "proxy:3128", and "::1" with 8080 gives "[::1]:8080", since a bare IPv6
// address would run into the port. A host already in brackets is kept as it is.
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

void HTTPReadStream::setLowestAddressSpace(AddressSpace space) {
    std::lock_guard lock(impl_->mutex);
    impl_->lowestSpace = space;
}

std::string HTTPReadStream::refusedAddress() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refusedAddress;
}

std::string HTTPReadStream::connectedAddress() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connectedAddress;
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
        // A new object rather than an assignment into the old one, which deliver() may be running
        // at this moment.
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
    std::unique_lock<plat::RecursiveMutex> driverLock;
    if (driver) driverLock = std::unique_lock(driver->mutex);
    std::lock_guard lock(impl_->mutex);
    Impl& d = *impl_;
    if (d.closed) return;
    auto current = d.loop.lock();
    if (current && current != loop && !d.modes.empty()) {
        kx::throwException(kx::kNSInvalidArgumentException, "the stream is scheduled on another run loop");
    }
    // A started transfer stays with its loop even after its last mode is removed, so this check is
    // needed beside the one above.
    if (current && current != loop && d.started) {
        kx::throwException(kx::kNSInvalidArgumentException, "the stream works on another run loop");
    }
    d.loop = loop;
    // Mode names are longer than a string holds in place: no copy is made to look one up.
    if (std::find(d.modes.begin(), d.modes.end(), mode) != d.modes.end()) return;
    d.makeSources(driver);
    d.modes.emplace_back(mode);
    // The sources must exist and the mode must be in the list before this call.
    d.addToMode(loop, d.modes.back());
    d.start(driver);
    // Has deliver() run on a turn of the loop, so whatever is already due is reported there and
    // not from inside this call.
    d.eventSource->signal();
}

void HTTPReadStream::unscheduleFromRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode) {
    if (!loop) return;
    Impl::Locks locks = impl_->lockAll();
    Impl& d = *impl_;
    if (d.loop.lock() != loop) return;
    const auto it = std::find(d.modes.begin(), d.modes.end(), mode);
    if (it == d.modes.end()) return;
    // Moved out before the erase, which destroys the element; removeFromMode() still needs the
    // name.
    const std::string m = std::move(*it);
    d.modes.erase(it);
    if (d.eventSource) d.removeFromMode(loop, m);
}

bool HTTPReadStream::isScheduled() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->modes.empty();
}

// The body stream is opened and first read with no lock held, so the state is settled in two
// steps: opened is claimed first, which makes a second call return false, and the loop is compared
// again at the end.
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
            // Does not make open() fail: onRead() aborts the transfer once it finds this error.
            impl_->bodyError = body->error();
        }
    }
    // Fills the send buffer before the transfer starts, so the connection's first request for body
    // bytes can be met.
    impl_->pumpBody();
    std::shared_ptr<Driver> driver = loop ? Driver::forLoop(loop) : nullptr;
    std::unique_lock<plat::RecursiveMutex> driverLock;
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
        // An error is held back until the bytes received before it have been read.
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
        // onWrite() pauses at kReceiveLimit, but reading resumes only below half of it, so small
        // reads do not switch the transfer on and off. With a limit of 100, a pause at 100 would
        // last until 49 or fewer bytes are left.
        if (!d.receivePaused || d.unread() >= kReceiveLimit / 2) return static_cast<std::int64_t>(n);
    }
    Impl::Locks locks = d.lockAll();
    // The stream's lock was let go to take the driver's first, so the state may have changed and
    // is tested again.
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
    // Two threads can both pass the first check; the second one to get the locks stops here.
    if (d.closed) return;
    // Set before teardown(), since releaseSources() keeps a source for reuse only when the stream
    // is closed.
    d.closed = true;
    d.client.reset();
    d.clientEvents = 0;
    if (auto l = d.loop.lock(); l && d.eventSource) {
        for (const auto& m : d.modes) l->removeSource(d.eventSource, m);
    }
    d.teardown();
    d.modes.clear();
    // A failed stream keeps its Error status, so error() still gives the cause after closing.
    if (d.status != StreamStatus::Error) d.status = StreamStatus::Closed;
}

kx::Ref<HTTPMessage> HTTPReadStream::responseHeader() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->response;
}

// An atomic counter that onRead() raises, so it is read without the stream's lock.
std::uint64_t HTTPReadStream::requestBytesWritten() const { return impl_->bytesWritten.load(); }

StreamStatus HTTPReadStream::status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

kx::Ref<kx::Error> HTTPReadStream::error() const {
    std::lock_guard lock(impl_->mutex);
    // Held back until deliver() has reported the error or the status is Error, so a caller does
    // not see a failure while earlier bytes still wait to be offered.
    return impl_->errorReported || impl_->status == StreamStatus::Error ? impl_->error : nullptr;
}

bool HTTPReadStream::isConnectionLostError(const kx::Error& e) {
    return e.domain() == kNetworkErrorDomain && e.code() == static_cast<int>(NetworkError::NetworkConnectionLost);
}

bool HTTPReadStream::isTLSError(const kx::Error& e) {
    // The domain must match as well as the code: -9807 passes, -9819 does not.
    return e.domain() == kOSStatusErrorDomain && e.code() >= -9818 && e.code() <= -9800;
}

}  // namespace plat
