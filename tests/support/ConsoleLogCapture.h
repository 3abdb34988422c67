#pragma once
// Captures the engine's console log lines (information level and above, and analytics records
// when asked for) while alive. Lines may come from any thread; read `lines` directly only
// while no other thread logs.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogRepeats.h"
#include "engine/foundation/KXLogger.h"
#include "platform/foundation/Thread.h"

namespace log_test {

class ConsoleLogCapture {
public:
    explicit ConsoleLogCapture(bool analytics = false) : host_(std::make_shared<Host>(analytics)) {
        kx::KXLogger::setHost(host_);
        kx::KXLogSetConsoleSink([this](std::string_view line) {
            const bool main = plat::Thread::isMainThread();
            std::lock_guard guard(lock_);
            lines.emplace_back(line);
            onMainThread_.push_back(main);
        });
    }
    ~ConsoleLogCapture() {
        kx::KXLogSetConsoleSink(nullptr);
        kx::KXLogger::setHost(nullptr);
    }
    ConsoleLogCapture(const ConsoleLogCapture&) = delete;
    ConsoleLogCapture& operator=(const ConsoleLogCapture&) = delete;

    // Lines holding the text.
    int count(std::string_view text) const {
        std::lock_guard guard(lock_);
        int n = 0;
        for (const std::string& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
    // Lines holding the text that were logged on the main thread.
    int countOnMainThread(std::string_view text) const {
        std::lock_guard guard(lock_);
        int n = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            n += i < onMainThread_.size() && onMainThread_[i] && lines[i].find(text) != std::string::npos;
        }
        return n;
    }
    // Forgets the lines, and that any was said before: a line counted as a repeat of one
    // cleared away would be missing from what comes next.
    void clear() {
        {
            std::lock_guard guard(lock_);
            lines.clear();
            onMainThread_.clear();
        }
        kx::KXLogRepeats::forget();
    }
    std::string all() const {
        std::lock_guard guard(lock_);
        std::string out;
        for (const std::string& line : lines) out += line;
        return out;
    }
    // Waits (real time, bounded) until a line holds the text.
    bool waitFor(std::string_view text, double seconds = 60.0) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (count(text) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::vector<std::string> lines;

private:
    struct Host : kx::KXLogHost {
        explicit Host(bool analytics) : analytics(analytics) {}
        int logConsoleLevel() const override { return 3; }
        bool logAnalyticsToConsole() const override { return analytics; }
        bool analytics;
    };
    std::shared_ptr<Host> host_;
    std::vector<bool> onMainThread_;
    mutable std::mutex lock_;
};

}  // namespace log_test
