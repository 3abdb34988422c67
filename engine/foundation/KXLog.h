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

template <class... A>
void _KXLogVerbose(int level, std::string_view format, const A&... args) {
    const Value values[] = {Value(args)..., Value()};
    KXLogVerboseArgs(level, format, std::span<const Value>(values, sizeof...(A)));
}

// Where console lines go (standard error unless replaced; tests capture them here).
using KXConsoleSink = std::function<void(std::string_view line)>;
void KXLogSetConsoleSink(KXConsoleSink sink);
void KXLogConsole(std::string_view line);

}  // namespace kx
