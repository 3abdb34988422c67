// From start to an open read stream, and the watch kept on it until it ends: the three ways
// of starting, preparing the body, message and headers, opening the stream (TLS, proxy,
// persistent connections), the quarter-second status check with its time-out and retry, and
// cancellation.
#include <algorithm>
#include <mutex>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSDataAdditions.h"
#include "engine/http/KXCacheDelegate.h"
#include "engine/http/KXDataCompressor.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "engine/http/KXInputStream.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/OutputStream.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/net/Cookie.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace kx {

using http::asciiLowercase;
using http::Shared;

namespace {

Ref<Error> fileAttributesError(const std::string& path, const Ref<Error>& underlying) {
    return http::makeError(KXFileManagementError, "Failed to get attributes for file at path '" + path + "'",
                           underlying);
}

}  // namespace

// ---- starting ----

void KXHTTPRequest::startSynchronous() {
    plat::noteWaitFor(plat::WaitKind::SynchronousRequest, [this] {
        Ref<plat::URL> target = url();
        return (requestMethod().empty() ? std::string("GET") : requestMethod()) + " " +
               (target ? target->absoluteString() : std::string("(no URL)"));
    });
    setSynchronous(true);
    setRunLoopMode(kKXHTTPRequestRunLoopMode);
    setInProgress(true);
    if (!isCancelled() && !complete()) {
        main();
        auto loop = plat::RunLoop::current();
        while (!complete()) {
            // Only this request's stream and timer live in the private mode, so queued calls
            // and other work of this thread wait until the request has ended.
            if (loop->runMode(kKXHTTPRequestRunLoopMode, plat::RunLoop::kDistantFuture) ==
                plat::RunLoop::RunResult::Finished) {
                break;  // nothing left that could end the request
            }
        }
    }
    setInProgress(false);
}

void KXHTTPRequest::startAsynchronous() {
    queuedAt_ = plat::Clock::now();
    sharedQueue()->addOperation(strongSelf());
}

void KXHTTPRequest::start() {
    willChangeValueForKey("isExecuting");
    setInProgress(true);
    didChangeValueForKey("isExecuting");
    auto loop = threadForRequest(this);
    // Started by a queue on the network thread already: nothing to hand over.
    if (loop->isCurrent()) return main();
    auto self = strongSelf();
    loop->perform([self] { self->main(); });
}

Ref<plat::RunLoop> KXHTTPRequest::runLoopForStart() const { return threadForRequest(this); }

void KXHTTPRequest::main() {
    std::unique_lock lock(cancelledLock_);
    try {
        mainLocked();
    } catch (const Exception& e) {
        auto underlying = Error::make(NetworkRequestErrorDomain, KXUnhandledExceptionError, Dictionary::make());
        auto info = Dictionary::make();
        info->setObjectForKey(Value(e.name()), Value(kNSLocalizedDescriptionKey));
        info->setObjectForKey(Value(e.reason()), Value(kNSLocalizedFailureReasonErrorKey));
        info->setObjectForKey(Value(underlying), Value(kNSUnderlyingErrorKey));
        failWithError(Error::make(NetworkRequestErrorDomain, KXUnhandledExceptionError, info));
    } catch (const std::exception& e) {
        auto info = Dictionary::make();
        info->setObjectForKey(Value("std::exception"), Value(kNSLocalizedDescriptionKey));
        info->setObjectForKey(Value(e.what()), Value(kNSLocalizedFailureReasonErrorKey));
        failWithError(Error::make(NetworkRequestErrorDomain, KXUnhandledExceptionError, info));
    }
}

