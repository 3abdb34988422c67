/*
 * Reads a file away from the caller's thread, as an operation on a shared queue. startAsynchronous
 * queues the request, start detaches a thread for it, and main reads the file, stores bytes or an
 * error, turns the state to finished and posts the matching handler to the main thread. The fields
 * are shared between threads under one lock, while the two state flags are atomic. Path, purpose,
 * delegate and handlers must be set before the request is queued, because main may read them at
 * any time afterwards.
 */
#include "engine/resources/KXRequestLocalResource.h"

#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXRequestLocalResource, plat::Operation) {}

namespace {
// With HOME set to "/home/u", "~/a/b" becomes "/home/u/a/b"; without HOME the tilde is simply
// dropped, giving "/a/b".
std::string expandTilde(const std::string& path) {
    if (!path.starts_with("~")) return path;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + path.substr(1);
}
}  // namespace

KXRequestLocalResource::~KXRequestLocalResource() = default;

Ref<plat::OperationQueue> KXRequestLocalResource::sharedQueue() {
    // Never destroyed: resource loads on threads the application detached may still queue work
    // while static objects are torn down at exit.
    static const auto& queue = *new Ref<plat::OperationQueue>(std::make_shared<plat::OperationQueue>());
    return queue;
}

Ref<KXRequestLocalResource> KXRequestLocalResource::requestWithFilePath(const std::string& path) {
    auto request = std::make_shared<KXRequestLocalResource>();
    request->setFilePath(path);
    return request;
}

Ref<Object> KXRequestLocalResource::delegate() const {
    std::lock_guard l(fieldsLock_);
    // Gives null once the delegate is gone, as only a weak reference is held.
    return delegate_.lock();
}

void KXRequestLocalResource::setDelegate(const Ref<Object>& delegate) {
    std::lock_guard l(fieldsLock_);
    delegate_ = delegate;
}

void KXRequestLocalResource::startAsynchronous() {
    sharedQueue()->addOperation(std::static_pointer_cast<KXRequestLocalResource>(shared_from_this()));
}

void KXRequestLocalResource::start() {
    // A request cancelled before its start reads nothing and calls no handler, but still turns
    // finished, with observers told.
    if (isCancelled()) {
        willChangeValueForKey("isFinished");
        finished_ = true;
        didChangeValueForKey("isFinished");
        return;
    }
    willChangeValueForKey("isExecuting");
    executing_ = true;
    didChangeValueForKey("isExecuting");
    // The thread's own reference keeps the request alive until main returns, even if the caller
    // and the queue let go of it.
    auto self = std::static_pointer_cast<KXRequestLocalResource>(shared_from_this());
    if (!plat::Thread::detach("Load local resource thread", [self] { self->main(); })) {
        // main does not run in this case, so the state it would have settled is settled here. The
        // error is stored first, so that whoever observes isFinished finds it in place.
        setError(Error::make("NSCocoaErrorDomain", plat::FileManager::kReadUnknownError, "No thread could be started to read the file"));
        willChangeValueForKey("isFinished");
        willChangeValueForKey("isExecuting");
        executing_ = false;
        finished_ = true;
        didChangeValueForKey("isExecuting");
        didChangeValueForKey("isFinished");
    }
}

void KXRequestLocalResource::main() {
    if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName("Load local resource thread");
    std::string name = plat::Thread::currentName();
    _KXLogVerbose(3, "Starting thread: %@", name);
    Ref<Error> readError;
    const KXBodyPurpose purpose = bodyPurpose();
    const std::uint64_t limit = KXBodyBounds::readLimitFor(purpose);
    std::optional<Data> bytes = plat::FileManager::contentsAtPathWithin(expandTilde(filePath()), limit, &readError);
    // A file over the purpose's bound gets the error refuseFile makes from the purpose, the limit
    // and the path, in place of the plain read error.
    if (!bytes && KXBodyBounds::isTooLarge(readError)) readError = KXBodyBounds::refuseFile(purpose, limit, filePath());
    if (bytes) {
        setData(Value(*bytes));
    } else {
        setError(readError);
    }
    // The data or error is stored by now; changing the flags any earlier would let an observer see
    // a finished request without its result.
    willChangeValueForKey("isFinished");
    willChangeValueForKey("isExecuting");
    executing_ = false;
    finished_ = true;
    didChangeValueForKey("isExecuting");
    didChangeValueForKey("isFinished");
    // With the delegate gone, nobody is told, even if a handler is set. The posted closure holds
    // the request, so its result is still there when the main thread runs the handler.
    if (delegate()) {
        Handler report = bytes ? requestFinishedSelector() : requestFailedSelector();
        auto self = std::static_pointer_cast<KXRequestLocalResource>(shared_from_this());
        if (report) plat::performOnMainThread([report, self] { report(self); }, false);
    }
    _KXLogVerbose(3, "Exiting thread: %@", name);
}

}  // namespace kx
