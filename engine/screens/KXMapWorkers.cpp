#include "engine/screens/KXMapWorkers.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/ApplicationNotifications.h"

namespace kx {

struct KXMapWorkers::Worker {
    const void* owner = nullptr;
    std::atomic<bool> stop{false};
    bool done = false;  // under lock_
    std::thread thread;
};

KXMapWorkers& KXMapWorkers::shared() {
    static auto* workers = new KXMapWorkers;
    return *workers;
}

bool KXMapWorkers::start(const void* owner, std::string name, std::function<void(const std::atomic<bool>& stop)> work) {
    std::lock_guard guard(lock_);
    reapLocked();
    if (!terminating_) {
        terminating_ = plat::NotificationCenter::defaultCenter().addObserver(
            plat::kApplicationWillTerminateNotification, nullptr,
            [](const plat::Notification&) { KXMapWorkers::shared().stopAndJoinAll(); });
    }
    auto worker = std::make_shared<Worker>();
    worker->owner = owner;
    try {
        worker->thread = std::thread([this, worker, name = std::move(name), work = std::move(work)] {
            plat::Thread::setCurrentName(name);
            work(worker->stop);
            std::lock_guard done(lock_);
            worker->done = true;
            ended_.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    workers_.push_back(worker);
    return true;
}

void KXMapWorkers::stopOwnedBy(const void* owner) {
    std::lock_guard guard(lock_);
    for (const auto& w : workers_) {
        if (w->owner == owner) w->stop = true;
    }
}

void KXMapWorkers::stopAndJoinAll() {
    std::unique_lock guard(lock_);
    for (const auto& w : workers_) w->stop = true;
    const bool onMain = plat::Thread::isMainThread();
    // A worker may be waiting for an answer that the main loop delivers (geocoding): keep
    // serving it until every worker has ended.
    while (!std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->done; })) {
        if (onMain) {
            guard.unlock();
            plat::RunLoop::main()->runUntilIdle();
            guard.lock();
        }
        ended_.wait_for(guard, std::chrono::milliseconds(5));
    }
    reapLocked();
}

// Joins the workers that have ended (at once: they are past their last step).
void KXMapWorkers::reapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kx