void KXHTTPRequest::mainLocked() {
    // Background tasks: the stand-in keeps the process running, so there is none to begin.
    auto current = plat::RunLoop::current();
    Ref<plat::URL> theURL;
    {
        std::lock_guard f(fieldsLock_);
        runLoop_ = std::move(current);
        theURL = url_;
    }
    if (error()) {
        setComplete(true);
        markAsFinished();
        return;
    }
    if (const double queued = queuedAt_.exchange(0); queued > 0) {
        const double waited = plat::Clock::now() - queued;
        if (waited > maximumQueueWaitSeconds()) {
            failWithError(http::makeError(KXRequestTimedOutErrorType,
                                          "The request timed out: it waited " + std::to_string(checkedInteger<long long>(waited)) +
                                              " seconds for its turn among the requests in progress"));
            return;
        }
    }
    setComplete(false);
    setDidUseCachedResponse(false);
    if (!theURL) {
        failWithError(Shared::get().unableToCreateRequestError);
        return;
    }
    if (!mainRequest()) {
        buildPostBody();
        if (error()) return;
    }
    std::string method = requestMethod();
    if (method != "GET") setDownloadCache(nullptr);
    auto message = plat::HTTPMessage::request(std::move(method), theURL,
                                              useHTTPVersionOne() ? plat::HTTPMessage::kVersion1_0
                                                                  : plat::HTTPMessage::kVersion1_1);
    {
        std::lock_guard f(fieldsLock_);
        request_ = message;
    }
    if (!message) {
        failWithError(Shared::get().unableToCreateRequestError);
        return;
    }
    if (auto main = mainRequest()) main->buildRequestHeaders();
    buildRequestHeaders();
    if (error()) return;
    if (auto cache = cacheDelegate()) {
        // The cache is asked with the request's lock let go: it is another subsystem, with a
        // lock of its own, and it may read this request from any thread.
        bool useCached = false;
        Ref<Dictionary> cached;
        {
            KXRequestLock::LetGo asking(cancelledLock_);
            if (cachePolicy() == 0) setCachePolicy(cache->defaultCachePolicy());
            useCached = cache->canUseCachedDataForRequest(*this);
            if (!useCached && !isCancelled() &&
                (cachePolicy() & (KXAskServerIfModifiedWhenStaleCachePolicy | KXAskServerIfModifiedCachePolicy)))
                cached = cache->cachedResponseHeadersForURL(*theURL);
        }
        // Cancelled or failed meanwhile: that ended it. Given another URL meanwhile: the answer
        // was about the old one, and the message built for it goes to its server.
        if (isCancelled() || complete()) return;
        if (url() != theURL) {
            useCached = false;
            cached = nullptr;
        }
        if (useCached) {
            useDataFromCache();
            return;
        }
        if (cached) {
            for (const auto& [name, value] : *cached) {
                std::string n = asciiLowercase(name.str());
                if (n == "etag" && value.isString()) addRequestHeader("If-None-Match", value.str());
                if (n == "last-modified" && value.isString()) addRequestHeader("If-Modified-Since", value.str());
            }
        }
    }
    applyAuthorizationHeader();
    if (auto headers = requestHeaders()) {
        for (const auto& [name, value] : *headers) {
            // A field is one line: a value (from data, say) with a line break would add fields
            // of its own. Such a field is left out, with a line that does not show its value.
            const std::string& n = name.str();
            const std::string& v = value.str();
            const bool oneLine = !n.empty() && n.find_first_of(":\r\n \t") == std::string::npos &&
                                 v.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
            if (!oneLine) {
                _KXLogVerbose(2, "The header %@ is no single line and is left out of the request", name);
                continue;
            }
            message->setHeaderField(n, v);
        }
    }
    if (configureProxies()) startRequest();
}

// ---- body ----

void KXHTTPRequest::buildPostBody() {
    if (haveBuiltPostBody()) return;
    std::optional<std::string> path;
    std::size_t bodySize;
    bool hasBody;
    {
        std::lock_guard f(fieldsLock_);
        path = postBodyFilePath_;
        hasBody = hasPostBody_;
        bodySize = postBody_.size();
    }
    if (path) {
        bool written = true;
        Ref<Error> writeError;
        {
            std::lock_guard f(fieldsLock_);
            if (postBodyWriteStream_) {
                written = postBodyWriteStream_->status() != plat::StreamStatus::Error;
                writeError = postBodyWriteStream_->error();
                postBodyWriteStream_->close();
                postBodyWriteStream_ = nullptr;
            }
        }
        // A body that did not all reach its file would be sent cut short: the request fails.
        if (!written) {
            failWithError(Error::make(NetworkRequestErrorDomain, KXFileManagementError,
                                      "The request's body could not be written to its file" +
                                          (writeError ? ": " + writeError->localizedDescription() : std::string()),
                                      writeError));
            return;
        }
        std::string used = *path;
        if (shouldCompressRequestBody()) {
            if (!compressedPostBodyFilePath()) {
                auto compressed = http::uniqueTemporaryPath();
                setCompressedPostBodyFilePath(compressed);
                Ref<Error> err;
                if (!KXDataCompressor::compressDataFromFileToFileError(*path, compressed, &err)) {
                    failWithError(err);
                    return;
                }
            }
            used = *compressedPostBodyFilePath();
        }
        Ref<Error> err;
        auto attrs = plat::FileManager::attributesOfItemAtPath(used, &err);
        if (!attrs) {
            failWithError(fileAttributesError(used, err));
            return;
        }
        setPostLength(attrs->size);
    } else {
        if (shouldCompressRequestBody()) {
            auto body = postBody();
            Ref<Error> err;
            auto compressed = KXDataCompressor::compressDataError(body ? *body : Data(), &err);
            if (err) {
                failWithError(err);
                return;
            }
            {
                std::lock_guard f(fieldsLock_);
                compressedPostBody_ = compressed;
            }
            setPostLength(compressed ? compressed->size() : 0);
        } else {
            setPostLength(hasBody ? bodySize : 0);
        }
    }
    if (postLength() > 0) {
        auto method = requestMethod();
        if (method == "GET" || method == "DELETE" || method == "HEAD") setRequestMethod("POST");
        addRequestHeader("Content-Length", std::to_string(postLength()));
    }
    setHaveBuiltPostBody(true);
}

