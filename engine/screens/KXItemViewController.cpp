// The item-detail screen: configuration keys, the view, the focus item, the title and the
// moments the rows are rebuilt.
#include "engine/screens/KXItemViewController.h"

#include <algorithm>

#include "engine/app/KXAppDelegate.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXSortManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/NSObjectAdditions.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXCellMetric.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXTableView.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/RefreshControl.h"
#include "platform/runtime/Format.h"
#include "platform/ui/Application.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::isEmpty;

// The strings are the names by which these members are set and read by key, so renaming one here
// cuts off every configuration that uses it, even though the C++ still compiles.
KX_CLASS(KXItemViewController, KXLayeredImageViewController) {
    c.field("styleId", &KXItemViewController::styleId_);
    c.field("itemStyleId", &KXItemViewController::itemStyleId_);
    c.field("alternatingItemStyleId", &KXItemViewController::alternatingItemStyleId_);
    c.field("labelStyleId", &KXItemViewController::labelStyleId_);
    c.field("alternatingLabelStyleId", &KXItemViewController::alternatingLabelStyleId_);
    c.field("valueStyleId", &KXItemViewController::valueStyleId_);
    c.field("badgeStyleId", &KXItemViewController::badgeStyleId_);
    c.field("backgroundStyleId", &KXItemViewController::backgroundStyleId_);
    c.field("layoutId", &KXItemViewController::layoutId_);
    c.field("layoutHeight", &KXItemViewController::layoutHeight_);
    c.field("groups", &KXItemViewController::groups_);
    c.field("attachGroups", &KXItemViewController::attachGroups_);
    c.field("minLabelWidth", &KXItemViewController::minLabelWidth_);
    c.field("maxLabelWidth", &KXItemViewController::maxLabelWidth_);
    c.field("filterType", &KXItemViewController::filterType_);
    c.field("autoDisplay", &KXItemViewController::autoDisplay_);
    c.field("autoPrettify", &KXItemViewController::autoPrettify_);
    c.field("autoTitleCase", &KXItemViewController::autoTitleCase_);
    c.field("autoDrilldown", &KXItemViewController::autoDrilldown_);
    c.field("autoPhone", &KXItemViewController::autoPhone_);
    c.field("autoEmail", &KXItemViewController::autoEmail_);
    c.field("autoEvent", &KXItemViewController::autoEvent_);
    c.field("autoMap", &KXItemViewController::autoMap_);
    c.field("autoBrowse", &KXItemViewController::autoBrowse_);
    c.field("autoFuzzyMatching", &KXItemViewController::autoFuzzyMatching_);
    c.field("pullToRefresh", &KXItemViewController::pullToRefresh_);
    c.field("autoPromote", &KXItemViewController::autoPromote_);
    c.field("autoImage", &KXItemViewController::autoImage_);
    c.field("autoHtml", &KXItemViewController::autoHtml_);
    c.field("enterEdit", &KXItemViewController::enterEdit_);
    c.field("zoomImageHolders", &KXItemViewController::zoomImageHolders_);
    c.field("manageTitle", &KXItemViewController::manageTitle_);
    c.getter("itemCount", &KXItemViewController::itemCount);
    c.getter("lastIndex", &KXItemViewController::lastIndex);
    c.getter("selectedIndex", &KXItemViewController::selectedIndex);
    c.getter("hasPrev", &KXItemViewController::hasPrev);
    c.getter("hasNext", &KXItemViewController::hasNext);
    c.getter("focusItem", &KXItemViewController::focusItem);
    // Both names lead to the same getter, so a key read of itemContext and one of focusItem cannot
    // drift apart.
    c.getter("itemContext", &KXItemViewController::focusItem);
    c.method("prev", &KXItemViewController::prev);
    c.method("next", &KXItemViewController::next);
    methodTaking(c, "prevAndApplyProperties:", &KXItemViewController::prevAndApplyProperties, {{"properties", ArgumentKind::Dictionary}});
    methodTaking(c, "nextAndApplyProperties:", &KXItemViewController::nextAndApplyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.method("reload", &KXItemViewController::reload);
    c.method("reloadData", &KXItemViewController::reloadData);
    c.method("refreshDataSource", &KXItemViewController::refreshDataSource);
    c.method("showActivityIndicatorIfNeeded", &KXItemViewController::showActivityIndicatorIfNeeded);
    methodTaking(c, "applyProperties:", &KXItemViewController::applyProperties, {{"properties", ArgumentKind::Dictionary}});
}

namespace {

// Items are matched by identity: the same object, or equal plain values.
bool identical(const Value& a, const Value& b) {
    // Two objects match only when they are the same instance: two dictionaries with equal contents
    // are different items, and an object never matches a plain value.
    if (a.isObject() || b.isObject()) return a.isObject() && b.isObject() && a.object() == b.object();
    // An absent value matches nothing, not even another absent value.
    return a.isPresent() && a == b;
}

bool onTablet() {
    // Without an app delegate the answer is no, and the phone widths stay in force.
    auto delegate = KXAppDelegate::appDelegate();
    return delegate && delegate->iPadIdiom;
}

}  // namespace

KXItemViewController::KXItemViewController() : groups_(Array::make()) {
    // Raises the header's defaults of 40 and 100. This happens during construction, so widths
    // configured later still win.
    if (onTablet()) {
        minLabelWidth_ = 80;
        maxLabelWidth_ = 200;
    }
}

KXItemViewController::~KXItemViewController() {
    // At process exit the run loop the table would schedule its layout on is already gone.
    if (propsView_ && !processIsExiting()) {
        // The table is shared with the content view and may outlive this controller, so both links
        // back are cut to keep it from asking a destroyed object for rows.
        propsView_->setDataSource(nullptr);
        propsView_->setDelegate(nullptr);
    }
}

// A value that is not an array becomes an empty one, so this setter never leaves groups_ null.
void KXItemViewController::setGroups(const Value& groups) { groups_ = groups.array() ? groups.array() : Array::make(); }

KXSortManager& KXItemViewController::sortManager() {
    // A manager handed in through setSortManager is used as it is, and one is made only when none
    // was given. The reference returned is good only while sortManager_ holds that manager, so
    // don't keep it across a setSortManager call.
    if (!sortManager_) sortManager_ = std::make_unique<KXSortManager>();
    return *sortManager_;
}

// An empty layout id counts as none, and the screen then shows ordinary rows.
bool KXItemViewController::inLayoutMode() const { return layoutId_ && !layoutId_->empty(); }

// ---- read-only values

long KXItemViewController::itemCount() { return long(sortManager().itemCount_); }

// Zero-based position in the sorted list. It is -1 both when nothing has the focus and when the
// focus item is not found in the list.
long KXItemViewController::selectedIndex() {
    Value focus = sortManager().focusItem_;
    if (focus.isNil()) return -1;
    std::size_t index = sortManager().sortIndexForItem(focus);
    return index == KXSortManager::kNotFound ? -1 : long(index);
}

bool KXItemViewController::hasPrev() {
    KXSortManager& sm = sortManager();
    // A zero unfiltered count means no list was sorted in, as with a single-object source, and a
    // zero item count means there is nothing to step to. Past this check, the ends are found by
    // identity: in a list of three with the focus on the first, hasPrev is false and hasNext is
    // true.
    if (sm.unfilteredCount_ == 0 || sm.itemCount_ == 0) return false;
    return !identical(sm.focusItem_, sm.firstItem_);
}

bool KXItemViewController::hasNext() {
    KXSortManager& sm = sortManager();
    if (sm.unfilteredCount_ == 0 || sm.itemCount_ == 0) return false;
    return !identical(sm.focusItem_, sm.lastItem_);
}

// ---- focus

Value KXItemViewController::focusItem() {
    KXSortManager& sm = sortManager();
    // Once the manager holds a list its focus is the answer, even when that focus is nil. The
    // source is consulted only while the manager is empty.
    if (sm.unfilteredCount_ > 0) return sm.focusItem_;
    Value source = focusDataSource();
    if (source.array()) {
        // A list with no sorted items must not pass for an item itself, so an empty dictionary
        // stands in. It is kept, because items are compared by identity and repeated calls should
        // return the same object.
        if (!emptyItem_) emptyItem_ = Dictionary::make();
        return Value(emptyItem_);
    }
    return source;
}

Value KXItemViewController::fieldContext() {
    // A non-empty last field context takes precedence over the base class's one, which also
    // affects how the title template resolves.
    if (lastFieldContext_ && !lastFieldContext_->empty()) return Value(*lastFieldContext_);
    return KXViewController::fieldContext();
}

void KXItemViewController::setupSortManager() {
    KXSortManager& sm = sortManager();
    Value source = focusDataSource();
    // With no data, the manager keeps its items and its focus.
    if (source.isNil()) return;
    Ref<Array> list = source.array();
    if (!list) {
        // A source that is not a list is taken as one item. If the manager already holds it, the
        // focus moves there and prev and next work around it. If not, the focus is cleared, and
        // with an empty manager focusItem() falls back to the source itself.
        if (!identical(source, sm.focusItem_)) {
            sm.focusItem_ = sm.sortIndexForItem(source) != KXSortManager::kNotFound ? source : Value();
        }
        return;
    }
    // An empty list does not empty the manager, which keeps what it held before.
    if (list->count() == 0) return;
    // The list the sort manager holds is replaced when the source delivers another one;
    // the focus then stays on the same item (by its id) when it is still there.
    if (sm.unfilteredCount_ > 0 && sortedList_.lock() == list) return;
    // Saved now because the focus is overwritten with the first item below.
    Value previous = sm.focusItem_;
    // Also true on the first pass with a shared manager that another screen filled: sortedList_ is
    // still unset then, so the list is sorted in again and the focus has to be found by id.
    const bool refill = sm.unfilteredCount_ > 0;
    sm.compareNonTextAsText_ = true;
    sm.sortAndDistributeItemsAmongSections(list);
    // Held weakly and compared by identity, so the same array changed in place is not sorted
    // again.
    sortedList_ = list;
    sm.focusItem_ = sm.firstItem_;
    // On a first fill, or with no earlier focus, the first item keeps the focus.
    if (!refill || previous.isNil()) return;
    Value idPath = itemIdKeyPath();
    // Without an id key path the old item cannot be recognized in the new list, so the focus stays
    // on the first item.
    if (isEmpty(idPath) || !idPath.isString()) return;
    Value wanted = KXValueForKeyPath(previous, idPath.str());
    if (wanted.isNil()) return;
    Ref<Array> sorted = sm.sortedItems();
    if (!sorted) return;
    // If the old focus had id 7 and the new list holds 5, 7, 9, the focus starts on 5 and moves to
    // 7. If 7 is gone it stays on 5, and if several items share the id the first in sorted order
    // wins.
    for (const Value& candidate : *sorted) {
        if (KXValueForKeyPath(candidate, idPath.str()) == wanted) {
            sm.focusItem_ = candidate;
            return;
        }
    }
}

void KXItemViewController::resolveTitle() {
    // Values its texts read from sources still loading bring this screen a notice when they come.
    KXMacroManager::DrawnBy drawn(self());
    auto macros = KXMacroManager::sharedInstance();
    if (!manageTitle_) {
        // With no template the present title is left alone.
        if (isEmpty(titleTemplate_ ? Value(*titleTemplate_) : Value())) return;
        Value title = macros->resolveMacroWithItemAndKey(Value(*titleTemplate_), itemContext(), fieldContext());
        setTitle(title.isString() ? title.str() : std::string());
        return;
    }
    // Here the title is taken from the item's own content instead of its position in the list.
    if (autoDisplay_) {
        Value item = focusItem();
        std::string property = KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(item, autoFuzzyMatching_);
        if (property.empty()) {
            setTitle(localized("strItem"));
        } else if (property == "className") {
            // The class name is no useful title, so a general localized word is shown instead.
            setTitle(localized("strTypeDictionary"));
        } else {
            // The property's name is one of the item's own keys (data): its value is read as an
            // item macro reads it, never by writing the name into a macro.
            Value title = macros->resolveItemValueForKeyPathFromItemWithFormat(property, item, "");
            setTitle(title.isString() ? title.str() : std::string());
        }
        return;
    }
    KXSortManager& sm = sortManager();
    // A nil focus is treated as not found without a lookup, so both cases share the branch below.
    std::size_t index = sm.focusItem_.isNil() ? KXSortManager::kNotFound : sm.sortIndexForItem(sm.focusItem_);
    if (index == KXSortManager::kNotFound) {
        // An active filter gets its own text, since the item may exist but be filtered out.
        setTitle(localized(sm.isFiltering() ? "plcNotInFilter" : "strItem"));
        return;
    }
    const double count = double(sm.itemCount_);
    const double total = double(sm.unfilteredCount_);
    if (count == 0) {
        setTitle(format(localized("fmtItemOfCount"), Value(0.0), Value(0.0)));
    } else if (count == total) {
        // The index is zero-based and the title counts from one: index 2 in an unfiltered list of
        // 10 gives 3 and 10.
        setTitle(format(localized("fmtItemOfCount"), Value(double(index + 1)), Value(count)));
    } else {
        // With a filter that leaves 4 of 10 items, index 2 gives 3, 4 and 10.
        setTitle(format(localized("fmtItemOfCountWithTotal"), Value(double(index + 1)), Value(count), Value(total)));
    }
    // Recorded only on this path. With a configured title, with autoDisplay or with an item that
    // was not found, the earlier value remains.
    lastKnownIndex_ = long(index);
}

void KXItemViewController::showActivityIndicatorIfNeeded() {
    Value source = resolvedDataSource();
    // Plain data needs no notice and no indicator, so only objects that act as data sources go
    // further.
    if (!source.isObject() || !source.object()->conformsTo(kKXDataSource)) return;
    auto* live = dynamic_cast<KXDataSource*>(source.object().get());
    if (!live) return;
    // Registered whether or not the source is loading now, so later updates reach this screen too.
    // Only the indicator depends on the loading state.
    KXDataStore::sharedInstance()->notifyWhenDataSourceUpdatedForSourceWithShareKey(self(), live->sourceId(),
                                                                                    live->shareKey());
    if (live->isLoading()) showActivityIndicator();
}

// ---- rebuilding

void KXItemViewController::scrollToTop() {
    if (propsView_) propsView_->scrollRectToVisibleAnimated(plat::Rect(0, 0, 1, 1), false);
}

// Does what reloadData does and also resolves the controls, which waits until the view is loaded.
void KXItemViewController::reload() {
    reloadData();
    if (isViewLoaded()) resolveControls(true);
}

void KXItemViewController::reloadData() {
    // The layout and the measurements go before the table reloads, so the rows it then asks for
    // are not drawn from stale ones.
    layout_ = nullptr;
    metricArrays_.clear();
    if (propsView_) propsView_->reloadData();
    if (pullToRefresh_) endRefreshingUnlessSourceLoads(refreshControl_);
}

void KXItemViewController::reset() {
    // Only the stored rows are dropped and the table is not told, so the caller has to rebuild the
    // sections and reload.
    sections_.clear();
    metricArrays_.clear();
}

void KXItemViewController::refreshDataSource() {
    KXViewController::refreshDataSource();
    showActivityIndicatorIfNeeded();
    // The order matters: the sort manager settles the focus item, setupView builds the sections
    // for that item, reload shows them, and the title reads the final focus and index.
    setupSortManager();
    setupView();
    reload();
    scrollToTop();
    resolveTitle();
}

void KXItemViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    KXViewController::onDataSourceUpdatedWithShareKey(sourceId, shareKey);
    if (!isBoundToSource(sourceId, shareKey)) {
        // A source its rows or title read: the same item, its rows measured and drawn again where
        // the person is.
        setupView();
        reloadData();
        resolveTitle();
        return;
    }
    // The screen's own data changed, so the item may be another one: the focus is settled again,
    // the rows are rebuilt and the table returns to the top.
    setupSortManager();
    setupView();
    reload();
    scrollToTop();
    resolveTitle();
    if (!isViewLoaded()) return;
    KXViewController::resolveControls(true);
    resolveErrorView();
}

