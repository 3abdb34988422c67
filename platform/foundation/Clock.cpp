#include "platform/foundation/Clock.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/foundation/RunLoop.h"

namespace plat {

namespace {

class RealClock final : public Clock {
public:
    double seconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    kx::Date wallDate() const override {
        double unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return kx::Date::fromUnix(unix);
    }
    double realSecondsUntil(double target) const override { return target - seconds(); }
};

// Never destroyed: threads that outlive main (or run while statics are destroyed at exit) may
// still read the clock.
std::mutex& clockMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<Clock>& clockSlot() {
    static auto* slot = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *slot;
}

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
    }
    // Loops asleep until a time on the old clock must re-read the new one.
    RunLoop::wakeUpAll();
}

double Clock::now() { return installed()->seconds(); }

kx::Date Clock::date() { return installed()->wallDate(); }

}  // namespace plat
