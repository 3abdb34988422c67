#include "engine/foundation/KXLog.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
        // The sink replaced goes after the lock: what it holds may log as it goes.
        KXConsoleSink replaced;
        std::lock_guard lock(sinkMutex());
        replaced = std::exchange(sink(), std::move(s));
    }
    // A new console hears every line afresh.
    KXLogRepeats::forget();
}

namespace {
// The lines a sink logs itself while it writes one, on the thread that writes: they are written
// after it, in turn, rather than asking again for the lock that thread holds.
thread_local std::vector<std::string>* linesOfTheSink = nullptr;

void toSink(std::string_view line) {
    if (sink()) return sink()(line);
    std::fwrite(line.data(), 1, line.size(), stderr);
}
}  // namespace

void KXLogConsole(std::string_view line) {
    // The console is the system log: every line is kept there too.
    plat::SystemLog::append(std::string(line));
    if (linesOfTheSink) {
        linesOfTheSink->emplace_back(line);
        return;
    }
    std::vector<std::string> later;
    struct Writing {
        explicit Writing(std::vector<std::string>* lines) { linesOfTheSink = lines; }
        ~Writing() { linesOfTheSink = nullptr; }
    } writing(&later);
    {
        // Held while the sink writes, on purpose: it serialises the lines of every thread, and a
        // sink is a plain write (a test's list, standard error). A line the sink logs itself
        // waits in `later` instead of asking for this lock again.
        std::lock_guard lock(sinkMutex());
        toSink(line);
        for (std::size_t i = 0; i < later.size(); ++i) toSink(later[i]);
    }
}

}  // namespace kx
