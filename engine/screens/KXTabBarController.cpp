/*
 * Runs a tab bar described by configuration. The first appearance turns the tab definitions into
 * screens, each wrapped in its own navigation stack with a bar item, and hands them the bar's
 * inheritable settings and data focus. Three parallel lists tie the rest together: position i in
 * tabIds_, tabViewControllers_ and the bar's own containers means the same visible tab, and badge
 * and tab-analytics code relies on that. Badge texts given by URL are loaded on a detached thread
 * and set back on the main thread. Appearance and disappearance feed the visible-time figures that
 * the destructor reports.
 */
#include "engine/screens/KXTabBarController.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/actions/KXActionManager.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXHelpers.h"
#include "platform/runtime/Format.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/foundation/KXOneLineText.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXViewController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UTF8Text.h"
#include "platform/foundation/UTF8Text.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarItem.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

// The names given here are the keys that key-value access sees.
// passDownInheritableTabPropertiesToChild reads its parent through the same names as plain
// strings, so renaming a key here without changing it there breaks the inheritance without any
// compile error.
KX_CLASS(KXTabBarController, plat::TabBarController) {
    c.field("uid", &KXTabBarController::uid_);
    c.field("tag", &KXTabBarController::tag_);
    c.field("dataSource", &KXTabBarController::dataSource_);
    c.field("dataSourceId", &KXTabBarController::dataSourceId_);
    c.field("dataSourceShareKey", &KXTabBarController::dataSourceShareKey_);
    c.field("dataSourceKeyPath", &KXTabBarController::dataSourceKeyPath_);
    c.field("itemIdKeyPath", &KXTabBarController::itemIdKeyPath_);
    c.field("tabs", &KXTabBarController::tabs_);
    c.field("tabBarStyleId", &KXTabBarController::tabBarStyleId_);
    c.field("titleBarStyleId", &KXTabBarController::titleBarStyleId_);
    c.field("toolBarStyleId", &KXTabBarController::toolBarStyleId_);
    c.field("searchBarStyleId", &KXTabBarController::searchBarStyleId_);
    c.field("searchBarType", &KXTabBarController::searchBarType_);
    c.field("searchAction", &KXTabBarController::searchAction_);
    c.field("actions", &KXTabBarController::actions_);
    c.field("centerTitleActions", &KXTabBarController::centerTitleActions_);
    c.field("leftTitleActions", &KXTabBarController::leftTitleActions_);
    c.field("rightTitleActions", &KXTabBarController::rightTitleActions_);
    c.field("centerTitleMomentary", &KXTabBarController::centerTitleMomentary_);
    c.field("leftTitleMomentary", &KXTabBarController::leftTitleMomentary_);
    c.field("rightTitleMomentary", &KXTabBarController::rightTitleMomentary_);
    c.field("centerTitleTapAction", &KXTabBarController::centerTitleTapAction_);
    c.field("viewDidAppearAction", &KXTabBarController::viewDidAppearAction_);
    c.field("shakeAction", &KXTabBarController::shakeAction_);
    c.field("bannerContentTemplate", &KXTabBarController::bannerContentTemplate_);
    c.field("bannerContentIsUrl", &KXTabBarController::bannerContentIsUrl_);
    c.field("bannerOnBottom", &KXTabBarController::bannerOnBottom_);
    c.field("bannerTransition", &KXTabBarController::bannerTransition_);
    c.field("tabIds", &KXTabBarController::tabIds_);
    c.field("tabsById", &KXTabBarController::tabsById_);
    c.field("tabViewControllers", &KXTabBarController::tabViewControllers_);
    c.field("tabBarStyle", &KXTabBarController::tabBarStyle_);
    c.field("titleBarStyle", &KXTabBarController::titleBarStyle_);
    c.field("viewCreated", &KXTabBarController::viewCreated_);
    c.field("viewLastAppeared", &KXTabBarController::viewLastAppeared_);
    c.field("lifetimeVisible", &KXTabBarController::lifetimeVisible_);
    c.field("moreVisible", &KXTabBarController::moreVisible_);
    methodTaking(c, "setTabBadge:toValue:", &KXTabBarController::setTabBadgeToValue, {{"tab id", ArgumentKind::Text}, {"badge", ArgumentKind::Text}});
    methodTaking(c, "setTabBadge:toContentsOfUrl:", &KXTabBarController::setTabBadgeToContentsOfUrl, {{"tab id", ArgumentKind::Text}, {"resource id or URL", ArgumentKind::Text}});
    methodTaking(c, "clearTabBadge:", &KXTabBarController::clearTabBadge, {{"tab id", ArgumentKind::Text}});
    c.method("clearTabBadges", &KXTabBarController::clearTabBadges);
    // The name is bound to the checking variant, not to the inherited setSelectedIndex, so a call
    // by name with a missing or out-of-range index raises an exception that says which indexes
    // exist.
    methodTaking(c, "setSelectedIndex:", &KXTabBarController::setSelectedIndexByName, {{"index", ArgumentKind::Number}});
    c.method("addModalDone", &KXTabBarController::addModalDone);
    c.conforms("KXDataBind");
    c.conforms("KXRestoreLocation");
}

