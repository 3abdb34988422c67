#pragma once
// The one time source for timers, delays and run-loop time limits. The runner uses the real
// clock; tests install a manual one (ManualClock) so that timed work runs deterministically.
#include <memory>

#include "platform/runtime/Value.h"

namespace plat {

class Clock {
public:
    virtual ~Clock() = default;

    // Seconds on the clock's own steady time base; only differences between readings matter.
    virtual double seconds() const = 0;
    // The wall time, for code that stamps dates.
    virtual kx::Date wallDate() const = 0;
    // How long a thread has to wait in real time before the clock reads `target`; infinite
    // when only an explicit move of the clock can get it there.
    virtual double realSecondsUntil(double target) const = 0;

    // The installed clock's readings.
    static double now();
    static kx::Date date();

    // The clock in use (the real clock unless another was installed).
    static std::shared_ptr<Clock> installed();
    // Installs a clock process-wide; null puts the real clock back.
    static void install(std::shared_ptr<Clock> clock);
};

}  // namespace plat