void KXHTTPRequest::setupPostBody() {
    if (shouldStreamPostDataFromDisk()) {
        if (!postBodyFilePath()) {
            setPostBodyFilePath(http::uniqueTemporaryPath());
            setDidCreateTemporaryPostDataFile(true);
        }
        std::lock_guard f(fieldsLock_);
        if (!postBodyWriteStream_) {
            postBodyWriteStream_ = plat::OutputStream::toFileAtPath(*postBodyFilePath_, false);
            postBodyWriteStream_->open();
        }
    } else {
        std::lock_guard f(fieldsLock_);
        hasPostBody_ = true;
    }
}

void KXHTTPRequest::appendPostData(const Data& data) {
    setupPostBody();
    if (data.empty()) return;
    std::lock_guard f(fieldsLock_);
    if (shouldStreamPostDataFromDisk()) {
        // A failed write leaves the stream in its error, which fails the request when its body
        // is built.
        if (postBodyWriteStream_->write(data.bytes(), data.size()) < 0) return;
    } else {
        postBody_.insert(postBody_.end(), data.bytes(), data.bytes() + data.size());
    }
}

void KXHTTPRequest::appendPostDataFromFile(const std::string& path) {
    setupPostBody();
    auto in = plat::InputStream::withFileAtPath(path);
    in->open();
    std::vector<std::uint8_t> buffer(262144);
    for (;;) {
        if (!in->hasBytesAvailable()) break;
        auto n = in->read(buffer.data(), buffer.size());
        if (n <= 0) break;
        std::lock_guard f(fieldsLock_);
        if (shouldStreamPostDataFromDisk()) {
            if (postBodyWriteStream_->write(buffer.data(), static_cast<std::size_t>(n)) < 0) break;
        } else {
            postBody_.insert(postBody_.end(), buffer.data(), buffer.data() + n);
        }
    }
    in->close();
}

// ---- headers ----

void KXHTTPRequest::buildRequestHeaders() {
    if (haveBuiltRequestHeaders()) return;
    setHaveBuiltRequestHeaders(true);
    if (auto main = mainRequest()) {
        if (auto headers = main->requestHeaders()) {
            for (const auto& [name, value] : *headers) addRequestHeader(name.str(), value.str());
        }
        return;
    }
    applyCookieHeader();
    bool hasAgent = false;
    Value agent;
    {
        std::lock_guard f(fieldsLock_);
        if (requestHeaders_) {
            for (const auto& [name, value] : *requestHeaders_) {
                if (plat::equalsIgnoringASCIICase(name.str(), "user-agent")) hasAgent = true;
            }
        }
        if (!hasAgent) agent = userAgent_;
    }
    if (!hasAgent && !agent.isString()) agent = defaultUserAgentString();
    const bool addAgent = !hasAgent && agent.isString();
    const bool acceptGzip = allowCompressedResponse();
    if (addAgent || acceptGzip) {
        // Made once, and never destroyed: every request names them, and a request's thread may
        // still be building its headers while the process's exit tears static objects down.
        static const Value& kUserAgent = *new Value("User-Agent");
        static const Value& kAcceptEncoding = *new Value("Accept-Encoding");
        static const Value& kGzip = *new Value("gzip");
        std::lock_guard f(fieldsLock_);
        if (!requestHeaders_) requestHeaders_ = Dictionary::make();
        if (addAgent) requestHeaders_->setObjectForKey(agent, kUserAgent);
        if (acceptGzip) requestHeaders_->setObjectForKey(kGzip, kAcceptEncoding);
    }
    // Only a body that is sent is compressed (a redirect to GET leaves none).
    if (shouldCompressRequestBody() && postLength() > 0) addRequestHeader("Content-Encoding", "gzip");
    updatePartialDownloadSize();
    if (partialDownloadSize() > 0) addRequestHeader("Range", "bytes=" + std::to_string(partialDownloadSize()) + "-");
}

void KXHTTPRequest::applyCookieHeader() {
    auto theURL = url();
    std::vector<Ref<plat::Cookie>> stored;
    if (useCookiePersistence() && theURL) stored = plat::CookieStorage::shared().cookiesForURL(*theURL);
    auto main = mainRequest();
    std::vector<Ref<plat::Cookie>> cookies;
    {
        std::lock_guard f(fieldsLock_);
        requestCookies_.insert(requestCookies_.end(), stored.begin(), stored.end());
        if (!main) cookies = requestCookies_;
    }
    if (main) cookies = main->requestCookies();
    if (cookies.empty()) return;
    std::string value;
    for (const auto& c : cookies) {
        if (value.empty()) value = c->name() + "=" + c->value();
        else value += "; " + c->name() + "=" + c->value();
    }
    addRequestHeader("Cookie", value);
}