namespace {

// Ties a configured tab name to the platform's item and to the string-table key of its title. The
// title is needed apart from the item because the tab's screen takes it as its own title.
struct SystemTab {
    std::string_view name;
    plat::TabBarSystemItem item;
    const char* titleKey;
};
// "More" has no row: buildTabs starts from the More item and its title and replaces them on a
// match, so a prefixed name that is not listed here ends up as More.
constexpr std::array<SystemTab, 11> kSystemTabs = {{
    {"UITabBarSystemItemFavorites", plat::TabBarSystemItem::Favorites, "strFavorites"},
    {"UITabBarSystemItemFeatured", plat::TabBarSystemItem::Featured, "strFeatured"},
    {"UITabBarSystemItemTopRated", plat::TabBarSystemItem::TopRated, "strTopRated"},
    {"UITabBarSystemItemRecents", plat::TabBarSystemItem::Recents, "strRecents"},
    {"UITabBarSystemItemContacts", plat::TabBarSystemItem::Contacts, "strContacts"},
    {"UITabBarSystemItemHistory", plat::TabBarSystemItem::History, "strHistory"},
    {"UITabBarSystemItemBookmarks", plat::TabBarSystemItem::Bookmarks, "strBookmarks"},
    {"UITabBarSystemItemSearch", plat::TabBarSystemItem::Search, "strSearch"},
    {"UITabBarSystemItemDownloads", plat::TabBarSystemItem::Downloads, "strDownloads"},
    {"UITabBarSystemItemMostRecent", plat::TabBarSystemItem::MostRecent, "strMostRecent"},
    {"UITabBarSystemItemMostViewed", plat::TabBarSystemItem::MostViewed, "strMostViewed"},
}};

Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
// Unset and empty count as the same thing, so a setting configured as "" can still be filled by
// inheritance or by a fallback.
bool emptyText(const std::optional<std::string>& s) { return !s || s->empty(); }
bool hasEntries(const Ref<Array>& a) { return a && a->count() > 0; }
// Looks at the colour's configured text, not at the colour itself, so that callers can leave the
// platform's colour alone where no style names one.
bool hasColor(const Ref<KXStyle>& style, KXStyle::ColorSlot slot) {
    return style && !style->colorText(slot).empty();
}

// The first `n` characters of valid UTF-8 text, never cutting a character apart.
std::string firstCharacters(const std::string& text, std::size_t n) {
    // i walks bytes and count walks characters. i moves by whole characters, so it stands on a
    // lead byte each time round and the loop never has to recognise a continuation byte.
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length: under 0x80 one byte, under 0xE0 two, under 0xF0 three,
        // else four. For "é12" with n = 2, the lead byte 0xC3 moves i to 2 and "1" moves it to 3,
        // so the result is "é1", three bytes long.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    // A last character whose bytes are cut short would carry i past the end, so the length is held
    // to the text's size.
    return text.substr(0, std::min(i, text.size()));
}

}  // namespace

// The lists start empty rather than null, so lookups such as indexOfTab can run before any tab is
// built. They are also settable by key, which is why loadView and buildTabs check them again.
KXTabBarController::KXTabBarController()
    : tabs_(Array::make()), tabIds_(Array::make()), tabsById_(Dictionary::make()), tabViewControllers_(Array::make()) {
    noteScreenMade();
}

// Reports the screen's lifetime; it logs nothing when the view was never loaded, because
// viewCreated_ is then unset.
KXTabBarController::~KXTabBarController() { logViewDestroyAnalytic(); }

// Anything that is not text, nil included, clears the uid. The analytics and log lines cope with a
// screen that has none.
void KXTabBarController::setUid(const Value& uid) {
    if (uid.isString()) uid_ = uid.str();
    else uid_.reset();
}

void KXTabBarController::controllerWillReceiveProperties(const Ref<Dictionary>&) {}
void KXTabBarController::controllerDidReceiveProperties(const Ref<Dictionary>&) {}

void KXTabBarController::setItemIdKeyPath(const Value& keyPath) {
    if (keyPath.isString()) itemIdKeyPath_ = keyPath.str();
    else itemIdKeyPath_.reset();
}

// ---- passing settings down

