/*
 * Runs a container whose tabs are areas on one picture, and pushes a tab's screen when its area is
 * tapped. setupDisplay loads the picture and hands styles and flags to the tap view;
 * setupViewControllers builds the screens once, then works out afresh which tabs are visible. The
 * visible ids, the visible screens and the tap view's names, images and paths share one index, so
 * a tapped area or a badge is found by its position. Badge texts are also kept by tab id, because
 * the view that draws them may not exist yet.
 */
#include "engine/screens/KXImageTabController.h"

#include "engine/config/KXSize.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/NavigationController.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

KX_CLASS(KXImageTabController, KXLayeredImageViewController) {
    using C = KXImageTabController;
    c.field("tabs", &C::tabs_);
    c.field("imageUrl", &C::imageUrl_);
    c.field("imageStyleId", &C::imageStyleId_);
    c.field("styleId", &C::styleId_);
    c.field("tabImageStyleId", &C::tabImageStyleId_);
    c.field("showTabNames", &C::showTabNames_);
    c.field("showTabImages", &C::showTabImages_);
    c.field("showTabPaths", &C::showTabPaths_);
    c.field("scaleTabLabels", &C::scaleTabLabels_);
    c.field("badgeStyleId", &C::badgeStyleId_);
    c.field("tabImageSize", &C::tabImageSize_);
    c.field("passDownInheritableDefaults", &C::passDownInheritableDefaults_);
    c.field("suppressInheritableDefaultsForSelf", &C::suppressInheritableDefaultsForSelf_);
    // Read-only by name, because setupViewControllers replaces both arrays and keeps them in step
    // with screenTabs_ and visibleScreens_.
    c.readonlyField("viewControllers", &C::viewControllers_);
    c.readonlyField("visibleTabIds", &C::visibleTabIds_);
    c.method("setupDisplay", &C::setupDisplay);
    c.method("setupViewControllers", &C::setupViewControllers);
    methodTaking(c, "setTabBadge:toValue:", &C::setTabBadgeToValue, {{"tab id", ArgumentKind::Text}, {"badge", ArgumentKind::Text}});
    methodTaking(c, "setTabBadge:toContentsOfUrl:", &C::setTabBadgeToContentsOfUrl, {{"tab id", ArgumentKind::Text}, {"resource id or URL", ArgumentKind::Text}});
    methodTaking(c, "clearTabBadge:", &C::clearTabBadge, {{"tab id", ArgumentKind::Text}});
    c.method("clearTabBadges", &C::clearTabBadges);
    methodTaking(c, "applyProperties:", &C::applyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.conforms("KXRestoreLocation");
    c.conforms("KXImageHolderDelegate");
}

// The arrays and dictionaries start empty rather than null, so they can be counted and searched
// before the first setup. holder_ stays null until loadView, which is why the methods that draw
// test it first.
KXImageTabController::KXImageTabController()
    : tabs_(Array::make()),
      tabImageSize_(KXSize::sizeWithWidthAndHeight(32, 32)),
      viewControllers_(Array::make()),
      controllersByTabId_(Dictionary::make()),
      visibleTabIds_(Array::make()),
      screenTabs_(Array::make()),
      visibleScreens_(Array::make()),
      badgesById_(Dictionary::make()) {}

KXImageTabController::~KXImageTabController() = default;

void KXImageTabController::loadView() {
    willLoadView();
    auto content = std::static_pointer_cast<KXContentView>(standardContentView());
    content->setExtendMainView(true);
    holder_ = std::make_shared<KXImageHolder>(plat::Rect::zero());
    // The delegate interface is a second base of this class, so the reference to self is cast
    // dynamically to reach it.
    holder_->setDelegate(std::dynamic_pointer_cast<KXImageHolderDelegate>(self()));
    holder_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    content->setMainView(holder_);
    content->setNeedsLayout();
}

void KXImageTabController::setupDisplay() {
    if (!holder_) return;
    // A picture on its way is shown when it comes.
    Weak<KXImageTabController> weak = std::static_pointer_cast<KXImageTabController>(self());
    Ref<plat::Image> image = imageUrl_ && !imageUrl_->empty()
                                 ? UIImageAdditions::imageWithResourceIdOrUrl(imageUrl_->configured(),
                                                                              [weak](const Ref<plat::Image>& arrived) {
                                                                                  // The callback holds the screen weakly: a screen
                                                                                  // that has gone by then is left alone, and a null
                                                                                  // picture does not start another round.
                                                                                  auto shown = weak.lock();
                                                                                  // Runs the whole setup again instead of using the
                                                                                  // arrived picture directly, so imageUrl_ is read
                                                                                  // anew and a URL changed in the meantime wins.
                                                                                  if (shown && arrived) shown->setupDisplay();
                                                                              })
                                 : nullptr;
    // Compares references, so a repeated setup with the same picture does not set it again. A null
    // image, as when no URL is configured, takes the old picture off the holder.
    if (image != holder_->image()) {
        holder_->setImage(image);
        holder_->setNeedsLayout();
    }
    auto styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> style = imageStyleId_ ? styles->getStyle(Value(*imageStyleId_)) : nullptr;
    // The stretch style steps in both when no style id is configured and when the id yields no
    // style.
    holder_->setStyle(style ? style : styles->getStyle(Value(kKXStyleStretchImage)));
    KXTapImageView& taps = *holder_->imageView();
    taps.reportSingleTaps = true;
    taps.reportDoubleTaps = false;
    taps.reportTwoFingerTaps = false;
    taps.tapStyleId = styleId_;
    taps.tapImageStyleId = tabImageStyleId_;
    taps.showTapNames = showTabNames_;
    taps.showTapImages = showTabImages_;
    taps.showTapPaths = showTabPaths_;
    // A null size leaves the tap view with the size it already has; the constructor's default is
    // 32 by 32.
    if (tabImageSize_) taps.tapImageSize = plat::Size{tabImageSize_->width, tabImageSize_->height};
    taps.suppressBackTaps = true;
    taps.scaleTapLabels = scaleTabLabels_;
    // The configured badge style refines the area badges too.
    taps.tapBadgeStyleId = badgeStyleId_;
    // The inner call builds the standard badge style from nothing and the outer one adds the
    // configured id on top, so swapping them would change which of the two is the base.
    badgeStyle_ = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
        styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, Value(kKXStyleBadge), Value("badgeStyleId")),
        badgeStyleId_ ? Value(*badgeStyleId_) : Value(""), Value("badgeStyleId"));
}