void KXHTTPRequest::applyAuthorizationHeader() {
    if (!shouldPresentCredentialsBeforeChallenge()) return;
    bool callerSetAuthorization = false;
    bool basic = false;
    Value user, pass;
    {
        std::lock_guard f(fieldsLock_);
        if (requestHeaders_) {
            for (const auto& [name, value] : *requestHeaders_) {
                if (plat::equalsIgnoringASCIICase(name.str(), "authorization")) callerSetAuthorization = true;
            }
        }
        // The name and password are copied only when they are sent.
        basic = !callerSetAuthorization && username_.isString() && password_.isString() &&
                authenticationScheme_.str() == "Basic";
        if (basic) {
            user = username_;
            pass = password_;
        }
    }
    if (!callerSetAuthorization) {
        if (basic) {
            addBasicAuthenticationHeaderWithUsernameAndPassword(user.str(), pass.str());
        } else {
            applySessionCredentialsBeforeChallenge(false);
        }
    }
    applySessionCredentialsBeforeChallenge(true);
}

void KXHTTPRequest::updatePartialDownloadSize() {
    if (!allowResumeForFileDownloads()) return;
    auto temp = temporaryFileDownloadPath();
    if (downloadDestinationPath() && temp &&
        plat::FileManager::fileExistsAtPath(*temp)) {
        Ref<Error> err;
        auto attrs = plat::FileManager::attributesOfItemAtPath(*temp, &err);
        if (!attrs) {
            failWithError(fileAttributesError(*temp, err));
            return;
        }
        setPartialDownloadSize(attrs->size);
    }
}

// ---- connection ----

