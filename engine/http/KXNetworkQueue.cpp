/*
 * Gathers HTTP requests in a suspended queue, runs them after go(), and merges their separate
 * reports into calls on one delegate and one progress fraction for each direction. addOperation
 * enters a request in counted_ and in the byte totals; its reports come back through the selectors
 * registered below, and requestEnded takes it out again and announces the queue's end once that
 * set is empty. The byte counters are atomics, while the delegates, selectors, userInfo and
 * counted_ are guarded by lock_. Delegates are called with lock_ let go, so they may call back
 * into the queue.
 */
#include "engine/http/KXNetworkQueue.h"

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"

namespace kx {

// Registering a name does not by itself make the queue answer yes to it: respondsTo below decides
// the redirect selector and the two authentication selectors from the current delegate.
KX_CLASS(KXNetworkQueue, plat::OperationQueue) {
    c.method("requestStarted:", &KXNetworkQueue::requestStarted);
    c.method("request:didReceiveResponseHeaders:", &KXNetworkQueue::requestDidReceiveResponseHeaders);
    c.method("request:willRedirectToURL:", &KXNetworkQueue::requestWillRedirectToURL);
    c.method("requestFinished:", &KXNetworkQueue::requestFinished);
    c.method("requestFailed:", &KXNetworkQueue::requestFailed);
    c.method("request:didReceiveBytes:", &KXNetworkQueue::requestDidReceiveBytes);
    c.method("request:didSendBytes:", &KXNetworkQueue::requestDidSendBytes);
    c.method("request:incrementDownloadSizeBy:", &KXNetworkQueue::requestIncrementDownloadSizeBy);
    c.method("request:incrementUploadSizeBy:", &KXNetworkQueue::requestIncrementUploadSizeBy);
    c.method("authenticationNeededForRequest:", &KXNetworkQueue::authenticationNeededForRequest);
    c.method("proxyAuthenticationNeededForRequest:", &KXNetworkQueue::proxyAuthenticationNeededForRequest);
    c.method("go", &KXNetworkQueue::go);
    c.method("reset", &KXNetworkQueue::reset);
    c.conforms("KXProgressDelegate");
    c.conforms("KXHTTPRequestDelegate");
    c.conforms("NSCopying");
}

KXNetworkQueue::KXNetworkQueue() {
    setMaxConcurrentOperationCount(4);
    // addOperation looks at isSuspended() to decide whether a GET still gets its HEAD request, so
    // the queue has to start out suspended.
    setSuspended(true);
}

KXNetworkQueue::~KXNetworkQueue() {
    // Requests still waiting here must not report to a queue that is gone.
    for (const auto& op : operations()) {
        if (auto r = std::dynamic_pointer_cast<KXHTTPRequest>(op)) r->setQueue(nullptr);
    }
}

Ref<KXNetworkQueue> KXNetworkQueue::queue() { return std::make_shared<KXNetworkQueue>(); }

Ref<KXNetworkQueue> KXNetworkQueue::strongSelf() const {
    return std::static_pointer_cast<KXNetworkQueue>(const_cast<KXNetworkQueue*>(this)->self());
}

void KXNetworkQueue::go() { setSuspended(false); }

// counted_, userInfo and the two flags are left as they are. A report that arrives after this
// finds no delegate and calls nobody, but still counts its request out.
void KXNetworkQueue::reset() {
    cancelAllOperations();
    {
        std::lock_guard l(lock_);
        delegate_.reset();
        uploadProgressDelegate_.reset();
        downloadProgressDelegate_.reset();
        requestDidStartSelector_.clear();
        requestDidReceiveResponseHeadersSelector_.clear();
        requestDidFailSelector_.clear();
        requestDidFinishSelector_.clear();
        queueDidFinishSelector_.clear();
    }
    setSuspended(true);
}

// counted_ is not cleared here: a cancelled request leaves it only when its own end is reported.
void KXNetworkQueue::cancelAllOperations() {
    bytesUploadedSoFar_ = 0;
    totalBytesToUpload_ = 0;
    bytesDownloadedSoFar_ = 0;
    totalBytesToDownload_ = 0;
    OperationQueue::cancelAllOperations();
}

// Goes straight to the base class's addOperation, so the request never enters counted_. uncount
// therefore turns its end away: a HEAD that finishes or fails reaches no delegate selector, does
// not end the queue and does not cancel the others. An operation of another kind is ignored here,
// where addOperation raises.
void KXNetworkQueue::addHEADOperation(const Ref<plat::Operation>& operation) {
    auto request = std::dynamic_pointer_cast<KXHTTPRequest>(operation);
    if (!request) return;
    request->setRequestMethod("HEAD");
    request->setQueuePriority(10);
    request->setShowAccurateProgress(true);
    request->setQueue(strongSelf());
    OperationQueue::addOperation(request);
}

void KXNetworkQueue::addOperation(const Ref<plat::Operation>& operation) {
    auto request = std::dynamic_pointer_cast<KXHTTPRequest>(operation);
    if (!request) {
        throwException(kKXAttemptToAddInvalidRequestException,
                       "Attempted to add an object that was not an KXHTTPRequest to an KXNetworkQueue");
    }
    {
        std::lock_guard l(lock_);
        // Counted before the base class gets the request: on a running queue it may start at once,
        // and an end reported before it was counted would be dropped by uncount. Adding the same
        // request again leaves one entry.
        counted_.insert(request.get());
    }
    if (showAccurateProgress()) {
        // The body is built first because postLength() is added to the upload total below.
        request->buildPostBody();
        // The test is on the queue's state now, so a GET added while the queue runs gets no HEAD,
        // and one added after it is suspended again does.
        if (request->requestMethod() == "GET" && isSuspended()) {
            auto head = request->HEADRequest();
            addHEADOperation(head);
            // Set before the GET itself is queued at the end of this method, so the GET cannot
            // start ahead of its HEAD.
            request->addDependency(head);
            if (request->shouldResetDownloadProgress()) {
                resetProgressDelegate(false);
                request->setShouldResetDownloadProgress(false);
            }
        }
        // Only the upload total grows here. With accurate progress the download total comes from
        // requestIncrementDownloadSizeBy.
        totalBytesToUpload_ += request->postLength();
    } else {
        // Without accurate progress each request weighs one unit in both directions. Three
        // requests added to an empty queue make both totals 3, and a report of 1 received then
        // hands 1 and 3 to the progress indicator.
        totalBytesToDownload_ += 1;
        totalBytesToUpload_ += 1;
    }
    if (request->shouldResetUploadProgress()) {
        resetProgressDelegate(true);
        request->setShouldResetUploadProgress(false);
    }
    request->setShowAccurateProgress(showAccurateProgress());
    // The request must know its queue before it is queued, since it may start and report at once.
    request->setQueue(strongSelf());
    OperationQueue::addOperation(request);
    // A request that failed before it had this queue (a missing file attached, a body that
    // could not be built) reported its failure to nobody here; left counted, it would keep the
    // queue from ever finishing. Its report is delivered later, as a request's report from the
    // network thread would be, so requests added next in the same turn are counted first.
    if (request->error()) {
        // The closure holds both the queue and the request until the main thread gets to it. If
        // the request also reports its failure itself, uncount lets only the first report through.
        auto self = strongSelf();
        plat::performOnMainThread([self, request] { self->requestFailed(Value(request)); }, false);
    }
}

// The instance is made from the runtime class, so a subclass copies to its own class, with a plain
// queue as the fallback. Byte counters and counted requests are not carried over, and the copy
// starts suspended like any new queue.
Ref<KXNetworkQueue> KXNetworkQueue::copy() const {
    auto made = std::dynamic_pointer_cast<KXNetworkQueue>(classInfo().create());
    auto q = made ? made : std::make_shared<KXNetworkQueue>();
    q->setDelegate(delegate());
    q->setRequestDidStartSelector(requestDidStartSelector());
    q->setRequestDidReceiveResponseHeadersSelector(requestDidReceiveResponseHeadersSelector());
    q->setRequestWillRedirectSelector(requestWillRedirectSelector());
    q->setRequestDidFinishSelector(requestDidFinishSelector());
    q->setRequestDidFailSelector(requestDidFailSelector());
    q->setQueueDidFinishSelector(queueDidFinishSelector());
    // This setter and the next also send 0 to the receiver, which both queues now share, so
    // copying puts its displayed progress back to the start.
    q->setUploadProgressDelegate(uploadProgressDelegate());
    q->setDownloadProgressDelegate(downloadProgressDelegate());
    q->setShouldCancelAllRequestsOnFailure(shouldCancelAllRequestsOnFailure());
    q->setShowAccurateProgress(showAccurateProgress());
    if (auto info = userInfo()) q->setUserInfo(info->mutableCopy());
    return q;
}

// For authentication the delegate is asked about the same selector. For a redirect it is asked
// about the configured one: with "confirm:to:" set, the question becomes whether the delegate
// responds to "confirm:to:", and with none set the answer is no.
bool KXNetworkQueue::respondsTo(std::string_view selector) const {
    if (selector == "authenticationNeededForRequest:" || selector == "proxyAuthenticationNeededForRequest:") {
        auto d = delegate();
        return d && d->respondsTo(selector);
    }
    if (selector == "request:willRedirectToURL:") {
        auto chosen = requestWillRedirectSelector();
        auto d = delegate();
        return !chosen.empty() && d && d->respondsTo(chosen);
    }
    return OperationQueue::respondsTo(selector);
}

// ---- fields ----

Ref<Object> KXNetworkQueue::delegate() const {
    std::lock_guard l(lock_);
    // The delegate is held weakly; once it is gone this gives null, which performOnDelegate takes
    // as nobody to tell.
    return delegate_.lock();
}

void KXNetworkQueue::setDelegate(const Ref<Object>& d) {
    std::lock_guard l(lock_);
    delegate_ = d;
}

Ref<Object> KXNetworkQueue::uploadProgressDelegate() const {
    std::lock_guard l(lock_);
    return uploadProgressDelegate_.lock();
}

void KXNetworkQueue::setUploadProgressDelegate(const Ref<Object>& receiver) {
    {
        std::lock_guard l(lock_);
        uploadProgressDelegate_ = receiver;
    }
    // Called after the lock's block ends, because the reset reads the receiver back through an
    // accessor that takes lock_ itself.
    resetProgressDelegate(true);
}

Ref<Object> KXNetworkQueue::downloadProgressDelegate() const {
    std::lock_guard l(lock_);
    return downloadProgressDelegate_.lock();
}

void KXNetworkQueue::setDownloadProgressDelegate(const Ref<Object>& receiver) {
    {
        std::lock_guard l(lock_);
        downloadProgressDelegate_ = receiver;
    }
    resetProgressDelegate(false);
}

Ref<Dictionary> KXNetworkQueue::userInfo() const {
    std::lock_guard l(lock_);
    return userInfo_;
}

void KXNetworkQueue::setUserInfo(const Ref<Dictionary>& info) {
    // The old dictionary, and the objects it held, go after the lock.
    Ref<Dictionary> old = info;
    // Locals are destroyed in reverse order, so this guard, declared after old, unlocks before old
    // lets go of the previous dictionary.
    std::lock_guard l(lock_);
    std::swap(userInfo_, old);
}

int KXNetworkQueue::requestsCount() const {
    std::lock_guard l(lock_);
    return static_cast<int>(counted_.size());
}

// The receiver is passed on as a function that looks it up when called, not as a pointer. A
// receiver without setProgress: is left alone.
void KXNetworkQueue::resetProgressDelegate(bool upload) {
    auto self = strongSelf();
    KXHTTPRequest::TargetFn target = [self, upload] {
        return upload ? self->uploadProgressDelegate() : self->downloadProgressDelegate();
    };
    auto receiver = target();
    if (receiver && receiver->respondsTo("setProgress:")) {
        KXHTTPRequest::performSelectorOnTarget("setProgress:", target, {}, Value(0.0f));
    }
}

// ---- reports ----

void KXNetworkQueue::performOnDelegate(const std::string& selector, const Value& a, const Value& b, int arity) {
    // The strong reference keeps the delegate alive through the call. With arity 1 the second
    // value is not passed.
    auto d = delegate();
    if (selector.empty() || !d || !d->respondsTo(selector)) return;
    if (arity == 1) d->perform(selector, a);
    else d->perform(selector, a, b);
}

void KXNetworkQueue::requestStarted(const Value& request) {
    performOnDelegate(requestDidStartSelector(), request, {}, 1);
}

void KXNetworkQueue::requestDidReceiveResponseHeaders(const Value& request, const Value& headers) {
    performOnDelegate(requestDidReceiveResponseHeadersSelector(), request, headers, 2);
}

void KXNetworkQueue::requestWillRedirectToURL(const Value& request, const Value& url) {
    performOnDelegate(requestWillRedirectSelector(), request, url, 2);
}

// The pointer serves only as a key and is not followed. erase gives 1 for the first report of a
// request and 0 for a repeat; a value that holds no object also gives false.
bool KXNetworkQueue::uncount(const Value& request) {
    std::lock_guard l(lock_);
    auto* key = request.isObject() ? request.object().get() : nullptr;
    return key && counted_.erase(key) > 0;
}

void KXNetworkQueue::requestEnded(const Value& request, bool failed) {
    // The delegate may drop its last reference to the queue during the calls below.
    auto keep = strongSelf();
    if (!uncount(request)) return;
    performOnDelegate(failed ? requestDidFailSelector() : requestDidFinishSelector(), request, {}, 1);
    // Read after the delegate's call, so a request added from that call counts: if the last one
    // ends and the delegate adds another, left is 1 and the queue is not announced as finished.
    int left = requestsCount();
    if (left == 0) performOnDelegate(queueDidFinishSelector(), Value(keep), {}, 1);
    // With three requests counted, a first failure leaves 2 and cancels them. As those two report
    // their ends, left goes to 1 and then 0, and the 0 performs the queue-finished selector.
    if (failed && left > 0 && shouldCancelAllRequestsOnFailure()) cancelAllOperations();
}

void KXNetworkQueue::requestFinished(const Value& request) { requestEnded(request, false); }

void KXNetworkQueue::requestFailed(const Value& request) { requestEnded(request, true); }

void KXNetworkQueue::requestDidReceiveBytes(const Value& /*request*/, const Value& bytes) {
    // Added up even when nobody is listening, so a receiver set later is shown the full sum.
    bytesDownloadedSoFar_ += static_cast<std::uint64_t>(bytes.int64Value());
    if (!downloadProgressDelegate()) return;
    auto self = strongSelf();
    KXHTTPRequest::updateProgressIndicator([self] { return self->downloadProgressDelegate(); },
                                           bytesDownloadedSoFar_.load(), totalBytesToDownload_.load());
}

void KXNetworkQueue::requestDidSendBytes(const Value& /*request*/, const Value& bytes) {
    bytesUploadedSoFar_ += static_cast<std::uint64_t>(bytes.int64Value());
    if (!uploadProgressDelegate()) return;
    auto self = strongSelf();
    KXHTTPRequest::updateProgressIndicator([self] { return self->uploadProgressDelegate(); },
                                           bytesUploadedSoFar_.load(), totalBytesToUpload_.load());
}

// The sum is modulo 2^64, so a negative amount lowers the total: 100 increased by -30 gives 70.
void KXNetworkQueue::requestIncrementDownloadSizeBy(const Value& /*request*/, const Value& amount) {
    totalBytesToDownload_ += static_cast<std::uint64_t>(amount.int64Value());
}

void KXNetworkQueue::requestIncrementUploadSizeBy(const Value& /*request*/, const Value& amount) {
    totalBytesToUpload_ += static_cast<std::uint64_t>(amount.int64Value());
}

// The selector is fixed rather than configurable, and it is the same one respondsTo asks the
// delegate about.
void KXNetworkQueue::authenticationNeededForRequest(const Value& request) {
    performOnDelegate("authenticationNeededForRequest:", request, {}, 1);
}

void KXNetworkQueue::proxyAuthenticationNeededForRequest(const Value& request) {
    performOnDelegate("proxyAuthenticationNeededForRequest:", request, {}, 1);
}

}  // namespace kx
