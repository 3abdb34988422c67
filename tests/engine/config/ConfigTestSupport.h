/*
 * While an instance lives, console log lines are appended to a public vector that a test searches
 * by substring. Construction installs a host and then the sink; destruction clears both in reverse
 * order, so one capture should be alive at a time.
 */
#pragma once
// Log capture for the configuration tests: every console line at the information level.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"

namespace kxtest {

class LogCapture {
public:
    LogCapture() {
        kx::KXLogger::setHost(host_);
        // The sink keeps a pointer to this object, which is why copying is deleted and the
        // destructor must clear it.
        kx::KXLogSetConsoleSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() {
        kx::KXLogSetConsoleSink(nullptr);
        kx::KXLogger::setHost(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines that contain the text.
    std::size_t count(std::string_view text) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    std::vector<std::string> lines;

private:
    struct Host : kx::KXLogHost {
        int logConsoleLevel() const override { return 3; }
    };
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
};

}  // namespace kxtest