void KXHTTPRequest::startRequest() {
    if (isCancelled()) return;
    requestStarted();
    setDownloadComplete(false);
    setComplete(false);
    setTotalBytesRead(0);
    setLastBytesRead(0);
    if (lastBytesSent() > 0) removeUploadProgressSoFar();
    setLastBytesSent(0);
    setContentLength(0);
    setReadStreamIsScheduled(false);

    // The attempt's fields, reset and read in one go: only this thread changes them while the
    // request runs.
    const bool firstAttempt = redirectCount() == 0;
    Ref<plat::URL> theURL;
    Ref<plat::HTTPMessage> message;
    std::string_view mode;
    std::optional<std::string> bodyFile;
    std::optional<Data> body;
    std::optional<plat::AddressSpace> floor;
    {
        std::lock_guard f(fieldsLock_);
        theURL = url_;
        if (firstAttempt) {
            originalURL_ = url_;
            addressFloor_ = std::nullopt;
            redirectedFrom_ = nullptr;
        }
        floor = addressFloor_;
        responseHeaders_ = nullptr;
        responseHead_ = nullptr;
        if (!downloadDestinationPath_) {
            clearRawBodyLocked();
            haveRawResponseData_ = true;
        }
        message = request_;
        mode = http::stableModeName(runLoopMode_);
        bodyFile = postBodyFilePath_;
        // Only a body that will be sent is copied.
        if (hasPostBody_ && !postBody_.empty()) body.emplace(postBody_.data(), postBody_.size());
    }

    auto self = strongSelf();
    Ref<plat::HTTPReadStream> stream;
    std::shared_ptr<KXInputStream> bodyStream;
    if (shouldStreamPostDataFromDisk() && bodyFile && plat::FileManager::fileExistsAtPath(*bodyFile)) {
        auto compressed = compressedPostBodyFilePath();
        bool useCompressed = compressed && plat::FileManager::fileExistsAtPath(*compressed);
        bodyStream = KXInputStream::inputStreamWithFileAtPath(useCompressed ? *compressed : *bodyFile, self);
    } else if (body) {
        std::optional<Data> compressed;
        {
            std::lock_guard f(fieldsLock_);
            compressed = compressedPostBody_;
        }
        bodyStream = KXInputStream::inputStreamWithData(
            shouldCompressRequestBody() && compressed ? *compressed : *body, self);
    }
    if (message) stream = bodyStream ? plat::HTTPReadStream::create(*message, bodyStream)
                                     : plat::HTTPReadStream::create(*message);
    {
        std::lock_guard f(fieldsLock_);
        postBodyReadStream_ = bodyStream;
        readStream_ = stream;
    }
    if (!stream) {
        failWithError(http::makeError(KXInternalErrorWhileBuildingRequestType, "Unable to create read stream"));
        return;
    }
    // Where an answer sent the request, the connection judges the address it reaches.
    if (floor) stream->setLowestAddressSpace(*floor);
    // A download to a file is the large body worth reading in large blocks.
    stream->setReadsInLargeBlocks(downloadDestinationPath().has_value());

    std::string scheme = theURL->scheme() ? asciiLowercase(*theURL->scheme()) : std::string();
    if (scheme == "https") {
        plat::HTTPReadStream::SSLSettings ssl;
        if (!validatesSecureCertificate()) {
            ssl.allowsExpiredCertificates = true;
            ssl.allowsAnyRoot = true;
            ssl.validatesCertificateChain = false;
            ssl.validatesPeerName = false;
        }
        Value identity = clientCertificateIdentity();
        if (identity.isString()) {
            // The identity's settings replace the ones just made, as the platform's do.
            ssl = plat::HTTPReadStream::SSLSettings{};
            ssl.clientIdentityPath = identity.str();
            if (auto certs = clientCertificates()) {
                for (std::size_t i = 0; i < certs->count(); ++i) {
                    Value c = certs->objectAtIndex(i);
                    if (c.isString()) ssl.clientCertificatePaths.push_back(c.str());
                }
            }
        }
        stream->setSSLSettings(ssl);
    }

    Value pHost = proxyHost();
    if (pHost.isString() && !pHost.str().empty() && proxyPort() != 0) {
        if (!proxyType().isString()) setProxyType(Value("kCFProxyTypeHTTP"));
        if (proxyType().str() == "kCFProxyTypeSOCKS") stream->setSOCKSProxy(pHost.str(), proxyPort());
        else if (scheme == "https") stream->setHTTPSProxy(pHost.str(), proxyPort());
        else stream->setHTTPProxy(pHost.str(), proxyPort());
    }

    Ref<plat::HTTPReadStream> oldStream;
    {
        auto& s = Shared::get();
        std::lock_guard l(s.connectionsLock);
        const double now = plat::Clock::now();
        http::expirePersistentConnectionsLocked(s, now);
        if (!theURL->host() || !theURL->scheme()) {
            connectionInfo_ = nullptr;
            setShouldAttemptPersistentConnection(false);
        }
        if (shouldAttemptPersistentConnection()) {
            std::string host = *theURL->host();
            int port = theURL->port().value_or(0);
            auto matches = [&](const KXConnectionInfo& c) {
                return c.host == host && c.scheme == *theURL->scheme() && c.port == port;
            };
            if (connectionInfo_) {
                bool expired = connectionInfo_->expires && *connectionInfo_->expires < now;
                if (expired) std::erase(s.persistentConnectionsPool, connectionInfo_);
                if (!matches(*connectionInfo_) || expired || connectionInfo_->request) connectionInfo_ = nullptr;
            }
            if (!connectionInfo_) {
                for (auto& c : s.persistentConnectionsPool) {
                    if (!c->request && matches(*c)) connectionInfo_ = c;
                }
            }
            if (connectionInfo_ && connectionInfo_->stream) oldStream = connectionInfo_->stream;
            if (!connectionInfo_) {
                auto info = std::make_shared<KXConnectionInfo>();
                info->id = ++s.nextConnectionNumberToCreate;
                info->host = host;
                info->port = port;
                info->scheme = *theURL->scheme();
                s.persistentConnectionsPool.push_back(info);
                connectionInfo_ = info;
            }
            {
                std::lock_guard f(fieldsLock_);
                if (!requestID_) requestID_ = ++s.nextRequestID;
                connectionInfo_->request = requestID_;
            }
            connectionInfo_->stream = stream;
            stream->setAttemptPersistentConnection(true);
            stream->setStreamID(connectionInfo_->id);
        }
    }

    bool scheduled = false;
    if (!readStreamIsScheduled()) {
        auto wake = Shared::get().throttleWakeUpTime();
        if (!wake || *wake <= plat::Clock::now()) {
            scheduleReadStream();
            scheduled = readStreamIsScheduled();
        }
    }
    // Scheduling gave the new stream its client already.
    Weak<KXHTTPRequest> weak = self;
    bool ok = scheduled || stream->setClient(plat::StreamEvent::HasBytesAvailable | plat::StreamEvent::ErrorOccurred |
                                                 plat::StreamEvent::EndEncountered,
                                             [weak](plat::HTTPReadStream&, unsigned event) {
                                                 if (auto r = weak.lock()) r->handleNetworkEvent(static_cast<int>(event));
                                             });
    ok = ok && stream->open();
    if (oldStream && oldStream != stream) oldStream->close();
    if (!ok) {
        setConnectionCanBeReused(false);
        destroyReadStream();
        failWithError(http::makeError(KXInternalErrorWhileBuildingRequestType, "Unable to start HTTP connection"));
        return;
    }

    if (!mainRequest()) {
        // A progress delegate that is gone hears nothing: its calls are not built.
        bool uploadDelegate, downloadDelegate, uploadSizeHeard;
        {
            std::lock_guard f(fieldsLock_);
            uploadDelegate = !uploadProgressDelegate_.expired();
            downloadDelegate = !downloadProgressDelegate_.expired();
            uploadSizeHeard = uploadDelegate || queue_ || uploadSizeIncrementedBlock_;
        }
        if (shouldResetUploadProgress()) {
            if (uploadSizeHeard)
                incrementUploadSizeBy(showAccurateProgress() ? static_cast<std::int64_t>(postLength()) : 1);
            if (uploadDelegate) updateProgressIndicator(uploadTarget(), 0, 1);
        }
        if (downloadDelegate && shouldResetDownloadProgress() && partialDownloadSize() == 0) {
            updateProgressIndicator(downloadTarget(), 0, 1);
        }
    }

    // Scheduling just now marked the activity and started the rate span.
    if (!scheduled) markActivityAndStartRateWindow();
    watchStatus(true, mode);
}

