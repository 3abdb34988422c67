#pragma once
// The engine's HTTP client: one object per request, from URL and body to response, progress
// counters and callbacks. It is an operation that finishes later than its start: asynchronous
// requests run on one class-wide network thread, synchronous ones on the caller's thread in a
// private run-loop mode. Every report (start, headers, redirect, data, finish, failure,
// progress) reaches the main thread: the delegate first, then the request's block, then its
// queue.
//
// Delegates, queues and progress receivers are runtime objects answering selectors
// ("requestFinished:", "setProgress:", ...) registered in their class blocks, so that the
// selectors a request sends are configurable and "answers the selector" is a real test.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/http/KXBodyBounds.h"
#include "engine/http/KXRequestLock.h"
#include "platform/foundation/Operation.h"
#include "platform/net/CredentialStorage.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace kx {
class Dictionary;
class Error;
class KXDataDecompressor;
class KXInputStream;
}  // namespace kx

namespace plat {
class URL;
class Timer;
class RunLoop;
class OperationQueue;
class HTTPMessage;
class HTTPReadStream;
class OutputStream;
class InputStream;
class Cookie;
class HTTPAuthentication;
}  // namespace plat

namespace kx {

inline constexpr const char* NetworkRequestErrorDomain = "KXHTTPRequestErrorDomain";
inline constexpr const char* kKXHTTPRequestRunLoopMode = "KXHTTPRequestRunLoopMode";

enum KXNetworkErrorType : int {
    KXConnectionFailureErrorType = 1,
    KXRequestTimedOutErrorType = 2,
    KXAuthenticationErrorType = 3,
    KXRequestCancelledErrorType = 4,
    KXUnableToCreateRequestErrorType = 5,
    KXInternalErrorWhileBuildingRequestType = 6,
    KXInternalErrorWhileApplyingCredentialsType = 7,
    KXFileManagementError = 8,
    KXTooMuchRedirectionErrorType = 9,
    KXUnhandledExceptionError = 10,
    KXCompressionError = 11,
};

// String encodings by the platform's numbers.
inline constexpr unsigned kKXASCIIStringEncoding = 1;
inline constexpr unsigned kKXUTF8StringEncoding = 4;
inline constexpr unsigned kKXISOLatin1StringEncoding = 5;
inline constexpr unsigned kKXWindowsCP1252StringEncoding = 12;
inline constexpr unsigned kKXUTF16StringEncoding = 10;

// Persistent connection record shared through the class-wide pool (guarded by the
// connections lock).
struct KXConnectionInfo {
    std::int64_t id = 0;
    std::string host;
    int port = 0;
    std::string scheme;
    std::optional<std::int64_t> request;  // requestID of the request using it; absent while idle
    Ref<plat::HTTPReadStream> stream;
    std::optional<double> expires;  // clock seconds
};

class KXHTTPRequest : public plat::Operation {
    KX_DECLARE_CLASS(KXHTTPRequest)
public:
    using Block = std::function<void()>;
    using HeadersBlock = std::function<void(const Ref<Dictionary>&)>;
    using DataBlock = std::function<void(const Data&)>;
    using ProgressBlock = std::function<void(std::uint64_t amount, std::uint64_t total)>;
    using SizeBlock = std::function<void(std::int64_t amount)>;
    // Reads a receiver field again at delivery time.
    using TargetFn = std::function<Ref<Object>()>;

    KXHTTPRequest();
    ~KXHTTPRequest() override;

    // ---- construction ----
    static Ref<KXHTTPRequest> requestWithURL(const Ref<plat::URL>& url);
    static Ref<KXHTTPRequest> requestWithURLUsingCache(const Ref<plat::URL>& url, const Ref<Object>& cache);
    static Ref<KXHTTPRequest> requestWithURLUsingCacheAndCachePolicy(const Ref<plat::URL>& url,
                                                                     const Ref<Object>& cache, int policy);
    // Subclasses run this after construction; requestWithURL does it for this class.
    virtual void initWithURL(const Ref<plat::URL>& url);
    // A new request of the same class with the same settings (not its blocks, queue, cache or
    // response state).
    virtual Ref<KXHTTPRequest> copy() const;
    // A new blank request of the receiver's class (for copies and HEAD requests).
    virtual Ref<KXHTTPRequest> makeSameClass() const;