void KXImageTabController::setupViewControllers() {
    // An empty viewControllers_ is the signal to build. Later calls keep the screens and only
    // refresh the areas below, so whoever wants new screens must empty the array first, as
    // applyProperties does.
    if (viewControllers_->count() == 0) {
        controllersByTabId_ = Dictionary::make();
        screenTabs_ = Array::make();
        auto screens = Array::make();
        long index = 0;
        const std::size_t count = tabs_ ? tabs_->count() : 0;
        // Without tabs the build runs at every call: the line is written once.
        if (count == 0 && !emptyTabsReported_) _KXLogVerbose(kKXLogWarning, "Screen %@: its tabs are empty", uid());
        // Falls back to false once there are tabs, so tabs that become empty again later are
        // reported again.
        emptyTabsReported_ = count == 0;
        for (std::size_t place = 0; place < count; ++place) {
            auto tab = KXTabBarController::tabDefinitionOf(tabs_->objectAtIndex(place), place, uid());
            if (!tab) continue;
            // Counts only the entries that gave a definition, while place counts them all. If the
            // first entry is skipped and the second has no name, place is 1 but the name becomes
            // "Tab 1".
            ++index;
            // An unnamed tab is called by its place among the tabs (1-based).
            if (!tab->name_) tab->name_ = "Tab " + std::to_string(index);
            if (!tab->image_) tab->image_ = "";
            Value tabId = KXTabBarController::tabIdOf(*tab);
            Ref<plat::ViewController> screen = KXTabBarController::screenForTab(*tab, place, uid());
            screens->addObject(Value(screen));
            screenTabs_->addObject(Value(tab));
            // A tab without a text id gets no entry here but still has its screen and area by
            // position. When two tabs share an id, the later screen replaces the earlier one in
            // this dictionary.
            if (tabId.isString()) controllersByTabId_->setObjectForKey(Value(screen), tabId);
            auto kxScreen = std::dynamic_pointer_cast<KXViewController>(screen);
            // Screens that are not KXViewController take no inherited defaults and are skipped,
            // even with the flag on.
            if (passDownInheritableDefaults_ && kxScreen) {
                KXTabBarController::passDownInheritableTabPropertiesToChild(self(), kxScreen);
            }
            // name_ has a value by now, since an unnamed tab was given one above.
            screen->setTitle(*tab->name_);
        }
        // Put in place only after the loop, so viewControllers_ and screenTabs_ match entry for
        // entry from here on.
        viewControllers_ = screens;
    }
    // Both lists are made new at each call, because a tab's visibility depends on the current item
    // and key.
    visibleTabIds_ = Array::make();
    visibleScreens_ = Array::make();
    auto names = Array::make(), images = Array::make(), paths = Array::make();
    Value item = itemContext(), key = fieldContext();
    // Hidden tabs are left out of all five lists together, which keeps their indexes equal. With
    // three tabs and the second hidden, area 1 belongs to the third tab, and visibleScreens_ at 1
    // is its screen.
    for (std::size_t i = 0; i < screenTabs_->count() && i < viewControllers_->count(); ++i) {
        auto tab = screenTabs_->objectAtIndex(i).as<KXTabDefinition>();
        if (!tab || !tab->isVisibleForItemAndKey(item, key)) continue;
        visibleTabIds_->addObject(KXTabBarController::tabIdOf(*tab));
        visibleScreens_->addObject(viewControllers_->objectAtIndex(i));
        names->addObject(Value(tab->name_ ? *tab->name_ : std::string()));
        images->addObject(Value(tab->image_ ? *tab->image_ : std::string()));
        // A tab without a path still adds an empty array; leaving it out would shift the paths of
        // the tabs after it.
        paths->addObject(tab->pathArray_ ? Value(tab->pathArray_) : Value(Array::make()));
    }
    // The visible lists are complete even without a view, so badge calls can already find their
    // tab ids.
    if (!holder_) return;
    KXTapImageView& taps = *holder_->imageView();
    taps.setTapNames(names);
    taps.setTapImages(images);
    taps.setTapPathArrays(paths);
    taps.setNeedsLayout();
    taps.setNeedsDisplay();
    // Lays the holder out at once instead of waiting for the next layout pass.
    holder_->layoutSubviews();
}

