#pragma once
// What the caller of an asynchronous resource load hears back, always on the main thread. A
// delegate overrides the reports it wants; the others do nothing.
#include "platform/runtime/Object.h"
#include "platform/runtime/Value.h"

namespace kx {

class Error;

class KXLoadResource {
public:
    virtual ~KXLoadResource() = default;
    // The bytes (absent when there were none).
    virtual void loadResourceFinished(const Value& data) { (void)data; }
    // The request that failed (a remote or a local request) and why.
    virtual void loadResourceFailedWithError(const Ref<Object>& request, const Ref<Error>& error) {
        (void)request;
        (void)error;
    }
};

}  // namespace kx
