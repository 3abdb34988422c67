// The sort manager's sections: which kind a pass gets, their titles and dividers, and the
// walk that places the sorted items into them.
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "engine/data/KXSortKeys.h"
#include "engine/data/KXSortManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

namespace {

std::string otherText() { return plat::Bundle::mainBundle()->localizedString("strOther", ""); }

double pow10(int e) { return std::pow(10.0, e); }

// How many steps from zero numeric dividers may lie: up to here a double holds every multiple
// of the step with room to spare (2^40 against its 53 bits).
constexpr double kMaxStepsFromZero = 1099511627776.0;

// The first and last values of the given rank in sorted order: values of other kinds (and
// the nil values at the end) do not stretch the ranges.
bool rankedEnds(const KXSortManager::Pass& pass, const std::vector<std::size_t>& order, KXSortKey::Rank rank,
                double& first, double& last) {
    bool found = false;
    for (std::size_t i : order) {
        const KXSortKey& k = pass.keys[i * pass.descriptors.size()];
        if (k.rank != rank) continue;
        if (!found) first = k.number;
        last = k.number;
        found = true;
    }
    return found;
}

}  // namespace

void KXSortManager::buildSections(Pass& pass, std::vector<std::size_t>& order) {
    if (!enableIndex_ && !enableHeaders_) return addUntitledSection();
    if (autoCategorize_ || (categoryBins_ && !categoryBins_->empty())) return buildCategorySections(pass, order);
    switch (type_) {
    case kKXDataTypeText: {
        static constexpr std::string_view kAscending = "#ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        for (char c : kAscending) {
            std::string letter(1, c);
            addSection(letter, letter, Value(letter));
        }
        if (!pass.descriptors[0].ascending) reverseTitlesAndDividers();
        return;
    }
    case kKXDataTypeNumber:
        if (format_ == kKXTypeNumber_Rating) {
            static const char* const kTitles[] = {"✩✩✩✩✩", "★✩✩✩✩", "★★✩✩✩", "★★★✩✩", "★★★★✩", "★★★★★"};
            for (int i = 0; i < 6; ++i) addSection(kTitles[i], kTitles[i], Value(i));
            if (!pass.descriptors[0].ascending) reverseTitlesAndDividers();
            return;
        }
        return buildNumericSections(pass, order);
    case kKXDataTypeDateTime:
        return buildDateSections(pass, order);
    case kKXDataTypeBoolean: {
        bool firstValue = !pass.descriptors[0].ascending;
        for (bool b : {firstValue, !firstValue}) {
            std::string title = KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(Value(b), "", format_);
            addSection(title, title, Value(b));
        }
        return;
    }
    default:
        return addUntitledSection();
    }
}

void KXSortManager::reverseTitlesAndDividers() {
    std::reverse(sectionIndexTitles_.begin(), sectionIndexTitles_.end());
    std::reverse(sectionTitles_.begin(), sectionTitles_.end());
    std::reverse(dividerValues_.begin(), dividerValues_.end());
}

