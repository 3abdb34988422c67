/*
 * Presents a screen's configured tabs as rows of a table and opens a tab's screen by pushing it on
 * the navigation controller. Building the tabs fills lists of screens, ids and definitions that
 * share one row index; the table callbacks read them by that index. The build must come before
 * rows are asked for, so it runs when the screen is about to appear and again when properties
 * replace the tabs or the data source. Badge texts are kept apart, by tab id, so they outlast both
 * cell reuse and a rebuild of the tabs.
 */
#include "engine/screens/KXListTabController.h"

#include "engine/config/KXTabDefinition.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXItemCell.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

KX_CLASS(KXListTabController, KXLayeredImageViewController) {
    using C = KXListTabController;
    c.field("tabs", &C::tabs_);
    c.field("backgroundStyleId", &C::backgroundStyleId_);
    c.field("styleId", &C::styleId_);
    c.field("itemStyleId", &C::itemStyleId_);
    c.field("badgeStyleId", &C::badgeStyleId_);
    c.field("showTabNames", &C::showTabNames_);
    c.field("showTabImages", &C::showTabImages_);
    c.field("shrinkImagesToStandardSize", &C::shrinkImagesToStandardSize_);
    c.field("passDownInheritableDefaults", &C::passDownInheritableDefaults_);
    c.field("suppressInheritableDefaultsForSelf", &C::suppressInheritableDefaultsForSelf_);
    // Exposed for reading only: these lists and rowTabs_ must keep one entry per row in the same
    // order, because the table callbacks index them all with the same row.
    c.readonlyField("viewControllers", &C::viewControllers_);
    c.readonlyField("tabIds", &C::tabIds_);
    c.method("setupViewControllers", &C::setupViewControllers);
    methodTaking(c, "setTabBadge:toValue:", &C::setTabBadgeToValue, {{"tab id", ArgumentKind::Text}, {"badge", ArgumentKind::Text}});
    methodTaking(c, "setTabBadge:toContentsOfUrl:", &C::setTabBadgeToContentsOfUrl, {{"tab id", ArgumentKind::Text}, {"resource id or URL", ArgumentKind::Text}});
    methodTaking(c, "clearTabBadge:", &C::clearTabBadge, {{"tab id", ArgumentKind::Text}});
    c.method("clearTabBadges", &C::clearTabBadges);
    methodTaking(c, "applyProperties:", &C::applyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.conforms("KXRestoreLocation");
}

namespace {
// One identifier serves all rows, so a dequeued cell may have shown any other tab. Whatever
// differs between rows must therefore be set each time a cell is configured.
constexpr const char* kReuseId = "layoutId";
// Gives no value for anything but a non-empty string; the badge code takes that as "no badge".
std::optional<std::string> text(const Value& v) {
    return v.isString() && !v.str().empty() ? std::optional<std::string>(v.str()) : std::nullopt;
}
}  // namespace

// The lists start empty, not null, because the row count and the tab lookup use them without a
// null check. rowTabs_ is only made by the first build, which is why the cell code tests it.
KXListTabController::KXListTabController()
    : tabs_(Array::make()),
      viewControllers_(Array::make()),
      tabIds_(Array::make()),
      tabsById_(Dictionary::make()),
      badgesById_(Dictionary::make()) {}

KXListTabController::~KXListTabController() = default;

// The cast is unchecked, so standardContentView() has to return a KXContentView. The table starts
// without rows or styles of its own; viewWillAppear supplies both.
void KXListTabController::loadView() {
    willLoadView();
    auto content = std::static_pointer_cast<KXContentView>(standardContentView());
    const plat::Rect bounds = content->bounds();
    tblView_ = std::make_shared<KXTableView>(plat::Rect(0, 0, bounds.width(), bounds.height()),
                                             plat::TableViewStyle::Plain);
    auto me = std::static_pointer_cast<KXListTabController>(self());
    tblView_->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(me));
    tblView_->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(me));
    tblView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    content->setMainView(tblView_);
    content->setScrollView(tblView_);
    content->setNeedsLayout();
}

