#include "engine/foundation/KXLogRepeats.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "engine/foundation/KXLog.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

struct Watched {
    int level = 0;
    std::string message;
    double first = 0;  // when it was last said
    double last = 0;   // when it last came
    long repeats = 0;  // times it came since it was said
};

// Never destroyed, like the logger: detached threads may log during exit.
plat::Mutex& lock() {
    static auto* m = new plat::Mutex;
    return *m;
}
std::vector<Watched>& watched() {
    static auto* w = new std::vector<Watched>;
    return *w;
}

std::pair<int, std::string> countOf(const Watched& w) {
    std::string line = w.message.substr(0, w.message.find('\n'));
    const double span = w.last - w.first;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, span >= 1 ? "%.0f" : "%.1f", span);
    return {w.level, "... " + std::to_string(w.repeats) + " more times in " + seconds + " s: " + line};
}

}  // namespace

KXLogRepeats::Decision KXLogRepeats::lineCame(int level, const std::string& message, double now) {
    Decision d;
    std::lock_guard guard(lock());
    std::vector<Watched>& all = watched();
    // Repeats that have stopped are counted now, whatever line brought the news.
    auto over = [&](const Watched& w) { return now < w.last || now - w.last > kGap; };
    for (auto it = all.begin(); it != all.end();) {
        if (!over(*it)) {
            ++it;
            continue;
        }
        if (it->repeats > 0) d.counts.push_back(countOf(*it));
        it = all.erase(it);
    }
    if (level > kKXLogCritical) return d;
    auto same = std::find_if(all.begin(), all.end(), [&](const Watched& w) { return w.level == level && w.message == message; });
    if (same != all.end()) {
        ++same->repeats;
        same->last = now;
        d.say = false;
        // Repeats that never pause would otherwise keep their count until they stop.
        if (now - same->first >= kSayEvery) {
            d.counts.push_back(countOf(*same));
            same->first = now;
            same->repeats = 0;
        }
        return d;
    }
    if (all.size() >= kWatched) {
        auto oldest = std::min_element(all.begin(), all.end(), [](const Watched& a, const Watched& b) { return a.last < b.last; });
        if (oldest->repeats > 0) d.counts.push_back(countOf(*oldest));
        all.erase(oldest);
    }
    all.push_back({level, message, now, now, 0});
    return d;
}

std::vector<std::pair<int, std::string>> KXLogRepeats::takeCounts() {
    std::vector<std::pair<int, std::string>> counts;
    std::lock_guard guard(lock());
    for (const Watched& w : watched()) {
        if (w.repeats > 0) counts.push_back(countOf(w));
    }
    watched().clear();
    return counts;
}

void KXLogRepeats::forget() {
    std::lock_guard guard(lock());
    watched().clear();
}

}  // namespace kx
