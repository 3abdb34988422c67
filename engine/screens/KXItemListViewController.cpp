/*
 * Shows the array of the screen's data source as a table whose rows share one layout, with
 * sorting, filtering, sections, badges, a count bar and a filter bar. Data takes one road: reload
 * hands the configured keys to the sort manager, which spreads the items over sections, then the
 * layout is chosen, styles and row height are worked out and the table reads again. The table
 * callbacks take rows from the sort manager by index path, so a changed field shows only after a
 * reload. Search bar callbacks write the filter fields and reload. The sort manager holds the
 * selected item and pushActionIndex_ the row that opened a pushed screen; the appear methods use
 * both to find the row again.
 */
#include "engine/screens/KXItemListViewController.h"

#include <algorithm>

#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/config/KXRect.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXSortManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/data/KXDataSource.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeTextHelper.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXGradientView.h"
#include "engine/ui/KXItemCell.h"
#include "engine/ui/KXLabel.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"
#include "platform/runtime/Format.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::isEmpty;

// Binds configuration keys, readable values and callable methods to members by name. Some names
// share one member: visibleCount and itemCount both give the filtered count, and itemContext and
// focusItem both give the selected item. Names ending in a colon take an argument whose kind is
// declared beside them.
KX_CLASS(KXItemListViewController, KXLayeredImageViewController) {
    c.field("primarySortKey", &KXItemListViewController::primarySortKey_);
    c.field("primarySortAscending", &KXItemListViewController::primarySortAscending_);
    c.field("primarySortFormat", &KXItemListViewController::primarySortFormat_);
    c.field("secondarySortKey", &KXItemListViewController::secondarySortKey_);
    c.field("secondarySortAscending", &KXItemListViewController::secondarySortAscending_);
    c.field("categoryBins", &KXItemListViewController::categoryBins_);
    c.field("categoryBinAliases", &KXItemListViewController::categoryBinAliases_);
    c.field("autoCategorize", &KXItemListViewController::autoCategorize_);
    c.field("enableIndex", &KXItemListViewController::enableIndex_);
    c.field("enableHeaders", &KXItemListViewController::enableHeaders_);
    c.field("minimumRowsForIndex", &KXItemListViewController::minimumRowsForIndex_);
    c.field("filterKeys", &KXItemListViewController::filterKeys_);
    c.field("filterKey", &KXItemListViewController::filterKey_);
    c.field("filterValue", &KXItemListViewController::filterValue_);
    c.field("emptyMatchType", &KXItemListViewController::emptyMatchType_);
    c.field("displayCountBar", &KXItemListViewController::displayCountBar_);
    c.field("countBarTogglesFilterBar", &KXItemListViewController::countBarTogglesFilterBar_);
    c.field("filterBarType", &KXItemListViewController::filterBarType_);
    c.field("displayFilterBar", &KXItemListViewController::displayFilterBar_);
    c.field("displayScopeBar", &KXItemListViewController::displayScopeBar_);
    c.field("scopeTitles", &KXItemListViewController::scopeTitles_);
    c.field("filterStyleId", &KXItemListViewController::filterStyleId_);
    c.field("layoutId", &KXItemListViewController::layoutId_);
    c.field("autoDisplay", &KXItemListViewController::autoDisplay_);
    c.field("grouped", &KXItemListViewController::grouped_);
    c.field("styleId", &KXItemListViewController::styleId_);
    c.field("itemStyleId", &KXItemListViewController::itemStyleId_);
    c.field("alternatingItemStyleId", &KXItemListViewController::alternatingItemStyleId_);
    c.field("headerStyleId", &KXItemListViewController::headerStyleId_);
    c.field("footerStyleId", &KXItemListViewController::footerStyleId_);
    c.field("backgroundStyleId", &KXItemListViewController::backgroundStyleId_);
    c.field("badgeStyleId", &KXItemListViewController::badgeStyleId_);
    c.field("itemBackgroundImageUrl", &KXItemListViewController::itemBackgroundImageUrl_);
    c.field("itemBackgroundImageStyleId", &KXItemListViewController::itemBackgroundImageStyleId_);
    c.field("alternatingItemBackgroundImageUrl", &KXItemListViewController::alternatingItemBackgroundImageUrl_);
    c.field("alternatingItemBackgroundImageStyleId",
            &KXItemListViewController::alternatingItemBackgroundImageStyleId_);
    c.field("layoutLabelStyleId", &KXItemListViewController::layoutLabelStyleId_);
    c.field("badgeKeyPath", &KXItemListViewController::badgeKeyPath_);
    c.field("badgeFormat", &KXItemListViewController::badgeFormat_);
    c.field("badgeTemplate", &KXItemListViewController::badgeTemplate_);
    c.field("allowSelection", &KXItemListViewController::allowSelection_);
    c.field("tappedItemAction", &KXItemListViewController::tappedItemAction_);
    c.field("disclosureButtonAction", &KXItemListViewController::disclosureButtonAction_);
    c.field("autoDrilldown", &KXItemListViewController::autoDrilldown_);
    c.field("pullToRefresh", &KXItemListViewController::pullToRefresh_);
    c.getter("items", &KXItemListViewController::items);
    c.getter("itemCount", &KXItemListViewController::itemCount);
    c.getter("visibleCount", &KXItemListViewController::itemCount);
    c.getter("lastIndex", &KXItemListViewController::lastIndex);
    c.getter("totalCount", &KXItemListViewController::totalCount);
    c.getter("focusItem", &KXItemListViewController::focusItem);
    c.getter("itemContext", &KXItemListViewController::focusItem);
    c.getter("selectedIndex", &KXItemListViewController::selectedIndex);
    c.getter("totalViewedCount", &KXItemListViewController::totalViewedCount);
    c.getter("visibleViewedCount", &KXItemListViewController::visibleViewedCount);
    c.method("reload", &KXItemListViewController::reload);
    c.method("sortAndFilterNow", &KXItemListViewController::sortAndFilterNow);
    methodTaking(c, "sortAscendingByField:", &KXItemListViewController::sortAscendingByField, {{"key path", ArgumentKind::Text}});
    methodTaking(c, "sortDescendingByField:", &KXItemListViewController::sortDescendingByField, {{"key path", ArgumentKind::Text}});
    c.method("refreshDataSource", &KXItemListViewController::refreshDataSource);
    c.method("reloadAndRefreshDataSource", &KXItemListViewController::reloadAndRefreshDataSource);
    c.method("showActivityIndicatorIfNeeded", &KXItemListViewController::showActivityIndicatorIfNeeded);
    c.method("hideActivityIndicatorIfNotNeeded", &KXItemListViewController::hideActivityIndicatorIfNotNeeded);
    c.method("markAllItemsAsViewed", &KXItemListViewController::markAllItemsAsViewed);
    methodTaking(c, "markAllItemsAsViewedWithDatetime:", &KXItemListViewController::markAllItemsAsViewedWithDatetime, {{"datetime", ArgumentKind::Date, false}});
    methodTaking(c, "applyProperties:", &KXItemListViewController::applyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.method("showCountBar", &KXItemListViewController::showCountBar);
    c.method("hideCountBar", &KXItemListViewController::hideCountBar);
    c.method("toggleCountBar", &KXItemListViewController::toggleCountBar);
    c.method("showFilterBar", &KXItemListViewController::showFilterBar);
    c.method("hideFilterBar", &KXItemListViewController::hideFilterBar);
    c.method("toggleFilterBar", &KXItemListViewController::toggleFilterBar);
    c.method("resolveFilterBar", &KXItemListViewController::resolveFilterBar);
    c.method("resetFilterBar", &KXItemListViewController::resetFilterBar);
    c.method("applyFilterBarStyle", &KXItemListViewController::applyFilterBarStyle);
}

namespace {

// Decides whether an item can be drilled into: the accessory of a row and the tap on it both ask
// here, so the arrow and the behaviour agree.
bool isContainer(const Value& v) { return v.isDictionary() || v.array() != nullptr; }

// Only format may be null: the definition then keeps its own default until a format is set on it.
// uid and styleId are assigned without a test.
Ref<KXDisplayDefinition> definition(const char* uid, unsigned type, const char* format, const char* styleId) {
    auto d = std::make_shared<KXDisplayDefinition>();
    d->uid_ = uid;
    d->dataType_ = type;
    if (format) d->dataTypeFormat_ = format;
    d->styleId_ = styleId;
    return d;
}

// The leaf shares the definition and does not copy it, so a later change to the definition also
// reaches the leaf. The uid is copied at this moment.
Ref<KXLayoutLeaf> leafOf(const Ref<KXDisplayDefinition>& d) {
    auto leaf = std::make_shared<KXLayoutLeaf>();
    leaf->uid_ = d->uid_;
    leaf->displayDefinition_ = d;
    return leaf;
}

// Null children are left out, so a caller can pass a leaf that may not exist. For example {null,
// description} gives a split with one child.
Ref<KXLayoutSplit> split(bool vertical, std::initializer_list<Ref<KXLayoutNode>> children) {
    auto s = std::make_shared<KXLayoutSplit>();
    s->verticalSplit_ = vertical;
    for (const auto& child : children) {
        if (child) s->children_->addObject(Value(child));
    }
    return s;
}

// Counts the items with a value at kxmi_viewDate; a missing list counts as 0. Three items of which
// one carries the mark give 1.
long viewedCount(const Ref<Array>& items) {
    if (!items) return 0;
    long n = 0;
    for (std::size_t i = 0; i < items->count(); ++i) {
        Value mark = KXValueForKeyPath(items->objectAtIndex(i), "kxmi_viewDate");
        if (!mark.isNil()) ++n;
    }
    return n;
}

// The text filter, the measured header height and the texts of the automatic layout share this
// format, so a change here moves all of them.
constexpr const char* kSingleLine = "t[A9@]";

}  // namespace

// The sort manager is made with the screen, so the methods below use it without a null test, even
// before a view is loaded.
KXItemListViewController::KXItemListViewController() : sortManager_(std::make_unique<KXSortManager>()) {
    sortManager_->compareNonTextAsText_ = true;
}

// Defined here because unique_ptr needs the complete KXSortManager type to delete it, and this is
// where its header is included.
KXItemListViewController::~KXItemListViewController() = default;

// ---- read-only values

Value KXItemListViewController::items() { return focusDataSource(); }

// Comes from the sort manager's last pass. After a change of the filter fields it stays as it was
// until sortAndFilterNow runs again.
long KXItemListViewController::itemCount() const { return long(sortManager_->itemCount_); }

long KXItemListViewController::totalCount() const { return long(sortManager_->unfilteredCount_); }

// With selection switched off the answer is nil whatever the sort manager holds. reselectionPath
// reads the manager's own focusItem_ and so goes round this test.
Value KXItemListViewController::focusItem() const { return allowSelection_ ? sortManager_->focusItem_ : Value(); }

long KXItemListViewController::selectedIndex() const {
    return long(sortManager_->sortIndexForItem(focusItem()));
}

// Counts over the source's items, while visibleViewedCount counts over the sorted ones. With ten
// items, three of them viewed, and a filter that leaves four with one viewed, the two give 3 and
// 1.
long KXItemListViewController::totalViewedCount() { return viewedCount(items().array()); }

long KXItemListViewController::visibleViewedCount() const { return viewedCount(sortManager_->sortedItems()); }

// ---- the reload pipeline

void KXItemListViewController::reload() {
    // The order of the steps matters. Sorting comes first because the row metrics and the count
    // text read its item count and index titles; the layout comes next because setRowMetrics
    // measures layout_.
    sortAndFilterNow();
    chooseLayout();
    reportKeyPathsNoItemHas(items().array());
    reportSortKeysNoItemHas(items().array());
    if (tblView_) {
        // The style ids are copied again on every reload, which is how a property changed at run
        // time reaches the table.
        tblView_->styleId = styleId_;
        tblView_->itemStyleId = itemStyleId_;
        tblView_->alternatingItemStyleId = alternatingItemStyleId_;
        tblView_->badgeStyleId = badgeStyleId_;
        tblView_->headerStyleId = headerStyleId_;
        tblView_->footerStyleId = footerStyleId_;
        tblView_->backgroundStyleId = backgroundStyleId_;
        tblView_->itemBackgroundImageUrl = itemBackgroundImageUrl_;
        tblView_->itemBackgroundImageStyleId = itemBackgroundImageStyleId_;
        tblView_->alternatingItemBackgroundImageUrl = alternatingItemBackgroundImageUrl_;
        tblView_->alternatingItemBackgroundImageStyleId = alternatingItemBackgroundImageStyleId_;
        // Runs after the ids are set and before setRowMetrics, which measures with the itemStyle
        // and labelStyle that the table holds.
        tblView_->synthesizeStyles();
        setRowMetrics();
        tblView_->setRowHeight(rowHeight_);
    }
    writeCountText();
    // Comes after the new row height is set and the items are distributed, so the rows the table
    // now asks for match both.
    if (tblView_) tblView_->reloadData();
    // A source update also ends in reload, so this line gets another turn when loading data has
    // arrived.
    if (pullToRefresh_) endRefreshingUnlessSourceLoads(refreshControl_);
    if (isViewLoaded()) resolveControls(true);
    // The block runs on a later turn of the run loop, when the screen may be gone. The weak
    // reference keeps it from prolonging the screen's life, and the failed cast then makes it do
    // nothing.
    Weak<Object> weak = self();
    plat::RunLoop::main()->perform([weak] {
        if (auto me = std::dynamic_pointer_cast<KXItemListViewController>(weak.lock())) {
            me->hideActivityIndicatorIfNotNeeded();
        }
    });
}

// Copies the whole sort and filter configuration into the sort manager, then distributes the
// items. Without an array the pass ends early: the manager has the new settings, but no items are
// distributed in this call.
void KXItemListViewController::sortAndFilterNow() {
    KXSortManager& sm = *sortManager_;
    std::string primary = primarySortKey_.value_or("");
    // A view into primarySortFormat_, not a copy, so that field must not change before the call
    // below has used it. Without a format the type is 0 and the view stays empty.
    std::optional<std::string_view> format;
    if (primarySortFormat_) format = *primarySortFormat_;
    unsigned type = primarySortFormat_ ? KXDataTypeHelper::getDataTypeForFormat(*primarySortFormat_) : 0;
    sm.setPrimarySortKeyAscendingForTypeAndFormat(primary, primarySortAscending_, type, format);
    // One secondary key at most, replaced on every pass.
    sm.removeAllAdditionalSortKeys();
    if (!isEmpty(Value(secondarySortKey_.value_or("")))) sm.addAdditionalSortKeyAscending(*secondarySortKey_, secondarySortAscending_);
    sm.categoryBins_ = categoryBins_;
    sm.categoryBinAliases_ = categoryBinAliases_;
    sm.autoCategorize_ = autoCategorize_;
    sm.enableIndex_ = enableIndex_;
    sm.enableHeaders_ = enableHeaders_;
    if (tblView_) tblView_->setSectionIndexMinimumDisplayRowCount(minimumRowsForIndex_);

    // The key paths of the pass before are dropped first, since the branches below only add.
    // Without this, a key chosen earlier would still take part in the filter.
    sm.clearFilterKeyPaths();
    // A non-empty filterKey wins over filterKeys. The scope buttons rely on this: choosing one
    // writes filterKey_, and choosing "any" empties it, so the next pass falls through to the
    // whole list of keys.
    if (!isEmpty(Value(filterKey_.value_or("")))) {
        sm.addFilterKeyPath(*filterKey_);
        sm.filter_ = filterValue_;
        // The value's own type decides the comparison. A value of type 1 gives filterType_ 2 and
        // the single-line format; a value of another type gives filterType_ 3 and the default
        // format of that type.
        unsigned valueType = KXDataTypeHelper::getDataTypeForObject(filterValue_);
        if (valueType == 1) {
            filterType_ = 2;
            sm.filterFormat_ = kSingleLine;
        } else {
            filterType_ = 3;
            sm.filterFormat_ = KXDataTypeHelper::getDefaultFormatForType(valueType);
        }
    } else if (filterKeys_ && filterKeys_->count() > 0) {
        // Set as soon as filterKeys has entries, even while no filter text is entered.
        // writeCountText tests this number, so such a list of 12 items is counted as 12 of 12.
        filterType_ = 1;
        for (std::size_t i = 0; i < filterKeys_->count(); ++i) {
            const Value& key = filterKeys_->objectAtIndex(i);
            // Entries that are not text are skipped here, but they keep their place in
            // filterKeys_, because the scope buttons count by position.
            if (key.isString()) sm.addFilterKeyPath(key.str());
        }
        // With several keys the value goes in as display text, unlike the single-key case above,
        // which hands the value over as it is.
        sm.filter_ = Value(KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(filterValue_, "", ""));
        sm.filterFormat_ = kSingleLine;
    } else {
        filterType_ = 0;
        sm.filter_ = Value("");
    }
    sm.emptyMatchType_ = emptyMatchType_;

    Value list = items();
    Ref<Array> array = list.array();
    if (!array) {
        // A source that is still loading has no items yet: the list fills once it has loaded.
        // One that failed has said why where it failed.
        if (dataSourceLoading_) return;
        // The source may also be a plain value given in place. Only a KXDataSource can tell about
        // loading, errors and its root key path. live is a bare pointer into source, so source has
        // to stay in scope while live is used.
        Value source = resolvedDataSource();
        const auto* live = source.isObject() ? dynamic_cast<const KXDataSource*>(source.object().get()) : nullptr;
        if (live && (live->isLoading() || live->lastError())) return;
        Value keyPath = dataSourceKeyPath();
        // For the log line only: when the screen sets no key path, the source's root key path is
        // the one that led to the value being reported.
        if (isEmpty(keyPath) && live) keyPath = live->rootKeyPath();
        _KXLogVerbose(2,
                      "Attempt to databind a non-array to KXItemListViewController. (screen %@, data source %@: "
                      "dataSourceKeyPath \"%@\" gives %@)",
                      Value(uid().isString() ? uid().str() : std::string("without uid")),
                      Value(dataSourceId().isString() ? dataSourceId().str() : std::string("given in place")),
                      Value(keyPath.isString() ? keyPath.str() : std::string()),
                      Value(list.isNil() ? std::string("nothing") : "a " + list.className()));
        return;
    }
    sm.sortAndDistributeItemsAmongSections(array);
}

// A key path that is not text becomes "", which the sorting pass treats like an unset
// primarySortKey. The sort format and the secondary key stay as configured and apply to the new
// field too.
void KXItemListViewController::sortAscendingByField(const Value& keyPath) {
    primarySortKey_ = keyPath.isString() ? keyPath.str() : std::string();
    primarySortAscending_ = true;
    reload();
}

void KXItemListViewController::sortDescendingByField(const Value& keyPath) {
    primarySortKey_ = keyPath.isString() ? keyPath.str() : std::string();
    primarySortAscending_ = false;
    reload();
}

// The indicator and the reload wait for a later turn of the run loop, so they see the loading flag
// as it is after the base class has done its part. Data that arrives later comes in through
// onDataSourceUpdatedWithShareKey, which reloads again.
void KXItemListViewController::refreshDataSource() {
    KXViewController::refreshDataSource();
    Weak<Object> weak = self();
    plat::RunLoop::main()->perform([weak] {
        if (auto me = std::dynamic_pointer_cast<KXItemListViewController>(weak.lock())) {
            me->showActivityIndicatorIfNeeded();
            me->reload();
        }
    });
}

// Has the same deferred second half as refreshDataSource; only the base class call differs.
void KXItemListViewController::reloadAndRefreshDataSource() {
    KXViewController::reloadAndRefreshDataSource();
    Weak<Object> weak = self();
    plat::RunLoop::main()->perform([weak] {
        if (auto me = std::dynamic_pointer_cast<KXItemListViewController>(weak.lock())) {
            me->showActivityIndicatorIfNeeded();
            me->reload();
        }
    });
}

// Tests the flag when it runs, not when it was queued. If loading has ended in between, a queued
// call does nothing.
void KXItemListViewController::showActivityIndicatorIfNeeded() {
    if (dataSourceLoading_) showActivityIndicator();
}

// The counterpart of showActivityIndicatorIfNeeded, queued by each reload. While the source is
// still loading it leaves the indicator alone, so a reload in the middle of loading does not hide
// it.
void KXItemListViewController::hideActivityIndicatorIfNotNeeded() {
    if (!dataSourceLoading_) hideActivityIndicator();
}

// Neither the source id nor the share key is compared here, so each notice leads to a full reload.
// The error view is touched only once a view is loaded.
void KXItemListViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    KXViewController::onDataSourceUpdatedWithShareKey(sourceId, shareKey);
    reload();
    if (isViewLoaded()) resolveErrorView();
}