void KXSortManager::buildCategorySections(Pass& pass, std::vector<std::size_t>& order) {
    categorySections_ = true;
    const std::string other = otherText();
    pass.groupValues.assign(pass.items.size(), Value());
    // Groups in order of first appearance, each keeping its items in sorted order.
    std::vector<Value> groupKeys;
    std::vector<std::vector<std::size_t>> groups;
    std::unordered_map<Value, std::size_t, ValueHash, ValueEqual> groupOf;
    for (std::size_t i : order) {
        Value key = pass.primaryValues[i].isNil() ? Value(other) : pass.primaryValues[i];
        auto [it, inserted] = groupOf.try_emplace(key, groups.size());
        if (inserted) {
            groupKeys.push_back(key);
            groups.emplace_back();
        }
        groups[it->second].push_back(i);
        pass.groupValues[i] = std::move(key);
    }

    std::vector<Value> bins;
    if (autoCategorize_) {
        bins = groupKeys;
    } else {
        bins = categoryBins_->items();
        std::vector<bool> used(groups.size(), false);
        std::vector<std::size_t> rebuilt;
        rebuilt.reserve(order.size());
        for (const Value& bin : bins) {
            auto it = groupOf.find(bin);
            if (it == groupOf.end() || used[it->second]) continue;
            used[it->second] = true;
            rebuilt.insert(rebuilt.end(), groups[it->second].begin(), groups[it->second].end());
        }
        bool otherBin = false;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (used[g]) continue;
            if (!otherBin) {
                otherBin = true;
                bins.push_back(groupKeys[g]);
                if (!categoryBinAliases_) categoryBinAliases_ = Dictionary::make();
                categoryBinAliases_->setObjectForKey(Value(other), Value(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(groupKeys[g], format_)));
            }
            rebuilt.insert(rebuilt.end(), groups[g].begin(), groups[g].end());
        }
        order = std::move(rebuilt);
    }

    for (const Value& bin : bins) {
        std::string title = KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(bin, format_);
        if (categoryBinAliases_) {
            Value alias = categoryBinAliases_->objectForKey(title);
            if (alias.string() && !alias.string()->empty()) title = *alias.string();
        }
        addSection(title, title, bin);
    }
}

void KXSortManager::buildNumericSections(const Pass& pass, const std::vector<std::size_t>& order) {
    double first = 0, last = 0;
    if (!rankedEnds(pass, order, KXSortKey::Number, first, last)) return addUntitledSection();
    const double range = std::fabs(last - first);
    if (range == 0 || !std::isfinite(range) || std::log10(range) < -3.0 || std::log10(range) > 5.0)
        return addUntitledSection();

    // The step is 10^e / den with den 1, 2 or 5; dividers are computed from whole multiples
    // rather than by repeated addition, so they neither drift nor take long far from zero.
    int e = checkedInteger<int>(std::round(std::log10(range)));
    int den = 1;
    auto stepCount = [&] {
        return std::trunc(e >= 0 ? range * den / pow10(e) : range * den * pow10(-e));
    };
    auto divider = [&](double q) { return e >= 0 ? q * pow10(e) / den : q / (pow10(-e) * den); };
    double n = stepCount();
    if (n <= 1) {
        --e;
        n = stepCount();
    }
    if (n <= 9) {
        den = 2;
        n = stepCount();
        if (n <= 9) {
            den = 5;
            n = stepCount();
        }
    }
    const double step = divider(1);
    const double m = std::min(first, last);
    // Far from zero (64-bit ids, nanosecond stamps) the step drowns in the precision of the
    // values: whole multiples of it can no longer be told apart (q + 1 == q), nor titled.
    const double farthest = std::max(std::fabs(first), std::fabs(last));
    if (!std::isfinite(farthest) || farthest / step > kMaxStepsFromZero) return addUntitledSection();
    double q = std::floor(m / step);
    // The division may round across a multiple; one step either way mends it.
    if (divider(q) > m) q -= 1;
    if (divider(q + 1) <= m) q += 1;
    if (m < 0 && divider(q) >= m) q -= 1;  // negative ranges start strictly below their least value

    plat::NumberFormatter formatter;
    formatter.setMinimumFractionDigits(step >= 1 ? 0 : std::max(2, 1 - e));
    auto add = [&](double value) {
        std::string title = formatter.stringFromNumber(Value(value)).value_or("");
        addSection(title, title, Value(value));
    };
    for (double i = 0; i <= n; i += 1) add(divider(q + i));
    double next = divider(q + n + 1);
    if (next - range / 1000 <= last) add(next);
    if (!pass.descriptors[0].ascending) reverseTitlesAndDividers();
}

