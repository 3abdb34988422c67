// The request record: defaults, locked accessors, copying, and the class-wide services
// (network thread, shared queue, session cookies, user agent, small parsers).
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXCacheDelegate.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <unistd.h>

#include "engine/foundation/NSDataAdditions.h"
#include "engine/http/KXDataDecompressor.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "engine/http/KXInputStream.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "platform/device/Device.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/EndedProcessFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/OutputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/net/Cookie.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/MimeTypes.h"
#include "platform/net/TextEncoding.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXHTTPRequest, plat::Operation) {}

namespace http {

Shared& Shared::get() {
    // Built once, in the order the class sets itself up; subclasses share it.
    static Shared* shared = [] {
        auto* s = new Shared;
        s->bandwidth.bandwidthUsageTracker.reserve(5);
        s->requestTimedOutError = makeError(KXRequestTimedOutErrorType, "The request timed out");
        s->authenticationError = makeError(KXAuthenticationErrorType, "Authentication needed");
        s->requestCancelledError = makeError(KXRequestCancelledErrorType, "The request was cancelled");
        s->unableToCreateRequestError =
            makeError(KXUnableToCreateRequestErrorType, "Unable to create request (bad url?)");
        s->tooMuchRedirectionError = makeError(KXTooMuchRedirectionErrorType,
                                               "The request failed because it redirected too many times");
        s->sharedQueue = std::make_shared<plat::OperationQueue>();
        s->sharedQueue->setMaxConcurrentOperationCount(KXHTTPRequest::kMaxConcurrentRequests);
        s->sharedQueue->setMaxConcurrentOperationsPerShare(KXHTTPRequest::kMaxConcurrentRequestsPerHost);
        s->sharedQueue->setShareQuickSeconds(KXHTTPRequest::kQuickAnswerSeconds);
        return s;
    }();
    return *shared;
}

Ref<Error> makeError(int code, const std::string& description, const Ref<Error>& underlying) {
    return Error::make(NetworkRequestErrorDomain, code, description, underlying);
}

void onMainThread(std::function<void()> fn) {
    if (plat::Thread::isMainThread()) {
        fn();
        return;
    }
    // A network-thread turn often ends several requests: their reports reach the main thread
    // together, with one wake-up.
    plat::RunLoop::main()->performAfterTurn(std::move(fn));
}

std::string uniqueTemporaryPath() {
    static std::atomic<std::uint64_t> counter{0};
    // In the application's own folder, where the launch sweeps what a killed process left.
    const std::string base = plat::ApplicationHome::temporaryDirectory();
    std::string path;
    // The file is made here, empty, readable by this user alone, and only if nothing (not even
    // a link someone else put there) has the name yet: the body or download it receives is
    // nobody else's business, and a shared folder must not lead the write elsewhere. Writers
    // open it afterwards and keep its mode.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path = base + "/kxhttp-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
               std::to_string(++counter);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) break;
    }
    // The writer's own open reports what went wrong.
    return path;
}

void discardConnection(Ref<KXConnectionInfo>& connection) {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    if (!connection) return;
    connection->request.reset();
    std::erase(s.persistentConnectionsPool, connection);
    connection = nullptr;
}

std::string_view stableModeName(const std::string& name) {
    if (name == plat::RunLoop::kDefaultMode) return plat::RunLoop::kDefaultMode;
    if (name == kKXHTTPRequestRunLoopMode) return kKXHTTPRequestRunLoopMode;
    // Never destroyed: requests on threads the application detached may run during exit.
    static auto& lock = *new std::mutex();
    static auto& names = *new std::set<std::string, std::less<>>();
    std::lock_guard l(lock);
    return *names.insert(name).first;
}