// Does nothing once there is at least one screen, so the screens and their state survive later
// appearances. To force a rebuild, empty viewControllers_ first, as applyProperties does. If no
// tab was visible, the next call builds again.
void KXListTabController::setupViewControllers() {
    if (viewControllers_->count() > 0) return;
    auto screens = Array::make();
    tabIds_ = Array::make();
    tabsById_ = Dictionary::make();
    rowTabs_ = Array::make();
    // Visibility is judged against the item and field of this moment, and the outcome holds until
    // the next rebuild.
    Value item = itemContext(), key = fieldContext();
    const std::size_t count = tabs_ ? tabs_->count() : 0;
    // place counts configured tabs, while a row counts visible ones. With three tabs of which the
    // second is hidden, an unnamed third has place 2 but lands in row 1 and is called "Tab 2",
    // since one screen was added before it.
    for (std::size_t place = 0; place < count; ++place) {
        auto tab = KXTabBarController::tabDefinitionOf(tabs_->objectAtIndex(place), place, uid());
        if (!tab || !tab->isVisibleForItemAndKey(item, key)) continue;
        // An unnamed tab is called by its row (1-based).
        if (!tab->name_) tab->name_ = "Tab " + std::to_string(screens->count() + 1);
        if (!tab->image_) tab->image_ = "";
        Value tabId = KXTabBarController::tabIdOf(*tab);
        Ref<plat::ViewController> screen = KXTabBarController::screenForTab(*tab, place, uid());
        screens->addObject(Value(screen));
        // An id that is not a string is added as well, so that the ids stay aligned with the
        // screens and rowTabs_. Such a row opens normally but cannot be addressed by a badge call.
        tabIds_->addObject(tabId);
        rowTabs_->addObject(Value(tab));
        if (tabId.isString()) tabsById_->setObjectForKey(Value(tab), tabId);
        auto kxScreen = std::dynamic_pointer_cast<KXViewController>(screen);
        if (passDownInheritableDefaults_ && kxScreen) {
            KXTabBarController::passDownInheritableTabPropertiesToChild(self(), kxScreen);
        }
        screen->setTitle(*tab->name_);
    }
    // Without tabs the build runs at every appearance: the line is written once.
    if (count == 0 && !emptyTabsReported_) _KXLogVerbose(kKXLogWarning, "Screen %@: its tabs are empty", uid());
    // Resets once tabs are configured, so a later change back to none is logged again. The count
    // is of configured tabs: a list whose tabs are all hidden logs nothing.
    emptyTabsReported_ = count == 0;
    viewControllers_ = screens;
}

// Before loadView has made the table there is nothing to style; the ids stay in the fields and
// viewWillAppear passes them on. They are copied before synthesizeStyles() so that it runs with
// the current ones.
void KXListTabController::restyleTable() {
    if (!tblView_) return;
    tblView_->backgroundStyleId = backgroundStyleId_;
    tblView_->styleId = styleId_;
    tblView_->itemStyleId = itemStyleId_;
    tblView_->badgeStyleId = badgeStyleId_;
    tblView_->synthesizeStyles();
}

void KXListTabController::viewWillAppear(bool animated) {
    setupViewControllers();
    restyleTable();
    KXLayeredImageViewController::viewWillAppear(animated);
}

void KXListTabController::viewDidAppear(bool animated) {
    if (tblView_) {
        if (auto selected = tblView_->indexPathForSelectedRow()) {
            // The row that opened the screen flashes back to normal.
            tblView_->selectRowAtIndexPathAnimatedScrollPosition(*selected, false, plat::TableViewScrollPosition::None);
            tblView_->deselectRowAtIndexPathAnimated(*selected, true);
        }
    }
    KXLayeredImageViewController::viewDidAppear(animated);
}

