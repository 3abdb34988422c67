/*
 * Turns one array of items into sorted, filtered sections. A pass clears the last result, takes
 * its descriptors from the first item, settles the section type, computes the keys into a Pass,
 * sorts, and then has buildSections and placeItems fill the sections. The items themselves never
 * move: filter, sort and placing hand on a vector of indices into the same array. Sort keys and
 * filter have to be set before the pass, and its results stand until the next one.
 */
#include "engine/data/KXSortManager.h"

#include <algorithm>
#include <numeric>

#include "engine/data/KXSortKeys.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

namespace {

// The value at a key path; a path that cannot be read gives no value.
Value readValue(const Value& item, const std::string& keyPath) {
    // A plain key on a dictionary is its entry; that is most of what a pass reads.
    if (item.isDictionary() && !keyPath.empty() && keyPath[0] != '@' && keyPath.find('.') == std::string::npos)
        return static_cast<const Dictionary*>(item.object().get())->objectForKey(keyPath);
    // Dotted paths, paths starting with '@' and items that are not dictionaries come here.
    // Catching the exception keeps one unreadable item from ending the whole pass.
    try {
        return valueForKeyPath(item, keyPath);
    } catch (const Exception&) {
        return {};
    }
}

}  // namespace

KXSortManager::KXSortManager() = default;
KXSortManager::~KXSortManager() = default;

void KXSortManager::setPrimarySortKeyAscendingForTypeAndFormat(std::string_view key, bool ascending, unsigned type,
                                                               std::optional<std::string_view> format) {
    primarySortKey_ = std::string(key);
    primarySortAscending_ = ascending;
    type_ = type;
    // Only a missing format falls back to the type's default; a given empty string is kept as it
    // is.
    format_ = format ? std::string(*format) : KXDataTypeHelper::getDefaultFormatForType(type);
}

void KXSortManager::addAdditionalSortKeyAscending(std::string_view key, bool ascending) {
    auto it = std::find(additionalSortKeys_.begin(), additionalSortKeys_.end(), key);
    if (it != additionalSortKeys_.end()) {
        // Keys and directions are parallel vectors, so the position found in one is the slot in
        // the other. With keys a and b, adding b again rewrites direction 1 and both sizes stay 2.
        additionalSortAscendings_[static_cast<std::size_t>(it - additionalSortKeys_.begin())] = ascending;
        return;
    }
    additionalSortKeys_.emplace_back(key);
    additionalSortAscendings_.push_back(ascending);
}

std::optional<std::string> KXSortManager::getAdditionalSortKeyAtIndex(std::size_t index) const {
    if (index >= additionalSortKeys_.size()) return std::nullopt;
    return additionalSortKeys_[index];
}

bool KXSortManager::getAdditionalSortAscendingAtIndex(std::size_t index) const {
    // An index past the end gives false, the same answer as a descending key; compare with
    // additionalSortKeyCount() to tell them apart.
    return index < additionalSortAscendings_.size() && additionalSortAscendings_[index];
}

void KXSortManager::setAdditionalSortKeyAtIndex(std::string_view key, std::size_t index) {
    // An index past the end is ignored, so the two vectors keep equal lengths.
    if (index < additionalSortKeys_.size()) additionalSortKeys_[index] = std::string(key);
}

void KXSortManager::setAdditionalSortAscendingAtIndex(bool ascending, std::size_t index) {
    if (index < additionalSortAscendings_.size()) additionalSortAscendings_[index] = ascending;
}

void KXSortManager::removeAllAdditionalSortKeys() {
    additionalSortKeys_.clear();
    additionalSortAscendings_.clear();
}

std::optional<std::vector<KXSortDescriptor>> KXSortManager::configureSortDescriptors(const Value& item) const {
    Value primary;
    try {
        // Read directly rather than through readValue, because the exception is needed here: it is
        // logged and stops the sort.
        primary = valueForKeyPath(item, primarySortKey_);
    } catch (const Exception& e) {
        _KXLogVerbose(1, "Sort Manager found bad sort key: %@\n%@", e.name(), e.reason());
        return std::nullopt;
    }
    // Without descriptors the pass leaves the items in source order in a single untitled section.
    if (primary.isAbsent()) return std::nullopt;
    std::vector<KXSortDescriptor> descriptors;
    descriptors.push_back({primarySortKey_, primarySortAscending_,
                           KXDataTypeHelper::getDataTypeForObject(primary) == kKXDataTypeText});
    for (std::size_t i = 0; i < additionalSortKeys_.size(); ++i) {
        const std::string& key = additionalSortKeys_[i];
        if (key.empty()) continue;
        // A key that cannot be read on this item still sorts: the items that lack it go last.
        Value v = readValue(item, key);
        descriptors.push_back({key, static_cast<bool>(additionalSortAscendings_[i]),
                               KXDataTypeHelper::getDataTypeForObject(v) == kKXDataTypeText});
    }
    return descriptors;
}

void KXSortManager::resetSections() {
    sections_.clear();
    sectionIndexTitles_.clear();
    sectionTitles_.clear();
    dividerValues_.clear();
    // buildCategorySections only ever sets this flag. Left over from an earlier pass, it would
    // make placeItems compare group values that the new pass did not fill.
    categorySections_ = false;
}

