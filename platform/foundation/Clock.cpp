#include "platform/foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

double realSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class RealClock final : public Clock {
public:
    double seconds() const override { return realSeconds(); }
    kx::Date wallDate() const override {
        double unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return kx::Date::fromUnix(unix);
    }
    double realSecondsUntil(double target) const override { return target - seconds(); }
};

// Never destroyed: threads that outlive main (or run while statics are destroyed at exit) may
// still read the clock.
plat::Mutex& clockMutex() {
    static auto* m = new plat::Mutex;
    return *m;
}

std::shared_ptr<Clock>& clockSlot() {
    static auto* slot = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *slot;
}

// While the real clock is installed (always, outside tests) a reading needs neither the lock
// nor a reference to the clock: the run loops read the time several times a turn.
std::atomic<bool> realClockInstalled{true};

}  // namespace

std::shared_ptr<Clock> Clock::installed() {
    std::lock_guard lock(clockMutex());
    return clockSlot();
}

void Clock::install(std::shared_ptr<Clock> clock) {
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard lock(clockMutex());
        previous = std::exchange(clockSlot(), clock ? std::move(clock) : std::make_shared<RealClock>());
        realClockInstalled.store(dynamic_cast<RealClock*>(clockSlot().get()) != nullptr);
    }
    // Loops asleep until a time on the old clock must re-read the new one.
    RunLoop::wakeUpAll();
}

double Clock::now() { return realClockInstalled.load() ? realSeconds() : installed()->seconds(); }

kx::Date Clock::date() { return installed()->wallDate(); }

}  // namespace plat
