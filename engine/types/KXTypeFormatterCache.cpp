/*
 * Hands out date and number formatters, each set up once per thread for its locale, zone and
 * pattern or styles, then reused. Each public method builds a text key in tKey, and lookup returns
 * the stored formatter or sets up a new one. The tables are per thread, so no lock is taken. A
 * later miss on a full table destroys its formatters, so use a returned reference at once and do
 * not keep it.
 */
#include "engine/types/KXTypeFormatterCache.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace kx {

namespace {

// Patterns come from configurations, so a thread's table is bounded: past this many entries
// it starts afresh.
constexpr std::size_t kMaxEntries = 128;

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class F>
using Table = std::unordered_map<std::string, std::unique_ptr<F>, KeyHash, std::equal_to<>>;

// The key: locale, zone and pattern (or styles) joined by a separator no identifier holds.
void makeKey(std::string& key, const plat::Locale& locale, std::string_view zone, std::string_view rest) {
    key.clear();
    key.append(locale.identifier()).push_back('\x1f');
    key.append(zone).push_back('\x1f');
    key.append(rest);
}

template <class F, class Make>
const F& lookup(Table<F>& table, std::string& key, Make make) {
    auto it = table.find(key);
    if (it != table.end()) return *it->second;
    if (table.size() >= kMaxEntries) table.clear();
    auto formatter = std::make_unique<F>();
    // Runs before the entry is added, so a setup that throws leaves no half-made formatter behind.
    // It must not call this cache: that would rewrite tKey, which key refers to.
    make(*formatter);
    return *table.emplace(key, std::move(formatter)).first->second;
}

thread_local Table<plat::DateFormatter> tDates;
thread_local Table<plat::NumberFormatter> tNumbers;
thread_local std::string tKey;

}  // namespace

const plat::DateFormatter& KXTypeFormatterCache::dateFormatter(const plat::Locale& locale, const plat::TimeZone& zone,
                                                               std::string_view pattern) {
    makeKey(tKey, locale, zone.name(), pattern);
    // Patterns and styles share one table; the last letter keeps the pattern "12" (12p) apart from
    // styles 1 and 2 (12s).
    tKey.push_back('p');
    return lookup(tDates, tKey, [&](plat::DateFormatter& f) {
        f.setLocale(locale);
        f.setTimeZone(zone);
        f.setDateFormat(std::string(pattern));
    });
}

const plat::DateFormatter& KXTypeFormatterCache::dateFormatterWithStyles(const plat::Locale& locale,
                                                                         const plat::TimeZone& zone,
                                                                         plat::DateFormatter::Style dateStyle,
                                                                         plat::DateFormatter::Style timeStyle) {
    const char styles[] = {static_cast<char>('0' + static_cast<int>(dateStyle)),
                           static_cast<char>('0' + static_cast<int>(timeStyle)), 's'};
    makeKey(tKey, locale, zone.name(), std::string_view(styles, 3));
    return lookup(tDates, tKey, [&](plat::DateFormatter& f) {
        f.setLocale(locale);
        f.setTimeZone(zone);
        f.setDateStyle(dateStyle);
        f.setTimeStyle(timeStyle);
    });
}

const plat::NumberFormatter& KXTypeFormatterCache::numberFormatter(const plat::Locale& locale,
                                                                   plat::NumberFormatter::Style style) {
    const char s = static_cast<char>('0' + static_cast<int>(style));
    // Numbers have no zone, so that part stays empty; their separate table needs no closing
    // letter.
    makeKey(tKey, locale, {}, std::string_view(&s, 1));
    return lookup(tNumbers, tKey, [&](plat::NumberFormatter& f) {
        f.setLocale(locale);
        f.setNumberStyle(style);
    });
}

}  // namespace kx
