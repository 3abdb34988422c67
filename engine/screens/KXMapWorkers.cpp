#include "engine/screens/KXMapWorkers.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace kx {

struct KXMapWorkers::Worker {
    const void* owner = nullptr;
    std::atomic<bool> stop{false};
    bool done = false;  // under lock_
};

KXMapWorkers& KXMapWorkers::shared() {
    static auto* workers = new KXMapWorkers;
    return *workers;
}

KXMapWorkers::KXMapWorkers() {
    // The application's end tells every worker to stop; the end then joins their threads within
    // its bound, as it does every other owned thread, and names one still running.
    plat::Thread::addEndHook([this] {
        std::lock_guard guard(lock_);
        for (const auto& w : workers_) w->stop = true;
    });
}

bool KXMapWorkers::start(const void* owner, std::string name, std::function<void(const std::atomic<bool>& stop)> work) {
    std::lock_guard guard(lock_);
    std::erase_if(workers_, [](const auto& w) { return w->done; });
    auto worker = std::make_shared<Worker>();
    worker->owner = owner;
    const bool started = plat::Thread::detach(std::move(name), [this, worker, work = std::move(work)] {
        work(worker->stop);
        std::lock_guard done(lock_);
        worker->done = true;
        ended_.notify_all();
    });
    if (started) workers_.push_back(worker);
    return started;
}

void KXMapWorkers::stopOwnedBy(const void* owner) {
    std::lock_guard guard(lock_);
    for (const auto& w : workers_) {
        if (w->owner == owner) w->stop = true;
    }
}

bool KXMapWorkers::stopAndWaitAll(double seconds) {
    plat::DeclaredWait declared("the application's end stops the maps' workers within its bound");
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock guard(lock_);
    for (const auto& w : workers_) w->stop = true;
    const bool onMain = plat::Thread::isMainThread();
    auto allDone = [&] { return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->done; }); };
    // A worker may be waiting for an answer that the main loop delivers (geocoding): keep
    // serving it until every worker has ended.
    while (!allDone() && std::chrono::steady_clock::now() < deadline) {
        if (onMain) {
            guard.unlock();
            plat::RunLoop::main()->runUntilIdle();
            guard.lock();
        }
        ended_.wait_for(guard, std::chrono::milliseconds(5));
    }
    std::erase_if(workers_, [](const auto& w) { return w->done; });
    return workers_.empty();
}

}  // namespace kx