std::string asciiLowercase(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace http

using http::asciiLowercase;
using http::Shared;

KXHTTPRequest::KXHTTPRequest() { Shared::get(); }

KXHTTPRequest::~KXHTTPRequest() {
    // Nothing here may call back into a dying object: only streams and timers are let go.
    authenticationNeeded_ = 0;
    if (postBodyReadStream_) postBodyReadStream_->close();
    if (postBodyWriteStream_) postBodyWriteStream_->close();
    // A request let go before it ended (never started, or waiting for credentials) still owns
    // the body files it made: they go with it, so abandoned uploads leave no copies behind.
    if (didCreateTemporaryPostDataFile_.load() && postBodyFilePath_)
        plat::FileManager::removeItemAtPath(*postBodyFilePath_);
    if (compressedPostBodyFilePath_) plat::FileManager::removeItemAtPath(*compressedPostBodyFilePath_);
}

Ref<KXHTTPRequest> KXHTTPRequest::strongSelf() const {
    return std::static_pointer_cast<KXHTTPRequest>(const_cast<KXHTTPRequest*>(this)->self());
}

Ref<KXHTTPRequest> KXHTTPRequest::requestWithURL(const Ref<plat::URL>& url) {
    auto r = std::make_shared<KXHTTPRequest>();
    r->initWithURL(url);
    return r;
}

Ref<KXHTTPRequest> KXHTTPRequest::requestWithURLUsingCache(const Ref<plat::URL>& url, const Ref<Object>& cache) {
    return requestWithURLUsingCacheAndCachePolicy(url, cache, 0);
}

Ref<KXHTTPRequest> KXHTTPRequest::requestWithURLUsingCacheAndCachePolicy(const Ref<plat::URL>& url,
                                                                         const Ref<Object>& cache, int policy) {
    auto r = requestWithURL(url);
    r->setDownloadCache(cache);
    r->setCachePolicy(policy);
    return r;
}

void KXHTTPRequest::initWithURL(const Ref<plat::URL>& url) {
    setRequestMethod("GET");
    setRunLoopMode(plat::RunLoop::kDefaultMode);
    setShouldAttemptPersistentConnection(true);
    setPersistentConnectionTimeoutSeconds(60.0);
    setShouldPresentCredentialsBeforeChallenge(true);
    setShouldRedirect(true);
    setShowAccurateProgress(true);
    setShouldResetDownloadProgress(true);
    setShouldResetUploadProgress(true);
    setAllowCompressedResponse(true);
    setShouldWaitToInflateCompressedResponses(true);
    setDefaultResponseEncoding(kKXISOLatin1StringEncoding);
    setShouldPresentProxyAuthenticationDialog(true);
    setTimeOutSeconds(defaultTimeOutSeconds());
    setUseSessionPersistence(true);
    setUseCookiePersistence(true);
    setValidatesSecureCertificate(true);
    setRequestCookies({});
    setDidStartSelector("requestStarted:");
    setDidReceiveResponseHeadersSelector("request:didReceiveResponseHeaders:");
    setWillRedirectSelector("request:willRedirectToURL:");
    setDidFinishSelector("requestFinished:");
    setDidFailSelector("requestFailed:");
    setDidReceiveDataSelector("request:didReceiveData:");
    setURL(url);
    setDownloadCache(defaultCache());
}

Ref<KXHTTPRequest> KXHTTPRequest::makeSameClass() const {
    auto created = classInfo().create();
    auto r = std::dynamic_pointer_cast<KXHTTPRequest>(created);
    return r ? r : std::make_shared<KXHTTPRequest>();
}

// ---- locked accessors ----
// The fields below are written under both locks and read under either: a getter takes only
// cancelledLock_, which the request's own thread already holds through most of its work (a
// recursive lock taken again by its owner costs no atomic operation).

Ref<plat::URL> KXHTTPRequest::url() const {
    std::lock_guard l(cancelledLock_);
    return url_;
}

void KXHTTPRequest::setURL(const Ref<plat::URL>& newURL) {
    std::lock_guard l(cancelledLock_);
    std::lock_guard f(fieldsLock_);
    if (newURL == url_ || (newURL && url_ && newURL->isEqual(*url_))) return;
    url_ = newURL;
    // Challenge state belongs to the old URL; the message is remade for the new one.
    requestCredentials_ = nullptr;
    proxyCredentials_ = nullptr;
    requestAuthentication_ = nullptr;
    request_ = nullptr;
    redirectURL_ = nullptr;
}

Ref<Object> KXHTTPRequest::delegate() const {
    std::lock_guard l(cancelledLock_);
    return delegate_.lock();
}

void KXHTTPRequest::setDelegate(const Ref<Object>& d) {
    std::lock_guard l(cancelledLock_);
    std::lock_guard f(fieldsLock_);
    delegate_ = d;
}

Ref<Object> KXHTTPRequest::queue() const {
    std::lock_guard l(cancelledLock_);
    return queue_;
}

void KXHTTPRequest::setQueue(const Ref<Object>& q) {
    std::lock_guard l(cancelledLock_);
    std::lock_guard f(fieldsLock_);
    queue_ = q;
}

std::string KXHTTPRequest::requestMethod() const {
    std::lock_guard l(cancelledLock_);
    return requestMethod_;
}

void KXHTTPRequest::setRequestMethod(const std::string& method) {
    std::lock_guard l(cancelledLock_);
    std::lock_guard f(fieldsLock_);
    if (method == requestMethod_) return;
    requestMethod_ = method;
    if (method == "POST" || method == "PUT" || !postBody_.empty() || postBodyFilePath_) {
        shouldAttemptPersistentConnection_ = false;
    }
}

Ref<Object> KXHTTPRequest::uploadProgressDelegate() const {
    std::lock_guard l(cancelledLock_);
    return uploadProgressDelegate_.lock();
}

void KXHTTPRequest::setUploadProgressDelegate(const Ref<Object>& d) {
    std::lock_guard l(cancelledLock_);
    std::lock_guard f(fieldsLock_);
    uploadProgressDelegate_ = d;
}

Ref<Object> KXHTTPRequest::downloadProgressDelegate() const {
    std::lock_guard l(cancelledLock_);
    return downloadProgressDelegate_.lock();
}

void KXHTTPRequest::setDownloadProgressDelegate(const Ref<Object>& d) {
    std::lock_guard l(cancelledLock_);
    std::lock_guard f(fieldsLock_);
    downloadProgressDelegate_ = d;
}

Ref<KXHTTPRequest> KXHTTPRequest::mainRequest() const {
    if (!hasMainRequest_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard f(fieldsLock_);
    return mainRequest_.lock();
}

void KXHTTPRequest::setMainRequest(const Ref<KXHTTPRequest>& request) {
    std::lock_guard f(fieldsLock_);
    mainRequest_ = request;
    hasMainRequest_.store(request != nullptr, std::memory_order_release);
}

bool KXHTTPRequest::isCancelled() const { return cancelled_.load(); }

std::optional<Data> KXHTTPRequest::postBody() const {
    std::lock_guard f(fieldsLock_);
    if (!hasPostBody_) return std::nullopt;
    return Data(postBody_.data(), postBody_.size());
}

void KXHTTPRequest::setPostBody(std::optional<Data> body) {
    std::lock_guard f(fieldsLock_);
    postBody_.clear();
    hasPostBody_ = body.has_value();
    if (body) postBody_.assign(body->bytes(), body->bytes() + body->size());
}

void KXHTTPRequest::addRequestHeader(const std::string& name, const std::string& value) {
    std::lock_guard f(fieldsLock_);
    if (!requestHeaders_) requestHeaders_ = Dictionary::make();
    requestHeaders_->setObjectForKey(Value(value), Value(name));
}

// ---- copying ----

Ref<KXHTTPRequest> KXHTTPRequest::copy() const {
    auto r = makeSameClass();
    r->initWithURL(url());
    r->setDelegate(delegate());
    r->setRequestMethod(requestMethod());
    r->setPostBody(postBody());
    r->setShouldStreamPostDataFromDisk(shouldStreamPostDataFromDisk());
    r->setPostBodyFilePath(postBodyFilePath());
    if (auto h = requestHeaders()) r->setRequestHeaders(h->mutableCopy());
    r->setRequestCookies(requestCookies());
    r->setUseCookiePersistence(useCookiePersistence());
    r->setUseKeychainPersistence(useKeychainPersistence());
    r->setUseSessionPersistence(useSessionPersistence());
    r->setAllowCompressedResponse(allowCompressedResponse());
    r->setDownloadDestinationPath(downloadDestinationPath());
    r->setTemporaryFileDownloadPath(temporaryFileDownloadPath());
    r->setUsername(username());
    r->setPassword(password());
    r->setDomain(domain());
    r->setProxyUsername(proxyUsername());
    r->setProxyPassword(proxyPassword());
    r->setProxyDomain(proxyDomain());
    r->setProxyHost(proxyHost());
    r->setProxyPort(proxyPort());
    r->setProxyType(proxyType());
    r->setUploadProgressDelegate(uploadProgressDelegate());
    r->setDownloadProgressDelegate(downloadProgressDelegate());
    r->setShouldPresentAuthenticationDialog(shouldPresentAuthenticationDialog());
    r->setShouldPresentProxyAuthenticationDialog(shouldPresentProxyAuthenticationDialog());
    r->setPostLength(postLength());
    r->setHaveBuiltPostBody(haveBuiltPostBody());
    r->setDidStartSelector(didStartSelector());
    r->setDidFinishSelector(didFinishSelector());
    r->setDidFailSelector(didFailSelector());
    r->setTimeOutSeconds(timeOutSeconds());
    r->setShouldResetDownloadProgress(shouldResetDownloadProgress());
    r->setShouldResetUploadProgress(shouldResetUploadProgress());
    r->setShowAccurateProgress(showAccurateProgress());
    r->setDefaultResponseEncoding(defaultResponseEncoding());
    r->setAllowResumeForFileDownloads(allowResumeForFileDownloads());
    if (auto info = userInfo()) r->setUserInfo(info->mutableCopy());
    r->setTag(tag());
    r->setUseHTTPVersionOne(useHTTPVersionOne());
    r->setShouldRedirect(shouldRedirect());
    r->setValidatesSecureCertificate(validatesSecureCertificate());
    r->setClientCertificateIdentity(clientCertificateIdentity());
    if (auto certs = clientCertificates()) r->setClientCertificates(certs->mutableCopy());
    r->setPACurl(PACurl());
    r->setShouldPresentCredentialsBeforeChallenge(shouldPresentCredentialsBeforeChallenge());
    r->setNumberOfTimesToRetryOnTimeout(numberOfTimesToRetryOnTimeout());
    r->setShouldUseRFC2616RedirectBehaviour(shouldUseRFC2616RedirectBehaviour());
    r->setShouldAttemptPersistentConnection(shouldAttemptPersistentConnection());
    r->setPersistentConnectionTimeoutSeconds(persistentConnectionTimeoutSeconds());
    r->setAuthenticationScheme(authenticationScheme());
    return r;
}

Ref<KXHTTPRequest> KXHTTPRequest::HEADRequest() {
    auto r = makeSameClass();
    r->initWithURL(url());
    if (auto h = requestHeaders()) r->setRequestHeaders(h->mutableCopy());
    r->setRequestCookies(requestCookies());
    r->setUseCookiePersistence(useCookiePersistence());
    r->setUseKeychainPersistence(useKeychainPersistence());
    r->setUseSessionPersistence(useSessionPersistence());
    r->setAllowCompressedResponse(allowCompressedResponse());
    r->setUsername(username());
    r->setPassword(password());
    r->setDomain(domain());
    r->setProxyUsername(proxyUsername());
    r->setProxyPassword(proxyPassword());
    r->setProxyDomain(proxyDomain());
    r->setProxyHost(proxyHost());
    r->setProxyPort(proxyPort());
    r->setProxyType(proxyType());
    r->setShouldPresentAuthenticationDialog(shouldPresentAuthenticationDialog());
    r->setShouldPresentProxyAuthenticationDialog(shouldPresentProxyAuthenticationDialog());
    r->setTimeOutSeconds(timeOutSeconds());
    r->setUseHTTPVersionOne(useHTTPVersionOne());
    r->setValidatesSecureCertificate(validatesSecureCertificate());
    r->setClientCertificateIdentity(clientCertificateIdentity());
    if (auto certs = clientCertificates()) r->setClientCertificates(certs->mutableCopy());
    r->setPACurl(PACurl());
    r->setShouldPresentCredentialsBeforeChallenge(shouldPresentCredentialsBeforeChallenge());
    r->setNumberOfTimesToRetryOnTimeout(numberOfTimesToRetryOnTimeout());
    r->setShouldUseRFC2616RedirectBehaviour(shouldUseRFC2616RedirectBehaviour());
    r->setShouldAttemptPersistentConnection(shouldAttemptPersistentConnection());
    r->setPersistentConnectionTimeoutSeconds(persistentConnectionTimeoutSeconds());
    r->setMainRequest(strongSelf());
    r->setRequestMethod("HEAD");
    return r;
}

// ---- class-wide services ----

double KXHTTPRequest::defaultTimeOutSeconds() { return Shared::get().defaultTimeOutSeconds.load(); }
double KXHTTPRequest::maximumQueueWaitSeconds() { return Shared::get().maximumQueueWaitSeconds.load(); }
void KXHTTPRequest::setMaximumQueueWaitSeconds(double seconds) { Shared::get().maximumQueueWaitSeconds.store(seconds); }

std::string KXHTTPRequest::shareKey() const {
    Ref<plat::URL> theURL = url();
    if (!theURL) return {};
    std::string key = http::asciiLowercase(theURL->scheme().value_or("")) + "://" +
                      http::asciiLowercase(theURL->host().value_or(""));
    if (auto port = theURL->port()) key += ":" + std::to_string(*port);
    return key;
}
bool KXHTTPRequest::wasAnswered() const {
    return !isCancelled() && responseStatusCode() != 0 && !didUseCachedResponse();
}
void KXHTTPRequest::setDefaultTimeOutSeconds(double seconds) { Shared::get().defaultTimeOutSeconds.store(seconds); }

Ref<plat::OperationQueue> KXHTTPRequest::sharedQueue() { return Shared::get().sharedQueue; }

std::size_t removeRequestFilesOfEndedProcesses() {
    return plat::removeFilesOfEndedProcesses(plat::ApplicationHome::temporaryDirectory(), "kxhttp-", "");
}

namespace {

// One run of the network thread. It serves one application life after another, and its loop
// keeps running through an application's end, so that the requests that end cancels report
// their end and leave the shared queue. The process's end stops its loop, lets it return and
// joins it. A process that exits without that end (a test binary) stops it at exit before the
// statics it reads (the clock, the run-loop registry) are destroyed under it, and the thread
// then waits, parked, for the process to end: a thread that returned would run its
// thread-local cleanup against the same dying statics.
struct NetworkThread {
    std::mutex m;
    std::condition_variable cv;
    Ref<plat::RunLoop> loop;
    bool stopping = false;
    bool atExit = false;  // park rather than return
    bool parked = false;
    bool returned = false;

    void stop(bool exiting) {
        std::unique_lock g(m);
        if (!loop || parked || stopping) return;
        stopping = true;
        atExit = exiting;
        // A queued call stops the run even when it has not begun yet.
        auto l = loop;
        l->perform([l] { l->stop(); });
        g.unlock();
    }
};

// The run now going; never freed, so the exit handler can reach it whatever has been destroyed.
std::mutex& networkThreadLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<NetworkThread>& currentNetworkThread() {
    static auto* t = new std::shared_ptr<NetworkThread>;
    return *t;
}

void stopNetworkThreadAtExit() {
    std::shared_ptr<NetworkThread> t;
    {
        std::lock_guard g(networkThreadLock());
        t = currentNetworkThread();
    }
    if (!t) return;
    t->stop(true);
    std::unique_lock g(t->m);
    // A thread held up in a long call is left to it rather than holding the exit up.
    t->cv.wait_for(g, std::chrono::seconds(2), [&] { return t->parked || t->returned; });
}

void runNetworkThread(const std::shared_ptr<NetworkThread>& t) {
    auto current = plat::RunLoop::current();
    // A source that is never signalled keeps the loop from running out of work; it runs until
    // it is stopped.
    auto keepAlive = std::make_shared<plat::RunLoopSource>();
    current->addSource(keepAlive, plat::RunLoop::kDefaultMode);
    {
        std::lock_guard g(t->m);
        t->loop = current;
        t->cv.notify_all();
    }
    for (;;) {
        {
            std::lock_guard g(t->m);
            if (t->stopping) break;
        }
        current->runMode(plat::RunLoop::kDefaultMode, plat::RunLoop::kDistantFuture, false);
    }
    std::unique_lock g(t->m);
    if (t->atExit) {
        t->parked = true;
        t->cv.notify_all();
        t->cv.wait(g, [] { return false; });
    }
    current->removeSource(keepAlive, plat::RunLoop::kDefaultMode);
    t->returned = true;
    t->cv.notify_all();
}

}  // namespace

Ref<plat::RunLoop> KXHTTPRequest::threadForRequest(const KXHTTPRequest*) {
    auto& s = Shared::get();
    std::unique_lock lock(s.classLock);
    std::shared_ptr<NetworkThread> running;
    {
        std::lock_guard g(networkThreadLock());
        running = currentNetworkThread();
    }
    if (running) {
        std::lock_guard g(running->m);
        if (!running->stopping) return s.networkLoop;
    }
    // The clock is made before the exit handler is registered, so it outlives the handler.
    plat::Clock::now();
    auto t = std::make_shared<NetworkThread>();
    if (!plat::Thread::detach("KXHTTPRequest network thread", [t] { runNetworkThread(t); },
                              plat::Thread::Lifetime::Process)) {
        // The application is ending: what is handed to the stopped loop is dropped with it.
        if (s.networkLoop) return s.networkLoop;
        return plat::RunLoop::main();
    }
    std::unique_lock g(t->m);
    t->cv.wait(g, [&] { return t->loop != nullptr; });
    Ref<plat::RunLoop> loop = t->loop;
    g.unlock();
    {
        std::lock_guard gl(networkThreadLock());
        currentNetworkThread() = t;
    }
    // Registered once the first run has made the statics it uses, so that they outlive it.
    static const bool hooked = [] {
        std::atexit(stopNetworkThreadAtExit);
        plat::Thread::addEndHook([] {
            if (!plat::Thread::endingForGood()) return;
            std::shared_ptr<NetworkThread> running;
            {
                std::lock_guard g(networkThreadLock());
                running = currentNetworkThread();
            }
            if (running) running->stop(false);
        });
        return true;
    }();
    (void)hooked;
    s.networkLoop = loop;
    return loop;
}

bool KXHTTPRequest::isNetworkInUse() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    return s.runningRequestCount > 0;
}

void KXHTTPRequest::setShouldUpdateNetworkActivityIndicator(bool update) {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    s.shouldUpdateNetworkActivityIndicator = update;
}

// The stand-in has no status bar; the indicator is a flag the runner and tests can read.
void KXHTTPRequest::showNetworkActivityIndicator() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    s.indicatorVisible = true;
}