void KXTabBarController::passDownInheritableTabPropertiesToChild(const Ref<Object>& parent,
                                                                const Ref<KXViewController>& child) {
    // The parent is read by key and not by type, so it can be any object that has these keys. For
    // styles, actions and lists the child's own setting wins and the parent's only fills a gap.
    if (!parent || !child) return;
    // Absent stands for "nothing to hand down", whether the parent's value is unset, empty or not
    // text at all, so the callers need a single test.
    auto text = [&](const char* key) {
        Value v = parent->valueForKey(key);
        // A template handed down keeps the values a context put in it apart.
        return KXConfiguredText::isText(v) && !KXTemplateText::fromValue(v).empty() ? v : Value();
    };
    auto copyStyleId = [&](const char* key, std::optional<std::string>& mine) {
        Value theirs = text(key);
        if (!theirs.isAbsent() && emptyText(mine)) mine = theirs.str();
    };
    copyStyleId("titleBarStyleId", child->titleBarStyleId_);
    copyStyleId("toolBarStyleId", child->toolBarStyleId_);
    copyStyleId("searchBarStyleId", child->searchBarStyleId_);
    // The search bar's type travels only together with the action. A child with its own
    // searchAction keeps its own type too, so the two stay a matching pair.
    if (auto search = parent->valueForKey("searchAction").as<KXConfiguredAction>(); search && !child->searchAction_) {
        child->searchBarType_ = static_cast<int>(parent->valueForKey("searchBarType").int64Value());
        child->searchAction_ = search;
    }
    // A list is taken over whole or not at all; entries are not merged. Its momentary flag comes
    // along only when the list does, since it describes how that very list behaves. "actions" has
    // no such flag, hence the null pointers.
    auto copyList = [&](const char* key, Ref<Array>& mine, const char* momentaryKey, bool* momentary) {
        Ref<Array> theirs = parent->valueForKey(key).array();
        if (!hasEntries(theirs) || hasEntries(mine)) return;
        mine = theirs;
        if (momentary) *momentary = parent->valueForKey(momentaryKey).boolValue();
    };
    copyList("actions", child->actions_, nullptr, nullptr);
    copyList("centerTitleActions", child->centerTitleActions_, "centerTitleMomentary", &child->centerTitleMomentary_);
    if (auto tap = parent->valueForKey("centerTitleTapAction").as<KXConfiguredAction>();
        tap && !child->centerTitleTapAction_) {
        child->centerTitleTapAction_ = tap;
    }
    copyList("leftTitleActions", child->leftTitleActions_, "leftTitleMomentary", &child->leftTitleMomentary_);
    copyList("rightTitleActions", child->rightTitleActions_, "rightTitleMomentary", &child->rightTitleMomentary_);
    if (auto shake = parent->valueForKey("shakeAction").as<KXConfiguredAction>(); shake && !child->shakeAction_) {
        child->shakeAction_ = shake;
    }
    // The banner goes down as one set, because bannerContentIsUrl decides how the template is read
    // and would be wrong beside another template. Unlike the settings above, a parent's banner
    // replaces what the child had; without one the child's four fields stay untouched.
    Value banner = text("bannerContentTemplate");
    if (!banner.isAbsent()) {
        child->bannerContentTemplate_ = KXTemplateText::fromValue(banner);
        child->bannerContentIsUrl_ = parent->valueForKey("bannerContentIsUrl").boolValue();
        child->bannerOnBottom_ = parent->valueForKey("bannerOnBottom").boolValue();
        Value transition = parent->valueForKey("bannerTransition");
        if (transition.isString()) child->bannerTransition_ = transition.str();
        else child->bannerTransition_.reset();
    }
}

// ---- data binding

Value KXTabBarController::resolvedDataSource() {
    // A source object set directly wins. Text and the null placeholder are not sources, so in
    // those cases the data store is asked by source id and share key.
    if (!dataSource_.isAbsent() && !dataSource_.isNull() && !dataSource_.isString()) return dataSource_;
    return KXDataStore::sharedInstance()->getSourceWithShareKey(dataSourceId(), dataSourceShareKey());
}

// Narrows the source to the part this screen works on: the configured key path if there is one,
// else a live source's own root key path, else the whole source. The three context methods build
// on it, and buildTabs hands the result to the tabs.
Value KXTabBarController::focusDataSource() {
    Value source = resolvedDataSource();
    if (source.isAbsent()) return {};
    if (emptyText(dataSourceKeyPath_)) {
        // Only a KXDataSource has a root key path; plain data such as a dictionary is returned as
        // it is.
        auto* live = source.isObject() ? dynamic_cast<KXDataSource*>(source.object().get()) : nullptr;
        if (!live) return source;
        Value root = live->rootKeyPath();
        return root.isString() && !root.str().empty() ? KXValueForKeyPath(source, root.str()) : source;
    }
    return KXValueForKeyPath(source, *dataSourceKeyPath_);
}

// Gives the focus only when it is a list, so a caller can tell a list from a single item by
// whether anything comes back.
Value KXTabBarController::listContext() {
    Value focus = focusDataSource();
    return focus.array() ? focus : Value();
}

// Picks the item that visibility tests and actions are run against. A list of three entries gives
// entry 0, a focus that is not a list is itself the item, and an empty list is returned as the
// empty list, not as absent.
Value KXTabBarController::itemContext() {
    Value focus = focusDataSource();
    if (focus.isAbsent()) return {};
    Ref<Array> list = focus.array();
    if (!list) return focus;
    return list->count() > 0 ? list->objectAtIndex(0) : focus;
}

// ---- set-up and tabs

void KXTabBarController::loadView() {
    // Two delegate roles are taken here: the bar's, which reports selected tabs, and the More
    // stack's, which reports the screens pushed on it. Without the second, the More screens would
    // miss the title bar's colours and moreVisible_ would not follow the stack.
    setDelegate(std::static_pointer_cast<plat::TabBarControllerDelegate>(me()));
    moreNavigationController()->setDelegate(std::static_pointer_cast<plat::NavigationControllerDelegate>(me()));
    moreVisible_ = false;
    if (!tabs_) tabs_ = Array::make();
    if (!tabIds_) tabIds_ = Array::make();
    if (!tabsById_) tabsById_ = Dictionary::make();
    if (!tabViewControllers_) tabViewControllers_ = Array::make();
    plat::TabBarController::loadView();
}

void KXTabBarController::viewDidLoad() {
    // Starts the lifetime clock. logViewDestroyAnalytic needs this date and stays silent without
    // it, and the visible time is counted from zero for the newly loaded view.
    viewCreated_ = plat::Clock::date();
    lifetimeVisible_ = 0;
    _KXLogAnalyticVerbose(kKXAnalyticViewCreate, Value(descriptiveString(uid())));
    plat::TabBarController::viewDidLoad();
}

