#include "engine/foundation/KXLog.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KXLogRepeats.h"
#include "engine/foundation/KXLogShown.h"
#include "engine/foundation/KXLogger.h"
#include "platform/device/SystemLog.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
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

std::string KXLogWithoutUserInfo(std::string text) {
    static constexpr std::string_view kEnds = "/?#\\ \t\r\n\"'<>()[]{}";
    for (std::size_t from = text.find("://"); from != std::string::npos; from = text.find("://", from)) {
        const std::size_t start = from + 3;
        std::size_t end = start;
        while (end < text.size() && kEnds.find(text[end]) == std::string_view::npos) ++end;
        const std::size_t at = end > start ? text.rfind('@', end - 1) : std::string::npos;
        if (at == std::string::npos || at < start) {
            from = start;
            continue;
        }
        text.replace(start, at - start, "***");
        from = start + 4;
    }
    return text;
}

Value KXLogWithoutUserInfo(const Value& value) {
    if (value.isString()) {
        if (value.str().find("://") == std::string::npos) return value;
        return Value(KXLogWithoutUserInfo(value.str()));
    }
    if (Ref<Array> list = value.isArray() ? value.array() : nullptr) {
        auto out = Array::make();
        for (const Value& item : list->items()) out->addObject(KXLogWithoutUserInfo(item));
        return Value(out);
    }
    if (Ref<Dictionary> map = value.isDictionary() ? value.dictionary() : nullptr) {
        auto out = Dictionary::make();
        for (const auto& [key, item] : map->entries()) out->setObjectForKey(KXLogWithoutUserInfo(item), KXLogWithoutUserInfo(key));
        return Value(out);
    }
    return value;
}

// Control characters written as escapes: a break (or a return, an escape sequence, a separator
// some consoles break at) inside a text, which a value may bring, never starts a line of its own
// there, one that could read as the engine's ("[C] ..."). A tab stays.
namespace {
bool needsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2; }

void appendEscaped(std::string& out, std::string_view body) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (c == '\t' || !needsEscape(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else if (c == 0xC2 && i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(body[i + 1]) <= 0x9F) {
            // A control character of the second set (U+0080 to U+009F, a next line among them).
            const unsigned char low = static_cast<unsigned char>(body[++i]);
            out += "\\u00";
            out.push_back(kHex[low >> 4]);
            out.push_back(kHex[low & 15]);
        } else if (c == 0xE2 && i + 2 < body.size() && static_cast<unsigned char>(body[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(body[i + 2]) == 0xA8 || static_cast<unsigned char>(body[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(body[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

bool anyToEscape(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return needsEscape(static_cast<unsigned char>(c)); });
}

// The line with its control characters written as escapes; only the break that ends it stays.
std::string consoleSafe(std::string_view line) {
    std::string_view body = line;
    const bool ends = !body.empty() && body.back() == '\n';
    if (ends) body.remove_suffix(1);
    if (!anyToEscape(body)) return std::string(line);
    std::string out;
    out.reserve(line.size() + 16);
    appendEscaped(out, body);
    if (ends) out.push_back('\n');
    return out;
}

// How a continuation line begins: indented, so that no continuation reads as a record.
constexpr std::string_view kContinuation = "    ";

// The record with each of its breaks starting an indented continuation line, any other control
// character escaped, and one break at its end.
std::string recordSafe(std::string_view record) {
    while (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    std::string out;
    out.reserve(record.size() + 16);
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t end = record.find('\n', start);
        std::string_view part = record.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!first) {
            out.push_back('\n');
            out += kContinuation;
        }
        appendEscaped(out, part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out.push_back('\n');
    return out;
}

void writeConsoleLine(std::string_view line);
}  // namespace

std::string KXLogShownText(std::string_view text, bool keepBreaks) {
    std::string_view kept = text;
    if (kept.size() > kMostLoggedValueBytes) {
        std::size_t cut = kMostLoggedValueBytes;
        // At a character's boundary: never inside a character's bytes.
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
        kept = kept.substr(0, cut);
    }
    std::string out;
    if (!anyToEscape(kept)) {
        out = std::string(kept);
    } else if (!keepBreaks) {
        appendEscaped(out, kept);
    } else {
        for (std::size_t start = 0;;) {
            const std::size_t end = kept.find('\n', start);
            appendEscaped(out, kept.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) break;
            out.push_back('\n');
            start = end + 1;
        }
    }
    if (kept.size() < text.size()) out += "... [" + std::to_string(text.size()) + " bytes in all]";
    return out;
}

void KXLogConsoleRecord(std::string_view record) {
    writeConsoleLine(recordSafe(record.find("://") == std::string_view::npos ? std::string(record)
                                                                            : KXLogWithoutUserInfo(std::string(record))));
}

void KXLogConsole(std::string_view raw) {
    writeConsoleLine(raw.find("://") == std::string_view::npos ? consoleSafe(raw)
                                                              : consoleSafe(KXLogWithoutUserInfo(std::string(raw))));
}

namespace {
void writeConsoleLine(std::string_view line) {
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

}  // namespace

}  // namespace kx