void KXItemViewController::applyProperties(const Ref<Dictionary>& properties) {
    // Runs first so the fields already hold the new values when they are copied and used below.
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    // The two groups of keys cost differently: style keys need only a redraw, while data keys can
    // change the item or its rows and so need the sections rebuilt.
    const bool styles =
        holdsAnyKey(*properties, {"minLabelWidth", "maxLabelWidth", "styleId", "itemStyleId", "alternatingItemStyleId",
                                  "labelStyleId", "valueStyleId", "badgeStyleId", "backgroundStyleId"});
    const bool data = holdsAnyKey(*properties, {"dataSource", "dataSourceId", "dataSourceKeyPath", "layoutId",
                                                "layoutHeight", "groups", "attachGroups", "filterType", "autoDisplay"});
    // The table keeps its own copies of the style ids, so a change on a visible screen has to be
    // passed on here.
    if (styles && propsView_) {
        propsView_->styleId = styleId_;
        propsView_->itemStyleId = itemStyleId_;
        propsView_->alternatingItemStyleId = alternatingItemStyleId_;
        propsView_->backgroundStyleId = backgroundStyleId_;
    }
    if (data) {
        showActivityIndicatorIfNeeded();
        setupSortManager();
        setupView();
    }
    // Other keys leave the rows, the scroll position and the title untouched.
    if (!styles && !data) return;
    reload();
    scrollToTop();
    resolveTitle();
}