void KXTabBarController::buildTabs() {
    // The id and screen lists are appended to and not cleared here, so this must run only while
    // they are empty. viewWillAppear sees to that by calling it only when the bar holds no
    // containers.
    if (!tabs_) tabs_ = Array::make();
    auto styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> title;
    // Styles are layered from general to specific, each added to the result so far, and the
    // configured id comes last. Changing the order changes which layer has the final say.
    for (const char* id : {"chrome", "KXNavigationController", "KXTitleBar"}) {
        title = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(title, Value(id), {});
    }
    titleBarStyle_ = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(title, opt(titleBarStyleId_),
                                                                                 Value("titleBarStyleId"));
    // Has to come before the loop, which reads tabBarStyle_ for the tints of the pictures.
    applyTabBarStyle();
    auto bundle = plat::Bundle::mainBundle();
    auto resources = KXResourceManager::sharedInstance();
    Value item = itemContext(), key = fieldContext();
    Value focus = focusDataSource();
    std::vector<Ref<plat::ViewController>> containers;
    const std::vector<std::string> enclosing = enclosingTabBarUids();
    // Two counters run side by side: place is the entry's position in the configuration and is
    // used in messages, index counts visible tabs only. With entry 1 hidden, entry 2 has place 2
    // but index 1, and is called "Tab 2" if it has no name.
    long index = 0;
    for (std::size_t place = 0; place < tabs_->count(); ++place) {
        auto tab = tabDefinitionOf(tabs_->objectAtIndex(place), place, uid());
        // A skipped entry adds nothing to any of the lists, which keeps their positions equal to
        // those of the containers.
        if (!tab || !tab->isVisibleForItemAndKey(item, key)) continue;
        // An unnamed tab is called by its place among the visible tabs (1-based).
        if (!tab->name_) tab->name_ = "Tab " + std::to_string(index + 1);
        // Unset and empty differ here: a tab with no picture setting gets the resource "blank",
        // while an empty text loads no picture at all. Filling both fields also makes the
        // dereferences of image_ and selectedImage_ further down valid.
        if (!tab->image_) tab->image_ = "blank";
        if (!tab->selectedImage_) tab->selectedImage_ = "";
        Value tabId = tabIdOf(*tab);
        Ref<plat::ViewController> screen = screenForTab(*tab, place, uid(), enclosing);
        // The bare screen is recorded here while the bar gets its navigation stack. The More
        // callback compares against these screens, the selection callback against the stacks.
        tabViewControllers_->addObject(Value(screen));
        containers.push_back(KXNavigationController::withRootViewController(screen));
        // A tab without an id still adds the null placeholder; leaving it out would shift every
        // later id onto the wrong tab. Only text ids go into tabsById_, where the later of two
        // equal ids replaces the earlier, while indexOfTab finds the first.
        tabIds_->addObject(tabId);
        if (tabId.isString()) tabsById_->setObjectForKey(Value(tab), tabId);

        Ref<plat::TabBarItem> barItem;
        std::string tabTitle = oneLineText(*tab->name_, "name of tab " + textOf(tabId));
        if (tab->name_->starts_with("UITabBarSystemItem")) {
            plat::TabBarSystemItem system = plat::TabBarSystemItem::More;
            const char* titleKey = "strMore";
            for (const auto& s : kSystemTabs) {
                if (s.name == *tab->name_) {
                    system = s.item;
                    titleKey = s.titleKey;
                }
            }
            barItem = plat::TabBarItem::withSystemItem(system, index);
            // A system item brings its own label, so this title is not for the bar: it becomes the
            // title of the tab's screen below.
            tabTitle = bundle->localizedString(titleKey);
        } else {
            // A picture on its way is put in the tab's item when it comes, tinted as the
            // item's first picture was; the default picture stands in meanwhile.
            auto madeItem = std::make_shared<Weak<plat::TabBarItem>>();
            // The colour is copied into the callbacks, so a picture that arrives late gets the
            // tint in force when the bar was built, even if the style object is replaced
            // meanwhile.
            std::optional<plat::Color> tint;
            if (barTinting_ && tabBarStyle_) tint = tabBarStyle_->foreUIColor();
            // Loading starts before the bar item exists, so the callback holds a shared slot that
            // is filled once the item is made. The slot is weak: a picture that arrives after the
            // item is gone is dropped and does not keep the item alive.
            auto arrivedFor = [madeItem, tint](bool selected) {
                return [madeItem, tint, selected](const Ref<plat::Image>& arrived) {
                    auto item = madeItem->lock();
                    if (!item || !arrived) return;
                    if (selected) {
                        item->setSelectedImage(arrived);
                    } else {
                        item->setImage(tint ? UIImageAdditions::imageTintedWithColor(arrived, tint) : arrived);
                    }
                };
            };
            Ref<plat::Image> image;
            if (!tab->image_->empty()) {
                image = resources->loadImage(KXConfiguredText::configured(*tab->image_), arrivedFor(false));
                if (!image) image = resources->loadImage(Value("imgDefault"));
            }
            // The untinted picture is kept apart from the shown one, because the selected version
            // is made from it with the action colour. Tinting an already tinted picture would
            // start from the wrong source.
            Ref<plat::Image> shown = image;
            if (barTinting_ && image && tabBarStyle_) shown = UIImageAdditions::imageTintedWithColor(image, tabBarStyle_->foreUIColor());
            barItem = plat::TabBarItem::withTitle(tabTitle, shown, index);
            *madeItem = barItem;
            // Without this mode the platform may treat the picture as a mask and paint it in its
            // own tint, which would lose the colours just applied. When tinting is off, the
            // selected look is left to the platform.
            if (barTinting_ && image) {
                barItem->setImageRenderingMode(plat::ImageRenderingMode::AlwaysOriginal);
                Ref<plat::Image> selected;
                // With no selected picture configured, the ordinary one in the action colour marks
                // the selection; without a style it is used unchanged.
                if (tab->selectedImage_->empty()) {
                    selected = tabBarStyle_ ? UIImageAdditions::imageTintedWithColor(image, tabBarStyle_->actionUIColor()) : image;
                } else {
                    selected = resources->loadImage(KXConfiguredText::configured(*tab->selectedImage_), arrivedFor(true));
                    if (!selected) selected = resources->loadImage(Value("imgDefaultSelected"));
                }
                barItem->setSelectedImage(selected);
            }
        }
        // The item belongs on the navigation stack, since the stacks are what the bar displays.
        // The badge methods look for it in the same place.
        containers.back()->setTabBarItem(barItem);
        if (auto kxScreen = std::dynamic_pointer_cast<KXViewController>(screen)) {
            passDownInheritableTabPropertiesToChild(self(), kxScreen);
            // The tab's name, as its configuration gave it, is the screen's title template.
            kxScreen->titleTemplate_ = KXTemplateText::ownText(tabTitle);
        } else {
            screen->setTitle(tabTitle);
        }
        handFocusSource(*screen, focus, itemIdKeyPath());
        ++index;
    }
    if (containers.empty()) {
        // An empty bar with nothing under it is a blank screen: the error screen says why.
        _KXLogVerbose(kKXLogWarning, "Screen %@: its tabs hold no tab to show", uid());
        Ref<plat::ViewController> screen = KXControllerManager::emergencyControllerWithId(uid());
        tabViewControllers_->addObject(Value(screen));
        // The placeholder id keeps the lists equally long. Having one container also means
        // viewWillAppear does not build again the next time the screen appears.
        tabIds_->addObject(Value::null());
        containers.push_back(KXNavigationController::withRootViewController(screen));
    }
    setViewControllers(std::move(containers));
}