    // ---- class-wide ----
    static double defaultTimeOutSeconds();
    static void setDefaultTimeOutSeconds(double seconds);
    static Ref<plat::OperationQueue> sharedQueue();
    static constexpr int kMaxConcurrentRequests = 4;
    static constexpr int kMaxConcurrentRequestsPerHost = 3;
    // A host whose last request was answered within this long of its start, no longer ago than
    // this, is held to no limit of its own: the limit is for hosts whose requests hold their
    // slots, and a healthy host's requests, one after the other, would otherwise leave a slot idle.
    static constexpr double kQuickAnswerSeconds = 1.0;
    // A request started asynchronously that has waited longer than this for its turn in the
    // shared queue fails with a time-out when its turn comes, without going to its server: the
    // requests behind a host that never answers give up in about this time, not one time-out each.
    static double maximumQueueWaitSeconds();
    static void setMaximumQueueWaitSeconds(double seconds);
    static Ref<plat::RunLoop> threadForRequest(const KXHTTPRequest* request);
    static bool isNetworkInUse();
    static void setShouldUpdateNetworkActivityIndicator(bool update);
    static void showNetworkActivityIndicator();
    static void hideNetworkActivityIndicator();
    static void hideNetworkActivityIndicatorAfterDelay();
    static void hideNetworkActivityIndicatorIfNeeeded();
    static bool networkActivityIndicatorVisible();
    static bool isMultitaskingSupported();
    static std::vector<Ref<plat::Cookie>> sessionCookies();
    static void setSessionCookies(std::optional<std::vector<Ref<plat::Cookie>>> cookies);
    static void addSessionCookie(const Ref<plat::Cookie>& cookie);
    static void clearSession();
    static Value defaultUserAgentString();
    static void setDefaultUserAgentString(const Value& agent);
    // Builds the user agent text from an information dictionary (absent without a name).
    static Value userAgentFromInfo(const Ref<Dictionary>& info);
    static Value mimeTypeForFileAtPath(const std::string& path);
    static Ref<Object> defaultCache();
    static void setDefaultCache(const Ref<Object>& cache);
    static std::string base64forData(const Data& data);
    static std::optional<Date> expiryDateForRequestMaxAge(const KXHTTPRequest& request, double maxAge);
    // Told of every request that ends, finished (from the network or the cache) or failed,
    // just before its delegate hears of it; null stops the reports. Whoever watches a run (the
    // runner's trace) sets it before requests start.
    using CompletionObserver = void (*)(const KXHTTPRequest& request);
    static void setCompletionObserver(CompletionObserver observer);
    static std::optional<Date> dateFromRFC1123String(const std::string& text);
    static void parseMimeTypeAndResponseEncodingFromContentType(std::string* mimeType, unsigned* encoding,
                                                                const Value& contentType);
    // Closes idle persistent connections whose time is up.
    static void expirePersistentConnections();
    // The ids of the pool's connections (idle and in use), in ascending order, for tests and
    // diagnostics: an id is never given twice, so one not seen before is a connection opened since.
    static std::vector<std::int64_t> persistentConnectionIDs();

    // ---- bandwidth ----
    static bool isBandwidthThrottled();
    static unsigned long maxBandwidthPerSecond();
    static void setMaxBandwidthPerSecond(unsigned long bytes);
    static void incrementBandwidthUsedInLastSecond(unsigned long bytes);
    static void recordBandwidthUsage();  // lock held
    static unsigned long averageBandwidthUsedPerSecond();
    static void measureBandwidthUsage();
    static unsigned long maxUploadReadLength();
    static void setShouldThrottleBandwidthForWWAN(bool throttle);
    static void throttleBandwidthForWWANUsingLimit(unsigned long limit);
    static void registerForNetworkReachabilityNotifications();
    static void unsubscribeFromNetworkReachabilityNotifications();
    static bool isNetworkReachableViaWWAN();
    static void reachabilityChanged();
    // Window state, read (and set) for tests of the window arithmetic.
    struct BandwidthState {
        unsigned long maxBandwidthPerSecond = 0;
        unsigned long bandwidthUsedInLastSecond = 0;
        std::optional<double> bandwidthMeasurementDate;
        std::optional<double> throttleWakeUpTime;
        std::vector<unsigned long> bandwidthUsageTracker;
        unsigned long averageBandwidthUsedPerSecond = 0;
        bool isBandwidthThrottled = false;    // throttled now (cellular)
        bool shouldThrottleBandwidthForWWANOnly = false;
    };
    static BandwidthState bandwidthState();
    static void setBandwidthState(const BandwidthState& state);
    static constexpr unsigned long kWWANBandwidthThrottleAmount = 14800;

    // ---- running ----
    void startSynchronous();
    void startAsynchronous();
    void start() override;
    void main() override;
    void cancel() override;
    void clearDelegatesAndCancel();
    virtual Ref<KXHTTPRequest> HEADRequest();

    bool isCancelled() const override;
    bool isExecuting() const override { return inProgress(); }
    bool isFinished() const override { return finished_.load(); }
    bool isConcurrent() const override { return true; }
    // The network thread's loop (the queue starts the request there).
    Ref<plat::RunLoop> runLoopForStart() const override;
    // Its host, "scheme://host:port": the shared queue runs at most kMaxConcurrentRequestsPerHost
    // requests of one host at once, so that a host that never answers holds only its share.
    std::string shareKey() const override;
    // Its server sent an answer (one taken from the cache was not the server's).
    bool wasAnswered() const override;

    // ---- body ----
    void setupPostBody();
    void appendPostData(const Data& data);
    void appendPostDataFromFile(const std::string& path);
    // Subclasses build their own bodies (forms) before the plain length and stream set-up.
    virtual void buildPostBody();

    // ---- headers ----
    void addRequestHeader(const std::string& name, const std::string& value);
    virtual void buildRequestHeaders();
    void applyCookieHeader();
    void applyAuthorizationHeader();
    void updatePartialDownloadSize();