void KXHTTPRequest::hideNetworkActivityIndicator() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    s.indicatorVisible = false;
}

bool KXHTTPRequest::networkActivityIndicatorVisible() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    return s.indicatorVisible;
}

namespace {

// The moments, in order, at which the indicator may go out (main thread only). One timer,
// set for the first of them, stands for them all: a timer per moment would leave the main
// loop looking through thousands of them while requests follow each other.
// The indicator state is never destroyed: requests on threads the application detached may update
// it while static objects are torn down at exit.
std::deque<double>& indicatorMoments() {
    static auto& moments = *new std::deque<double>();
    return moments;
}
kx::Weak<plat::Timer>& indicatorTimer() {
    static auto& timer = *new kx::Weak<plat::Timer>();
    return timer;
}

void armIndicatorTimer();

void indicatorTimerFired() {
    indicatorTimer().reset();
    const double now = plat::Clock::now();
    auto& moments = indicatorMoments();
    bool reached = false;
    while (!moments.empty() && moments.front() <= now + 1e-9) {
        moments.pop_front();
        reached = true;
    }
    if (reached) KXHTTPRequest::hideNetworkActivityIndicatorIfNeeeded();
    armIndicatorTimer();
}

void armIndicatorTimer() {
    if (auto t = indicatorTimer().lock(); t && t->isValid()) return;
    if (indicatorMoments().empty()) return;
    indicatorTimer() =
        plat::performAfterDelay(indicatorTimerFired, std::max(0.0, indicatorMoments().front() - plat::Clock::now()));
}

}  // namespace

