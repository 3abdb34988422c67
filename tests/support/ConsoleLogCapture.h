#pragma once
// Captures the engine's console log lines (information level and above) while alive.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"

namespace log_test {

class ConsoleLogCapture {
public:
    ConsoleLogCapture() {
        kx::KXLogger::setHost(host_);
        kx::KXLogSetConsoleSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~ConsoleLogCapture() {
        kx::KXLogSetConsoleSink(nullptr);
        kx::KXLogger::setHost(nullptr);
    }
    ConsoleLogCapture(const ConsoleLogCapture&) = delete;
    ConsoleLogCapture& operator=(const ConsoleLogCapture&) = delete;

    // Lines holding the text.
    int count(std::string_view text) const {
        int n = 0;
        for (const std::string& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
    void clear() { lines.clear(); }

    std::vector<std::string> lines;

private:
    struct Host : kx::KXLogHost {
        int logConsoleLevel() const override { return 3; }
    };
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
};

}  // namespace log_test