// The marks lie in the items, where a layout, a filter or a sort key can read them, so the whole
// pipeline runs again and not just a redraw.
void KXItemListViewController::markAllItemsAsViewedWithDatetime(const Value& datetime) {
    KXViewController::markAllItemsAsViewedWithDatetime(datetime);
    reload();
}

// The base class takes the properties first; then the names of the keys decide what has to be
// redone. displayCountBar is in the first two groups, so it both resolves the bars and reloads.
// styleId is only in the last group and just reloads. A key in no group, such as badgeFormat,
// starts nothing here and shows at the next reload.
void KXItemListViewController::applyProperties(const Ref<Dictionary>& properties) {
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    if (holdsAnyKey(*properties,
                    {"enableIndex", "enableHeaders", "minimumRowsForIndex", "displayCountBar", "scopeTitles",
                     "displayScopeBar", "displayFilterBar", "filterBarType", "filterStyleId", "controlStyleId"})) {
        resolveFilterBar();
    }
    if (holdsAnyKey(*properties,
                    {"displayCountBar", "dataSource", "dataSourceId", "dataSourceKeyPath", "primarySortFormat",
                     "primarySortKey", "primarySortAscending", "secondarySortKey", "secondarySortAscending",
                     "filterKeys", "filterKey", "emptyMatchType", "filterValue"})) {
        // reload below queues the opposite block. Each tests dataSourceLoading_ when it runs, so
        // as long as the flag stays the same between them, only one of the two acts.
        Weak<Object> weak = self();
        plat::RunLoop::main()->perform([weak] {
            if (auto me = std::dynamic_pointer_cast<KXItemListViewController>(weak.lock())) {
                me->showActivityIndicatorIfNeeded();
            }
        });
        if (isViewLoaded()) resolveErrorView();
        reload();
    } else if (holdsAnyKey(*properties,
                           {"allowSelection", "layoutId", "styleId", "itemStyleId", "alternatingItemStyleId",
                            "badgeStyleId", "headerStyleId", "footerStyleId", "backgroundStyleId",
                            "itemBackgroundImageStyleId", "itemBackgroundImageUrl",
                            "alternatingItemBackgroundImageStyleId", "alternatingItemBackgroundImageUrl"})) {
        reload();
    }
}

