#include "engine/foundation/KXLog.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"

namespace kx {

namespace {
std::atomic<int> gConsoleLevel{-1};
std::mutex gSinkMutex;
KXConsoleSink& sink() {
    static KXConsoleSink s;
    return s;
}
}  // namespace

void KXLogSetConsoleLevel(int level) { gConsoleLevel = level; }
int KXLogConsoleLevel() { return gConsoleLevel; }

void KXLogSetConsoleSink(KXConsoleSink s) {
    std::lock_guard lock(gSinkMutex);
    sink() = std::move(s);
}

void KXLogConsole(std::string_view line) {
    std::lock_guard lock(gSinkMutex);
    if (sink()) return sink()(line);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void KXLogVerboseArgs(int level, std::string_view format, std::span<const Value> args) {
    if (level > gConsoleLevel) return;
    std::string fmt(format);
    if (fmt.empty() || fmt.back() != '\n') fmt += '\n';
    std::string message;
    try {
        message = formatString(fmt, args);
    } catch (const Exception& e) {
        message = formatString("Exception in KXLogVerbose: %@\nreason: %@", std::array<Value, 2>{e.name(), e.reason()});
        level = 1;
    }
    const char* prefix = level == 1 ? "[C]" : level == 2 ? "[W]" : level == 3 ? "[I]" : "[?]";
    KXLogConsole(std::string(prefix) + " " + message + "\n");
}

}  // namespace kx