void KXHTTPRequest::hideNetworkActivityIndicatorAfterDelay() {
    // Runs on the main thread; back-to-back requests keep the indicator from flickering.
    const double moment = plat::Clock::now() + 0.5;
    auto& moments = indicatorMoments();
    // Later moments can only come from a clock since replaced (a test's manual clock).
    if (!moments.empty() && moments.back() > moment) {
        while (!moments.empty() && moments.back() > moment) moments.pop_back();
        if (auto t = indicatorTimer().lock()) t->invalidate();
        indicatorTimer().reset();
    }
    moments.push_back(moment);
    armIndicatorTimer();
}

void KXHTTPRequest::hideNetworkActivityIndicatorIfNeeeded() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    if (s.runningRequestCount == 0) s.indicatorVisible = false;
}

bool KXHTTPRequest::isMultitaskingSupported() { return true; }

std::vector<Ref<plat::Cookie>> KXHTTPRequest::sessionCookies() {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCookiesLock);
    if (!s.sessionCookies) setSessionCookies(std::vector<Ref<plat::Cookie>>{});
    return *s.sessionCookies;
}

void KXHTTPRequest::setSessionCookies(std::optional<std::vector<Ref<plat::Cookie>>> cookies) {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCookiesLock);
    if (s.sessionCookies) {
        for (auto& c : *s.sessionCookies) plat::CookieStorage::shared().deleteCookie(*c);
    }
    s.sessionCookies = std::move(cookies);
}