    // ---- response ----
    // What the body is for (a resource by default): its bound in KXBodyBounds holds wherever the
    // body goes, memory, a file or a receiver of chunks. A declared length past it fails the
    // request before the body is read; a body that passes it is cut there and fails the request.
    // One given none is a resource when kept in memory and a download kept on disk when written
    // to a file its caller names.
    void setBodyPurpose(KXBodyPurpose purpose) { bodyPurpose_ = static_cast<int>(purpose); }
    KXBodyPurpose bodyPurpose() const;
    // The bound of this request's body: its purpose's, no more than the free space of the
    // destination's disk for a download to a file, and no more than kMaximumBodySizeInMemory
    // for a body kept in memory.
    std::uint64_t bodyLimit() const;
    // A bound below the purpose's, 0 for none: a download that will be kept in the cache is held
    // to the cache's own bound, not to the free space of the disk.
    void setBodyLimitCap(std::uint64_t bytes) { bodyLimitCap_ = bytes; }
    // The most a body kept whole in memory may hold, as received or inflated; past it the
    // request fails.
    static constexpr std::uint64_t kMaximumBodySizeInMemory = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kMaximumInflatedBodySize = kMaximumBodySizeInMemory;
    // A compressed body inflated into a file may reach that size whatever its compressed size,
    // beyond it up to kMaximumInflationRatio times its compressed size, and never more than
    // kMaximumInflatedFileSize: a few compressed megabytes cannot fill the disk.
    static constexpr std::uint64_t kMaximumInflationRatio = 100;
    static constexpr std::uint64_t kMaximumInflatedFileSize = std::uint64_t{4} << 30;
    static std::uint64_t inflatedFileSizeAllowance(std::uint64_t compressedBytes);
    // A running request must move at least this many bytes a second, measured over each span of
    // its time-out (see movedTooLittle).
    static constexpr std::uint64_t kMinimumBytesPerSecond = 1024;
    // The body; a compressed one inflated once, the first time it is asked for whole.
    Data responseData() const;
    Value responseString() const;
    bool isResponseCompressed() const;
    unsigned responseEncoding() const;
    void setResponseEncoding(unsigned encoding);
    std::optional<std::int64_t> connectionID() const;
    static bool removeFileAtPath(const std::string& path, Ref<Error>* error);
    // For a delegate that confirmed a redirect.
    void redirectToURL(const Ref<plat::URL>& url);

    // ---- response cache ----
    // Serves the response stored in the request's cache (the main request's, for a HEAD
    // request made for another).
    void useDataFromCache();

    // ---- proxies ----
    // Auto-configuration scripts are kept per script URL for the process; this forgets them.
    static void clearPACScriptCache();
    // How long a script may run before the request gives up on it and goes direct.
    static constexpr double kPACScriptTimeLimit = 5.0;

    // ---- credentials and authentication ----
    // Answers the server's challenge (a proxy challenge goes to the proxy form).
    void attemptToApplyCredentialsAndResume();
    void attemptToApplyProxyCredentialsAndResume();
    Ref<Dictionary> findCredentials();
    Ref<Dictionary> findProxyCredentials();
    bool applyCredentials(const Ref<Dictionary>& credentials);
    bool applyProxyCredentials(const Ref<Dictionary>& credentials);
    Ref<Dictionary> findSessionAuthenticationCredentials();
    Ref<Dictionary> findSessionProxyAuthenticationCredentials();
    static std::vector<Ref<Dictionary>> sessionCredentialsStore();
    static std::vector<Ref<Dictionary>> sessionProxyCredentialsStore();
    static void storeAuthenticationCredentialsInSessionStore(const Ref<Dictionary>& entry);
    static void storeProxyAuthenticationCredentialsInSessionStore(const Ref<Dictionary>& entry);
    static void removeAuthenticationCredentialsFromSessionStore(const Ref<Dictionary>& credentials);
    static void removeProxyAuthenticationCredentialsFromSessionStore(const Ref<Dictionary>& credentials);
    void saveCredentialsToKeychain(const Ref<Dictionary>& credentials);
    void saveProxyCredentialsToKeychain(const Ref<Dictionary>& credentials);
    static void saveCredentialsForHost(const plat::URLCredential& credential, const std::string& host, int port,
                                       const std::string& protocol, const Value& realm);
    static void saveCredentialsForProxy(const plat::URLCredential& credential, const std::string& host, int port,
                                        const Value& realm);
    static std::optional<plat::URLCredential> savedCredentialsForHost(const std::string& host, int port,
                                                                     const std::string& protocol, const Value& realm);
    static std::optional<plat::URLCredential> savedCredentialsForProxy(const std::string& host, int port,
                                                                      const std::string& protocol, const Value& realm);
    static void removeCredentialsForHost(const std::string& host, int port, const std::string& protocol,
                                         const Value& realm);
    static void removeCredentialsForProxy(const std::string& host, int port, const Value& realm);
    bool willAskDelegateForCredentials();
    bool willAskDelegateForProxyCredentials();
    void askDelegateForCredentials();
    void askDelegateForProxyCredentials();
    bool showAuthenticationDialog();
    bool showProxyAuthenticationDialog();
    // The delegate or the dialog filled in the fields: try again (on the request's thread).
    void retryUsingSuppliedCredentials();
    // The delegate or the dialog gave up: the request fails with the authentication error.
    void cancelAuthentication();
    void failAuthentication();
    void addBasicAuthenticationHeaderWithUsernameAndPassword(const std::string& user, const std::string& password);
    Ref<plat::HTTPAuthentication> requestAuthentication() const;
    Ref<plat::HTTPAuthentication> proxyAuthentication() const;
    // A challenge is answered at most this many times per request, whoever supplies the
    // credentials, so that a refusal can never loop.
    static constexpr int kMaxAuthenticationAttempts = 10;

    // ---- reporting (main thread) ----
    void failWithError(const Ref<Error>& error);
    static void updateProgressIndicator(const TargetFn& target, std::uint64_t progress, std::uint64_t total);
    static void performSelectorOnTarget(const std::string& selector, const TargetFn& target,
                                        const Value& object, const std::optional<Value>& amount);
    void performBlockOnMainThread(const Block& block);