// ---- status checks and time-out ----

// One repeating check every quarter second per run loop and mode serves all the requests
// running there: a timer made, scheduled and invalidated for each request cost the network
// thread more than its checks did. As a timer keeps its target, the ticker keeps its requests:
// a running request lives until it leaves (at completion, or at the first check after it
// stopped running), even when its starter kept no reference.
namespace {

// Whether the loop is the network thread's (which this never starts).
bool isNetworkLoop(const plat::RunLoop* loop) {
    auto& s = Shared::get();
    std::lock_guard l(s.classLock);
    return s.networkLoop.get() == loop;
}

}  // namespace

struct KXHTTPRequest::StatusTicker {
    const plat::RunLoop* loop = nullptr;
    Weak<plat::RunLoop> loopAlive;
    std::string mode;
    Ref<plat::Timer> timer;
    std::vector<Ref<KXHTTPRequest>> requests;
    // The network thread's ticker stays for a second after its last request leaves, since
    // requests follow each other there; a ticker kept for good would wake that thread four times
    // a second for the rest of the process. Elsewhere (a synchronous request's private mode)
    // nothing is left in the mode once the request has ended.
    bool lingers = false;
    int idleTicks = 0;  // ticks since the last request left (registry's lock)
    static constexpr int kIdleTicksKept = 4;

    struct Registry {
        plat::Mutex lock;
        std::vector<Ref<StatusTicker>> tickers;
    };
    // Never destroyed: requests on threads the application detached may stop being watched
    // while static objects are torn down at exit.
    static Registry& registry() {
        static auto& r = *new Registry();
        return r;
    }

    static void tick(const Weak<StatusTicker>& weak) {
        auto ticker = weak.lock();
        if (!ticker) return;
        std::vector<Ref<KXHTTPRequest>> due;
        Ref<plat::Timer> idleTimer;
        {
            auto& r = registry();
            std::lock_guard g(r.lock);
            due = ticker->requests;
            if (!due.empty()) {
                ticker->idleTicks = 0;
            } else if (++ticker->idleTicks >= kIdleTicksKept) {
                idleTimer = std::move(ticker->timer);
                std::erase(r.tickers, ticker);
            }
        }
        if (idleTimer) idleTimer->invalidate();
        for (auto& r : due) r->updateStatus();
    }
};