void KXHTTPRequest::addSessionCookie(const Ref<plat::Cookie>& cookie) {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCookiesLock);
    if (!s.sessionCookies) s.sessionCookies.emplace();
    auto& list = *s.sessionCookies;
    auto it = std::find_if(list.begin(), list.end(), [&](const Ref<plat::Cookie>& c) {
        return c->domain() == cookie->domain() && c->path() == cookie->path() && c->name() == cookie->name();
    });
    if (it != list.end()) list.erase(it);
    list.push_back(cookie);
}

void KXHTTPRequest::clearSession() {
    auto& s = Shared::get();
    {
        std::lock_guard l(s.sessionCredentialsLock);
        s.sessionCredentialsStore.clear();
        s.publishSessionStoresLocked();
    }
    setSessionCookies(std::nullopt);
    if (auto cache = std::dynamic_pointer_cast<KXCacheDelegate>(defaultCache())) {
        cache->clearCachedResponsesForStoragePolicy(KXCacheForSessionDurationCacheStoragePolicy);
    }
}

Value KXHTTPRequest::userAgentFromInfo(const Ref<Dictionary>& info) {
    if (!info) return {};
    Value name = info->objectForKey("CFBundleDisplayName");
    if (!name.isString() || name.str().empty()) name = info->objectForKey("CFBundleName");
    if (!name.isString() || name.str().empty()) return {};
    // The name's UTF-8 bytes are read back as Latin-1, so each byte becomes one character.
    std::string appName = plat::TextEncoding::decode(name.str(), plat::TextEncoding::kISOLatin1).value_or(name.str());
    Value shortVersion = info->objectForKey("CFBundleShortVersionString");
    Value buildVersion = info->objectForKey("CFBundleVersion");
    std::string version;
    bool hasShort = shortVersion.isString(), hasBuild = buildVersion.isString();
    if (hasShort && hasBuild) {
        version = shortVersion.str() == buildVersion.str() ? shortVersion.str()
                                                           : shortVersion.str() + " rv:" + buildVersion.str();
    } else if (hasShort) {
        version = shortVersion.str();
    } else if (hasBuild) {
        version = buildVersion.str();
    }
    auto device = plat::Device::current();
    return Value(appName + " " + version + " (" + device.model() + "; " + device.systemName() + " " +
                 device.systemVersion() + "; " + plat::Locale::current().identifier() + ")");
}

