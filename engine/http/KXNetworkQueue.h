#pragma once
// An operation queue for HTTP requests: at most four run at a time, their upload and download
// progress adds up to one fraction for one pair of progress receivers, and each request's
// start, headers, redirect, finish and failure reach one delegate through configurable
// selectors. The queue-finished selector is performed each time the last counted request
// has ended. By default the first failure cancels every other request.
//
// A queue is created suspended: requests are added, then go() starts them. With accurate
// progress, a GET added before go() is preceded by a HEAD request that learns its size, so
// the total is known before any body arrives.
//
// The requests report to the queue on the main thread (the selectors registered below), so
// its counts and selectors are used there; the byte counters may be read anywhere.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/OperationQueue.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace plat {
class Operation;
}

namespace kx {

class Dictionary;
class KXHTTPRequest;

inline constexpr const char* kKXAttemptToAddInvalidRequestException = "AttemptToAddInvalidRequest";

class KXNetworkQueue : public plat::OperationQueue {
    KX_DECLARE_CLASS(KXNetworkQueue)
public:
    KXNetworkQueue();
    ~KXNetworkQueue() override;

    static Ref<KXNetworkQueue> queue();

    void go();
    // Cancels everything, forgets the delegate, progress receivers and selectors (the redirect
    // selector stays) and suspends the queue.
    void reset();
    // Zeroes the byte counters, then cancels every queued and running request.
    void cancelAllOperations() override;
    // Only requests are accepted (anything else raises "AttemptToAddInvalidRequest").
    void addOperation(const Ref<plat::Operation>& operation) override;
    // Queues a request as HEAD, ahead of others, outside the request count.
    void addHEADOperation(const Ref<plat::Operation>& operation);
    // Same class, delegate, selectors, progress receivers and flags, a copy of userInfo; no
    // requests.
    virtual Ref<KXNetworkQueue> copy() const;

    // Redirect confirmation and authentication are answered only when the delegate takes part.
    bool respondsTo(std::string_view selector) const override;

    // ---- reports from the requests (main thread) ----
    void requestStarted(const Value& request);
    void requestDidReceiveResponseHeaders(const Value& request, const Value& headers);
    void requestWillRedirectToURL(const Value& request, const Value& url);
    void requestFinished(const Value& request);
    void requestFailed(const Value& request);
    void requestDidReceiveBytes(const Value& request, const Value& bytes);
    void requestDidSendBytes(const Value& request, const Value& bytes);
    void requestIncrementDownloadSizeBy(const Value& request, const Value& amount);
    void requestIncrementUploadSizeBy(const Value& request, const Value& amount);
    void authenticationNeededForRequest(const Value& request);
    void proxyAuthenticationNeededForRequest(const Value& request);

    // ---- fields ----
    Ref<Object> delegate() const;
    void setDelegate(const Ref<Object>& delegate);
    Ref<Object> uploadProgressDelegate() const;
    void setUploadProgressDelegate(const Ref<Object>& receiver);
    Ref<Object> downloadProgressDelegate() const;
    void setDownloadProgressDelegate(const Ref<Object>& receiver);
    Ref<Dictionary> userInfo() const;
    void setUserInfo(const Ref<Dictionary>& info);

#define KX_NQ_SELECTOR(name, Setter)             \
    std::string name() const {                   \
        std::lock_guard kx_l(lock_);             \
        return name##_;                          \
    }                                            \
    void Setter(const std::string& selector) {   \
        std::lock_guard kx_l(lock_);             \
        name##_ = selector;                      \
    }
    KX_NQ_SELECTOR(requestDidStartSelector, setRequestDidStartSelector)
    KX_NQ_SELECTOR(requestDidReceiveResponseHeadersSelector, setRequestDidReceiveResponseHeadersSelector)
    KX_NQ_SELECTOR(requestWillRedirectSelector, setRequestWillRedirectSelector)
    KX_NQ_SELECTOR(requestDidFinishSelector, setRequestDidFinishSelector)
    KX_NQ_SELECTOR(requestDidFailSelector, setRequestDidFailSelector)
    KX_NQ_SELECTOR(queueDidFinishSelector, setQueueDidFinishSelector)
#undef KX_NQ_SELECTOR

    std::uint64_t bytesUploadedSoFar() const { return bytesUploadedSoFar_.load(); }
    void setBytesUploadedSoFar(std::uint64_t v) { bytesUploadedSoFar_.store(v); }
    std::uint64_t totalBytesToUpload() const { return totalBytesToUpload_.load(); }
    void setTotalBytesToUpload(std::uint64_t v) { totalBytesToUpload_.store(v); }
    std::uint64_t bytesDownloadedSoFar() const { return bytesDownloadedSoFar_.load(); }
    void setBytesDownloadedSoFar(std::uint64_t v) { bytesDownloadedSoFar_.store(v); }
    std::uint64_t totalBytesToDownload() const { return totalBytesToDownload_.load(); }
    void setTotalBytesToDownload(std::uint64_t v) { totalBytesToDownload_.store(v); }

    bool shouldCancelAllRequestsOnFailure() const { return shouldCancelAllRequestsOnFailure_.load(); }
    void setShouldCancelAllRequestsOnFailure(bool v) { shouldCancelAllRequestsOnFailure_.store(v); }
    bool showAccurateProgress() const { return showAccurateProgress_.load(); }
    void setShowAccurateProgress(bool v) { showAccurateProgress_.store(v); }
    int requestsCount() const;

private:
    Ref<KXNetworkQueue> strongSelf() const;
    void performOnDelegate(const std::string& selector, const Value& a, const Value& b, int arity);
    void resetProgressDelegate(bool upload);
    // Counts a request out; false when it was not counted (already ended, or never added).
    bool uncount(const Value& request);
    void requestEnded(const Value& request, bool failed);

    mutable plat::Mutex lock_;
    Weak<Object> delegate_;
    Weak<Object> uploadProgressDelegate_;
    Weak<Object> downloadProgressDelegate_;
    Ref<Dictionary> userInfo_;
    std::string requestDidStartSelector_, requestDidReceiveResponseHeadersSelector_, requestWillRedirectSelector_,
        requestDidFinishSelector_, requestDidFailSelector_, queueDidFinishSelector_;
    std::atomic<std::uint64_t> bytesUploadedSoFar_{0}, totalBytesToUpload_{0}, bytesDownloadedSoFar_{0},
        totalBytesToDownload_{0};
    std::atomic<bool> shouldCancelAllRequestsOnFailure_{true}, showAccurateProgress_{false};
    // Requests added and not yet ended: a request reports its end once, and one that somehow
    // reported twice must not end the queue early.
    std::set<const Object*> counted_;
};

}  // namespace kx