void KXHTTPRequest::watchStatus(bool on, std::string_view mode) {
    auto keep = strongSelf();
    auto& registry = StatusTicker::registry();
    // The application's end cancels every request under way, on its own thread, at once; one
    // that starts meanwhile gives up at its first status check.
    static const bool cancelledAtTheEnd = (plat::Thread::addEndHook([] {
                                               std::vector<Ref<KXHTTPRequest>> running;
                                               {
                                                   auto& r = StatusTicker::registry();
                                                   std::lock_guard g(r.lock);
                                                   for (const auto& t : r.tickers)
                                                       running.insert(running.end(), t->requests.begin(), t->requests.end());
                                               }
                                               for (const auto& request : running) request->cancel();
                                           }),
                                           true);
    (void)cancelledAtTheEnd;
    Ref<plat::RunLoop> loop = on ? plat::RunLoop::current() : nullptr;
    // Let go of outside the registry's lock: a timer's invalidation takes its loop's locks.
    Ref<plat::Timer> idleTimer;
    Ref<KXHTTPRequest> left;
    {
        std::lock_guard g(registry.lock);
        Ref<StatusTicker> old = statusTicker_;
        if (on && old && old->loop == loop.get() && old->mode == mode && !old->loopAlive.expired()) return;
        if (old) {
            auto& list = old->requests;
            if (auto it = std::find(list.begin(), list.end(), keep); it != list.end()) {
                left = std::move(*it);
                list.erase(it);
            }
            if (list.empty() && !old->lingers) {
                idleTimer = std::move(old->timer);
                std::erase(registry.tickers, old);
            }
        }
        Ref<StatusTicker> ticker;
        if (on) {
            for (auto& t : registry.tickers) {
                if (t->loop == loop.get() && t->mode == mode && !t->loopAlive.expired()) ticker = t;
            }
            if (!ticker) {
                ticker = std::make_shared<StatusTicker>();
                ticker->loop = loop.get();
                ticker->loopAlive = loop;
                ticker->mode = std::string(mode);
                ticker->lingers = mode == plat::RunLoop::kDefaultMode && isNetworkLoop(loop.get());
                Weak<StatusTicker> weak = ticker;
                ticker->timer = plat::Timer::make(0.25, true, [weak](plat::Timer&) { StatusTicker::tick(weak); });
                loop->addTimer(ticker->timer, mode);
                registry.tickers.push_back(ticker);
            }
            ticker->requests.push_back(keep);
            ticker->idleTicks = 0;
        }
        statusTicker_ = std::move(ticker);
    }
    if (idleTimer) idleTimer->invalidate();
}

void KXHTTPRequest::updateStatus() {
    auto keep = strongSelf();
    checkRequestStatus();
    if (!inProgress()) watchStatus(false);
}

bool KXHTTPRequest::shouldTimeOut() {
    std::optional<double> last;
    bool hasStream;
    {
        std::lock_guard f(fieldsLock_);
        last = lastActivityTime_;
        hasStream = readStream_ != nullptr;
    }
    timedOutForRate_ = false;
    if (!hasStream || !readStreamIsScheduled() || !last || timeOutSeconds() <= 0) return false;
    const double now = plat::Clock::now();
    double idle = now - *last;
    const bool pastFirstBuffer = postLength() == 0 || (uploadBufferSize() && totalBytesSent() > uploadBufferSize());
    if (!(idle > timeOutSeconds())) {
        if (!pastFirstBuffer || !movedTooLittle(now)) return false;
        timedOutForRate_ = true;
        return true;
    }
    if (pastFirstBuffer) return true;
    // The body has not got past the first network buffer: allow half as long again.
    return idle > 1.5 * timeOutSeconds();
}

void KXHTTPRequest::startRateWindow() {
    const std::uint64_t moved = totalBytesRead() + totalBytesSent();
    std::lock_guard f(fieldsLock_);
    rateWindowStart_ = plat::Clock::now();
    rateWindowBytes_ = moved;
}

void KXHTTPRequest::markActivityAndStartRateWindow() {
    const std::uint64_t moved = totalBytesRead() + totalBytesSent();
    const double now = plat::Clock::now();
    std::lock_guard f(fieldsLock_);
    lastActivityTime_ = now;
    rateWindowStart_ = now;
    rateWindowBytes_ = moved;
}

std::uint64_t KXHTTPRequest::minimumBytesPerTimeOut() const {
    return std::max<std::uint64_t>(kMinimumBytesPerSecond,
                                   checkedInteger<std::uint64_t>(timeOutSeconds() * kMinimumBytesPerSecond));
}

bool KXHTTPRequest::movedTooLittle(double now) {
    const std::uint64_t moved = totalBytesRead() + totalBytesSent();
    std::lock_guard f(fieldsLock_);
    if (!rateWindowStart_ || !(now - *rateWindowStart_ > timeOutSeconds())) return false;
    // Counters go back to 0 when an attempt starts again; a span that saw that is not judged.
    const bool tooLittle = moved >= rateWindowBytes_ && moved - rateWindowBytes_ < minimumBytesPerTimeOut();
    rateWindowStart_ = now;
    rateWindowBytes_ = moved;
    return tooLittle;
}