Value KXHTTPRequest::defaultUserAgentString() {
    auto& s = Shared::get();
    {
        std::lock_guard l(s.classLock);
        if (s.defaultUserAgent) return *s.defaultUserAgent;
    }
    auto bundle = plat::Bundle::mainBundle();
    {
        // A bundle's information is read once: one that names no application is not asked again.
        std::lock_guard l(s.classLock);
        if (s.bundleWithoutAgent.lock() == bundle) return {};
    }
    Value agent = userAgentFromInfo(bundle->infoDictionary());
    if (agent.isAbsent()) {
        std::lock_guard l(s.classLock);
        s.bundleWithoutAgent = bundle;
        return agent;
    }
    setDefaultUserAgentString(agent);
    return agent;
}

void KXHTTPRequest::setDefaultUserAgentString(const Value& agent) {
    auto& s = Shared::get();
    std::lock_guard l(s.classLock);
    if (agent.isAbsent()) s.defaultUserAgent.reset();
    else s.defaultUserAgent = agent;
}

Value KXHTTPRequest::mimeTypeForFileAtPath(const std::string& path) {
    if (!plat::FileManager::fileExistsAtPath(path)) return {};
    return Value(plat::MimeTypes::typeForPath(path));
}

Ref<Object> KXHTTPRequest::defaultCache() {
    auto& s = Shared::get();
    std::lock_guard l(s.classLock);
    return s.defaultCache;
}

