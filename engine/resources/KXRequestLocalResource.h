#pragma once
// Reads one local file on a thread of its own ("Load local resource thread") and reports to
// its delegate on the main thread. Requests run on one shared queue without a fixed limit.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "engine/http/KXBodyBounds.h"
#include "platform/foundation/Operation.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace plat {
class OperationQueue;
}

namespace kx {

class Dictionary;
class Error;

class KXRequestLocalResource : public plat::Operation {
    KX_DECLARE_CLASS(KXRequestLocalResource)
public:
    using Handler = std::function<void(const Ref<KXRequestLocalResource>&)>;

    KXRequestLocalResource() = default;
    ~KXRequestLocalResource() override;
    static Ref<plat::OperationQueue> sharedQueue();
    static Ref<KXRequestLocalResource> requestWithFilePath(const std::string& path);

    void startAsynchronous();
    void start() override;
    void main() override;
    bool isExecuting() const override { return executing_.load(); }
    bool isFinished() const override { return finished_.load(); }
    bool isConcurrent() const override { return true; }

    Value resourceData() const { return data(); }

// What a setter replaces goes after the lock: a user info holds the load's delegate, and a
// handler what it reports to, which may call out as they go.
#define KX_LOCAL_PROP(Type, name, Setter)                  \
    Type name() const {                                    \
        std::lock_guard l(fieldsLock_);                    \
        return name##_;                                    \
    }                                                      \
    void Setter(Type v) {                                  \
        [[maybe_unused]] Type replaced;                    \
        std::lock_guard l(fieldsLock_);                    \
        replaced = std::exchange(name##_, std::move(v));   \
    }
    KX_LOCAL_PROP(Value, data, setData)
    KX_LOCAL_PROP(std::string, filePath, setFilePath)
    KX_LOCAL_PROP(Ref<Dictionary>, userInfo, setUserInfo)
    KX_LOCAL_PROP(Ref<Error>, error, setError)
    // The delegate is not retained: its two reports, run on the main thread.
    KX_LOCAL_PROP(Handler, requestFinishedSelector, setRequestFinishedSelector)
    KX_LOCAL_PROP(Handler, requestFailedSelector, setRequestFailedSelector)
    // What the file is read for: it is read no further than that use's bound.
    KX_LOCAL_PROP(KXBodyPurpose, bodyPurpose, setBodyPurpose)
#undef KX_LOCAL_PROP
    Ref<Object> delegate() const;
    void setDelegate(const Ref<Object>& delegate);

private:
    mutable plat::Mutex fieldsLock_;
    Value data_;
    std::string filePath_;
    Ref<Dictionary> userInfo_;
    Ref<Error> error_;
    Handler requestFinishedSelector_;
    Handler requestFailedSelector_;
    KXBodyPurpose bodyPurpose_ = KXBodyPurpose::Resource;
    Weak<Object> delegate_;
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace kx
