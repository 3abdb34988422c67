// The request record: the state the requests share, defaults, locked accessors and copying. The
// network thread and shared queue, the session and the response's data have files of their own.
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXCacheDelegate.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <unistd.h>

#include "engine/http/KXHTTPRequestShared.h"
#include "engine/http/KXInputStream.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/OutputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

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
    // Handed over once the request's lock is let go, after the lines and notices sent before it:
    // run in place on the main thread, no report runs under the lock, and from the network
    // thread none reaches the main thread before the line that tells why.
    if (KXRequestLock::heldByThisThread()) {
        KXRequestLock::afterLetGo([fn = std::move(fn)]() mutable { onMainThread(std::move(fn)); });
        return;
    }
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
    static auto& lock = *new plat::Mutex();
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
    // Nobody is left to tell of a file that stays (or was never made).
    if (didCreateTemporaryPostDataFile_.load() && postBodyFilePath_)
        (void)plat::FileManager::removeItemAtPath(*postBodyFilePath_);
    if (compressedPostBodyFilePath_) (void)plat::FileManager::removeItemAtPath(*compressedPostBodyFilePath_);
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
    // The old queue is let go after the locks: it may be the last hold on it.
    Ref<Object> old = q;
    std::lock_guard l(cancelledLock_);
    std::lock_guard f(fieldsLock_);
    std::swap(queue_, old);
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

}  // namespace kx