Ref<KXTabDefinition> KXTabBarController::tabDefinitionOf(const Value& entry, std::size_t index,
                                                         const Value& containerUid) {
    // Returns null for an entry of another type, after logging its position and content, and
    // buildTabs then goes on with the next entry.
    if (auto tab = entry.as<KXTabDefinition>()) return tab;
    _KXLogVerbose(kKXLogWarning, "Screen %@: tabs entry %@ is not a tab definition (%@); it is left out", containerUid,
                  Value(static_cast<std::int64_t>(index)), Value(entry.description()));
    return nullptr;
}

// An empty id counts as none. The answer is the null placeholder rather than an absent value, so
// that it can be stored in tabIds_ and hold the tab's position.
Value KXTabBarController::tabIdOf(const KXTabDefinition& tab) {
    return tab.controllerId_ && !tab.controllerId_->empty() ? Value(*tab.controllerId_) : Value::null();
}

// Chooses what a tab shows. A missing id, the id of a tab bar that encloses this one, and an id
// from which no screen can be made each lead to an error screen, so the tab keeps its position and
// the fault is visible where it occurs.
Ref<plat::ViewController> KXTabBarController::screenForTab(const KXTabDefinition& tab, std::size_t index,
                                                           const Value& containerUid,
                                                           const std::vector<std::string>& enclosing) {
    Value tabId = tabIdOf(tab);
    const Value entry(static_cast<std::int64_t>(index));
    // The error screen's own line says what is wrong with the tab, and names the tab bar and the
    // tab, so that it is the one line the author reads.
    const std::string named =
        tab.name_ && !tab.name_->empty() ? format(" (the tab \"%@\")", Value(*tab.name_)) : std::string();
    if (!tabId.isString()) {
        return KXControllerManager::emergencyControllerWithId(
            tabId, format("Screen %@: tabs entry %@ has no controllerId%@; give it the id of the screen the tab "
                          "shows",
                          containerUid, entry, Value(named)));
    }
    // A bar that held itself would build tabs inside tabs without end. If "main" holds the bar
    // "sub" and a tab of "sub" names "main", the enclosing ids are "sub" and "main", so that tab
    // gets the error screen instead.
    if (std::find(enclosing.begin(), enclosing.end(), tabId.str()) != enclosing.end()) {
        return KXControllerManager::emergencyControllerWithId(
            tabId, format("Screen %@: tabs entry %@ names the tab bar %@, which holds it%@",
                          containerUid, entry, tabId, Value(named)));
    }
    Ref<plat::ViewController> screen = KXControllerManager::controllerFromDefinition(tabId);
    return screen ? screen : KXControllerManager::emergencyControllerWithId(tabId);
}

// Climbs from this bar, itself included, through its parents. The navigation stacks in between are
// not tab bars and are passed over, as is a bar without a uid, which no tab could name.
std::vector<std::string> KXTabBarController::enclosingTabBarUids() {
    std::vector<std::string> uids;
    for (Ref<plat::ViewController> at = me(); at; at = at->parentViewController()) {
        if (auto bar = std::dynamic_pointer_cast<KXTabBarController>(at); bar && bar->uid_) uids.push_back(*bar->uid_);
    }
    return uids;
}

void KXTabBarController::viewWillAppear(bool animated) {
    // Only the first appearance builds. Later ones find the containers in place, so the screens
    // pushed in each stack and the badges survive while another screen covers this one.
    if (viewControllers().empty()) buildTabs();
    logViewAnalytic(kKXAnalyticViewAppear);
    plat::TabBarController::viewWillAppear(animated);
}