void KXImageTabController::resolveControls(bool animated) {
    // Leaves before the refresh as well as before the base class's work; viewWillAppear still
    // refreshes the picture and the areas when the flag is set.
    if (suppressInheritableDefaultsForSelf_) return;
    setupDisplay();
    setupViewControllers();
    KXLayeredImageViewController::resolveControls(animated);
}

// This and the four overrides below pass on to the base class only while the container resolves
// bars for itself.
void KXImageTabController::resolveCenterNav(bool animated) {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveCenterNav(animated);
}
void KXImageTabController::resolveLeftNav(bool animated) {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveLeftNav(animated);
}
void KXImageTabController::resolveRightNav(bool animated) {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveRightNav(animated);
}
void KXImageTabController::resolveToolBar(bool animated) {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveToolBar(animated);
}
void KXImageTabController::resolveSearchBar() {
    if (!suppressInheritableDefaultsForSelf_) KXLayeredImageViewController::resolveSearchBar();
}

void KXImageTabController::viewWillAppear(bool animated) {
    setupDisplay();
    setupViewControllers();
    KXLayeredImageViewController::viewWillAppear(animated);
}

void KXImageTabController::viewDidAppear(bool animated) {
    KXLayeredImageViewController::viewDidAppear(animated);
    // Badges set before the areas existed are drawn now.
    const Ref<Dictionary> badges = badgesById_->copy();
    for (const auto& [tabId, text] : *badges) setTabBadgeToValue(tabId, text);
}

void KXImageTabController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
    KXLayeredImageViewController::didRotateFromInterfaceOrientation(from);
    setupDisplay();
}

void KXImageTabController::applyProperties(const Ref<Dictionary>& properties) {
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    if (holdsAnyKey(*properties, {"dataSource", "dataSourceId", "dataSourceKeyPath", "tabs"})) {
        // Emptying the array makes setupViewControllers build new screens from the changed tabs.
        viewControllers_ = Array::make();
        setupDisplay();
        setupViewControllers();
    } else if (holdsAnyKey(*properties, {"styleId", "tabImageStyleId", "imageUrl", "imageStyleId", "badgeStyleId",
                                         "showTabImages", "showTabNames"})) {
        setupDisplay();
    }
    if (holder_) holder_->layoutSubviews();
}

