#pragma once
// Keeps the reports of the main thread's waits made while it lives, instead of passing them on,
// and calls `onReport` with each as it is made (on the thread that is about to wait): a test
// whose peer holds its answer until told lets it go there, so that a wait the engine should not
// make fails the test at once rather than holding it for the peer's time-out. Release builds
// report nothing: `reports` stays empty.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/MainThreadWait.h"

namespace kx_test {

class KeptWaitReports {
public:
    explicit KeptWaitReports(std::function<void()> onReport = {}) : onReport_(std::move(onReport)) {
        previous_ = plat::setWaitReporter([this](const std::string& report) {
            {
                std::lock_guard guard(lock_);
                reports_.push_back(report);
            }
            if (onReport_) onReport_();
        });
    }
    ~KeptWaitReports() { plat::setWaitReporter(std::move(previous_)); }
    KeptWaitReports(const KeptWaitReports&) = delete;
    KeptWaitReports& operator=(const KeptWaitReports&) = delete;

    std::vector<std::string> reports() const {
        std::lock_guard guard(lock_);
        return reports_;
    }
    // The reports as one text, for a failure's message.
    std::string all() const {
        std::string text;
        for (const std::string& r : reports()) text += r + "\n";
        return text;
    }

private:
    std::function<void()> onReport_;
    plat::WaitReporter previous_;
    mutable std::mutex lock_;
    std::vector<std::string> reports_;
};

}  // namespace kx_test