// ---- sections

void KXItemViewController::setSections(std::vector<Ref<Array>> sections) {
    sections_ = std::move(sections);
    // Measurements are stored by section and row, so any change to the sections makes them
    // invalid. The other methods that change sections clear them for the same reason.
    metricArrays_.clear();
}

Ref<Array> KXItemViewController::createSection() {
    auto section = Array::make();
    sections_.push_back(section);
    metricArrays_.clear();
    return section;
}

void KXItemViewController::addSection(const Ref<Array>& section) {
    if (!section) return;
    sections_.push_back(section);
    metricArrays_.clear();
}

Ref<Array> KXItemViewController::sectionAtIndex(std::size_t index) const {
    // Past the end the answer is null, which callers have to check.
    return index < sections_.size() ? sections_[index] : nullptr;
}

void KXItemViewController::addObjectToSectionAtIndex(const Value& object, std::size_t index) {
    Ref<Array> section = sectionAtIndex(index);
    // A section that cannot be changed is left as it is, and the object is not added.
    if (!section || !section->isMutable()) return;
    section->addObject(object);
    metricArrays_.clear();
}

void KXItemViewController::addObjectToSection(const Value& object, const Ref<Array>& section) {
    // Only an array that is already one of the screen's sections is accepted, compared by identity
    // and not by contents.
    if (std::find(sections_.begin(), sections_.end(), section) == sections_.end()) return;
    section->addObject(object);
    metricArrays_.clear();
}

