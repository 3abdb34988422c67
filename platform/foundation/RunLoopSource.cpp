#include "platform/foundation/RunLoopSource.h"

#include "platform/foundation/RunLoop.h"

namespace plat {

RunLoopSource::RunLoopSource(std::function<void()> perform) : perform_(std::move(perform)) {}

void RunLoopSource::signal() {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        signalled_ = true;
        loop = loop_.lock();
    }
    if (loop) loop->wakeUp();
}

bool RunLoopSource::takeSignal() {
    // Most sources of a mode are not signalled at a given turn: they cost no lock.
    if (!signalled_.load() || !signalled_.exchange(false)) return false;
    return valid_.load();
}

bool RunLoopSource::isValid() const { return valid_.load(); }

bool RunLoopSource::attach(const std::shared_ptr<RunLoop>& loop) {
    std::lock_guard lock(mutex_);
    auto current = loop_.lock();
    if (current && current != loop) return false;
    loop_ = loop;
    return true;
}

void RunLoopSource::invalidate() {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        loop = loop_.lock();
    }
    // The loop may hold the last reference to this source: touch nothing after this call.
    if (loop) loop->forgetSource(this);
}

}  // namespace plat
