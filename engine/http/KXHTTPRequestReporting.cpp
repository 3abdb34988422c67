// Everything a request tells the outside world reaches the main thread: the delegate first,
// then the request's block, then its queue. Receivers are read again when the call runs, so
// a receiver cleared in the meantime is never called.
#include <atomic>

#include "engine/http/KXCacheDelegate.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

using http::onMainThread;
using http::Shared;

namespace {

std::atomic<KXHTTPRequest::CompletionObserver> completionObserver{nullptr};

void tellCompletionObserver(const KXHTTPRequest& request) {
    if (KXHTTPRequest::CompletionObserver observer = completionObserver.load()) observer(request);
}

void performOn(const Ref<Object>& target, const std::string& selector, const Value& a, const Value& b, int arity) {
    if (!target || selector.empty() || !target->respondsTo(selector)) return;
    if (arity == 1) target->perform(selector, a);
    else if (arity == 2) target->perform(selector, a, b);
    else target->perform(selector);
}

}  // namespace

KXHTTPRequest::TargetFn KXHTTPRequest::uploadTarget() {
    auto self = strongSelf();
    return [self] {
        std::lock_guard f(self->fieldsLock_);
        return self->uploadProgressDelegate_.lock();
    };
}

KXHTTPRequest::TargetFn KXHTTPRequest::downloadTarget() {
    auto self = strongSelf();
    return [self] {
        std::lock_guard f(self->fieldsLock_);
        return self->downloadProgressDelegate_.lock();
    };
}

KXHTTPRequest::TargetFn KXHTTPRequest::queueTarget() {
    auto self = strongSelf();
    return [self] {
        std::lock_guard f(self->fieldsLock_);
        return self->queue_;
    };
}

void KXHTTPRequest::sendToDelegate(const std::string& selector, const Value& a, const Value& b, int arity) {
    Ref<Object> d;
    {
        std::lock_guard f(fieldsLock_);
        d = delegate_.lock();
    }
    performOn(d, selector, a, b, arity);
}

void KXHTTPRequest::sendToQueue(const std::string& selector, const Value& a, const Value& b, int arity) {
    Ref<Object> q;
    {
        std::lock_guard f(fieldsLock_);
        q = queue_;
    }
    performOn(q, selector, a, b, arity);
}

// Whether a call to the main thread would reach anyone: a delegate, the given block or the
// queue. Nothing is sent to the main thread for nobody, nor, for the reports a failed request no
// longer makes (`unlessFailed`), after a failure: both read in one look at the fields.
#define KX_ANYONE_LISTENS(block, withQueue, unlessFailed)                                   \
    [&] {                                                                                   \
        std::lock_guard f(fieldsLock_);                                                     \
        if ((unlessFailed) && error_) return false;                                         \
        return !delegate_.expired() || static_cast<bool>(block) || ((withQueue) && queue_); \
    }()

void KXHTTPRequest::requestStarted() {
    if (mainRequest() || !KX_ANYONE_LISTENS(startedBlock_, true, true)) return;
    auto self = strongSelf();
    onMainThread([self] {
        self->sendToDelegate(self->didStartSelector(), Value(self), {}, 1);
        if (auto b = self->startedBlock()) b();
        self->sendToQueue("requestStarted:", Value(self), {}, 1);
    });
}

void KXHTTPRequest::requestRedirected() {
    if (mainRequest() || !KX_ANYONE_LISTENS(requestRedirectedBlock_, false, true)) return;
    auto self = strongSelf();
    onMainThread([self] {
        self->sendToDelegate("requestRedirected:", Value(self), {}, 1);
        if (auto b = self->requestRedirectedBlock()) b();
    });
}

void KXHTTPRequest::requestReceivedResponseHeaders() {
    if (mainRequest() || !KX_ANYONE_LISTENS(headersReceivedBlock_, true, true)) return;
    // The listeners get a copy of their own, made only when someone listens.
    Ref<Dictionary> received = responseHeaders();
    Ref<Dictionary> headers = received ? received->copy() : nullptr;
    auto self = strongSelf();
    onMainThread([self, headers] {
        self->sendToDelegate(self->didReceiveResponseHeadersSelector(), Value(self), Value(headers), 2);
        if (auto b = self->headersReceivedBlock()) b(headers);
        self->sendToQueue("request:didReceiveResponseHeaders:", Value(self), Value(headers), 2);
    });
}