void KXTabBarController::viewDidAppear(bool animated) {
    plat::TabBarController::viewDidAppear(animated);
    // A screen made without a configured uid (the splash, a drill-down) is named by its class.
    if (uid().isString()) {
        _KXLogVerbose(3, "Raise event: viewDidAppear - uid = '%@'", uid());
    } else {
        _KXLogVerbose(3, "Raise event: viewDidAppear - %@ (no uid)", Value(classInfo().name()));
    }
    // The action is put off to a later turn of the main loop, so it starts after the appearance
    // callbacks have returned. The weak reference lets the screen go away in the meantime, and the
    // action is then not run.
    Weak<KXTabBarController> weak = me();
    plat::RunLoop::main()->performAfterDelay(
        [weak] {
            if (auto tabs = weak.lock()) tabs->invokeViewDidAppearAction(0);
        },
        0);
}

void KXTabBarController::viewWillDisappear(bool animated) {
    logViewAnalytic(kKXAnalyticViewDisappear);
    plat::TabBarController::viewWillDisappear(animated);
}

void KXTabBarController::invokeViewDidAppearAction(int retry) {
    if (!viewDidAppearAction_) return;
    auto actions = KXActionManager::sharedInstance();
    // Both a single running action and a running list count as busy, and either one postpones this
    // action.
    if (actions->actionRunning() || actions->listRunning()) {
        // retry starts at 0, so with a limit of N there are N + 1 checks spread over about N times
        // 0.2 seconds. After the last one the action is dropped for this appearance.
        if (retry >= KXViewController::kViewDidAppearRetries) {
            _KXLogVerbose(1, "Unable to run viewDidAppear action after multiple retries.");
            return;
        }
        _KXLogVerbose(3, "Not safe to run viewDidAppear action. Will retry in 0.2s");
        Weak<KXTabBarController> weak = me();
        plat::RunLoop::main()->performAfterDelay(
            [weak, retry] {
                if (auto tabs = weak.lock()) tabs->invokeViewDidAppearAction(retry + 1);
            },
            0.2);
        return;
    }
    viewDidAppearAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(itemContext(), fieldContext(),
                                                                               itemIdKeyPath(), {}, {}, Value(self()));
}

void KXTabBarController::applyTabBarStyle() {
    auto styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> style;
    for (const char* id : {"chrome", "KXTabBar"}) {
        style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(style, Value(id), {});
    }
    tabBarStyle_ = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(style, opt(tabBarStyleId_),
                                                                               Value("tabBarStyleId"));
    // The style is worked out even when tinting is off; only the colouring of the bar is skipped.
    if (!barTinting_) return;
    auto bar = tabBar();
    if (hasColor(tabBarStyle_, KXStyle::kBack)) bar->setBarTintColor(tabBarStyle_->backUIColor());
    if (hasColor(tabBarStyle_, KXStyle::kFore)) {
        // These appearance setters are static, so they are not confined to this bar: with several
        // tab bars the colours set last are the ones in force. Only the background colour is set
        // on the bar itself.
        plat::TabBar::setAppearanceSelectedImageTintColor(tabBarStyle_->foreUIColor());
        plat::TabBarItem::setAppearanceTitleColor(tabBarStyle_->foreUIColor(), false);
    }
    if (hasColor(tabBarStyle_, KXStyle::kAction)) {
        plat::TabBar::setAppearanceTintColor(tabBarStyle_->actionUIColor());
        plat::TabBarItem::setAppearanceTitleColor(tabBarStyle_->actionUIColor(), true);
    }
    bar->refreshItems();
}

// ---- More list and selection

void KXTabBarController::navigationControllerWillShowViewControllerAnimated(plat::NavigationController& nav,
                                                                            plat::ViewController&, bool) {
    // Reached for the More stack, whose delegate is set in loadView. titleBarStyle_ is null until
    // buildTabs has run, so a showing before that keeps the platform's colours.
    if (!barTinting_ || !titleBarStyle_) return;
    auto bar = nav.navigationBar();
    if (hasColor(titleBarStyle_, KXStyle::kBack)) bar->setBarTintColor(titleBarStyle_->backUIColor());
    if (hasColor(titleBarStyle_, KXStyle::kFore)) bar->setTitleTextColor(titleBarStyle_->foreUIColor());
    if (hasColor(titleBarStyle_, KXStyle::kAction)) bar->setItemTintColor(titleBarStyle_->actionUIColor());
}

void KXTabBarController::navigationControllerDidShowViewControllerAnimated(plat::NavigationController& nav,
                                                                           plat::ViewController& shown, bool) {
    // The flag still describes the state before this transition: true means the More list was on
    // screen, so the screen now shown was picked from it and counts as a tab selection. Going back
    // to the list finds it false and logs nothing.
    if (moreVisible_) {
        for (std::size_t i = 0; i < tabViewControllers_->count(); ++i) {
            if (tabViewControllers_->objectAtIndex(i).object().get() == &shown && i < tabIds_->count()) {
                _KXLogAnalyticVerbose(kKXAnalyticActionTab, Value(descriptiveString(uid())), tabIds_->objectAtIndex(i));
                break;
            }
        }
    }
    // A stack of one screen is the More list itself. This must follow the check above, which needs
    // the old value.
    moreVisible_ = nav.viewControllers().size() == 1;
}