Value KXItemViewController::elementAt(long section, long row) const {
    // A negative section turns into a huge unsigned index, which sectionAtIndex answers with null,
    // so out-of-range sections and rows both give an empty value.
    Ref<Array> s = sectionAtIndex(std::size_t(section));
    if (!s || row < 0 || std::size_t(row) >= s->count()) return {};
    return s->objectAtIndex(std::size_t(row));
}

// ---- view life

void KXItemViewController::loadView() {
    willLoadView();
    auto content = std::static_pointer_cast<KXContentView>(standardContentView());
    content->setBackgroundColor(plat::TableView::groupedBackgroundColor());
    plat::Rect frame = content->frame();
    // The style is passed at construction, so attachGroups_ has to be set before the view loads to
    // take effect here.
    propsView_ = std::make_shared<KXTableView>(plat::Rect(0, 0, frame.width(), frame.height()),
                                               attachGroups_ ? plat::TableViewStyle::Plain
                                                             : plat::TableViewStyle::Grouped);
    propsView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    auto me = self_();
    // The table wants each role as its own interface type. The casts share ownership with self_(),
    // so no second owner of this object is created.
    propsView_->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(me));
    propsView_->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(me));
    // A view that is loaded again starts without rows or measurements from the earlier one, and
    // outside edit mode.
    sections_.clear();
    metricArrays_.clear();
    editingValues_ = false;
    content->setMainView(propsView_);
    content->setScrollView(propsView_);
    if (pullToRefresh_) refreshControl_ = addPullToRefresh(*propsView_);
    content->setNeedsLayout();
}