void KXHTTPRequest::requestWillRedirectToURL(const Ref<plat::URL>& newURL) {
    if (error() || mainRequest()) return;
    auto self = strongSelf();
    onMainThread([self, newURL] {
        self->sendToDelegate(self->willRedirectSelector(), Value(self), Value(newURL), 2);
        self->sendToQueue("request:willRedirectToURL:", Value(self), Value(newURL), 2);
    });
}

void KXHTTPRequest::setCompletionObserver(CompletionObserver observer) { completionObserver.store(observer); }

void KXHTTPRequest::reportFinished() {
    tellCompletionObserver(*this);
    sendToDelegate(didFinishSelector(), Value(strongSelf()), {}, 1);
    if (auto b = completionBlock()) b();
    sendToQueue("requestFinished:", Value(strongSelf()), {}, 1);
}

void KXHTTPRequest::reportFailure() {
    tellCompletionObserver(*this);
    sendToDelegate(didFailSelector(), Value(strongSelf()), {}, 1);
    if (auto b = failureBlock()) b();
    sendToQueue("requestFailed:", Value(strongSelf()), {}, 1);
}

void KXHTTPRequest::passOnReceivedData(const Data& data) {
    if (!KX_ANYONE_LISTENS(dataReceivedBlock_, false, false)) return;
    auto self = strongSelf();
    onMainThread([self, data] {
        self->sendToDelegate(self->didReceiveDataSelector(), Value(self), Value(data), 2);
        if (auto b = self->dataReceivedBlock()) b(data);
    });
}

void KXHTTPRequest::requestFinished() {
    if (error() || mainRequest()) return;
    if (isPACFileRequest()) {
        // Told on the worker that fetches the script, in place, once the request's lock is let go.
        KXRequestLock::afterLetGo([self = strongSelf()] { self->reportFinished(); });
        return;
    }
    auto self = strongSelf();
    onMainThread([self] { self->reportFinished(); });
}

void KXHTTPRequest::failWithError(const Ref<Error>& theError) {
    setComplete(true);
    if (theError && theError->code() != KXAuthenticationErrorType && theError->code() != KXTooMuchRedirectionErrorType) {
        auto& s = Shared::get();
        {
            std::lock_guard l(s.connectionsLock);
            if (connectionInfo_) {
                connectionInfo_->request.reset();
                auto& pool = s.persistentConnectionsPool;
                std::erase(pool, connectionInfo_);
            }
        }
        destroyReadStream();
    }
    {
        auto& s = Shared::get();
        std::lock_guard l(s.connectionsLock);
        if (connectionCanBeReused() && connectionInfo_) {
            connectionInfo_->expires = plat::Clock::now() + persistentConnectionTimeoutSeconds();
        }
    }
    if (isCancelled() || error()) return;
    // A cancelled request is not served from the cache in place of its load: it ends cancelled.
    const bool cancelling = theError && theError->code() == KXRequestCancelledErrorType;
    if (auto cache = cacheDelegate(); cache && !cancelling && (cachePolicy() & KXFallbackToCacheIfLoadFailsCachePolicy)) {
        bool useCached;
        {
            // Asked with the request's lock let go, as every question to the cache.
            KXRequestLock::LetGo asking(cancelledLock_);
            useCached = cache->canUseCachedDataForRequest(*this);
        }
        // Cancelled or given its error meanwhile: that ended it.
        if (isCancelled() || error()) return;
        if (useCached) {
            useDataFromCache();
            return;
        }
    }
    auto failing = strongSelf();
    if (auto main = mainRequest()) failing = main;
    setError(theError);
    if (failing.get() != this) failing->setError(theError);
    if (failing->isPACFileRequest()) {
        KXRequestLock::afterLetGo([failing] { failing->reportFailure(); });
    } else {
        onMainThread([failing] { failing->reportFailure(); });
    }
    if (inProgress()) markAsFinished();
}

