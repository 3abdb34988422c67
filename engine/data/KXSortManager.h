#pragma once
// Turns one data source's items into what a list shows: sorted by a primary key and further
// keys, split into titled sections (category bins, first letters, numeric ranges, ratings,
// calendar ranges, booleans), narrowed by a filter, with a first, last and focused item.
// One manager belongs to one screen; main thread only.
//
// Ordering is total over mixed values: numbers (booleans among them) by value, then texts by
// the locale's case-insensitive collation, then dates by time, then data, then other objects;
// a descending key reverses that, and items without a value (nil or null) always come last.
// The sort is stable, and every item's keys (collation keys for text) are computed once per
// pass.
#include <span>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Value.h"

#include "engine/foundation/KXCodeMeaning.h"

namespace kx {

class Array;
class Dictionary;

struct KXSortDescriptor {
    std::string key;  // empty: the values themselves
    bool ascending = true;
    // Text compared by the localized case-insensitive comparison.
    bool localizedCaseInsensitive = false;
};

struct KXIndexPath {
    std::size_t row = 0;
    std::size_t section = 0;
    friend bool operator==(const KXIndexPath&, const KXIndexPath&) = default;
};

class KXSortManager {
public:
    // The platform's not-found index: the largest positive signed integer.
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(INT64_MAX);

    KXSortManager();
    ~KXSortManager();
    KXSortManager(const KXSortManager&) = delete;
    KXSortManager& operator=(const KXSortManager&) = delete;

    // ---- Configuration ----
    bool enableIndex_ = false;
    bool enableHeaders_ = false;
    unsigned type_ = 0;                 // data type number of the primary value; 0 unset
    std::string format_;                // format of section titles
    std::string primarySortKey_;        // empty: no sorting
    bool primarySortAscending_ = true;
    Ref<Array> categoryBins_;           // values that each make a section
    Ref<Dictionary> categoryBinAliases_;  // section title -> title shown instead
    bool autoCategorize_ = false;
    Value filter_;
    int emptyMatchType_ = 0;  // 1 an empty filter matches all, 2 matches empty values, else none
    // What each emptyMatchType does.
    static std::span<const KXCodeMeaning> emptyMatchTypes();
    bool compareNonTextAsText_ = false;
    std::string filterFormat_;
    Value focusItem_;
    Value firstItem_;
    Value lastItem_;
    std::size_t itemCount_ = 0;
    std::size_t unfilteredCount_ = 0;

    // Sets key (absent: no sorting), direction and type; the format is the given one, or the
    // type's default format when none is given.
    void setPrimarySortKeyAscendingForTypeAndFormat(std::string_view key, bool ascending, unsigned type,
                                                    std::optional<std::string_view> format);
    // A key already listed keeps its place and takes the new direction, so a screen that adds
    // its secondary key before every pass does not grow the list.
    void addAdditionalSortKeyAscending(std::string_view key, bool ascending);
    std::optional<std::string> getAdditionalSortKeyAtIndex(std::size_t index) const;
    bool getAdditionalSortAscendingAtIndex(std::size_t index) const;
    void setAdditionalSortKeyAtIndex(std::string_view key, std::size_t index);
    void setAdditionalSortAscendingAtIndex(bool ascending, std::size_t index);
    void removeAllAdditionalSortKeys();
    std::size_t additionalSortKeyCount() const { return additionalSortKeys_.size(); }

    // The descriptors for the current keys, judged on one item (in practice the first): none
    // when the item has no value at the primary key or the key cannot be read (logged).
    std::optional<std::vector<KXSortDescriptor>> configureSortDescriptors(const Value& item) const;

    // A full pass over the source's items (absent or empty: no sections at all).
    void sortAndDistributeItemsAmongSections(const Ref<Array>& items);

    // ---- Results of the last pass ----
    const std::vector<Ref<Array>>& sections() const { return sections_; }
    const std::vector<std::string>& sectionIndexTitles() const { return sectionIndexTitles_; }
    const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
    const std::vector<Value>& dividerValues() const { return dividerValues_; }
    std::size_t sectionCount() const { return sections_.size(); }
    Ref<Array> sortedItems() const { return sortedItems_; }
    void setSortedItems(const Ref<Array>& items) { sortedItems_ = items; }

    // ---- Filtering ----
    void setFilterKeyPaths(const std::optional<std::vector<std::string>>& keyPaths);
    void clearFilterKeyPaths() { filterKeyPaths_.reset(); }
    void addFilterKeyPath(std::string_view keyPath);
    const std::optional<std::vector<std::string>>& filterKeyPaths() const { return filterKeyPaths_; }
    std::string filterTestFormat() const;
    Value filterTestValue() const;
    bool isFiltering() const;
    // The items that pass, in order, or null when none does; `filteredVals` receives each
    // kept item's value at the key path (null for none).
    Ref<Array> filterSortedItemsKeyPathFilteredVals(const Ref<Array>& items, std::string_view keyPath,
                                                    const Ref<Array>& filteredVals) const;

    // ---- Table queries ----
    std::size_t numberOfSectionsInTableView() const;
    std::size_t numberOfRowsInSection(std::size_t section) const;
    Value itemFromSectionAtIndex(std::size_t section, std::size_t row) const;
    std::size_t itemCountForSection(std::size_t section) const;
    std::optional<std::string> titleForHeaderInSection(std::size_t section) const;
    bool headerVisibleForSection(std::size_t section) const;
    std::optional<std::vector<std::string>> sectionIndexTitlesForTableView() const;
    std::size_t sectionForSectionIndexTitle(std::string_view title) const;
    bool indexIsVisible() const;

    // ---- Positions and focus (items are matched by identity) ----
    std::optional<KXIndexPath> indexPathForItem(const Value& item) const;
    std::size_t sortIndexForItem(const Value& item) const;
    Value itemForSortIndex(std::size_t index) const;
    Value prevItemFromFocusItem();
    Value nextItemFromFocusItem();

    // One pass's sort keys; defined beside the sort manager's sources only.
    struct Pass;

private:
    void resetSections();
    void addSection(std::string indexTitle, std::string title, Value divider);
    void addUntitledSection();
    void buildSections(Pass& pass, std::vector<std::size_t>& order);
    void buildCategorySections(Pass& pass, std::vector<std::size_t>& order);
    void buildNumericSections(const Pass& pass, const std::vector<std::size_t>& order);
    void buildDateSections(const Pass& pass, const std::vector<std::size_t>& order);
    void reverseTitlesAndDividers();
    std::vector<std::size_t> filterPass(const Pass& pass, const std::vector<std::size_t>& order) const;
    bool itemPasses(const Value& item, const Value& test, const std::string& foldedText,
                    std::string_view testFormat) const;
    void placeItems(Pass& pass, const std::vector<std::size_t>& kept);

    std::vector<Ref<Array>> sections_;
    std::vector<std::string> sectionIndexTitles_;
    std::vector<std::string> sectionTitles_;
    std::vector<Value> dividerValues_;
    Ref<Array> sortedItems_;
    std::vector<std::string> additionalSortKeys_;
    std::vector<bool> additionalSortAscendings_;
    std::optional<std::vector<std::string>> filterKeyPaths_;
    bool categorySections_ = false;
};

}  // namespace kx