// ---- layout and row metrics

void KXItemListViewController::chooseLayout() {
    // Picks the layout in this order: the automatic one if autoDisplay is on and there is an item,
    // then the one named by layoutId, then the default. With autoDisplay on and an empty list, the
    // named or default layout is used.
    auto layouts = KXLayoutManager::sharedInstance();
    const std::string wanted = layoutId_.value_or("");
    Ref<KXLayout> chosen = layouts->layoutExists(Value(wanted)) ? layouts->getLayout(Value(wanted)) : nullptr;
    if (autoDisplay_) {
        Ref<Array> list = items().array();
        // The automatic layout is built from the first item alone and then serves each row, so the
        // keys it found there are the keys read from the other items.
        if (list && list->count() > 0) chosen = autoLayoutForItem(list->objectAtIndex(0));
    }
    if (!chosen) {
        // The id is replaced by the default's below, so the line is written once.
        if (!wanted.empty() && wanted != kKXDefaultLayout) {
            _KXLogVerbose(kKXLogWarning, "List %@: its layoutId %@ names no layout; it shows the default layout", uid(),
                          Value(wanted));
        }
        layoutId_ = kKXDefaultLayout;
        chosen = layouts->getLayout(Value(kKXDefaultLayout));
    }
    // Compared with the layout in use so that the warning is written when the layout changes, not
    // on each reload. An automatic layout is a new object every time, so it is tested every time.
    if (chosen && chosen != layout_ && !chosen->hasDrawableRoot()) {
        _KXLogVerbose(kKXLogWarning, "List %@: its layout %@ has no node under its root; its rows are empty", uid(),
                      chosen->uid());
    }
    layout_ = chosen;
}

namespace {

// Whether some item gives a value at the key path (an object without the key does not have it).
bool anyItemHas(const Array& items, const std::string& keyPath) {
    for (const Value& item : items.items()) {
        // The try stands inside the loop, so an item that throws counts as one without the key and
        // the next item is still asked. The walk ends at the first value found; only a missing key
        // costs the whole list.
        try {
            if (!kx::valueForKeyPath(item, keyPath).isNil()) return true;
        } catch (const Exception&) {
        }
    }
    return false;
}

}  // namespace

