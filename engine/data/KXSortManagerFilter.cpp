// The sort manager's filter, the queries a table asks while it draws, and focus navigation.
#include <algorithm>

#include "engine/data/KXSortKeys.h"
#include "engine/data/KXSortManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Collator.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

namespace {
// The codes are tested as plain numbers in filterSortedItemsKeyPathFilteredVals and filterPass, so
// a new code needs a branch in both. An unlisted number acts like 0.
constexpr KXCodeMeaning kEmptyMatchTypes[] = {
    {0, "an empty filter text shows no item (the default)"},
    {1, "an empty filter text shows every item"},
    {2, "an empty filter text shows the items whose filtered value is empty"},
};
}  // namespace

std::span<const KXCodeMeaning> KXSortManager::emptyMatchTypes() { return kEmptyMatchTypes; }

namespace {

// An empty path stands for the item itself, so a list of plain values can be filtered by the path
// "".
Value readValue(const Value& item, std::string_view keyPath) {
    if (keyPath.empty()) return item;
    try {
        return valueForKeyPath(item, keyPath);
    } catch (const Exception&) {
        return {};
    }
}

// Stores null for an absent value, so that an item without one still has its entry in
// filteredVals.
Value listEntry(Value v) { return v.isAbsent() ? Value::null() : v; }

// If either side is an object, both must be the same object; two equal but separate objects do not
// match. Other values are compared by value, and one that is not present matches nothing.
bool sameObject(const Value& a, const Value& b) {
    if (a.isObject() || b.isObject()) return a.isObject() && b.isObject() && a.object() == b.object();
    return a.isPresent() && a == b;
}

}  // namespace

// ---- Filter set-up ----

void KXSortManager::setFilterKeyPaths(const std::optional<std::vector<std::string>>& keyPaths) {
    filterKeyPaths_ = keyPaths;
}

void KXSortManager::addFilterKeyPath(std::string_view keyPath) {
    if (!filterKeyPaths_) filterKeyPaths_.emplace();
    filterKeyPaths_->emplace_back(keyPath);
}

std::string KXSortManager::filterTestFormat() const {
    // An explicit format wins over the default of the filter's own type. The result formats both
    // the filter and the items' values that are not text, so the two sides are written alike.
    if (compareNonTextAsText_ && filter_.isPresent() && !filter_.isString()) {
        if (!filterFormat_.empty()) return filterFormat_;
        return KXDataTypeHelper::getDefaultFormatForType(KXDataTypeHelper::getDataTypeForObject(filter_));
    }
    return filterFormat_;
}

Value KXSortManager::filterTestValue() const {
    if (compareNonTextAsText_ && filter_.isPresent() && !filter_.isString())
        return Value(KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(filter_, "", filterTestFormat()));
    return filter_;
}

bool KXSortManager::isFiltering() const {
    // An empty filter text still counts as filtering; emptyMatchType_ then decides what it shows.
    // A missing list of key paths and an empty one both mean no filter.
    return filterTestValue().isPresent() && filterKeyPaths_ && !filterKeyPaths_->empty();
}

// One matching key path is enough. Callers check isFiltering() first, because the list of key
// paths is dereferenced unchecked, and pass text already folded; empty folded text selects
// comparison by equality with test instead.
bool KXSortManager::itemPasses(const Value& item, const Value& test, const std::string& foldedText,
                               std::string_view testFormat) const {
    for (const std::string& keyPath : *filterKeyPaths_) {
        Value v = readValue(item, keyPath);
        if (!foldedText.empty()) {
            const std::string* s = v.string();
            std::string text = s ? *s : KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(v, testFormat);
            // Matches anywhere in the text: a filter of 5 turned into "5" also finds a value shown
            // as "15".
            if (plat::foldForSearch(text).find(foldedText) != std::string::npos) return true;
        } else if (KXEqual(v, test)) {
            return true;
        }
    }
    return false;
}

Ref<Array> KXSortManager::filterSortedItemsKeyPathFilteredVals(const Ref<Array>& items, std::string_view keyPath,
                                                               const Ref<Array>& filteredVals) const {
    if (!items) return nullptr;
    if (!isFiltering()) {
        // Without a filter the values are collected only if the last pass made two or more
        // dividers; otherwise filteredVals is left untouched.
        if (filteredVals && dividerValues_.size() >= 2)
            for (const Value& item : *items) filteredVals->addObject(listEntry(readValue(item, keyPath)));
        // This is the caller's own array, not a copy.
        return items;
    }
    const Value test = filterTestValue();
    const std::string format = filterTestFormat();
    const std::string* text = test.string();
    auto kept = Array::make();
    // Adds to both lists at once, so that, given an empty filteredVals, entry k there belongs to
    // entry k of kept.
    auto keep = [&](const Value& item, Value value) {
        kept->addObject(item);
        if (filteredVals) filteredVals->addObject(listEntry(std::move(value)));
    };
    if (text && !text->empty()) {
        const std::string folded = plat::foldForSearch(*text);
        for (const Value& item : *items)
            if (itemPasses(item, test, folded, format)) keep(item, readValue(item, keyPath));
    } else if (text && emptyMatchType_ == 1) {
        const std::string other = plat::Bundle::mainBundle()->localizedString("strOther", "");
        for (const Value& item : *items) {
            Value v = readValue(item, keyPath);
            // The item is kept either way; only its reported value becomes the "other" text.
            bool empty = v.isNil() || (v.string() && v.string()->empty());
            keep(item, empty ? Value(other) : v);
        }
    } else if (!text || emptyMatchType_ == 2) {
        // The empty folded text makes itemPasses test equality: a filter of 3 keeps items with a
        // value equal to 3, and an empty text those whose value equals the empty text.
        for (const Value& item : *items)
            if (itemPasses(item, test, "", format)) keep(item, readValue(item, keyPath));
    }
    // Also the way out for an empty text under code 0, where no branch above keeps anything.
    return kept->empty() ? nullptr : kept;
}