// The base class runs first, so the restyle and the rebuild below work with the fields as it
// leaves them. Null properties still reach the base class but change nothing here.
void KXListTabController::applyProperties(const Ref<Dictionary>& properties) {
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    bool changed = false;
    if (holdsAnyKey(*properties,
                    {"styleId", "itemStyleId", "badgeStyleId", "showTabImages", "showTabNames", "backgroundStyleId"})) {
        restyleTable();
        changed = true;
    }
    // A new data source can change which tabs are visible, so it rebuilds the rows just as new
    // tabs do. The fresh empty list is what lets setupViewControllers get past its early return;
    // the screens built before are dropped from the list.
    if (holdsAnyKey(*properties, {"dataSource", "dataSourceId", "dataSourceKeyPath", "tabs"})) {
        viewControllers_ = Array::make();
        setupViewControllers();
        changed = true;
    }
    if (changed && tblView_) {
        tblView_->reloadData();
        // After a restyle or rebuild the list returns to its top, without animation.
        tblView_->scrollRectToVisibleAnimated(plat::Rect(0, 0, 1, 1), false);
    }
}

// With suppressInheritableDefaultsForSelf_ set, this and the next four overrides skip the base
// class's work for this screen's own bars. The flag does not affect passing the properties down to
// the tabs' screens, which passDownInheritableDefaults_ decides alone.
void KXListTabController::resolveCenterNav(bool animated) {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveCenterNav(animated);
}
void KXListTabController::resolveLeftNav(bool animated) {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveLeftNav(animated);
}
void KXListTabController::resolveRightNav(bool animated) {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveRightNav(animated);
}
void KXListTabController::resolveToolBar(bool animated) {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveToolBar(animated);
}
void KXListTabController::resolveSearchBar() {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveSearchBar();
}

// ---- the table

long KXListTabController::tableViewNumberOfRowsInSection(plat::TableView&, long) {
    return static_cast<long>(viewControllers_->count());
}

Ref<plat::TableViewCell> KXListTabController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                            const plat::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KXItemCell>(table.dequeueReusableCellWithIdentifier(kReuseId));
    if (!cell) {
        cell = std::make_shared<KXItemCell>(plat::TableViewCellStyle::Default, kReuseId);
        cell->setStyle(tblView_->itemStyle);
    }
    cell->setBadgeStyle(tblView_->badgeStyle);
    const auto row = static_cast<std::size_t>(indexPath.row);
    // A row without an id entry or a definition gets the cell back as it is, because the table
    // needs a cell for every row it asks about.
    if (row >= tabIds_->count() || !rowTabs_ || row >= rowTabs_->count()) return cell;
    Value tabId = tabIds_->objectAtIndex(row);
    // The row's own definition: two tabs may share an id, and a tab without one has none.
    auto tab = rowTabs_->objectAtIndex(row).as<KXTabDefinition>();
    if (!tab) return cell;
    const std::string imageId = tab->image_ ? *tab->image_ : std::string();
    // A picture on its way is shown when it comes.
    Weak<plat::TableView> weakTable = std::static_pointer_cast<plat::TableView>(table.shared_from_this());
    // The callback reloads the table instead of filling this cell, which may belong to another row
    // by the time the picture arrives. It holds the table weakly, so a slow load does not keep it
    // alive.
    Ref<plat::Image> image = imageId.empty() ? nullptr
                                             : UIImageAdditions::imageWithResourceIdOrUrl(
                                                   KXConfiguredText::configured(imageId),
                                                   [weakTable](const Ref<plat::Image>& arrived) {
                                                       if (auto shown = weakTable.lock(); shown && arrived) shown->reloadData();
                                                   });
    // The stock tab icons are drawn as silhouettes in the row's colour.
    if (image && imageId.rfind("tab", 0) == 0) {
        // The test is on the start of the id as configured, before KXConfiguredText is applied:
        // "tabHome" would match, "myTab" would not. A cell without a style falls back to black.
        const plat::Color fore = cell->style() ? cell->style()->foreUIColor() : plat::Color::blackColor();
        image = UIImageAdditions::imageWithAlphaFromImageAndColor(*image, fore);
    }
    if (image && shrinkImagesToStandardSize_) {
        image = UIImageAdditions::imageThumbnailOfSizeWithScaling(*image, plat::Size{24, 24}, 6);
    }
    // Set even when there is no image, so that a reused cell loses the picture of its former row.
    cell->imageView()->setImage(image);
    cell->textLabel()->setText(tab->name_ ? *tab->name_ : std::string());
    // An item cell keeps its text label for items drawn through a layout; a tab row has none,
    // and its name is the label.
    cell->textLabel()->setHidden(false);
    cell->setHostTableView(tblView_);
    cell->setSection(0);
    cell->setRow(static_cast<std::uint32_t>(row));
    cell->applyStyles();
    cell->setAccessoryType(plat::TableViewCellAccessoryType::DisclosureIndicator);
    // Read from the stored badges, so a badge set while the row was off screen appears once the
    // row is drawn, and a row without one clears what a reused cell still showed.
    cell->setBadgeText(tabId.isString() ? text(badgesById_->objectForKey(tabId)) : std::nullopt);
    return cell;
}