// A help for configuration: it writes one line naming the layout's key paths that find nothing in
// the items. An empty list returns before the layout is remembered, so the check waits for the
// first reload that brings items.
void KXItemListViewController::reportKeyPathsNoItemHas(const Ref<Array>& items) {
    if (!layout_ || !items || items->count() == 0) return;
    std::string layoutName = layout_->uid().isString() ? layout_->uid().str() : std::string();
    // Each named layout is checked once in a row; switching to another name and back checks again.
    // A layout without a name cannot be remembered and is checked on every reload.
    if (keyPathsReportedFor_ == layoutName && !layoutName.empty()) return;
    Ref<Dictionary> definitions = layout_->displayDefinitions();
    if (!definitions) return;
    std::vector<std::string> unread;
    for (const auto& [leaf, entry] : definitions->entries()) {
        auto definition = entry.as<KXDisplayDefinition>();
        if (!definition || !definition->dataSourceKeyPath_ || definition->dataSourceKeyPath_->empty()) continue;
        // A leaf that names a source of its own reads that source, not the list's items.
        if (definition->dataSourceId_ && !definition->dataSourceId_->empty()) continue;
        const std::string& keyPath = *definition->dataSourceKeyPath_;
        // Two leaves that read the same missing key path give one entry in the message.
        if (std::find(unread.begin(), unread.end(), keyPath) != unread.end()) continue;
        if (!anyItemHas(*items, keyPath)) unread.push_back(keyPath);
    }
    // Remembered before the result is looked at, so a layout whose key paths were found is not
    // walked through again either.
    keyPathsReportedFor_ = layoutName;
    if (unread.empty()) return;
    std::string keys;
    // The comma goes before each key but the first: "a" and "b" become "a, b".
    for (const std::string& k : unread) keys += (keys.empty() ? "" : ", ") + k;
    _KXLogVerbose(2, "List %@ shows the layout %@, which reads key paths no item of its source has: %@", uid(),
                  Value(layoutName), Value(keys));
}

// Names each sort or filter key that finds no value in the items, once per key for the life of
// sortKeysReported_. An empty list proves nothing about a key, so it returns at once.
void KXItemListViewController::reportSortKeysNoItemHas(const Ref<Array>& items) {
    if (!items || items->count() == 0) return;
    const std::pair<const char*, std::string> keys[] = {{"primarySortKey", primarySortKey_.value_or("")},
                                                        {"secondarySortKey", secondarySortKey_.value_or("")}};
    for (const auto& [name, keyPath] : keys) {
        if (keyPath.empty()) continue;
        if (std::find(sortKeysReported_.begin(), sortKeysReported_.end(), keyPath) != sortKeysReported_.end()) continue;
        // A key that was found is not remembered, so it is looked up again on the next reload,
        // when the source may hold other items.
        if (anyItemHas(*items, keyPath)) continue;
        sortKeysReported_.push_back(keyPath);
        _KXLogVerbose(kKXLogWarning, "List %@: its %@ \"%@\" is a key no item of its source has; the rows keep their order",
                      uid(), Value(name), Value(keyPath));
    }
    // A filter on a key no item has compares nothing the author meant: said as the sort keys are.
    std::vector<std::pair<std::string, std::string>> filters;
    // Makes the same choice as sortAndFilterNow: a non-empty filterKey hides filterKeys, so only
    // keys that really filter are reported.
    if (filterKey_ && !filterKey_->empty()) {
        filters.emplace_back("filterKey", *filterKey_);
    } else if (filterKeys_) {
        for (const Value& key : *filterKeys_) {
            if (key.isString() && !key.str().empty()) filters.emplace_back("filterKeys", key.str());
        }
    }
    for (const auto& [name, keyPath] : filters) {
        // Filter entries carry the name of their property, sort entries the bare key path. One
        // path used for both, say "x" and "filterKey:x", can therefore be reported once for each
        // use.
        const std::string said = name + ":" + keyPath;
        if (std::find(sortKeysReported_.begin(), sortKeysReported_.end(), said) != sortKeysReported_.end()) continue;
        if (anyItemHas(*items, keyPath)) continue;
        sortKeysReported_.push_back(said);
        _KXLogVerbose(kKXLogWarning, "List %@: its %@ \"%@\" is a key no item of its source has; the filter finds no value "
                      "there to match",
                      uid(), Value(name), Value(keyPath));
    }
}

// Builds a layout from the shape of one item. A simple value gets a single leaf, an array its type
// word and item count, and another item up to three leaves for a title, a description and an image
// found by the names of its properties.
Ref<KXLayout> KXItemListViewController::autoLayoutForItem(const Value& item) {
    auto layout = std::make_shared<KXLayout>();
    layout->uid_ = "autoDisplay";
    // Type 0 stands for an item that is not a simple value. For the other types the leaf gets no
    // key path, so it shows the item itself.
    if (unsigned type = KXDataTypeHelper::getDataTypeForObject(item); type != 0) {
        auto title = definition("title", type, nullptr, "list_default");
        title->dataTypeFormat_ = KXDataTypeHelper::getDefaultFormatForType(type);
        title->markOnEmpty_ = true;
        layout->root_ = Value(leafOf(title));
        return layout;
    }
    Ref<KXDisplayDefinition> title, description, image;
    if (Ref<Array> array = item.array()) {
        title = definition("title", 1, kSingleLine, "value");
        title->displayTemplate_ = KXTemplateText::ownText(localized("strTypeArray"));
        title->markOnEmpty_ = true;
        description = definition("description", 1, kSingleLine, "label");
        description->displayTemplate_ =
            KXTemplateText::ownText(format(localized("fmtItemCount"), Value(double(array->count()))));
    } else {
        std::string titleKey = KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(item, false);
        // The class names are weak titles that say little about an item. They give way to what the
        // second, looser search finds, but are kept when that search finds nothing.
        if (titleKey.empty() || titleKey == "className" || titleKey == "KXClass") {
            std::string fuzzy = KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(item, true);
            if (!fuzzy.empty()) titleKey = fuzzy;
        }
        if (!titleKey.empty()) {
            title = definition("title", 1, kSingleLine, "value");
            title->markOnEmpty_ = true;
            // For a dictionary, a title of className is replaced by the localized word for a
            // dictionary, so no key path is set on the leaf.
            if (titleKey == "className" && item.isDictionary()) {
                title->displayTemplate_ = KXTemplateText::ownText(localized("strTypeDictionary"));
            } else {
                title->dataSourceKeyPath_ = titleKey;
            }
        }
        std::string descriptionKey = KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch(item, false);
        // A key named "description" counts as a weak find as well: the looser search may replace
        // it, and it stays if that search returns nothing.
        if (descriptionKey.empty() || descriptionKey == "description") {
            std::string fuzzy = KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch(item, true);
            if (!fuzzy.empty()) descriptionKey = fuzzy;
        }
        if (!descriptionKey.empty()) {
            description = definition("description", 1, kSingleLine, "label");
            description->dataSourceKeyPath_ = descriptionKey;
        }
        // Both kinds of image property are tried strictly before either is tried loosely, so an
        // exact name of the second kind beats a loose match of the first.
        std::string imageKey = KXDataTypeHelper::findImagePropertyInObjectFuzzyMatch(item, false);
        if (imageKey.empty()) imageKey = KXDataTypeHelper::findUIImagePropertyInObjectFuzzyMatch(item, false);
        if (imageKey.empty()) imageKey = KXDataTypeHelper::findImagePropertyInObjectFuzzyMatch(item, true);
        if (imageKey.empty()) imageKey = KXDataTypeHelper::findUIImagePropertyInObjectFuzzyMatch(item, true);
        if (!imageKey.empty()) {
            image = definition("image", 1, "t[img]", "clear_image");
            image->dataSourceKeyPath_ = imageKey;
            // A value that is already of type 10 is shown as that type with a format of its own.
            // Another value keeps text type 1 and its image format.
            if (KXDataTypeHelper::getDataTypeForObjectAtKeyPath(item, imageKey) == 10) {
                image->dataType_ = 10;
                image->dataTypeFormat_ = "p[80x80]";
            }
            image->minimumWidth_ = image->minimumHeight_ = 50;
            image->preferredWidth_ = image->preferredHeight_ = 50;
        }
    }
    if (!title && !description && !image) return layout;  // no root: empty 30-point rows
    // Null leaves are carried along from here on, because split leaves them out.
    Ref<KXLayoutNode> titleLeaf = title ? leafOf(title) : nullptr;
    Ref<KXLayoutNode> descriptionLeaf = description ? leafOf(description) : nullptr;
    Ref<KXLayoutNode> imageLeaf = image ? leafOf(image) : nullptr;
    Ref<KXLayoutNode> text = titleLeaf;
    // Without a description the title stands alone, with no split around it. With a description
    // but no title the split holds one child.
    if (descriptionLeaf) text = split(false, {titleLeaf, descriptionLeaf});
    // text can be null only when there is an image, since the test above has returned for an item
    // with none of the three. The image then stands alone in the split.
    layout->root_ = imageLeaf ? Value(split(true, {imageLeaf, text})) : Value(text);
    return layout;
}

