#pragma once
// The pin, layer and anchor workers of the map screens under way, process-wide. A worker holds
// no reference to its screen: a screen that goes only tells its workers to stop. Each runs on an
// owned thread: the application's end tells every worker to stop and joins it within the end's
// bound (naming one still running), so that none is still geocoding through the application
// delegate or reading the shared managers while the process tears them down.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Condition.h"
#include "platform/runtime/Lock.h"

namespace kx {

class KXMapWorkers {
public:
    // Never destroyed: workers may still be listed when the process exits without terminating.
    static KXMapWorkers& shared();

    // Runs the work on a new thread of that name for the owner; false when no thread could be
    // made. The work reads `stop` to learn that it should end.
    bool start(const void* owner, std::string name, std::function<void(const std::atomic<bool>& stop)> work);
    // Tells the owner's workers to stop, without waiting for them.
    void stopOwnedBy(const void* owner);
    // Tells every worker to stop and waits, serving the main loop when called on the main
    // thread, until each has ended or `seconds` have passed: false then.
    bool stopAndWaitAll(double seconds);

private:
    struct Worker;

    KXMapWorkers();

    plat::Mutex lock_;
    plat::Condition ended_{"a map's workers to end"};
    std::vector<std::shared_ptr<Worker>> workers_;
};

}  // namespace kx