void KXItemViewController::viewWillAppear(bool animated) {
    // A title or template present before the first appearance was configured, so the screen stops
    // making its own. This is checked only once, because later title() would also return a title
    // that resolveTitle had set.
    if (!viewedOnce_ && (!title().empty() || !isEmpty(titleTemplate_ ? Value(*titleTemplate_) : Value()))) {
        manageTitle_ = false;
    }
    // Copied on each appearance, so ids that were set before the table existed reach it before its
    // rows are built.
    if (propsView_) {
        propsView_->styleId = styleId_;
        propsView_->itemStyleId = itemStyleId_;
        propsView_->alternatingItemStyleId = alternatingItemStyleId_;
        propsView_->labelStyleId = labelStyleId_;
        propsView_->alternatingLabelStyleId = alternatingLabelStyleId_;
        propsView_->badgeStyleId = badgeStyleId_;
        propsView_->backgroundStyleId = backgroundStyleId_;
    }
    // The full setup runs on the first appearance only. Coming back from a pushed screen keeps the
    // item, the rows and the scroll position.
    if (!viewedOnce_) {
        showActivityIndicatorIfNeeded();
        setupSortManager();
        setupView();
        resolveTitle();
        resolveControls(true);
    } else if (editingValues_) {
        // Back from an editor: the edited value is in the item; show it.
        reloadData();
    }
    // Works once: the flag is cleared so that returning from an editor does not start edit mode
    // again. It comes after the setup so the rows already exist.
    if (enterEdit_) {
        setEditingAnimated(true, animated);
        enterEdit_ = false;
    }
    viewedOnce_ = true;
    KXLayeredImageViewController::viewWillAppear(animated);
}

void KXItemViewController::viewDidAppear(bool animated) {
    if (propsView_) {
        // A row tapped to open another screen may still be selected on return, so its highlight is
        // removed here, once the screen is visible again.
        if (auto selected = propsView_->indexPathForSelectedRow()) {
            propsView_->deselectRowAtIndexPathAnimated(*selected, animated);
        }
    }
    KXLayeredImageViewController::viewDidAppear(animated);
}

void KXItemViewController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
    KXLayeredImageViewController::didRotateFromInterfaceOrientation(from);
    if (!propsView_) return;
    propsView_->synthesizeStyles();
    propsView_->beginUpdates();
    // Rotation changes the width the rows were measured for. A layout row is rebuilt from its
    // section up, while ordinary rows keep their sections and are only measured again.
    if (inLayoutMode()) {
        setupView();
        reload();
    } else {
        reloadData();
    }
    // Closes the beginUpdates above, so no early return may be added between the two.
    propsView_->endUpdates();
}

}  // namespace kx
