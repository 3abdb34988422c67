#pragma once
// Lines said again and again. A critical line that comes back within a few seconds of its last
// coming is counted instead of said, and once its repeats stop the count is said in one line
// ("... 312 more times in 40 s: <the line>"): a page script calling the bridge every 150 ms
// after its chain was refused must not write a line per call for ever. Repeats that never
// pause have their count said every kSayEvery seconds, and counts not yet said are said when the
// application ends, so that no count is lost. Warnings and lines of information are said every
// time (a bounded retry says each of its steps).
// Callable from any thread; it holds its lock only while it decides.
#include <string>
#include <utility>
#include <vector>

namespace kx {

class KXLogRepeats {
public:
    // A line comes again within this many seconds of its last coming: it is counted.
    static constexpr double kGap = 2.0;
    // How many different lines are watched at once; the one heard of longest ago gives way.
    static constexpr std::size_t kWatched = 32;
    // A line that keeps coming without a pause has its count said this often.
    static constexpr double kSayEvery = 60.0;

    struct Decision {
        bool say = true;
        // The counts of repeats that have stopped, each with its level, to be said first.
        std::vector<std::pair<int, std::string>> counts;
    };
    // For a line about to be said at `level` (its formatted text) at clock time `now`.
    static Decision lineCame(int level, const std::string& message, double now);
    // The counts of every line counted and not yet said, each with its level; the lines are
    // forgotten (the application is ending, or its log is being closed).
    static std::vector<std::pair<int, std::string>> takeCounts();
    // Forgets every line and count (a new console or a new host starts afresh).
    static void forget();
};

}  // namespace kx