// ---- progress ----

// Whether a queue or a progress delegate could hear of upload (or download) progress: the
// calls below are built only for someone. Read with the block the caller also needs.
bool KXHTTPRequest::hasProgressReceiverLocked(bool upload) const {
    return queue_ || !(upload ? uploadProgressDelegate_ : downloadProgressDelegate_).expired();
}

void KXHTTPRequest::updateProgressIndicators() {
    if (mainRequest()) return;
    if (showAccurateProgress() || (complete() && !updatedProgress())) {
        updateUploadProgress();
        updateDownloadProgress();
    }
}

void KXHTTPRequest::updateUploadProgress() {
    if (isCancelled() || totalBytesSent() == 0) return;
    std::uint64_t sent = totalBytesSent(), length = postLength();
    if (uploadBufferSize() == 0 && sent != length) {
        // What the first measurement counts is what the network buffer took at once.
        setUploadBufferSize(sent);
        incrementUploadSizeBy(-static_cast<std::int64_t>(sent));
    }
    std::uint64_t amount;
    if (showAccurateProgress()) {
        if (sent != length && lastBytesSent() == 0) return;
        amount = sent - lastBytesSent();
        if (amount == 0) return;
    } else {
        amount = 1;
        setUpdatedProgress(true);
    }
    performSelectorOnTarget("request:didSendBytes:", queueTarget(), Value(strongSelf()),
                            Value(static_cast<std::int64_t>(amount)));
    performSelectorOnTarget("request:didSendBytes:", uploadTarget(), Value(strongSelf()),
                            Value(static_cast<std::int64_t>(amount)));
    std::uint64_t buffer = uploadBufferSize();
    updateProgressIndicator(uploadTarget(), sent - buffer, length - buffer);
    auto self = strongSelf();
    onMainThread([self, amount, length] {
        if (auto b = self->bytesSentBlock()) b(amount, length);
    });
}

void KXHTTPRequest::updateDownloadProgress() {
    // Read once: whether the head came, and who hears of the bytes.
    bool hasHead, receivers, block;
    {
        std::lock_guard f(fieldsLock_);
        hasHead = responseHeaders_ || responseHead_;
        receivers = hasProgressReceiverLocked(false);
        block = static_cast<bool>(bytesReceivedBlock_);
    }
    if (!hasHead || needsRedirect()) return;
    if (contentLength() == 0 && !complete()) return;
    std::uint64_t soFar = totalBytesRead() + partialDownloadSize();
    std::uint64_t amount;
    if (showAccurateProgress() && contentLength() > 0) {
        amount = soFar - lastBytesRead();
        if (amount == 0) return;
    } else {
        amount = 1;
        setUpdatedProgress(true);
    }
    std::uint64_t total = contentLength() + partialDownloadSize();
    if (receivers) {
        performSelectorOnTarget("request:didReceiveBytes:", queueTarget(), Value(strongSelf()),
                                Value(static_cast<std::int64_t>(amount)));
        performSelectorOnTarget("request:didReceiveBytes:", downloadTarget(), Value(strongSelf()),
                                Value(static_cast<std::int64_t>(amount)));
        updateProgressIndicator(downloadTarget(), soFar, total);
    }
    if (block) {
        auto self = strongSelf();
        onMainThread([self, amount, total] {
            if (auto b = self->bytesReceivedBlock()) b(amount, total);
        });
    }
    setLastBytesRead(soFar);
}

void KXHTTPRequest::incrementDownloadSizeBy(std::int64_t amount) {
    bool receivers, block;
    {
        std::lock_guard f(fieldsLock_);
        receivers = hasProgressReceiverLocked(false);
        block = static_cast<bool>(downloadSizeIncrementedBlock_);
    }
    if (!receivers && !block) return;
    performSelectorOnTarget("request:incrementDownloadSizeBy:", queueTarget(), Value(strongSelf()), Value(amount));
    performSelectorOnTarget("request:incrementDownloadSizeBy:", downloadTarget(), Value(strongSelf()), Value(amount));
    if (block) {
        auto self = strongSelf();
        onMainThread([self, amount] {
            if (auto b = self->downloadSizeIncrementedBlock()) b(amount);
        });
    }
}

