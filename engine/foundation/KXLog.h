#pragma once
// The engine's logging entry point. Levels: 1 critical "[C]", 2 warning "[W]",
// 3 information "[I]". Every "%@" in the format takes one argument. Whether a line is printed
// and recorded is decided by the logger's host (KXLogger.h).
#include <functional>
#include <span>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

inline constexpr int kKXLogCritical = 1;
inline constexpr int kKXLogWarning = 2;
inline constexpr int kKXLogInfo = 3;

void KXLogVerboseArgs(int level, std::string_view format, std::span<const Value> args);
// Says the counts of lines said again and again that are not yet said (at the application's end:
// repeats that never paused would otherwise lose theirs).
void KXLogSayRepeatCounts();

template <class... A>
void _KXLogVerbose(int level, std::string_view format, const A&... args) {
    const Value values[] = {Value(args)..., Value()};
    KXLogVerboseArgs(level, format, std::span<const Value>(values, sizeof...(A)));
}

// While one is alive on a thread, the lines that thread logs (by the code that declared it or
// by anything it calls) are held, and logged when the outermost one goes. Declared before a
// lock's guard, it is let go after the lock: no line is formatted, recorded or written (object
// descriptions, the logger's host, the console's sink: code that may want that lock) while the
// lock is held.
class KXLogAfterLock {
public:
    KXLogAfterLock();
    ~KXLogAfterLock();
    KXLogAfterLock(const KXLogAfterLock&) = delete;
    KXLogAfterLock& operator=(const KXLogAfterLock&) = delete;
};

// Where console lines go (standard error unless replaced; tests capture them here).
using KXConsoleSink = std::function<void(std::string_view line)>;
void KXLogSetConsoleSink(KXConsoleSink sink);
void KXLogConsole(std::string_view line);

}  // namespace kx
