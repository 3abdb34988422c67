#include "engine/foundation/KXLog.h"

#include <cstdio>
#include <mutex>

namespace kx {

namespace {
std::mutex gSinkMutex;
KXConsoleSink& sink() {
    static KXConsoleSink s;
    return s;
}
}  // namespace

void KXLogSetConsoleSink(KXConsoleSink s) {
    std::lock_guard lock(gSinkMutex);
    sink() = std::move(s);
}

void KXLogConsole(std::string_view line) {
    std::lock_guard lock(gSinkMutex);
    if (sink()) return sink()(line);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kx