void KXSortManager::addSection(std::string indexTitle, std::string title, Value divider) {
    // One entry goes into each of the four vectors, so that index s means the same section in all
    // of them; placeItems relies on this.
    sections_.push_back(Array::make());
    sectionIndexTitles_.push_back(std::move(indexTitle));
    sectionTitles_.push_back(std::move(title));
    dividerValues_.push_back(std::move(divider));
}

void KXSortManager::addUntitledSection() { addSection("", "", Value(0)); }

void KXSortManager::sortAndDistributeItemsAmongSections(const Ref<Array>& items) {
    resetSections();
    firstItem_ = Value();
    lastItem_ = Value();
    itemCount_ = 0;
    unfilteredCount_ = items ? items->count() : 0;
    sortedItems_ = items;
    if (!items || items->empty()) return;

    std::optional<std::vector<KXSortDescriptor>> descriptors;
    if (!primarySortKey_.empty()) descriptors = configureSortDescriptors(items->objectAtIndex(0));
    if (!descriptors) {
        Ref<Array> list = items;
        if (filterKeyPaths_ && !filterKeyPaths_->empty())
            list = filterSortedItemsKeyPathFilteredVals(items, "", nullptr);
        addUntitledSection();
        if (list) {
            // The list may be the caller's own array when no filter applies, so the section gets a
            // copy of it.
            sections_[0] = list->mutableCopy();
            firstItem_ = list->firstObject();
            lastItem_ = list->lastObject();
            itemCount_ = list->count();
        }
        sortedItems_ = list;
        return;
    }

    // The configured type holds unless the data says otherwise; booleans and numbers stand
    // in for each other.
    unsigned t = KXDataTypeHelper::getDataTypeForObject(readValue(items->objectAtIndex(0), primarySortKey_));
    // The format changes together with the type, since it belongs to that type. A type set to
    // number becomes text when the first item's value is text, but a boolean type stays when that
    // value is a number. The new type remains set for later passes.
    if (type_ == 0) {
        type_ = t;
        format_ = KXDataTypeHelper::getDefaultFormatForType(t);
    } else if (type_ != t && !(type_ == kKXDataTypeBoolean && t == kKXDataTypeNumber) &&
               !(type_ == kKXDataTypeNumber && t == kKXDataTypeBoolean)) {
        type_ = t;
        format_ = KXDataTypeHelper::getDefaultFormatForType(t);
    }
    if (type_ == 0) {
        type_ = kKXDataTypeText;
        format_ = std::string(kKXTypeText_SingleLine);
    }

    // The pass keeps a reference to this vector, not a copy, so the source array must not change
    // until the pass is done.
    Pass pass(items->items());
    pass.descriptors = std::move(*descriptors);
    const bool sectioned = enableIndex_ || enableHeaders_;
    const bool keepPrimaryValues = sectioned && (autoCategorize_ || (categoryBins_ && !categoryBins_->empty()));
    const std::size_t n = pass.items.size();
    const std::size_t d = pass.descriptors.size();

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sections that do not depend on the items (letters, stars, yes and no, one untitled)
    // let the filter run first, so that a keystroke sorts only what passes: the stable sort
    // of the kept items is the same order as the kept part of the whole sorted list. Ranges,
    // dates and categories are drawn from every item and need the whole list sorted.
    const bool itemsShapeSections =
        sectioned && (keepPrimaryValues || type_ == kKXDataTypeDateTime ||
                      (type_ == kKXDataTypeNumber && format_ != kKXTypeNumber_Rating));
    const bool filterFirst = isFiltering() && !itemsShapeSections;
    if (filterFirst) order = filterPass(pass, order);

    // Sized for all items even after filtering, because slots are found by original index: with
    // two descriptors, item 2 has its keys at 4 and 5.
    pass.keys.resize(n * d);
    if (keepPrimaryValues) pass.primaryValues.resize(n);
    for (std::size_t i : order) {
        const Value& item = pass.items[i];
        for (std::size_t j = 0; j < d; ++j) {
            Value v = readValue(item, pass.descriptors[j].key);
            pass.keys[i * d + j] = pass.makeKey(v);
            // The move comes after makeKey, which still reads the value.
            if (j == 0 && keepPrimaryValues) pass.primaryValues[i] = std::move(v);
        }
    }

    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const KXSortKey* ka = &pass.keys[a * d];
        const KXSortKey* kb = &pass.keys[b * d];
        // The first descriptor that tells the items apart decides. A tie on all of them returns
        // false, and the stable sort then keeps source order.
        for (std::size_t j = 0; j < d; ++j) {
            int c = pass.compare(ka[j], kb[j], pass.descriptors[j].ascending);
            if (c) return c < 0;
        }
        return false;
    });

    // Needs the sorted order, since numeric and date ranges are read from it. Category bins may
    // also regroup the order, so a filter that has not yet run must follow this call.
    buildSections(pass, order);

    std::vector<std::size_t> kept = filterFirst ? std::move(order) : filterPass(pass, order);
    // The titled sections stay but hold no rows; first and last item remain unset and the count 0.
    if (kept.empty()) {
        sortedItems_ = nullptr;
        return;
    }
    std::vector<Value> result;
    result.reserve(kept.size());
    for (std::size_t i : kept) result.push_back(pass.items[i]);
    sortedItems_ = Array::make(std::move(result), false);
    // Requires the sections to exist and the kept indices to be in their final order, as its walk
    // only goes forward.
    placeItems(pass, kept);
    firstItem_ = sortedItems_->firstObject();
    lastItem_ = sortedItems_->lastObject();
    itemCount_ = kept.size();
}

}  // namespace kx