void KXSortManager::buildDateSections(const Pass& pass, const std::vector<std::size_t>& order) {
    double first = 0, last = 0;
    if (!rankedEnds(pass, order, KXSortKey::DateTime, first, last)) return addUntitledSection();
    const double span = std::fabs(last - first);
    if (span == 0 || !std::isfinite(span) || span > 63072000000.0) return addUntitledSection();
    const Date earlier{std::min(first, last)};
    const Date later{std::max(first, last)};

    // Bins are calendar positions (a day's midnight, the 1st of a month, New Year) computed
    // from the start each time, so days of 23 or 25 hours keep their bins at midnight. Hour
    // bins step through real hours from midnight and merge a wall-clock hour that happens
    // twice; an hour that does not happen that day has no bin. A short span still shows the
    // whole of the earlier date's day and goes on past midnight when the later date does.
    plat::Calendar calendar;
    plat::DateComponents start = calendar.components(earlier);
    plat::DateFormatter formatter;
    auto add = [&](Date date) {
        std::string title = formatter.stringFromDate(date);
        if (!sectionTitles_.empty() && sectionTitles_.back() == title && span <= 86400) return;
        addSection(title, title, Value(date));
    };
    if (span <= 86400) {
        formatter.setDateFormat(format_ == kKXTypeDateTime_MilitaryTime ? "HH:mm" : "h:mm a");
        std::optional<Date> midnight = calendar.dateFromComponents({start.year, start.month, start.day, 0, 0, 0, {}});
        std::optional<Date> nextMidnight =
            calendar.dateFromComponents({start.year, start.month, *start.day + 1, 0, 0, 0, {}});
        if (!midnight || !nextMidnight) return addUntitledSection();
        for (int i = 0; i < 100; ++i) {
            Date bin{midnight->sinceReferenceDate + 3600.0 * i};
            if (bin.sinceReferenceDate >= nextMidnight->sinceReferenceDate &&
                bin.sinceReferenceDate > later.sinceReferenceDate)
                break;
            add(bin);
        }
    } else {
        std::function<plat::DateComponents(int)> bin;
        if (span <= 2678400) {
            formatter.setDateFormat("MMM dd, yy");
            bin = [&](int i) { return plat::DateComponents{start.year, start.month, *start.day + i, 0, 0, 0, {}}; };
        } else if (span <= 63072000) {
            formatter.setDateFormat("MMM yy");
            bin = [&](int i) { return plat::DateComponents{start.year, *start.month + i, 1, 0, 0, 0, {}}; };
        } else {
            formatter.setDateFormat("yyyy");
            int years = span <= 788400000.0 ? 1 : span <= 6307200000.0 ? 10 : 100;
            int base = *start.year - ((*start.year % years) + years) % years;
            bin = [=](int i) { return plat::DateComponents{base + i * years, 1, 1, 0, 0, 0, {}}; };
        }
        for (int i = 0; i < 100; ++i) {
            std::optional<Date> date = calendar.dateFromComponents(bin(i));
            if (!date || date->sinceReferenceDate > later.sinceReferenceDate) break;
            add(*date);
        }
    }
    if (sections_.empty()) return addUntitledSection();
    if (!pass.descriptors[0].ascending) reverseTitlesAndDividers();
}

void KXSortManager::placeItems(Pass& pass, const std::vector<std::size_t>& kept) {
    const std::size_t n = sections_.size();
    if (n == 1) {
        for (std::size_t i : kept) sections_[0]->addObject(pass.items[i]);
        return;
    }
    const bool ascending = pass.descriptors[0].ascending;
    const std::size_t asc = ascending ? 1 : 0;
    const std::size_t d = pass.descriptors.size();
    std::vector<KXSortKey> bounds;
    if (!categorySections_) {
        bounds.reserve(n);
        for (const Value& divider : dividerValues_) bounds.push_back(pass.makeKey(divider));
    }
    auto accepts = [&](std::size_t s, std::size_t i) {
        std::size_t k = s + asc;
        if (k == n) return true;
        if (categorySections_) return KXEqual(pass.groupValues[i], dividerValues_[s]);
        const Value& b = dividerValues_[k];
        if (type_ == kKXDataTypeText && b.string() && *b.string() == "#") return true;
        int c = pass.compare(pass.keys[i * d], bounds[k], ascending);
        return c < 0 || (c == 0 && !ascending);
    };
    std::size_t s = 0;
    for (std::size_t i : kept) {
        // The walk only moves forward and stops at the last section.
        while (s + 1 < n && !accepts(s, i)) ++s;
        sections_[s]->addObject(pass.items[i]);
    }
}

}  // namespace kx