void KXTabBarController::tabBarControllerDidSelectViewController(plat::TabBarController&,
                                                                 plat::ViewController& selected) {
    const auto& containers = viewControllers();
    for (std::size_t i = 0; i < containers.size(); ++i) {
        // The bar reports the navigation stack, not the screen inside it, so the comparison is
        // with the containers; the shared position then gives the tab's id.
        if (containers[i].get() == &selected && i < tabIds_->count()) {
            _KXLogAnalyticVerbose(kKXAnalyticActionTab, Value(descriptiveString(uid())), tabIds_->objectAtIndex(i));
            return;
        }
    }
    // The More stack itself: its list shows now.
    if (&selected == moreNavigationController().get()) {
        moreVisible_ = moreNavigationController()->viewControllers().size() == 1;
    }
}

// ---- badges

std::optional<std::size_t> KXTabBarController::indexOfTab(const Value& tabId) const {
    // Only text ids can match, so tabs recorded with the null placeholder cannot be reached by id.
    // Where two tabs share an id, the first is found.
    if (!tabId.isString()) return std::nullopt;
    for (std::size_t i = 0; i < tabIds_->count(); ++i) {
        Value id = tabIds_->objectAtIndex(i);
        if (id.isString() && id.str() == tabId.str()) return i;
    }
    return std::nullopt;
}

// Lists the ids that would have worked, leaving out tabs without one. For tabs home and news and
// the argument "x" the line reads: no tab has the id "x" (the tabs: home, news).
void KXTabBarController::refuseUnknownTab(const Value& tabId, const Ref<Array>& ids) {
    std::string known;
    if (ids) {
        for (const Value& id : *ids) {
            if (id.isString()) known += (known.empty() ? "" : ", ") + id.str();
        }
    }
    // An argument left out is said to be missing, not named "(null)" as if a tab had that id.
    const std::string named = tabId.isNil()      ? std::string("no tab id was given (its argument is missing)")
                              : tabId.isString() ? "no tab has the id \"" + tabId.str() + "\""
                                                 : "no tab has the id " + tabId.description();
    KXNamedCall::refuse(named + " (the tabs: " + known + ")");
}

void KXTabBarController::setSelectedIndexByName(const Value& index) {
    const std::size_t count = viewControllers().size();
    std::optional<long long> whole = wholeNumber(index);
    // The index counts visible tabs, as only those have containers. With five of them, 4 is
    // selected, while 5 raises "no tab at index 5 (the tabs are numbered 0 to 4)"; a fraction or a
    // negative number is refused the same way.
    if (!whole || *whole < 0 || static_cast<unsigned long long>(*whole) >= count) {
        const std::string which = index.isNil() ? std::string("no tab index was given (its argument is missing)")
                                                : "no tab at index " + index.description();
        throwException(kNSRangeException,
                       which + " (the tabs are numbered 0 to " + std::to_string(count == 0 ? 0 : count - 1) + ")");
    }
    setSelectedIndex(static_cast<std::size_t>(*whole));
}

void KXTabBarController::setTabBadgeToValue(const Value& tabId, const Value& value) {
    auto i = indexOfTab(tabId);
    // The second test covers ids that have no container at that position, such as when tabIds_ was
    // set by key before the tabs were built.
    if (!i || *i >= viewControllers().size()) return refuseUnknownTab(tabId, tabIds_);
    std::optional<std::string> text;
    // Empty text and anything that is not text leave the badge unset, which removes it.
    // clearTabBadge depends on this.
    if (value.isString() && !value.str().empty()) text = oneLineText(value.str(), "badge of tab " + textOf(tabId));
    viewControllers()[*i]->tabBarItem()->setBadgeValue(text);
}

void KXTabBarController::setTabBadgeToContentsOfUrl(const Value& tabId, const Value& resourceIdOrUrl) {
    // The id is checked before any thread starts, so a wrong one is refused while the caller is
    // still there to hear of it. setTabBadgeToValue looks it up again when the text arrives.
    if (!indexOfTab(tabId)) return refuseUnknownTab(tabId, tabIds_);
    // The load does not keep the bar alive; if the bar has gone by the time the text arrives, the
    // text is dropped.
    Weak<KXTabBarController> weak = me();
    retrieveBadgeValue(tabId, resourceIdOrUrl, [weak](const Ref<Dictionary>& loaded) {
        if (auto tabs = weak.lock()) tabs->setLoadedBadge(loaded);
    });
}

void KXTabBarController::handFocusSource(plat::ViewController& screen, const Value& focus,
                                         const Value& itemIdKeyPath) {
    // Gives the bar's focus only to a screen that can be bound and has neither a source nor a
    // source id of its own. The item id key path goes along only with the source, because it
    // describes the items of that source.
    if (auto* bound = dynamic_cast<KXDataBind*>(&screen);
        bound && !focus.isAbsent() && bound->dataSource().isAbsent() && isEmpty(bound->dataSourceId())) {
        bound->setDataSource(focus);
        bound->setItemIdKeyPath(itemIdKeyPath);
    }
}

