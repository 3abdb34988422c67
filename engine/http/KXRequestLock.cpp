#include "engine/http/KXRequestLock.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogLineKeeper.h"
#include "platform/runtime/Exception.h"

namespace kx {

namespace {
// The request locks this thread holds (each time it took one), and what waits for it to hold none.
thread_local int held = 0;
thread_local std::vector<std::function<void()>> kept;

bool holdsARequestLock() { return held > 0; }
void keepTheLine(std::function<void()> line) { kept.push_back(std::move(line)); }

// The lines logged under a request's lock wait with its other call-outs, in turn.
void keepLinesOnce() {
    static const bool installed = (KXLogSetLineKeeper({&holdsARequestLock, &keepTheLine}), true);
    (void)installed;
}
}  // namespace

void KXRequestLock::lock() {
    keepLinesOnce();
    mutex_.lock();
    if (holds_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++held;
}

bool KXRequestLock::try_lock() {
    keepLinesOnce();
    if (!mutex_.try_lock()) return false;
    if (holds_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++held;
    return true;
}

void KXRequestLock::unlock() {
    if (--holds_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
    if (--held > 0) return;
    // What runs may keep more (it may take a request's lock and call out under it): run until none.
    while (held == 0 && !kept.empty()) {
        std::vector<std::function<void()>> now;
        now.swap(kept);
        for (auto& fn : now) {
            // Let go of from a guard's end, where nothing may escape: a call that raises is
            // logged, as the request's own work logs what raises. A call that took a request's
            // lock and kept calls of its own has made them when it let go; the rest follow.
            try {
                fn();
            } catch (const Exception& e) {
                _KXLogVerbose(kKXLogCritical, "Exception in a request's report: %@\nReason: %@", e.name(), e.reason());
            } catch (const std::exception& e) {
                _KXLogVerbose(kKXLogCritical, "Exception in a request's report: %@", std::string(e.what()));
            }
        }
    }
}

bool KXRequestLock::heldByThisThread() { return held > 0; }

void KXRequestLock::afterLetGo(std::function<void()> fn) {
    if (held > 0) {
        kept.push_back(std::move(fn));
        return;
    }
    fn();
}

KXRequestLock::LetGo::LetGo(KXRequestLock& lock)
    : lock_(lock),
      // Only the holder ever stores its own id: another thread's hold reads as someone else's.
      holds_(lock.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() ? lock.holds_ : 0) {
    for (int i = 0; i < holds_; ++i) lock_.unlock();
}

KXRequestLock::LetGo::~LetGo() {
    for (int i = 0; i < holds_; ++i) lock_.lock();
}

}  // namespace kx
