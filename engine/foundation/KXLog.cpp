#include "engine/foundation/KXLog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "engine/foundation/KXLogRepeats.h"
#include "platform/device/SystemLog.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {
// Never destroyed, like the logger: detached threads may log during exit.
plat::Mutex& sinkMutex() {
    static auto* m = new plat::Mutex;
    return *m;
}
KXConsoleSink& sink() {
    static auto* s = new KXConsoleSink;
    return *s;
}
}  // namespace

void KXLogSetConsoleSink(KXConsoleSink s) {
    {
        std::lock_guard lock(sinkMutex());
        sink() = std::move(s);
    }
    // A new console hears every line afresh.
    KXLogRepeats::forget();
}

void KXLogConsole(std::string_view line) {
    // The console is the system log: every line is kept there too.
    plat::SystemLog::append(std::string(line));
    std::lock_guard lock(sinkMutex());
    if (sink()) return sink()(line);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kx