// Works out one height for all rows by laying out the layout at the width a row's content will
// have. Without a table or a layout the height is 30.
void KXItemListViewController::setRowMetrics() {
    if (!tblView_ || !layout_) {
        rowHeight_ = 30;
        return;
    }
    double indexWidth = 0;
    // Room for the index is reserved only when the index is really shown, which also takes enough
    // rows. It is 10 points plus the widest title: titles 7 and 9 points wide give 19.
    if (sortManager_->indexIsVisible() && itemCount() >= minimumRowsForIndex_) {
        indexWidth = 10;
        if (auto font = plat::Font::fontWithNameSize("Helvetica-Bold", 11)) {
            double widest = 0;
            for (const std::string& title : sortManager_->sectionIndexTitles()) {
                widest = std::max(widest, plat::StringDrawing::sizeWithFont(title, *font).width);
            }
            indexWidth += widest;
        }
    }
    // The accessory takes width from the content. It is asked for without a row here, so a
    // configured button or a navigating action counts, but the arrow of autoDrilldown, which
    // depends on the item, does not.
    double width = KXTableView::estimateContentWidthWithFrameGroupedWithAccessoryWithIndexWidthWithEditing(
        view()->bounds(), grouped_, accessoryTypeForRowWithIndexPath(std::nullopt), indexWidth, false);
    // The rectangle has height 0 because the layout finds its own height for the given width; the
    // next line reads it back from the bounds.
    layout_->layoutInRectWithBaseStyleAndBaseLabelStyle(plat::Rect(0, 0, width, 0), tblView_->itemStyle,
                                                         tblView_->labelStyle);
    // One point is added to the layout's height, and no row is lower than 30. A layout 44 points
    // high gives 45, one 20 points high gives 30.
    rowHeight_ = std::max(30.0, layout_->bounds().height() + 1);
}

// ---- actions of rows

Value KXItemListViewController::itemAt(const plat::IndexPath& indexPath) const {
    // The path counts in the sort manager's present sections, so it has to come from a table that
    // was reloaded after the last sorting pass.
    return sortManager_->itemFromSectionAtIndex(std::size_t(indexPath.section), std::size_t(indexPath.row));
}

std::optional<plat::IndexPath> KXItemListViewController::pathOf(const Value& item) const {
    // Gives no path for a nil item or for one the sort manager cannot place. Callers use this to
    // skip selecting or scrolling when the item is not in the list.
    if (item.isNil()) return std::nullopt;
    auto path = sortManager_->indexPathForItem(item);
    if (!path) return std::nullopt;
    return plat::IndexPath::forRowInSection(long(path->row), long(path->section));
}

Ref<KXConfiguredAction> KXItemListViewController::enabledTappedItemActionForIndexPath(
    const std::optional<plat::IndexPath>& indexPath) {
    // Without a row the action is judged against a nil item; setRowMetrics does this through
    // accessoryTypeForRowWithIndexPath.
    return KXConfiguredAction::firstEnabledForItem(tappedItemAction_, indexPath ? itemAt(*indexPath) : Value());
}

// The number is later cast to the table's accessory type. A disclosure button (2) comes before an
// arrow (1), and an arrow appears for an enabled action that navigates or for a container that
// autoDrilldown would open.
int KXItemListViewController::accessoryTypeForRowWithIndexPath(const std::optional<plat::IndexPath>& indexPath) {
    if (disclosureButtonAction_) return 2;
    if (auto action = enabledTappedItemActionForIndexPath(indexPath); action && action->navigates()) return 1;
    if (!indexPath) return 0;
    if (autoDrilldown_ && isContainer(itemAt(*indexPath))) return 1;
    return 0;
}

// Only actions of the push type count. The answer decides whether a row is kept in
// pushActionIndex_, to be found again when this screen comes back.
static bool pushes(const KXConfiguredAction& action) {
    Ref<KXAction> definition = action.action();
    return definition && definition->type_ && *definition->type_ == kKXActionTypePushController;
}

// Handles a tap in a fixed order, and the first step that applies ends it: a leaf's own tap
// action, the row's action, automatic drilldown, and last plain selection. The selection itself is
// updated before any of these, so an action that reads focusItem sees the tapped item.
void KXItemListViewController::tableViewDidSelectRowAtIndexPath(plat::TableView& table,
                                                                 const plat::IndexPath& indexPath) {
    // Read before focusItem_ is replaced below, because afterwards the formerly selected row could
    // no longer be found.
    Value previous = focusItem();
    Value item = itemAt(indexPath);
    if (allowSelection_) {
        if (auto old = pathOf(previous)) table.deselectRowAtIndexPathAnimated(*old, true);
        sortManager_->focusItem_ = item;
    }
    // The table gives no cell for a row that is not on screen. The leaf actions are then skipped
    // and the tap goes on to the row's action.
    Ref<plat::TableViewCell> cell = table.cellForRowAtIndexPath(indexPath);
    // A tap on a leaf with a tap action of its own runs that action alone.
    if (cell && layout_ && tblView_) {
        // A null view means window coordinates, as in UIKit, so the tap point kept by the table is
        // turned into the cell's own coordinates, in which the layout's leaves lie.
        plat::Point p = cell->convertPointFromView(tblView_->lastTapPoint, nullptr);
        for (const Ref<KXDisplayDefinition>& d : layout_->displayDefinitionsForPoint(p)) {
            Value keyPath = d->dataSourceKeyPath_ ? Value(*d->dataSourceKeyPath_) : Value();
            // A leaf without an action, or with one not enabled for this item, is passed over, so
            // the next leaf under the point or the row's own action can take the tap.
            if (!d->tapAction_ || !d->tapAction_->actionEnabledForItemAndKey(item, keyPath)) continue;
            // Stored before the action runs, since running it may already start the change of
            // screens that the appear methods answer to.
            if (pushes(*d->tapAction_)) pushActionIndex_ = indexPath;
            auto rect = std::make_shared<KXRect>();
            // A square of 4 points around the tap, in the coordinates of the cell that is passed
            // as sender: a tap at (100, 20) gives x 98, y 18 and sides of 4.
            rect->x = float(p.x - 2);
            rect->y = float(p.y - 2);
            rect->width = rect->height = 4;
            d->tapAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(item, keyPath, itemIdKeyPath(),
                                                                                Value(cell), Value(rect));
            return;
        }
    }
    if (auto action = enabledTappedItemActionForIndexPath(indexPath)) {
        if (pushes(*action)) pushActionIndex_ = indexPath;
        action->invokeWithItemAndKeyPathAndIdKeyPathFromSender(item, {}, itemIdKeyPath(), Value(cell));
        return;
    }
    if (autoDrilldown_ && isContainer(item)) {
        KXControllerManager::drilldownFromParentControllerWithControllerContextAndObjectTargetHint(
            std::static_pointer_cast<plat::ViewController>(self()), nullptr, item, {});
        return;
    }
    // No action took the tap. Without selection the highlight has no meaning and is removed; with
    // selection the controls are resolved again for the new item.
    if (!allowSelection_) {
        table.deselectRowAtIndexPathAnimated(indexPath, true);
    } else {
        resolveControls(true);
    }
}

void KXItemListViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(plat::TableView& table,
                                                                                const plat::IndexPath& indexPath) {
    // The button's tap is separate from the row's: it leaves the selected item as it is and does
    // not run the row's action.
    if (!disclosureButtonAction_) return;
    if (pushes(*disclosureButtonAction_)) pushActionIndex_ = indexPath;
    Ref<plat::TableViewCell> cell = table.cellForRowAtIndexPath(indexPath);
    // The action gets the accessory view as sender when the cell is on screen and has such a view,
    // and nil otherwise.
    Value sender = cell && cell->accessoryView() ? Value(cell->accessoryView()) : Value();
    disclosureButtonAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSender(itemAt(indexPath), {}, itemIdKeyPath(),
                                                                            sender);
}