void KXTabBarController::retrieveBadgeValue(const Value& tabId, const Value& resourceIdOrUrl,
                                            std::function<void(const Ref<Dictionary>&)> deliver) {
    // One dictionary serves as request and as answer: the worker adds "value" to it and passes it
    // to deliver, and setLoadedBadge reads the same key names. The worker does not touch it after
    // handing it over.
    auto request = Dictionary::make();
    request->setObjectForKey(tabId, Value("tabId"));
    request->setObjectForKey(resourceIdOrUrl, Value("resourceIdOrUrl"));
    plat::Thread::detach("Retrieve badge value thread", [request, deliver = std::move(deliver)] {
        if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName("Retrieve badge value thread");
        _KXLogVerbose(3, "Starting thread: %@", plat::Thread::currentName());
        // The worker touches only its own dictionary and the resource manager. The action that
        // called resolved the URL: what a value put in is not read for macros again.
        Ref<KXLoadedResource> loaded;
        {
            KXResourceManager::ResolvedText resolved;
            loaded = KXResourceManager::sharedInstance()->loadResourceDataWithCachePolicyAndExpiryForceReload(
                request->objectForKey("resourceIdOrUrl"), 0, 0, false);
        }
        // Only an error-free answer with status 200 counts. In other cases deliver is not called,
        // so the tab keeps the badge it had.
        if (loaded && !loaded->error && loaded->status == 200) {
            std::optional<std::string> body =
                plat::mostlyUTF8Text(loaded->data.isData() ? loaded->data.data()->view() : std::string_view());
            if (body) {
                // The text is cut by characters, not bytes, so a badge cannot end in half a
                // character. If the body is empty, the empty value later removes the badge.
                request->setObjectForKey(Value(firstCharacters(*body, kBadgeLength)), Value("value"));
                plat::performOnMainThread([deliver, request] { deliver(request); }, false);
            }
        }
        _KXLogVerbose(3, "Exiting thread: %@", plat::Thread::currentName());
    });
}

// The same operation with both arguments in one dictionary, under the key names that
// retrieveBadgeValue uses for its request.
void KXTabBarController::loadBadgeFromUrl(const Ref<Dictionary>& request) {
    if (request) setTabBadgeToContentsOfUrl(request->objectForKey("tabId"), request->objectForKey("resourceIdOrUrl"));
}

void KXTabBarController::setLoadedBadge(const Ref<Dictionary>& loaded) {
    if (loaded) setTabBadgeToValue(loaded->objectForKey("tabId"), loaded->objectForKey("value"));
}

void KXTabBarController::clearTabBadge(const Value& tabId) { setTabBadgeToValue(tabId, {}); }

// Goes through the containers and not the ids, so it also reaches tabs that have no id.
void KXTabBarController::clearTabBadges() {
    for (const auto& c : viewControllers()) c->tabBarItem()->setBadgeValue(std::nullopt);
}

// ---- modal and analytics

void KXTabBarController::addModalDone() {
    // The button hangs on this controller's own navigation item, so a strong capture would make a
    // cycle that keeps the screen alive for good.
    Weak<KXTabBarController> weak = me();
    navigationItem()->setRightBarButtonItem(plat::BarButtonItem::withSystemItem(
        plat::BarButtonSystemItem::Done, [weak](plat::BarButtonItem&) {
            if (auto tabs = weak.lock()) tabs->done();
        }));
}

void KXTabBarController::done() {
    // The parent does the dismissing; with no parent nothing happens.
    if (auto parent = parentViewController()) parent->dismissViewControllerAnimatedCompletion(true, {});
}

// The format does double duty: it is the text to log and also tells an appearance from a
// disappearance. Item text has three forms: "[none]" without an item, "[unknown]" without an id
// key path, else path and value, such as "id = 42".
void KXTabBarController::logViewAnalytic(const char* format) {
    Value source(KXControllerManager::controllerSourceContext(self()));
    std::string itemText;
    Value item = itemContext();
    if (item.isAbsent()) itemText = "[none]";
    else if (emptyText(itemIdKeyPath_)) itemText = "[unknown]";
    else {
        itemText = *itemIdKeyPath_ + " = " +
                   descriptiveString(Value(KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(
                       item, *itemIdKeyPath_, {})));
    }
    Value uidText(descriptiveString(uid()));
    double now = plat::Clock::date().sinceReferenceDate;
    // Measured from the latest appearance, and 0 when the screen has not appeared yet.
    double elapsed = viewLastAppeared_ ? now - viewLastAppeared_->sinceReferenceDate : 0.0;
    if (std::string_view(format) == kKXAnalyticViewAppear) {
        viewLastAppeared_ = plat::Clock::date();
        _KXLogAnalyticVerbose(format, uidText, source, Value(itemText));
        return;
    }
    // Sums the visible stretches. Appearing at 100 and leaving at 130, then appearing at 200 and
    // leaving at 210, gives 30 + 10 = 40 seconds.
    lifetimeVisible_ += elapsed;
    _KXLogAnalyticVerbose(format, uidText, source, Value(itemText), elapsed);
}

void KXTabBarController::logViewDestroyAnalytic() {
    // Runs from the destructor, so it must cope with a view that was never loaded; nothing is
    // logged either while the process is exiting.
    if (!viewCreated_ || processIsExiting()) return;
    double lifetime = plat::Clock::date().sinceReferenceDate - viewCreated_->sinceReferenceDate;
    // Reports visible time beside total lifetime: a view loaded 300 seconds ago and on screen for
    // 40 of them gives 40 and 300. Clearing viewCreated_ afterwards makes a second call do
    // nothing.
    _KXLogAnalyticVerbose(kKXAnalyticViewDestroy, Value(descriptiveString(uid())), lifetimeVisible_, lifetime);
    viewCreated_.reset();
    lifetimeVisible_ = 0;
}

}  // namespace kx