void KXHTTPRequest::incrementUploadSizeBy(std::int64_t amount) {
    bool receivers, block;
    {
        std::lock_guard f(fieldsLock_);
        receivers = hasProgressReceiverLocked(true);
        block = static_cast<bool>(uploadSizeIncrementedBlock_);
    }
    if (!receivers && !block) return;
    performSelectorOnTarget("request:incrementUploadSizeBy:", queueTarget(), Value(strongSelf()), Value(amount));
    performSelectorOnTarget("request:incrementUploadSizeBy:", uploadTarget(), Value(strongSelf()), Value(amount));
    if (block) {
        auto self = strongSelf();
        onMainThread([self, amount] {
            if (auto b = self->uploadSizeIncrementedBlock()) b(amount);
        });
    }
}

void KXHTTPRequest::removeUploadProgressSoFar() {
    auto sent = static_cast<std::int64_t>(totalBytesSent());
    performSelectorOnTarget("request:didSendBytes:", queueTarget(), Value(strongSelf()), Value(-sent));
    performSelectorOnTarget("request:didSendBytes:", uploadTarget(), Value(strongSelf()), Value(-sent));
    std::uint64_t length = postLength();
    updateProgressIndicator(uploadTarget(), 0, length);
    auto self = strongSelf();
    onMainThread([self, sent, length] {
        if (auto b = self->bytesSentBlock()) b(static_cast<std::uint64_t>(-sent), length);
    });
}

void KXHTTPRequest::updateProgressIndicator(const TargetFn& target, std::uint64_t progress, std::uint64_t total) {
    double fraction = total ? static_cast<double>(progress) / static_cast<double>(total) : 0.0;
    auto receiver = target();
    if (!receiver || !receiver->respondsTo("setProgress:")) return;
    // Handed over with no lock held: on the main thread, with no request's lock held (a queue
    // passing on its requests' bytes), the receiver is called in place, and a receiver that
    // waited on a request ending on another thread waited for ever under the progress lock,
    // which that request's completion takes.
    performSelectorOnTarget("setProgress:", target, {}, Value(static_cast<float>(fraction)));
}

void KXHTTPRequest::performSelectorOnTarget(const std::string& selector, const TargetFn& target,
                                            const Value& object, const std::optional<Value>& amount) {
    auto receiver = target();
    if (!receiver || !receiver->respondsTo(selector)) return;
    // The amount is copied now; the receiver is looked up again when the call runs.
    onMainThread([selector, target, object, amount] {
        auto r = target();
        if (!r || !r->respondsTo(selector)) return;
        if (object.isPresent() && amount) r->perform(selector, object, *amount);
        else if (object.isPresent()) r->perform(selector, object);
        else if (amount) r->perform(selector, *amount);
        else r->perform(selector);
    });
}

void KXHTTPRequest::performBlockOnMainThread(const Block& block) {
    onMainThread([block] {
        if (block) block();
    });
}

void KXHTTPRequest::releaseBlocksOnMainThread() {
    // The last reference to each block goes away on the main thread.
    auto released = std::make_shared<std::vector<std::function<void()>>>();
    {
        std::lock_guard f(fieldsLock_);
        auto take = [&](auto& field) {
            if (field) {
                released->push_back([b = std::move(field)] { (void)b; });
                field = nullptr;
            }
        };
        take(startedBlock_);
        take(headersReceivedBlock_);
        take(completionBlock_);
        take(failureBlock_);
        take(bytesReceivedBlock_);
        take(bytesSentBlock_);
        take(downloadSizeIncrementedBlock_);
        take(uploadSizeIncrementedBlock_);
        take(dataReceivedBlock_);
        take(authenticationNeededBlock_);
        take(proxyAuthenticationNeededBlock_);
        take(requestRedirectedBlock_);
    }
    if (released->empty()) return;
    onMainThread([released = std::move(released)]() mutable { released.reset(); });
}

}  // namespace kx