void KXHTTPRequest::setDefaultCache(const Ref<Object>& cache) {
    auto& s = Shared::get();
    std::lock_guard l(s.classLock);
    s.defaultCache = cache;
}

std::string KXHTTPRequest::base64forData(const Data& data) { return NSDataAdditions::base64Encoding(data); }

static std::string trimCopy(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::optional<Date> KXHTTPRequest::expiryDateForRequestMaxAge(const KXHTTPRequest& request, double maxAge) {
    auto headers = request.responseHeaders();
    if (maxAge == 0 && headers) {
        Value cc = headers->objectForKey("Cache-Control");
        if (cc.isString()) {
            std::string text = asciiLowercase(cc.str());
            auto pos = text.find("max-age");
            if (pos != std::string::npos) {
                pos += 7;
                while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
                if (pos < text.size() && text[pos] == '=') ++pos;
                while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
                std::size_t end = pos;
                while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
                if (end > pos) maxAge = std::strtod(text.substr(pos, end - pos).c_str(), nullptr);
            }
        }
    }
    if (maxAge != 0) return Date{plat::Clock::date().sinceReferenceDate + maxAge};
    if (headers) {
        Value expires = headers->objectForKey("Expires");
        if (expires.isString()) return dateFromRFC1123String(expires.str());
    }
    return std::nullopt;
}

std::optional<Date> KXHTTPRequest::dateFromRFC1123String(const std::string& text) {
    std::string prefix = text.find(',') != std::string::npos ? "EEE, " : "";
    std::size_t colons = std::count(text.begin(), text.end(), ':');
    std::string seconds = colons == 2 ? ":ss" : "";
    plat::DateFormatter f;
    f.setLocale(plat::Locale::posix());
    f.setDateFormat(prefix + "dd MMM yyyy HH:mm" + seconds + " z");
    return f.dateFromString(text);
}

// Any IANA character-set name the platform can decode.
static std::optional<unsigned> encodingForCharset(const std::string& name) {
    return plat::TextEncoding::encodingForIANACharsetName(name);
}

void KXHTTPRequest::parseMimeTypeAndResponseEncodingFromContentType(std::string* mimeType, unsigned* encoding,
                                                                    const Value& contentType) {
    if (!contentType.isString()) return;
    const std::string& text = contentType.str();
    auto semi = text.find(';');
    if (semi != std::string::npos && semi > 0) {
        if (mimeType) *mimeType = trimCopy(text.substr(0, semi));
        auto cs = text.find("charset=", semi);
        if (cs != std::string::npos) {
            cs += 8;
            auto end = text.find(';', cs);
            auto charset = text.substr(cs, end == std::string::npos ? std::string::npos : end - cs);
            if (auto e = encodingForCharset(charset); e && encoding) *encoding = *e;
        }
    } else {
        if (mimeType) *mimeType = trimCopy(text);
    }
}

// ---- response body ----

Ref<Dictionary> KXHTTPRequest::responseHeaders() const {
    std::lock_guard f(fieldsLock_);
    if (!responseHeaders_ && responseHead_) responseHeaders_ = responseHead_->allHeaderFields();
    return responseHeaders_;
}

void KXHTTPRequest::setResponseHeaders(Ref<Dictionary> headers) {
    std::lock_guard f(fieldsLock_);
    responseHeaders_ = std::move(headers);
    responseHead_ = nullptr;
}

bool KXHTTPRequest::hasResponseHeaders() const {
    std::lock_guard f(fieldsLock_);
    return responseHeaders_ || responseHead_;
}

std::string KXHTTPRequest::responseHeader(std::string_view name) const {
    Ref<Dictionary> headers;
    {
        std::lock_guard f(fieldsLock_);
        // The head answers as its dictionary would: repeated fields joined, any letter case.
        if (!responseHeaders_) return responseHead_ ? responseHead_->headerField(name).value_or(std::string()) : std::string();
        headers = responseHeaders_;
    }
    Value v = headers->objectForKey(name);
    if (v.isString()) return v.str();
    // Header names are case-insensitive on the wire.
    for (const auto& [k, val] : *headers) {
        if (k.isString() && val.isString() && plat::equalsIgnoringASCIICase(k.str(), name)) return val.str();
    }
    return {};
}

unsigned KXHTTPRequest::responseEncoding() const {
    unsigned e = responseEncoding_.load();
    return e ? e : defaultResponseEncoding();
}

void KXHTTPRequest::setResponseEncoding(unsigned encoding) { responseEncoding_.store(encoding); }

bool KXHTTPRequest::isResponseCompressed() const {
    {
        // The head as received was read for this once, when it came.
        std::lock_guard f(fieldsLock_);
        if (!responseHeaders_) return responseHead_ && responseHeadCompressed_;
    }
    return responseHeader("Content-Encoding").find("gzip") != std::string::npos;
}

Data KXHTTPRequest::responseData() const {
    Data raw;
    {
        std::lock_guard f(fieldsLock_);
        if (!haveRawResponseData_) return Data();
        if (inflatedResponseData_ && inflatedResponseData_->first == rawResponseData_.size())
            return inflatedResponseData_->second;
        raw = Data(rawResponseData_.data(), rawResponseData_.size());
    }
    if (isResponseCompressed() && shouldWaitToInflateCompressedResponses()) {
        auto inflated = KXDataDecompressor::uncompressDataError(raw, nullptr, kMaximumInflatedBodySize);
        Data body = inflated ? *inflated : Data();
        std::lock_guard f(fieldsLock_);
        inflatedResponseData_.emplace(raw.size(), body);
        return body;
    }
    return raw;
}

// Bytes in `encoding` as UTF-8 text; absent when they do not decode.
static Value decodeText(const Data& data, unsigned encoding) {
    static const char16_t kCP1252[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                         0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    auto append = [](std::string& out, char32_t cp) { plat::appendUTF8(out, cp); };
    std::string out;
    switch (encoding) {
    case kKXUTF8StringEncoding: {
        auto text = plat::stringFromUTF8Bytes(data.view());
        if (!text) return {};
        return Value(*text);
    }
    case kKXASCIIStringEncoding:
        for (auto b : data.view()) {
            if (static_cast<unsigned char>(b) >= 0x80) return {};
            out += b;
        }
        return Value(out);
    case kKXWindowsCP1252StringEncoding:
        for (auto b : data.view()) {
            unsigned char c = static_cast<unsigned char>(b);
            if (c >= 0x80 && c < 0xA0) {
                if (!kCP1252[c - 0x80]) return {};
                append(out, kCP1252[c - 0x80]);
            } else {
                append(out, c);
            }
        }
        return Value(out);
    case kKXISOLatin1StringEncoding:
        for (auto b : data.view()) append(out, static_cast<unsigned char>(b));
        return Value(out);
    default: {
        auto text = plat::TextEncoding::decode(data.view(), encoding);
        if (!text) return {};
        return Value(std::move(*text));
    }
    }
}

Value KXHTTPRequest::responseString() const {
    {
        std::lock_guard f(fieldsLock_);
        if (!haveRawResponseData_) return {};
    }
    Data data = responseData();
    if (data.empty()) return Value(std::string());
    return decodeText(data, responseEncoding());
}

}  // namespace kx