void KXImageTabController::didTapImageHolderInPathIndex(KXImageHolder& holder, long index) {
    if (&holder != holder_.get()) return;
    // The index comes from the tap view and counts visible areas, not configured tabs.
    if (index < 0 || static_cast<std::size_t>(index) >= visibleScreens_->count()) return;
    Value tabId = visibleTabIds_->objectAtIndex(static_cast<std::size_t>(index));
    // The area's own screen: two tabs may share an id, and a tab without one has none.
    auto screen = visibleScreens_->objectAtIndex(static_cast<std::size_t>(index)).as<plat::ViewController>();
    if (!screen) return;
    _KXLogAnalyticVerbose(kKXAnalyticActionTab, Value(descriptiveString(uid())), tabId);
    KXTabBarController::handFocusSource(*screen, focusDataSource(), itemIdKeyPath());
    // Without a navigation controller the tap is logged and the focus handed over, but nothing is
    // pushed.
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(screen, true);
}

// ---- badges

long KXImageTabController::visibleIndexOf(const Value& tabId) const {
    // Only text ids can be looked up. If visible tabs share an id, the first one is found, so a
    // badge goes to that area.
    if (!tabId.isString()) return -1;
    for (std::size_t i = 0; i < visibleTabIds_->count(); ++i) {
        if (visibleTabIds_->objectAtIndex(i) == tabId) return static_cast<long>(i);
    }
    return -1;
}

void KXImageTabController::setTabBadgeToValue(const Value& tabId, const Value& value) {
    const long i = visibleIndexOf(tabId);
    if (i < 0) return KXTabBarController::refuseUnknownTab(tabId, visibleTabIds_);
    const std::string text = value.isString() ? value.str() : std::string();
    // An empty text, or a value that is not text, removes the stored badge, so viewDidAppear does
    // not bring it back.
    if (text.empty()) badgesById_->removeObjectForKey(tabId);
    else badgesById_->setObjectForKey(Value(text), tabId);
    if (holder_) holder_->imageView()->setTapBadgeToValue(i, text);
}

void KXImageTabController::clearTabBadge(const Value& tabId) {
    const long i = visibleIndexOf(tabId);
    if (i < 0) return KXTabBarController::refuseUnknownTab(tabId, visibleTabIds_);
    badgesById_->removeObjectForKey(tabId);
    if (holder_) holder_->imageView()->clearTapBadge(i);
}

void KXImageTabController::clearTabBadges() {
    // Needs no visible tab, so it also drops the badges stored for tabs that are hidden at the
    // moment.
    badgesById_->removeAllObjects();
    if (holder_) holder_->imageView()->clearTapBadges();
}

void KXImageTabController::setTabBadgeToContentsOfUrl(const Value& tabId, const Value& resourceIdOrUrl) {
    // The id is checked before anything is loaded, and again in setTabBadgeToValue when the result
    // comes, since the areas may have changed by then.
    if (visibleIndexOf(tabId) < 0) return KXTabBarController::refuseUnknownTab(tabId, visibleTabIds_);
    Weak<Object> weak = self();
    KXTabBarController::retrieveBadgeValue(tabId, resourceIdOrUrl, [weak](const Ref<Dictionary>& loaded) {
        if (auto me = std::dynamic_pointer_cast<KXImageTabController>(weak.lock())) me->setLoadedBadge(loaded);
    });
}

void KXImageTabController::loadBadgeFromUrl(const Ref<Dictionary>& request) {
    if (request) setTabBadgeToContentsOfUrl(request->objectForKey("tabId"), request->objectForKey("resourceIdOrUrl"));
}

void KXImageTabController::setLoadedBadge(const Ref<Dictionary>& loaded) {
    // The loaded text takes the same way as one set directly, so a result that is not text clears
    // the badge.
    if (loaded) setTabBadgeToValue(loaded->objectForKey("tabId"), loaded->objectForKey("value"));
}

}  // namespace kx