// ---- table data source

long KXItemListViewController::numberOfSectionsInTableView(plat::TableView&) {
    // At least one section is reported, so an empty list still has a section 0, for which the
    // table may ask rows and headers.
    return long(std::max<std::size_t>(1, sortManager_->numberOfSectionsInTableView()));
}

long KXItemListViewController::tableViewNumberOfRowsInSection(plat::TableView&, long section) {
    return long(sortManager_->numberOfRowsInSection(std::size_t(section)));
}

std::vector<std::string> KXItemListViewController::sectionIndexTitlesForTableView(plat::TableView&) {
    return sortManager_->sectionIndexTitlesForTableView().value_or(std::vector<std::string>{});
}

long KXItemListViewController::tableViewSectionForSectionIndexTitleAtIndex(plat::TableView&, const std::string& title,
                                                                          long) {
    // The section is looked up by the title's text; the position the table passes along is not
    // used.
    return long(sortManager_->sectionForSectionIndexTitle(title));
}

std::optional<std::string> KXItemListViewController::tableViewTitleForHeaderInSection(plat::TableView&,
                                                                                      long section) {
    // Header titles follow the same threshold as the index: with minimumRowsForIndex_ at 20, a
    // list of 12 items gets none.
    if (itemCount() < minimumRowsForIndex_) return std::nullopt;
    return sortManager_->titleForHeaderInSection(std::size_t(section));
}

double KXItemListViewController::tableViewHeightForHeaderInSection(plat::TableView&, long section) {
    // A hidden header gets height 0, which also saves measuring its style.
    if (!sortManager_->headerVisibleForSection(std::size_t(section))) return 0;
    // A configured header style is measured if there is one, otherwise the general style
    // tableHeaderFooter.
    Ref<KXStyle> style = tblView_ && tblView_->headerStyle
                             ? tblView_->headerStyle
                             : KXStyleManager::sharedInstance()->getStyle(Value("tableHeaderFooter"));
    return KXTypeTextHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(Value("Yy"), "",
                                                                                          kSingleLine, style, 100)
               .height +
           4;
}

Ref<plat::View> KXItemListViewController::tableViewViewForHeaderInSection(plat::TableView& table, long section) {
    // Without a header style no view is given, and the table draws its own header from the title
    // method.
    if (!tblView_ || !tblView_->headerStyle) return nullptr;
    const Ref<KXStyle>& style = tblView_->headerStyle;
    // A gradient needs a view class that can draw it, so the class is chosen from the colour
    // string before the style is applied.
    const bool gradient = style->backColor() && KXStyle::isColorStringGradient(Value(*style->backColor()));
    Ref<plat::View> container = gradient ? Ref<plat::View>(std::make_shared<KXGradientView>(plat::Rect::zero()))
                                         : std::make_shared<plat::View>(plat::Rect::zero());
    KXStyleManager::setupViewWithStyle(container, style);
    const double height = tableViewHeightForHeaderInSection(table, section);
    // Leaves 12 points free on each side and one above and below. In a table 320 points wide with
    // a header of 20, the label is 296 wide and 18 high.
    auto label = std::make_shared<KXLabel>(plat::Rect(12, 1, table.bounds().width() - 24, height - 2));
    label->setText(tableViewTitleForHeaderInSection(table, section).value_or(""));
    KXStyleManager::setupViewWithStyle(label, style);
    // The shadow is set after the style has been applied, so the style cannot replace it.
    label->setShadowColor(plat::Color::rgba(0.4, 0.4, 0.4, 1));
    label->setShadowOffset(plat::Size{0, 1});
    container->addSubview(label);
    return container;
}

Ref<plat::TableViewCell> KXItemListViewController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                                  const plat::IndexPath& indexPath) {
    // Values its texts read from sources still loading bring this screen a notice when they come.
    KXMacroManager::DrawnBy drawn(self());
    // A macro of a row that does not resolve is named with the screen it is in.
    const std::string screenName = uid().isString() ? uid().str() : std::string("(no uid)");
    KXMacroManager::Holder inScreen("screen", screenName);  // it keeps a view of the name
    // Counts within the section, so the alternation starts afresh with an even row at the top of
    // each section.
    const bool odd = indexPath.row % 2 == 1;
    // Layout and parity are part of the name, so a reused cell comes from a row of the same kind:
    // row 3 under the layoutId "news" asks for "news_1".
    std::string identifier = layoutId_.value_or("") + (odd ? "_1" : "_0");
    auto cell = std::dynamic_pointer_cast<KXItemCell>(table.dequeueReusableCellWithIdentifier(identifier));
    if (!cell) {
        cell = std::make_shared<KXItemCell>(plat::TableViewCellStyle::Default, identifier);
        // The layout's bounds come from the measuring in setRowMetrics, so a new cell starts at
        // the size its leaves were laid out for.
        if (layout_) cell->setFrame(layout_->bounds());
    }
    // The cast holds because loadView makes the table as a KXTableView. Another kind of table must
    // not use this screen as its data source.
    auto& kxTable = static_cast<KXTableView&>(table);
    auto styles = KXStyleManager::sharedInstance();
    if (odd) {
        // A reused cell still has what its former row gave it. Both branches therefore set style,
        // image and image style even when the value is null.
        cell->setStyle(kxTable.alternatingItemStyle);
        cell->setBackgroundImage(kxTable.alternatingItemBackgroundImage);
        cell->setBackgroundImageStyle(kxTable.alternatingItemBackgroundImageStyleId
                                          ? styles->getStyle(Value(*kxTable.alternatingItemBackgroundImageStyleId))
                                          : nullptr);
    } else {
        cell->setStyle(kxTable.itemStyle);
        cell->setBackgroundImage(kxTable.itemBackgroundImage);
        cell->setBackgroundImageStyle(kxTable.itemBackgroundImageStyleId
                                          ? styles->getStyle(Value(*kxTable.itemBackgroundImageStyleId))
                                          : nullptr);
    }
    cell->setBadgeStyle(kxTable.badgeStyle);
    cell->setAccessoryType(static_cast<plat::TableViewCellAccessoryType>(accessoryTypeForRowWithIndexPath(indexPath)));
    cell->setHostTableView(std::static_pointer_cast<KXTableView>(table.shared_from_this()));
    cell->setSection(std::uint32_t(indexPath.section));
    cell->setRow(std::uint32_t(indexPath.row));
    cell->setLayout(layout_);
    Value item = itemAt(indexPath);
    cell->setItem(item);
    // Starts empty and is handed over even so, which clears the badge of a reused cell. A
    // configured template wins over the key path: if it resolves to something other than text,
    // there is no badge and the key path is not tried.
    std::optional<std::string> badge;
    if (!isEmpty(Value(badgeTemplate_.value_or("")))) {
        Value text = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(Value(*badgeTemplate_), item, {});
        if (text.isString()) badge = text.str();
    } else if (!isEmpty(Value(badgeKeyPath_.value_or(""))) && !KXDataTypeHelper::objectIsEmptyAtKeyPath(item, *badgeKeyPath_)) {
        Value value = KXValueForKeyPath(item, *badgeKeyPath_, "Retrieving badge value");
        badge = KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(value, badgeFormat_.value_or(""));
    }
    cell->setBadgeText(badge);
    // Comes after the layout and the item are set, since both belong to the row being drawn and
    // not to the cell's former one.
    cell->setLayoutLeaves(true);
    cell->reset();
    return cell;
}

void KXItemListViewController::tableViewWillDisplayCellForRowAtIndexPath(plat::TableView&, plat::TableViewCell& cell,
                                                                         const plat::IndexPath&) {
    // The styles go on just before display, after the table has set up the cell itself, so the
    // table's own settings do not cover them.
    if (auto* kxCell = dynamic_cast<KXTableViewCell*>(&cell)) kxCell->applyStyles();
}

// ---- count bar

void KXItemListViewController::writeCountText() {
    // Must run after sortAndFilterNow, which sets filterType_ and the visible count. The total is
    // taken from the source and, for a dictionary, counts its entries. With a filter, 3 of 10
    // items use the wording with a total; without one only the visible number is written. A count
    // of 1 has wording of its own.
    if (!currentItemCount_) return;
    long visible = itemCount();
    Value list = items();
    long total = 0;
    if (Ref<Array> a = list.array()) total = long(a->count());
    else if (Ref<Dictionary> d = list.dictionary()) total = long(d->count());
    std::string text;
    if (filterType_ != 0) {
        text = visible == 1 ? format(localized("fmtOneItemOfTotal"), Value(double(total)))
                            : format(localized("fmtNItemsOfTotal"), Value(double(visible)), Value(double(total)));
    } else {
        text = visible == 1 ? localized("strOneItem") : format(localized("fmtItemCount"), Value(double(visible)));
    }
    currentItemCount_->setText(text);
}

