#pragma once
// What the platform's own input and output streams keep alike (not a public header): their
// status and error, under a mutex because other threads may look at them while the stream's
// thread reads or writes.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/Stream.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace plat {

// The system's error `err` (an errno value) in "NSPOSIXErrorDomain".
inline kx::Ref<kx::Error> posixError(int err) {
    return kx::Error::make("NSPOSIXErrorDomain", err, std::string(std::strerror(err)));
}

// `Interface` is InputStream or OutputStream.
template <class Interface>
class BasicStream : public Interface {
public:
    StreamStatus status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    kx::Ref<kx::Error> error() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }

protected:
    void setStatus(StreamStatus s) {
        std::lock_guard lock(mutex_);
        status_ = s;
    }
    void fail(kx::Ref<kx::Error> e) {
        std::lock_guard lock(mutex_);
        status_ = StreamStatus::Error;
        error_ = std::move(e);
    }
    // Open() of a stream with nothing to set up: a stream opens once.
    void markOpen() {
        std::lock_guard lock(mutex_);
        if (status_ == StreamStatus::NotOpen) status_ = StreamStatus::Open;
    }
    // Close(): an error stays visible after it.
    void markClosed() {
        std::lock_guard lock(mutex_);
        if (status_ != StreamStatus::Error) status_ = StreamStatus::Closed;
    }
    // Open: just opened, or `busy` (Reading or Writing).
    bool isOpenOr(StreamStatus busy) const {
        std::lock_guard lock(mutex_);
        return status_ == StreamStatus::Open || status_ == busy;
    }

private:
    mutable plat::Mutex mutex_;
    StreamStatus status_ = StreamStatus::NotOpen;
    kx::Ref<kx::Error> error_;
};

}  // namespace plat