// The screen pushed is the one kept in viewControllers_, so opening a tab again shows the same
// instance. It receives the focus source before the push, so that it has it when it appears.
void KXListTabController::tableViewDidSelectRowAtIndexPath(plat::TableView&, const plat::IndexPath& indexPath) {
    const auto row = static_cast<std::size_t>(indexPath.row);
    if (row >= viewControllers_->count() || row >= tabIds_->count()) return;
    auto screen = viewControllers_->objectAtIndex(row).as<plat::ViewController>();
    if (!screen) return;
    _KXLogAnalyticVerbose(kKXAnalyticActionTab, Value(descriptiveString(uid())), tabIds_->objectAtIndex(row));
    KXTabBarController::handFocusSource(*screen, focusDataSource(), itemIdKeyPath());
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(screen, true);
}

// ---- badges

long KXListTabController::indexOfTab(const Value& tabId) const {
    if (!tabId.isString()) return -1;
    for (std::size_t i = 0; i < tabIds_->count(); ++i) {
        if (tabIds_->objectAtIndex(i) == tabId) return static_cast<long>(i);
    }
    return -1;
}

// The text is stored first and then put on the row's cell if the table has one at the moment;
// otherwise the cell picks it up when it is next configured. A value that is not a non-empty
// string removes the badge. An id without a row is refused and stores nothing.
void KXListTabController::setTabBadgeToValue(const Value& tabId, const Value& value) {
    const long i = indexOfTab(tabId);
    if (i < 0) return KXTabBarController::refuseUnknownTab(tabId, tabIds_);
    auto shown = text(value);
    if (shown) badgesById_->setObjectForKey(Value(*shown), tabId);
    else badgesById_->removeObjectForKey(tabId);
    if (!tblView_) return;
    if (auto cell = std::dynamic_pointer_cast<KXTableViewCell>(
            tblView_->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(i, 0)))) {
        cell->setBadgeText(shown);
    }
}

void KXListTabController::clearTabBadge(const Value& tabId) { setTabBadgeToValue(tabId, Value("")); }

// The stored texts go first, since the reload configures the cells from them.
void KXListTabController::clearTabBadges() {
    badgesById_->removeAllObjects();
    if (tblView_) tblView_->reloadData();
}

// The id is checked before loading, so an unknown tab costs no request. It is checked again on
// arrival, through setLoadedBadge, because the tabs may have been rebuilt meanwhile. The weak
// reference lets the screen go away during the load; the result is then dropped.
void KXListTabController::setTabBadgeToContentsOfUrl(const Value& tabId, const Value& resourceIdOrUrl) {
    if (indexOfTab(tabId) < 0) return KXTabBarController::refuseUnknownTab(tabId, tabIds_);
    Weak<Object> weak = self();
    KXTabBarController::retrieveBadgeValue(tabId, resourceIdOrUrl, [weak](const Ref<Dictionary>& loaded) {
        if (auto me = std::dynamic_pointer_cast<KXListTabController>(weak.lock())) me->setLoadedBadge(loaded);
    });
}

void KXListTabController::loadBadgeFromUrl(const Ref<Dictionary>& request) {
    if (request) setTabBadgeToContentsOfUrl(request->objectForKey("tabId"), request->objectForKey("resourceIdOrUrl"));
}

// Expects the tab's id under "tabId" and the text under "value"; a null dictionary leaves the
// badge as it was.
void KXListTabController::setLoadedBadge(const Ref<Dictionary>& loaded) {
    if (loaded) setTabBadgeToValue(loaded->objectForKey("tabId"), loaded->objectForKey("value"));
}

}  // namespace kx