void KXItemListViewController::showCountBar() {
    // The flag is kept even before the view exists; loadView and resetFilterBar read it when they
    // set up the bar.
    displayCountBar_ = true;
    if (countBar_) countBar_->setHidden(false);
    if (contentView_) contentView_->setNeedsLayout();
}

void KXItemListViewController::hideCountBar() {
    displayCountBar_ = false;
    if (countBar_) countBar_->setHidden(true);
    if (contentView_) contentView_->setNeedsLayout();
}

void KXItemListViewController::toggleCountBar() { displayCountBar_ ? hideCountBar() : showCountBar(); }

void KXItemListViewController::layoutBars() {
    if (contentView_) contentView_->setNeedsLayout();
}

void KXItemListViewController::showFilterBar() {
    // Set before the test for a bar, so a bar built later by resetFilterBar starts out visible.
    displayFilterBar_ = true;
    if (!filterBar_) return;
    filterBar_->setHidden(false);
    layoutBars();
}

void KXItemListViewController::hideFilterBar() {
    displayFilterBar_ = false;
    if (!filterBar_) return;
    filterBar_->setHidden(true);
    layoutBars();
}

void KXItemListViewController::toggleFilterBar() { displayFilterBar_ ? hideFilterBar() : showFilterBar(); }

void KXItemListViewController::resolveFilterBar() {
    if (!contentView_) return;
    // The tag of a bar is the type it was built for, so a changed filterBarType leads to a new bar
    // and an unchanged one keeps the bar and its text. Type 0 has no bar, so the reset then runs
    // on each call and puts the count bar back in its place.
    if (!filterBar_ || filterBar_->tag() != filterBarType_) resetFilterBar();
    applyFilterBarStyle();
}

void KXItemListViewController::resetFilterBar() {
    if (!contentView_) return;
    // The count bar is taken out first and pinned again at the end, so it comes after a filter bar
    // of type 4, which is pinned to the bottom too.
    contentView_->removePinOrOverlay(countBar_);
    // The old bar may have been of another type, so each place a search bar can sit is cleared:
    // the table header, the navigation title and the pins.
    if (tblView_ && std::dynamic_pointer_cast<plat::SearchBar>(tblView_->tableHeaderView())) {
        tblView_->setTableHeaderView(nullptr);
    }
    if (navigationController() && std::dynamic_pointer_cast<plat::SearchBar>(navigationItem()->titleView())) {
        navigationItem()->setTitleView(nullptr);
    }
    if (filterBar_) {
        contentView_->removePinOrOverlay(filterBar_);
        filterBar_->removeFromSuperview();
        filterBar_ = nullptr;
    }
    // The type says where the bar goes: 1 is pinned to the top, 2 is the table's header, 3 is the
    // navigation title. Type 4 is a label at the bottom, and other values give no bar.
    if (filterBarType_ >= 1 && filterBarType_ <= 3) {
        auto bar = std::make_shared<plat::SearchBar>(plat::Rect::zero());
        const std::size_t keys = filterKeys_ ? filterKeys_->count() : 0;
        // The navigation title gets no scope buttons, and without filter keys there is nothing to
        // choose between.
        if (filterBarType_ != 3 && displayScopeBar_ && keys > 0) {
            // One button per filter key after "any"; titles beyond the keys have no key to
            // filter on and get no button.
            std::vector<std::string> titles{localized("plcAny")};
            for (std::size_t i = 0; i < keys; ++i) {
                // Button i + 1 belongs to key i, so a key that is not text still gets a button
                // with an empty title. With the keys "name" and "city" and the one scope title
                // "Name", the buttons after "any" are "Name" and "city".
                const Value title = scopeTitles_ && i < scopeTitles_->count() ? scopeTitles_->objectAtIndex(i) : Value();
                const Value& key = filterKeys_->objectAtIndex(i);
                titles.push_back(title.isString() ? title.str() : key.isString() ? key.str() : std::string());
            }
            bar->setScopeButtonTitles(std::move(titles));
            bar->setShowsScopeBar(true);
        }
        bar->setShowsCancelButton(true);
        // Asked for after the scope bar and the cancel button are switched on, since they are part
        // of what the bar has to fit.
        plat::Size size = bar->sizeThatFits(plat::Size{0, 0});
        bar->setFrame(plat::Rect(0, 0, size.width, size.height));
        if (filterBarType_ == 1) {
            contentView_->addTopPin(bar);
        } else if (filterBarType_ == 2) {
            if (tblView_) tblView_->setTableHeaderView(bar);
        } else if (navigationController()) {
            navigationItem()->setTitleView(bar);
        }
        bar->setDelegate(std::static_pointer_cast<KXItemListViewController>(self()));
        // A rebuilt bar shows the filter text in force. A filter value that is not text still
        // filters but does not appear in the bar.
        if (filterValue_.isString()) bar->setText(filterValue_.str());
        filterBar_ = bar;
    } else if (filterBarType_ == 4) {
        auto label = std::make_shared<plat::Label>(plat::Rect(0, 0, view()->bounds().width(), 50));
        label->setText("(TBD)");
        contentView_->addBottomPin(label);
        filterBar_ = label;
    }
    if (filterBar_) {
        // resolveFilterBar compares this tag with filterBarType_ to tell whether the bar can stay.
        filterBar_->setTag(filterBarType_);
        filterBar_->setHidden(!displayFilterBar_);
    }
    if (countBar_) {
        countBar_->setHidden(!displayCountBar_);
        contentView_->addBottomPin(countBar_);
    }
    layoutBars();
}

void KXItemListViewController::applyFilterBarStyle() {
    // With neither a filter bar nor a count bar there is nothing to colour, so the style is not
    // put together.
    if (filterBarType_ == 0 && !displayCountBar_) return;
    auto styles = KXStyleManager::sharedInstance();
    // The style is built up in steps: chrome, then the search bar's general style, then
    // controlStyleId, then filterStyleId. The last two are passed as nil when they are not
    // configured.
    Ref<KXStyle> style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, Value("chrome"), {});
    style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(style, Value("KXSearchBar"), {});
    style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
        style, controlStyleId_ ? Value(*controlStyleId_) : Value(), Value("controlStyleId"));
    style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
        style, filterStyleId_ ? Value(*filterStyleId_) : Value(), Value("filterStyleId"));
    // These defaults stand for whatever the style leaves empty. The background is the same colour
    // loadView gives the count bar, so the two should be changed together.
    plat::Color back = plat::Color::rgba(115 / 255.0, 135 / 255.0, 165 / 255.0, 1);
    plat::Color fore = plat::Color::white(1);
    plat::Color action = plat::Color::rgba(0, 122 / 255.0, 1, 1);
    Ref<plat::Font> font;
    if (style) {
        if (style->backColor() && !style->backColor()->empty()) back = style->uiColor(KXStyle::kBack);
        if (style->colorText(KXStyle::kFore).size()) fore = style->uiColor(KXStyle::kFore);
        if (style->actionColor() && !style->actionColor()->empty()) action = style->uiColor(KXStyle::kAction);
        if (style->fontName_ && !style->fontName_->empty()) font = KXUserInterface::getFontFromStyle(style);
    }
    if (auto bar = std::dynamic_pointer_cast<plat::SearchBar>(filterBar_)) {
        bar->setBarTintColor(back);
        bar->setTintColor(action);
        // The scope buttons are a segmented control inside the search bar and need their colours
        // set separately. Only direct subviews are looked at.
        for (const auto& sub : bar->subviews()) {
            if (auto segments = std::dynamic_pointer_cast<plat::SegmentedControl>(sub)) {
                segments->setBackgroundColor(back);
                segments->setTintColor(action);
            }
        }
    } else if (filterBarType_ == 4 && filterBar_) {
        KXStyleManager::setupViewWithStyle(filterBar_, style);
    }
    // currentItemCount_ is created together with countBar_ in loadView, so this one test covers
    // both.
    if (countBar_) {
        countBar_->setBackgroundColor(back);
        // The count takes the action colour when it works as a switch for the filter bar, so it
        // looks like something to tap.
        currentItemCount_->setTextColor(countBarTogglesFilterBar_ ? action : fore);
        currentItemCount_->setFont(font ? font : plat::Font::systemFontOfSize(13));
    }
}