    // ---- accessors taken under cancelledLock ----
    Ref<plat::URL> url() const;
    void setURL(const Ref<plat::URL>& url);
    Ref<Object> delegate() const;
    void setDelegate(const Ref<Object>& delegate);
    Ref<Object> queue() const;
    void setQueue(const Ref<Object>& queue);
    std::string requestMethod() const;
    void setRequestMethod(const std::string& method);
    Ref<Object> uploadProgressDelegate() const;
    void setUploadProgressDelegate(const Ref<Object>& d);
    Ref<Object> downloadProgressDelegate() const;
    void setDownloadProgressDelegate(const Ref<Object>& d);

    // ---- atomic object properties ----
    // A setter swaps the new value in under the lock and lets the old one go after it: the old
    // value may be the last hold on a block's captured objects, a cache or a dictionary of
    // objects, whose destructors may read this request, log or post.
#define KX_REQ_PROP(Type, name, Setter)                 \
    Type name() const {                                 \
        std::lock_guard kx_l(fieldsLock_);              \
        return name##_;                                 \
    }                                                   \
    void Setter(Type v) {                               \
        {                                               \
            std::lock_guard kx_l(fieldsLock_);          \
            std::swap(name##_, v);                      \
        }                                               \
    }
    KX_REQ_PROP(Ref<plat::URL>, originalURL, setOriginalURL)
    KX_REQ_PROP(Ref<plat::URL>, redirectURL, setRedirectURL)
    KX_REQ_PROP(std::optional<std::string>, postBodyFilePath, setPostBodyFilePath)
    KX_REQ_PROP(std::optional<std::string>, compressedPostBodyFilePath, setCompressedPostBodyFilePath)
    KX_REQ_PROP(std::optional<std::string>, downloadDestinationPath, setDownloadDestinationPath)
    KX_REQ_PROP(std::optional<std::string>, temporaryFileDownloadPath, setTemporaryFileDownloadPath)
    KX_REQ_PROP(std::optional<std::string>, temporaryUncompressedDataDownloadPath,
                setTemporaryUncompressedDataDownloadPath)
    KX_REQ_PROP(Ref<Dictionary>, requestHeaders, setRequestHeaders)
    KX_REQ_PROP(std::vector<Ref<plat::Cookie>>, requestCookies, setRequestCookies)
    KX_REQ_PROP(std::vector<Ref<plat::Cookie>>, responseCookies, setResponseCookies)
    // Most requests never fail: asking costs no lock then.
    Ref<Error> error() const {
        if (!hasError_.load(std::memory_order_acquire)) return nullptr;
        std::lock_guard kx_l(fieldsLock_);
        return error_;
    }
    void setError(Ref<Error> v) {
        std::lock_guard kx_l(fieldsLock_);
        std::swap(error_, v);
        hasError_.store(error_ != nullptr, std::memory_order_release);
    }
    KX_REQ_PROP(Value, username, setUsername)
    KX_REQ_PROP(Value, password, setPassword)
    KX_REQ_PROP(Value, userAgent, setUserAgent)
    KX_REQ_PROP(Value, domain, setDomain)
    KX_REQ_PROP(Value, proxyUsername, setProxyUsername)
    KX_REQ_PROP(Value, proxyPassword, setProxyPassword)
    KX_REQ_PROP(Value, proxyDomain, setProxyDomain)
    KX_REQ_PROP(Value, authenticationScheme, setAuthenticationScheme)
    KX_REQ_PROP(Value, authenticationRealm, setAuthenticationRealm)
    KX_REQ_PROP(Value, proxyAuthenticationScheme, setProxyAuthenticationScheme)
    KX_REQ_PROP(Value, proxyAuthenticationRealm, setProxyAuthenticationRealm)
    KX_REQ_PROP(Ref<Dictionary>, requestCredentials, setRequestCredentials)
    KX_REQ_PROP(Ref<Dictionary>, proxyCredentials, setProxyCredentials)
    KX_REQ_PROP(Value, responseStatusMessage, setResponseStatusMessage)
    KX_REQ_PROP(Ref<Dictionary>, userInfo, setUserInfo)
    KX_REQ_PROP(Value, proxyHost, setProxyHost)
    KX_REQ_PROP(Value, proxyType, setProxyType)
    KX_REQ_PROP(Ref<plat::URL>, PACurl, setPACurl)
    KX_REQ_PROP(std::optional<std::int64_t>, requestID, setRequestID)
    KX_REQ_PROP(Ref<Object>, downloadCache, setDownloadCache)
    KX_REQ_PROP(Ref<Array>, clientCertificates, setClientCertificates)
    // PEM file with the client certificate and its key (the stand-in's form of an identity).
    KX_REQ_PROP(Value, clientCertificateIdentity, setClientCertificateIdentity)
    KX_REQ_PROP(std::string, runLoopMode, setRunLoopMode)
    KX_REQ_PROP(std::string, didStartSelector, setDidStartSelector)
    KX_REQ_PROP(std::string, didReceiveResponseHeadersSelector, setDidReceiveResponseHeadersSelector)
    KX_REQ_PROP(std::string, willRedirectSelector, setWillRedirectSelector)
    KX_REQ_PROP(std::string, didFinishSelector, setDidFinishSelector)
    KX_REQ_PROP(std::string, didFailSelector, setDidFailSelector)
    KX_REQ_PROP(std::string, didReceiveDataSelector, setDidReceiveDataSelector)
    KX_REQ_PROP(Block, startedBlock, setStartedBlock)
    KX_REQ_PROP(HeadersBlock, headersReceivedBlock, setHeadersReceivedBlock)
    KX_REQ_PROP(Block, completionBlock, setCompletionBlock)
    KX_REQ_PROP(Block, failureBlock, setFailedBlock)
    KX_REQ_PROP(ProgressBlock, bytesReceivedBlock, setBytesReceivedBlock)
    KX_REQ_PROP(ProgressBlock, bytesSentBlock, setBytesSentBlock)
    KX_REQ_PROP(SizeBlock, downloadSizeIncrementedBlock, setDownloadSizeIncrementedBlock)
    KX_REQ_PROP(SizeBlock, uploadSizeIncrementedBlock, setUploadSizeIncrementedBlock)
    KX_REQ_PROP(DataBlock, dataReceivedBlock, setDataReceivedBlock)
    KX_REQ_PROP(Block, authenticationNeededBlock, setAuthenticationNeededBlock)
    KX_REQ_PROP(Block, proxyAuthenticationNeededBlock, setProxyAuthenticationNeededBlock)
    KX_REQ_PROP(Block, requestRedirectedBlock, setRequestRedirectedBlock)
#undef KX_REQ_PROP

    // The response's header fields, one entry per name; null before the head has arrived.
    // The dictionary is made from the head the first time it is asked for: most requests are
    // never asked, and reading a field does not need it.
    Ref<Dictionary> responseHeaders() const;
    void setResponseHeaders(Ref<Dictionary> headers);

    // The body: absent until appended or set.
    std::optional<Data> postBody() const;
    void setPostBody(std::optional<Data> body);

    // ---- atomic scalar properties ----
#define KX_REQ_SCALAR(Type, name, Setter)          \
    Type name() const { return name##_.load(); }   \
    void Setter(Type v) { name##_.store(v); }
    KX_REQ_SCALAR(bool, shouldStreamPostDataFromDisk, setShouldStreamPostDataFromDisk)
    KX_REQ_SCALAR(bool, didCreateTemporaryPostDataFile, setDidCreateTemporaryPostDataFile)
    KX_REQ_SCALAR(bool, haveBuiltRequestHeaders, setHaveBuiltRequestHeaders)
    KX_REQ_SCALAR(bool, useCookiePersistence, setUseCookiePersistence)
    KX_REQ_SCALAR(bool, useKeychainPersistence, setUseKeychainPersistence)
    KX_REQ_SCALAR(bool, useSessionPersistence, setUseSessionPersistence)
    KX_REQ_SCALAR(bool, allowCompressedResponse, setAllowCompressedResponse)
    KX_REQ_SCALAR(bool, shouldCompressRequestBody, setShouldCompressRequestBody)
    KX_REQ_SCALAR(bool, complete, setComplete)
    KX_REQ_SCALAR(bool, shouldPresentAuthenticationDialog, setShouldPresentAuthenticationDialog)
    KX_REQ_SCALAR(bool, shouldPresentProxyAuthenticationDialog, setShouldPresentProxyAuthenticationDialog)
    KX_REQ_SCALAR(int, authenticationRetryCount, setAuthenticationRetryCount)
    KX_REQ_SCALAR(int, proxyAuthenticationRetryCount, setProxyAuthenticationRetryCount)
    KX_REQ_SCALAR(int, responseStatusCode, setResponseStatusCode)
    KX_REQ_SCALAR(std::uint64_t, contentLength, setContentLength)
    KX_REQ_SCALAR(std::uint64_t, partialDownloadSize, setPartialDownloadSize)
    KX_REQ_SCALAR(std::uint64_t, postLength, setPostLength)
    KX_REQ_SCALAR(std::uint64_t, totalBytesRead, setTotalBytesRead)
    KX_REQ_SCALAR(std::uint64_t, totalBytesSent, setTotalBytesSent)
    KX_REQ_SCALAR(std::uint64_t, lastBytesRead, setLastBytesRead)
    KX_REQ_SCALAR(std::uint64_t, lastBytesSent, setLastBytesSent)
    KX_REQ_SCALAR(double, timeOutSeconds, setTimeOutSeconds)
    KX_REQ_SCALAR(bool, shouldResetUploadProgress, setShouldResetUploadProgress)
    KX_REQ_SCALAR(bool, shouldResetDownloadProgress, setShouldResetDownloadProgress)
    KX_REQ_SCALAR(bool, showAccurateProgress, setShowAccurateProgress)
    KX_REQ_SCALAR(bool, updatedProgress, setUpdatedProgress)
    KX_REQ_SCALAR(bool, haveBuiltPostBody, setHaveBuiltPostBody)
    KX_REQ_SCALAR(std::uint64_t, uploadBufferSize, setUploadBufferSize)
    KX_REQ_SCALAR(unsigned, defaultResponseEncoding, setDefaultResponseEncoding)
    KX_REQ_SCALAR(bool, allowResumeForFileDownloads, setAllowResumeForFileDownloads)
    KX_REQ_SCALAR(int, tag, setTag)
    KX_REQ_SCALAR(bool, useHTTPVersionOne, setUseHTTPVersionOne)
    KX_REQ_SCALAR(bool, shouldRedirect, setShouldRedirect)
    KX_REQ_SCALAR(bool, needsRedirect, setNeedsRedirect)
    KX_REQ_SCALAR(int, redirectCount, setRedirectCount)
    KX_REQ_SCALAR(bool, validatesSecureCertificate, setValidatesSecureCertificate)
    KX_REQ_SCALAR(int, proxyPort, setProxyPort)
    KX_REQ_SCALAR(int, authenticationNeeded, setAuthenticationNeeded)
    KX_REQ_SCALAR(bool, shouldPresentCredentialsBeforeChallenge, setShouldPresentCredentialsBeforeChallenge)
    KX_REQ_SCALAR(bool, inProgress, setInProgress)
    KX_REQ_SCALAR(bool, readStreamIsScheduled, setReadStreamIsScheduled)
    KX_REQ_SCALAR(int, numberOfTimesToRetryOnTimeout, setNumberOfTimesToRetryOnTimeout)
    KX_REQ_SCALAR(int, retryCount, setRetryCount)
    KX_REQ_SCALAR(bool, willRetryRequest, setWillRetryRequest)
    KX_REQ_SCALAR(bool, shouldAttemptPersistentConnection, setShouldAttemptPersistentConnection)
    KX_REQ_SCALAR(double, persistentConnectionTimeoutSeconds, setPersistentConnectionTimeoutSeconds)
    KX_REQ_SCALAR(bool, connectionCanBeReused, setConnectionCanBeReused)
    KX_REQ_SCALAR(bool, shouldUseRFC2616RedirectBehaviour, setShouldUseRFC2616RedirectBehaviour)
    KX_REQ_SCALAR(bool, downloadComplete, setDownloadComplete)
    KX_REQ_SCALAR(int, cachePolicy, setCachePolicy)
    KX_REQ_SCALAR(int, cacheStoragePolicy, setCacheStoragePolicy)
    KX_REQ_SCALAR(bool, didUseCachedResponse, setDidUseCachedResponse)
    KX_REQ_SCALAR(double, secondsToCache, setSecondsToCache)
    KX_REQ_SCALAR(bool, shouldContinueWhenAppEntersBackground, setShouldContinueWhenAppEntersBackground)
    KX_REQ_SCALAR(bool, shouldWaitToInflateCompressedResponses, setShouldWaitToInflateCompressedResponses)
    KX_REQ_SCALAR(bool, isPACFileRequest, setIsPACFileRequest)
    KX_REQ_SCALAR(bool, isSynchronous, setSynchronous)
#undef KX_REQ_SCALAR

    Ref<KXHTTPRequest> mainRequest() const;
    void setMainRequest(const Ref<KXHTTPRequest>& request);
    KXRequestLock& cancelledLock() const { return cancelledLock_; }

    // The body stream's throttling hook (called by KXInputStream).
    void performThrottling();

protected:
    // Steps exposed to subclasses (form-data and storage requests).
    void requestStarted();
    virtual void requestFinished();
    virtual void markAsFinished();
    bool retryUsingNewConnection();
    void startRequest();

private:
    friend class KXInputStream;
    struct ReportGuard;
    Ref<KXHTTPRequest> strongSelf() const;
    bool hasReadStream() const;

    // life cycle
    void mainLocked();
    void cancelOnRequestThread();
    void cancelLoad();
    void checkRequestStatus();
    bool shouldTimeOut();
    // A server trickling a few bytes at a time never lets the idle time-out fire: within each
    // span of timeOutSeconds a running request must move at least kMinimumBytesPerSecond bytes
    // for each second of it (or end). The span restarts with each connection attempt and when
    // the response head arrives.
    bool movedTooLittle(double now);
    std::uint64_t minimumBytesPerTimeOut() const;
    void startRateWindow();
    // The request moved just now: the idle time and the rate span start again.
    void markActivityAndStartRateWindow();
    void updateStatus();
    // Puts the request under (or takes it from) the quarter-second check of its thread's loop.
    void watchStatus(bool on, std::string_view mode = {});
    struct StatusTicker;
    std::string temporaryPath() const;
    // response
    void handleNetworkEvent(int type);
    void handleBytesAvailable();
    void handleStreamComplete();
    Ref<Error> inflateBodyInMemory(bool toFile);
    // Ends the request at its body's bound, with the line that names the URL and the bound.
    void refuseBody(std::uint64_t limit, bool declared, std::uint64_t length, int code = KXConnectionFailureErrorType);
    // False when the inflated body passed the bound (the request then failed).
    bool meterBody(std::span<const std::uint8_t> bytes, std::uint64_t limit);
    // Fails the request with a redirect refused at its head; false when there was none.
    bool failForRefusedRedirect();
    Ref<Error> bodyRefusal(std::uint64_t limit, bool declared, std::uint64_t length,
                           int code = KXConnectionFailureErrorType) const;
    void handleStreamError();
    // Fails the request whose connection was refused for the address it was about to reach;
    // false when the stream refused none.
    bool failForRefusedAddress(const plat::HTTPReadStream& stream);
    bool willAskDelegateToConfirmRedirect();
    void scheduleReadStream();
    void unscheduleReadStream();
    void unscheduleStream(const Ref<plat::HTTPReadStream>& stream, std::string_view mode);
    void destroyReadStream();
    bool removeTemporaryDownloadFile();
    bool removeTemporaryUncompressedDownloadFile();
    bool removeTemporaryUploadFile();
    bool removeTemporaryCompressedUploadFile();
    bool removeTemporaryFile(std::optional<std::string> (KXHTTPRequest::*getter)() const,
                             void (KXHTTPRequest::*setter)(std::optional<std::string>));
    void readResponseHeaders();
    void parseStringEncodingFromHeaders();
    bool willRedirect();
    void performRedirect();
    void discardPostBody();
    void answerChallenge(bool proxy);
    void credentialsRejected(bool proxy, std::unique_lock<KXRequestLock>& lock);
    bool applyCredentialsFor(bool proxy, const Ref<Dictionary>& credentials);
    bool askOrShowDialog(bool proxy);
    void restartWithCredentials(bool proxy);
    void applySessionCredentialsBeforeChallenge(bool proxy);
    bool configureProxies();
    void fetchPACFile();
    // The request's cache as the protocol it answers (null without one).
    std::shared_ptr<class KXCacheDelegate> cacheDelegate() const;
    void storeResponseInCache();
    void runPACScript(const std::string& script);
    void startRequestAfterPAC();
    // reporting
    void requestRedirected();
    void requestReceivedResponseHeaders();
    void requestWillRedirectToURL(const Ref<plat::URL>& url);
    void reportFinished();
    void reportFailure();
    void passOnReceivedData(const Data& data);
    void updateProgressIndicators();
    void updateUploadProgress();
    void updateDownloadProgress();
    void incrementUploadSizeBy(std::int64_t amount);
    bool hasProgressReceiverLocked(bool upload) const;  // fieldsLock_ held
    void incrementDownloadSizeBy(std::int64_t amount);
    void removeUploadProgressSoFar();
    void releaseBlocksOnMainThread();
    void sendToDelegate(const std::string& selector, const Value& a, const Value& b, int arity);
    void sendToQueue(const std::string& selector, const Value& a, const Value& b, int arity);
    TargetFn uploadTarget();
    TargetFn downloadTarget();
    TargetFn queueTarget();
    // The value of the response's field, any letter case of the name; "" without one.
    std::string responseHeader(std::string_view name) const;
    bool hasResponseHeaders() const;
    // The body in memory (fieldsLock_ held): as one shared Data, its size, emptied, or its buffer
    // to append to.
    Data rawBodyLocked() const;
    std::size_t rawBodySizeLocked() const;
    void clearRawBodyLocked();
    std::vector<std::uint8_t>& rawBodyForAppendLocked();

    mutable plat::Mutex fieldsLock_;
    mutable KXRequestLock cancelledLock_;

    Ref<plat::URL> url_;
    Ref<plat::URL> originalURL_;
    Ref<plat::URL> redirectURL_;
    Weak<Object> delegate_;
    Ref<Object> queue_;
    std::string requestMethod_ = "GET";
    std::vector<std::uint8_t> postBody_;  // the body in memory
    bool hasPostBody_ = false;
    std::optional<Data> compressedPostBody_;
    std::optional<std::string> postBodyFilePath_;
    std::optional<std::string> compressedPostBodyFilePath_;
    Ref<plat::OutputStream> postBodyWriteStream_;
    Ref<KXInputStream> postBodyReadStream_;
    Ref<Dictionary> requestHeaders_;
    // The response head as received, or a dictionary set in its place (from the cache, say):
    // the dictionary of the head is made from it on first use.
    Ref<plat::HTTPMessage> responseHead_;
    bool responseHeadCompressed_ = false;  // whether responseHead_ names gzip; read with it
    mutable Ref<Dictionary> responseHeaders_;
    std::vector<Ref<plat::Cookie>> requestCookies_;
    std::vector<Ref<plat::Cookie>> responseCookies_;
    std::optional<std::string> downloadDestinationPath_;
    std::optional<std::string> temporaryFileDownloadPath_;
    std::optional<std::string> temporaryUncompressedDataDownloadPath_;
    Ref<plat::OutputStream> fileDownloadOutputStream_;
    Ref<plat::OutputStream> inflatedFileDownloadOutputStream_;
    Ref<Error> error_;
    std::atomic<bool> hasError_{false};  // whether error_ is set; written with it
    Value username_, password_, userAgent_, domain_;
    Value proxyUsername_, proxyPassword_, proxyDomain_;
    Value authenticationScheme_, authenticationRealm_;
    Value proxyAuthenticationScheme_, proxyAuthenticationRealm_;
    Ref<Dictionary> requestCredentials_, proxyCredentials_;
    Weak<Object> uploadProgressDelegate_, downloadProgressDelegate_;
    // The body kept in memory, guarded by fieldsLock_: bytes are appended to the buffer while
    // they come; read whole, the buffer moves into one shared Data that every reader is given
    // (a read no longer copies the body), and it moves back only if more bytes come after that.
    mutable std::vector<std::uint8_t> rawResponseData_;
    mutable std::optional<Data> sharedResponseData_;
    bool haveRawResponseData_ = false;
    // The inflated body and the size of the raw body it came from.
    mutable std::optional<std::pair<std::size_t, Data>> inflatedResponseData_;
    Ref<plat::HTTPMessage> request_;
    Ref<plat::HTTPReadStream> readStream_;
    Ref<plat::HTTPAuthentication> requestAuthentication_, proxyAuthentication_;
    Value responseStatusMessage_;
    Ref<Dictionary> userInfo_;
    Value proxyHost_, proxyType_;
    Ref<plat::URL> PACurl_;
    std::optional<std::int64_t> requestID_;
    Ref<Object> downloadCache_;
    Ref<Array> clientCertificates_;
    Value clientCertificateIdentity_;
    std::string runLoopMode_;
    std::shared_ptr<StatusTicker> statusTicker_;  // guarded by the tickers' lock
    std::optional<double> lastActivityTime_;  // guarded by fieldsLock_
    std::atomic<double> queuedAt_{0};          // when startAsynchronous put it in the shared queue
    std::optional<double> rateWindowStart_;   // guarded by fieldsLock_
    std::uint64_t rateWindowBytes_ = 0;       // guarded by fieldsLock_
    std::atomic<bool> timedOutForRate_{false};
    Weak<KXHTTPRequest> mainRequest_;
    std::atomic<bool> hasMainRequest_{false};  // most requests have none: mainRequest() skips the lock
    Ref<KXDataDecompressor> dataDecompressor_;
    std::atomic<int> bodyPurpose_{-1};  // -1: none given
    std::atomic<std::uint64_t> bodyLimitCap_{0};
    // The current response's body bound and what of its body has come (on the wire), set when
    // its head is read; its declared length until the first read checks it. Guarded by
    // fieldsLock_.
    std::uint64_t responseBodyLimit_ = 0;
    std::uint64_t responseBodyBytes_ = 0;
    std::optional<std::uint64_t> declaredBodyLength_;
    Ref<KXDataDecompressor> bodyMeter_;
    // A redirect refused at the head, failing the request once the head is handled.
    Ref<Error> redirectRefusal_;
    // Where an answer sent the request: the most private address space its connections may
    // reach (the space of the address that answered; absent for a configured URL, which may go
    // anywhere) and the URL whose answer it was. Guarded by fieldsLock_.
    std::optional<plat::AddressSpace> addressFloor_;
    Ref<plat::URL> redirectedFrom_;
    Ref<KXConnectionInfo> connectionInfo_;  // guarded by the connections lock
    std::string didStartSelector_, didReceiveResponseHeadersSelector_, willRedirectSelector_,
        didFinishSelector_, didFailSelector_, didReceiveDataSelector_;
    Block startedBlock_, completionBlock_, failureBlock_, authenticationNeededBlock_,
        proxyAuthenticationNeededBlock_, requestRedirectedBlock_;
    HeadersBlock headersReceivedBlock_;
    DataBlock dataReceivedBlock_;
    ProgressBlock bytesReceivedBlock_, bytesSentBlock_;
    SizeBlock downloadSizeIncrementedBlock_, uploadSizeIncrementedBlock_;
    Ref<plat::RunLoop> runLoop_;  // the loop the stream and timer live on

    std::atomic<bool> shouldStreamPostDataFromDisk_{false}, didCreateTemporaryPostDataFile_{false},
        haveBuiltRequestHeaders_{false}, useCookiePersistence_{true}, useKeychainPersistence_{false},
        useSessionPersistence_{true}, allowCompressedResponse_{true}, shouldCompressRequestBody_{false},
        complete_{false}, finished_{false}, cancelled_{false},
        shouldPresentAuthenticationDialog_{false}, shouldPresentProxyAuthenticationDialog_{true};
    std::atomic<int> authenticationRetryCount_{0}, proxyAuthenticationRetryCount_{0}, responseStatusCode_{0};
    std::atomic<std::uint64_t> contentLength_{0}, partialDownloadSize_{0}, postLength_{0}, totalBytesRead_{0},
        totalBytesSent_{0}, lastBytesRead_{0}, lastBytesSent_{0};
    std::atomic<double> timeOutSeconds_{10.0};
    std::atomic<bool> shouldResetUploadProgress_{true}, shouldResetDownloadProgress_{true},
        showAccurateProgress_{true}, updatedProgress_{false}, haveBuiltPostBody_{false};
    std::atomic<std::uint64_t> uploadBufferSize_{0};
    std::atomic<unsigned> defaultResponseEncoding_{kKXISOLatin1StringEncoding}, responseEncoding_{0};
    std::atomic<bool> allowResumeForFileDownloads_{false};
    std::atomic<int> tag_{0};
    std::atomic<bool> useHTTPVersionOne_{false}, shouldRedirect_{true}, needsRedirect_{false};
    std::atomic<int> redirectCount_{0};
    std::atomic<bool> validatesSecureCertificate_{true};
    std::atomic<int> proxyPort_{0}, authenticationNeeded_{0};
    std::atomic<bool> shouldPresentCredentialsBeforeChallenge_{true}, inProgress_{false},
        readStreamIsScheduled_{false};
    std::atomic<int> numberOfTimesToRetryOnTimeout_{0}, retryCount_{0};
    std::atomic<bool> willRetryRequest_{false}, shouldAttemptPersistentConnection_{true};
    std::atomic<double> persistentConnectionTimeoutSeconds_{60.0};
    std::atomic<bool> connectionCanBeReused_{false}, shouldUseRFC2616RedirectBehaviour_{false},
        downloadComplete_{false};
    std::atomic<int> cachePolicy_{0}, cacheStoragePolicy_{0};
    std::atomic<bool> didUseCachedResponse_{false};
    std::atomic<double> secondsToCache_{0};
    std::atomic<bool> shouldContinueWhenAppEntersBackground_{false},
        shouldWaitToInflateCompressedResponses_{true}, isPACFileRequest_{false}, isSynchronous_{false};
};

}  // namespace kx