// The same rules as filterSortedItemsKeyPathFilteredVals, applied to indices. The result keeps the
// sequence of order, so sorted input stays sorted, which placeItems depends on.
std::vector<std::size_t> KXSortManager::filterPass(const Pass& pass, const std::vector<std::size_t>& order) const {
    if (!isFiltering()) return order;
    const Value test = filterTestValue();
    const std::string format = filterTestFormat();
    const std::string* text = test.string();
    std::vector<std::size_t> kept;
    if (text && !text->empty()) {
        const std::string folded = plat::foldForSearch(*text);
        for (std::size_t i : order)
            if (itemPasses(pass.items[i], test, folded, format)) kept.push_back(i);
    } else if (text && emptyMatchType_ == 1) {
        // Every item stays where the sort put it; items without a value are placed by their
        // own (last) position rather than as the text "Other", which would move the walk on.
        kept = order;
    } else if (!text || emptyMatchType_ == 2) {
        for (std::size_t i : order)
            if (itemPasses(pass.items[i], test, "", format)) kept.push_back(i);
    }
    return kept;
}

// ---- Table queries ----

std::size_t KXSortManager::numberOfSectionsInTableView() const { return std::max<std::size_t>(1, sections_.size()); }

std::size_t KXSortManager::numberOfRowsInSection(std::size_t section) const {
    // numberOfSectionsInTableView reports one section even when there are none, so a table may ask
    // for section 0 here and must get no rows.
    if (sections_.empty() || section >= sections_.size()) return 0;
    return sections_[section]->count();
}

Value KXSortManager::itemFromSectionAtIndex(std::size_t section, std::size_t row) const {
    if (section >= sections_.size() || row >= sections_[section]->count()) return {};
    return sections_[section]->objectAtIndex(row);
}

std::size_t KXSortManager::itemCountForSection(std::size_t section) const { return numberOfRowsInSection(section); }

std::optional<std::string> KXSortManager::titleForHeaderInSection(std::size_t section) const {
    // A lone section has no header title. An empty section still gives its title;
    // headerVisibleForSection is what checks for rows.
    if (sections_.size() < 2 || section >= sectionTitles_.size()) return std::nullopt;
    return sectionTitles_[section];
}

bool KXSortManager::headerVisibleForSection(std::size_t section) const {
    return enableHeaders_ && section < sections_.size() && !sections_[section]->empty();
}

std::optional<std::vector<std::string>> KXSortManager::sectionIndexTitlesForTableView() const {
    // With no sections at all this returns an empty list rather than no value.
    if (!enableIndex_ || sections_.size() == 1) return std::nullopt;
    return sectionIndexTitles_;
}

std::size_t KXSortManager::sectionForSectionIndexTitle(std::string_view title) const {
    if (!enableIndex_ || sections_.size() == 1) return 0;
    // Index titles share their positions with the sections. With letter sections "C" gives 3 when
    // ascending, after "#", "A" and "B", and 23 when descending. The first of several equal titles
    // wins.
    auto it = std::find(sectionIndexTitles_.begin(), sectionIndexTitles_.end(), title);
    return it == sectionIndexTitles_.end() ? kNotFound : static_cast<std::size_t>(it - sectionIndexTitles_.begin());
}

bool KXSortManager::indexIsVisible() const { return enableIndex_ && sections_.size() > 1; }

// ---- Positions and focus ----

std::optional<KXIndexPath> KXSortManager::indexPathForItem(const Value& item) const {
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const auto& rows = sections_[s]->items();
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (sameObject(rows[r], item)) return KXIndexPath{r, s};
    }
    return std::nullopt;
}

std::size_t KXSortManager::sortIndexForItem(const Value& item) const {
    // Counts rows across all sections: with sections of 3 and 4 rows, row 1 of the second has
    // index 4.
    std::size_t index = 0;
    for (const auto& section : sections_) {
        for (const Value& row : section->items()) {
            if (sameObject(row, item)) return index;
            ++index;
        }
    }
    return kNotFound;
}

// The inverse of sortIndexForItem: index 4 over sections of 3 and 4 rows becomes 1 after the
// first, which is row 1 of the second.
Value KXSortManager::itemForSortIndex(std::size_t index) const {
    for (const auto& section : sections_) {
        if (index < section->count()) return section->objectAtIndex(index);
        index -= section->count();
    }
    return {};
}

Value KXSortManager::prevItemFromFocusItem() {
    std::optional<KXIndexPath> path = indexPathForItem(focusItem_);
    if (path) {
        if (path->row > 0) return focusItem_ = sections_[path->section]->objectAtIndex(path->row - 1);
        // Starts just below the current section and ends after section 0 without the unsigned
        // index wrapping into the loop body. Empty sections are passed over.
        for (std::size_t s = path->section; s-- > 0;)
            if (!sections_[s]->empty()) return focusItem_ = sections_[s]->lastObject();
    }
    // Reached at the very first item, which keeps the focus, and when the focus item is in no
    // section.
    return focusItem_ = firstItem_;
}

Value KXSortManager::nextItemFromFocusItem() {
    std::optional<KXIndexPath> path = indexPathForItem(focusItem_);
    if (path) {
        if (path->row + 1 < sections_[path->section]->count())
            return focusItem_ = sections_[path->section]->objectAtIndex(path->row + 1);
        for (std::size_t s = path->section + 1; s < sections_.size(); ++s)
            if (!sections_[s]->empty()) return focusItem_ = sections_[s]->firstObject();
    }
    // At the last item the focus stays where it is.
    return focusItem_ = lastItem_;
}

}  // namespace kx