// The base class has a search bar of its own and both can report to this screen. The callbacks ask
// here first and leave the other bar to the base class where it handles the event.
bool KXItemListViewController::isFilterBar(const plat::SearchBar& bar) const {
    return filterBar_.get() == &bar && searchBar_.get() != &bar;
}

void KXItemListViewController::searchBarTextDidChange(plat::SearchBar& bar, const std::string& text) {
    if (!isFilterBar(bar)) return KXViewController::searchBarTextDidChange(bar, text);
    // Each change of the text runs the full reload, so the list follows the typing and the search
    // button has nothing left to do but end the editing.
    filterValue_ = Value(text);
    reload();
}

void KXItemListViewController::searchBarCancelButtonClicked(plat::SearchBar& bar) {
    if (!isFilterBar(bar)) return KXViewController::searchBarCancelButtonClicked(bar);
    bar.endEditing(true);
    // Only the value is cleared. A filterKey_ chosen with a scope button stays in force for the
    // next text.
    filterValue_ = Value();  // the bar keeps its text
    reload();
}

void KXItemListViewController::searchBarSearchButtonClicked(plat::SearchBar& bar) {
    if (!isFilterBar(bar)) return KXViewController::searchBarSearchButtonClicked(bar);
    bar.endEditing(true);
}

void KXItemListViewController::searchBarSelectedScopeButtonIndexDidChange(plat::SearchBar& bar, long scope) {
    if (!isFilterBar(bar)) return;
    // A button past the filter keys filters on every key, as "any" does.
    const std::size_t keys = filterKeys_ ? filterKeys_->count() : 0;
    // Button 0 is "any", so button n stands for key n - 1: with the keys "name" and "city", button
    // 2 filters on "city". The test for at least 1 comes first, because a negative number would
    // turn into a huge one in the cast.
    if (scope >= 1 && std::size_t(scope) <= keys && filterKeys_->objectAtIndex(std::size_t(scope - 1)).isString()) {
        filterKey_ = filterKeys_->objectAtIndex(std::size_t(scope - 1)).str();
    } else {
        // An empty key sends sortAndFilterNow on to filterKeys, which is what makes "any" search
        // all the text keys.
        filterKey_ = std::string();
    }
    reload();
}

// ---- view life

void KXItemListViewController::loadView() {
    // Builds the table and the count bar only. The filter bar is made by resolveFilterBar, and the
    // rows are filled by reload, when the view is about to appear.
    willLoadView();
    contentView_ = std::make_shared<KXContentView>(plat::applicationFrame());
    contentView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    setView(contentView_);
    plat::Rect bounds = contentView_->bounds();
    // A table's style is fixed when it is created, so a later change of grouped_ does not alter
    // the table made here.
    tblView_ = std::make_shared<KXTableView>(plat::Rect(0, 0, bounds.width(), bounds.height()),
                                             grouped_ ? plat::TableViewStyle::Grouped : plat::TableViewStyle::Plain);
    auto me = std::static_pointer_cast<KXItemListViewController>(self());
    tblView_->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(me));
    tblView_->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(me));
    tblView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    tblView_->setSectionIndexMinimumDisplayRowCount(minimumRowsForIndex_);
    contentView_->setMainView(tblView_);
    contentView_->setScrollView(tblView_);
    if (pullToRefresh_) refreshControl_ = addPullToRefresh(*tblView_);
    // The count bar is built even when it is to stay hidden, so showCountBar only has to reveal
    // it.
    countBar_ = std::make_shared<KXItemListTapView>(plat::Rect(0, 0, bounds.width(), 20));
    countBar_->setParentController(self());
    currentItemCount_ = std::make_shared<plat::Label>(plat::Rect(4, 1, bounds.width() - 8, 18));
    currentItemCount_->setTextAlignment(plat::TextAlignment::Center);
    currentItemCount_->setBackgroundColor(plat::Color::clearColor());
    currentItemCount_->setFont(plat::Font::systemFontOfSize(13));
    countBar_->addSubview(currentItemCount_);
    countBar_->setBackgroundColor(plat::Color::rgba(115 / 255.0, 135 / 255.0, 165 / 255.0, 1));
    currentItemCount_->setTextColor(plat::Color::white(1));
    countBar_->setHidden(!displayCountBar_);
    contentView_->addBottomPin(countBar_);
    contentView_->setNeedsLayout();
}

std::optional<plat::IndexPath> KXItemListViewController::reselectionPath() const {
    // The item is preferred because it can be found again after a new sorting: if it moved from
    // row 2 to row 5, row 5 is given. pushActionIndex_ is only a position and may no longer fit
    // the list, hence the test in validPath.
    if (auto path = pathOf(sortManager_->focusItem_)) return path;
    return pushActionIndex_;
}

bool KXItemListViewController::validPath(const plat::IndexPath& path) const {
    if (!tblView_) return false;
    // The section is compared first, so the table is not asked for the rows of a section it does
    // not have.
    return path.section < tblView_->numberOfSections() && path.row < tblView_->numberOfRowsInSection(path.section);
}

void KXItemListViewController::viewWillAppear(bool animated) {
    // The general title is used only if nothing has set one before.
    if (title().empty()) setTitle(localized("strItems"));
    Weak<Object> weak = self();
    plat::RunLoop::main()->perform([weak] {
        if (auto me = std::dynamic_pointer_cast<KXItemListViewController>(weak.lock())) {
            me->showActivityIndicatorIfNeeded();
        }
    });
    // The filter bar is brought up to date before the reload. The reload in turn must come before
    // the selection below, since validPath checks against the rows the table then has.
    resolveFilterBar();
    reload();
    // A row is kept here when a pushed screen was opened from it, so that row is selected and
    // brought to the middle. Otherwise the list scrolls to the sort manager's first item, if it
    // has one.
    if (pushActionIndex_) {
        if (auto path = reselectionPath(); path && validPath(*path)) {
            tblView_->selectRowAtIndexPathAnimatedScrollPosition(*path, false, plat::TableViewScrollPosition::Middle);
            tblView_->scrollToRowAtIndexPathAtScrollPositionAnimated(*path, plat::TableViewScrollPosition::Middle,
                                                                     false);
        }
    } else if (auto first = pathOf(sortManager_->firstItem_); first && validPath(*first)) {
        tblView_->scrollToRowAtIndexPathAtScrollPositionAnimated(*first, plat::TableViewScrollPosition::Top, false);
    }
    KXLayeredImageViewController::viewWillAppear(animated);
}

void KXItemListViewController::viewDidAppear(bool animated) {
    // Without selection only a return from a pushed screen matters here. With selection the row is
    // marked again on each appearance and the controls are resolved for it.
    if (pushActionIndex_ || allowSelection_) {
        if (auto path = reselectionPath(); path && validPath(*path)) {
            tblView_->selectRowAtIndexPathAnimatedScrollPosition(*path, false, plat::TableViewScrollPosition::None);
            if (allowSelection_) {
                resolveControls(true);
            } else {
                tblView_->deselectRowAtIndexPathAnimated(*path, true);  // the row that opened a screen flashes
            }
        }
    }
    // Cleared only now, because viewWillAppear and the lines above still need it. Left in place,
    // it would make a later appearance jump back to this row.
    pushActionIndex_.reset();
    KXLayeredImageViewController::viewDidAppear(animated);
}

void KXItemListViewController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
    KXLayeredImageViewController::didRotateFromInterfaceOrientation(from);
    if (!tblView_) return;
    // Row height depends on the width, so the metrics are measured again and set before the table
    // reloads. The items and their order are unchanged, so there is no new sorting pass.
    tblView_->synthesizeStyles();
    setRowMetrics();
    tblView_->setRowHeight(rowHeight_);
    // Cells already on screen hold leaves placed for the old width and are told to place them
    // again.
    for (const auto& cell : tblView_->visibleCells()) {
        if (auto item = std::dynamic_pointer_cast<KXItemCell>(cell)) item->setLayoutLeaves(true);
        cell->setNeedsLayout();
    }
    tblView_->reloadData();
    // The label was given a fixed frame and no resizing mask in loadView, so its width is set by
    // hand: a bar 480 points wide gives a label of 472, with 4 points on each side.
    if (countBar_) currentItemCount_->setFrame(plat::Rect(4, 1, countBar_->bounds().width() - 8, 18));
    applyFilterBarStyle();
}

}  // namespace kx