void KXHTTPRequest::checkRequestStatus() {
    std::unique_lock lock(cancelledLock_);
    if (isCancelled() || complete()) return;
    // The application is ending: a request still under way gives up rather than hold its end up.
    if (plat::Thread::ending()) {
        lock.unlock();
        cancelOnRequestThread();
        return;
    }
    performThrottling();
    if (shouldTimeOut()) {
        if (retryCount() < numberOfTimesToRetryOnTimeout()) {
            updatePartialDownloadSize();
            if (partialDownloadSize() > 0) {
                std::lock_guard f(fieldsLock_);
                if (request_) request_->setHeaderField("Range", "bytes=" + std::to_string(partialDownloadSize_) + "-");
            }
            setRetryCount(retryCount() + 1);
            // The silent connection is given up: its stream is closed and its pool entry,
            // still marked as in use by this request, is dropped, so neither outlives the retry.
            http::discardConnection(connectionInfo_);
            setConnectionCanBeReused(false);
            destroyReadStream();
            lock.unlock();
            startRequest();
            return;
        }
        failWithError(timedOutForRate_ ? http::makeError(KXRequestTimedOutErrorType,
                                                         "The request timed out: fewer than " +
                                                             std::to_string(minimumBytesPerTimeOut()) +
                                                             " bytes came or went in a time-out span")
                                       : Shared::get().requestTimedOutError);
        cancelLoad();
        setComplete(true);
        return;
    }
    Ref<plat::HTTPReadStream> stream;
    {
        std::lock_guard f(fieldsLock_);
        stream = readStream_;
    }
    if (stream) {
        if (postLength() > 0) {
            std::uint64_t before = totalBytesSent();
            setLastBytesSent(before);
            std::uint64_t now = stream->requestBytesWritten();
            setTotalBytesSent(now);
            if (now > before) {
                {
                    std::lock_guard f(fieldsLock_);
                    lastActivityTime_ = plat::Clock::now();
                }
                incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(now - before));
            }
        }
        updateProgressIndicators();
    }
}

// ---- cancellation ----

void KXHTTPRequest::cancel() {
    // Cancellation runs on the thread that runs the request (the network thread, or the
    // caller's thread in its private mode for a synchronous request), so that the stream is
    // only ever touched by its own thread.
    Ref<plat::RunLoop> loop;
    std::string mode;
    {
        std::lock_guard f(fieldsLock_);
        loop = runLoop_;
        mode = runLoopMode_;
    }
    auto self = strongSelf();
    if (!loop) {
        threadForRequest(this)->perform([self] { self->cancelOnRequestThread(); });
        return;
    }
    if (loop->isCurrent()) {
        cancelOnRequestThread();
        return;
    }
    std::vector<std::string> modes{mode.empty() ? std::string(plat::RunLoop::kDefaultMode) : mode};
    loop->perform([self] { self->cancelOnRequestThread(); }, modes, false);
}

void KXHTTPRequest::cancelOnRequestThread() {
    std::lock_guard lock(cancelledLock_);
    // A request waiting for credentials has completed its attempt but not ended: it can
    // still be cancelled.
    if (isCancelled() || finished_.load() || (complete() && !authenticationNeeded())) return;
    failWithError(Shared::get().requestCancelledError);
    setComplete(true);
    cancelLoad();
    // Cancelled at once for the work under the lock; heard of once it is let go.
    cancelled_ = true;
    KXRequestLock::afterLetGo([keep = strongSelf()] {
        keep->willChangeValueForKey("isCancelled");
        keep->didChangeValueForKey("isCancelled");
    });
}

void KXHTTPRequest::clearDelegatesAndCancel() {
    // Let go of after the locks: it may be the last hold on the queue.
    Ref<Object> queue;
    {
        std::lock_guard lock(cancelledLock_);
        {
            std::lock_guard f(fieldsLock_);
            delegate_.reset();
            queue = std::move(queue_);
            queue_ = nullptr;
            uploadProgressDelegate_.reset();
            downloadProgressDelegate_.reset();
        }
        releaseBlocksOnMainThread();
    }
    cancel();
}

void KXHTTPRequest::cancelLoad() {
    destroyReadStream();
    {
        std::lock_guard f(fieldsLock_);
        if (postBodyReadStream_) {
            postBodyReadStream_->close();
            postBodyReadStream_ = nullptr;
        }
    }
    if (!downloadDestinationPath()) {
        if (!complete()) {
            std::lock_guard f(fieldsLock_);
            clearRawBodyLocked();
            haveRawResponseData_ = false;
        }
    } else {
        {
            std::lock_guard f(fieldsLock_);
            if (fileDownloadOutputStream_) fileDownloadOutputStream_->close();
            if (inflatedFileDownloadOutputStream_) inflatedFileDownloadOutputStream_->close();
            fileDownloadOutputStream_ = nullptr;
            inflatedFileDownloadOutputStream_ = nullptr;
        }
        // A body that did not arrive whole is removed even though a failure or cancellation
        // has already marked the request complete, so no partial file is left behind.
        if (!downloadComplete()) {
            if (!allowResumeForFileDownloads()) removeTemporaryDownloadFile();
            removeTemporaryUncompressedDownloadFile();
        }
    }
    if (!authenticationNeeded() && !willRetryRequest()) {
        if (didCreateTemporaryPostDataFile()) {
            removeTemporaryUploadFile();
            removeTemporaryCompressedUploadFile();
        }
        setDidCreateTemporaryPostDataFile(false);
    }
}

}  // namespace kx
