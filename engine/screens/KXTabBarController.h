#pragma once
// The tab bar container: the platform's tab bar controller made configurable, and the one
// container screen that is not a KXViewController. It builds its tabs once, on its first
// appearance, from its tab definitions: each visible tab's screen is made by the controller
// manager, wrapped in a navigation stack and given the container's inheritable bar settings
// and data. It sets tab badges from values or from the contents of a URL, records view and tab
// selection analytics, and runs its view-did-appear action. A configuration whose root is a
// tab bar puts it in the window directly.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/macros/KXTemplateText.h"
#include "engine/screens/KXDataBind.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Value.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace kx {

class Array;
class Dictionary;
class KXConfiguredAction;
class KXStyle;
class KXTabDefinition;
class KXViewController;

class KXTabBarController : public plat::TabBarController,
                           public plat::TabBarControllerDelegate,
                           public plat::NavigationControllerDelegate,
                           public KXDataBind {
    KX_DECLARE_CLASS(KXTabBarController)

public:
    // How long a badge text may be, in characters.
    static constexpr std::size_t kBadgeLength = 8;

    KXTabBarController();
    ~KXTabBarController() override;

    // ---- configuration keys
    std::optional<std::string> uid_;
    std::optional<std::string> tag_;
    Value dataSource_;
    std::optional<std::string> dataSourceId_;
    std::optional<std::string> dataSourceShareKey_;
    std::optional<std::string> dataSourceKeyPath_;
    std::optional<std::string> itemIdKeyPath_;
    Ref<Array> tabs_;
    std::optional<std::string> tabBarStyleId_;
    std::optional<std::string> titleBarStyleId_;
    std::optional<std::string> toolBarStyleId_;
    std::optional<std::string> searchBarStyleId_;
    int searchBarType_ = 0;
    Ref<KXConfiguredAction> searchAction_;
    Ref<Array> actions_;
    Ref<Array> centerTitleActions_;
    Ref<Array> leftTitleActions_;
    Ref<Array> rightTitleActions_;
    bool centerTitleMomentary_ = true;
    bool leftTitleMomentary_ = true;
    bool rightTitleMomentary_ = true;
    Ref<KXConfiguredAction> centerTitleTapAction_;
    Ref<KXConfiguredAction> viewDidAppearAction_;
    Ref<KXConfiguredAction> shakeAction_;
    std::optional<KXTemplateText> bannerContentTemplate_;
    bool bannerContentIsUrl_ = true;
    bool bannerOnBottom_ = true;
    std::optional<std::string> bannerTransition_;
    // How many screens, each opened by an event of the one before, led to this one.
    unsigned eventNesting_ = 0;
    // ---- derived state
    Ref<Array> tabIds_;
    Ref<Dictionary> tabsById_;
    Ref<Array> tabViewControllers_;
    Ref<KXStyle> tabBarStyle_;
    Ref<KXStyle> titleBarStyle_;
    std::optional<Date> viewCreated_;
    std::optional<Date> viewLastAppeared_;
    double lifetimeVisible_ = 0;
    bool moreVisible_ = false;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    void setUid(const Value& uid);

    virtual void controllerWillReceiveProperties(const Ref<Dictionary>& properties);
    virtual void controllerDidReceiveProperties(const Ref<Dictionary>& properties);

    // Copies a container's inheritable bar settings to one of its screens (also used by the
    // list-tab and image-tab containers, with themselves as parent).
    static void passDownInheritableTabPropertiesToChild(const Ref<Object>& parent, const Ref<KXViewController>& child);

    // ---- the tabs of the three tab containers
    // The tab definition of entry `index` (from 0) of a container's "tabs"; anything else (a
    // text, a number, a dictionary naming no class) is left out with a warning naming the
    // container and the entry.
    static Ref<KXTabDefinition> tabDefinitionOf(const Value& entry, std::size_t index, const Value& containerUid);
    // What tabIds and the badge operations know a tab by: its controllerId, or null when it
    // names none (an empty id would make the controller manager fall back to the root screen).
    static Value tabIdOf(const KXTabDefinition& tab);
    // The screen of tab entry `index`: made from its definition; the error screen, with a
    // warning naming the container and the entry, when the tab names no screen or names a
    // container in `enclosing` (a tab bar holding itself would build itself without end).
    static Ref<plat::ViewController> screenForTab(const KXTabDefinition& tab, std::size_t index,
                                                  const Value& containerUid,
                                                  const std::vector<std::string>& enclosing = {});

    // ---- data binding
    Value dataSource() const override { return dataSource_; }
    void setDataSource(const Value& source) override { dataSource_ = source; }
    Value dataSourceId() const override { return dataSourceId_ ? Value(*dataSourceId_) : Value(); }
    Value dataSourceShareKey() const override { return dataSourceShareKey_ ? Value(*dataSourceShareKey_) : Value(); }
    Value dataSourceKeyPath() const override { return dataSourceKeyPath_ ? Value(*dataSourceKeyPath_) : Value(); }
    Value itemIdKeyPath() const override { return itemIdKeyPath_ ? Value(*itemIdKeyPath_) : Value(); }
    void setItemIdKeyPath(const Value& keyPath) override;
    Value resolvedDataSource() override;
    Value focusDataSource() override;
    Value listContext() override;
    Value itemContext() override;
    Value fieldContext() override { return {}; }
    Value getLocation() const { return {}; }
    void restoreLocation(const Value&) {}

    // ---- badges (reached by name from configurations)
    void setTabBadgeToValue(const Value& tabId, const Value& value);
    // Loads the text on a worker thread ("Retrieve badge value thread") and shows its first
    // eight characters when the answer is 200 and valid UTF-8.
    void setTabBadgeToContentsOfUrl(const Value& tabId, const Value& resourceIdOrUrl);
    void clearTabBadge(const Value& tabId);
    void clearTabBadges();
    void loadBadgeFromUrl(const Ref<Dictionary>& request);
    // Reads the first characters of the body at the URL on the badge thread (never from a
    // cache, status 200 only) and hands {"tabId", "value"} to `deliver` on the main thread.
    // The list-tab and image-tab containers load their badges the same way.
    static void retrieveBadgeValue(const Value& tabId, const Value& resourceIdOrUrl,
                                   std::function<void(const Ref<Dictionary>&)> deliver);
    void setLoadedBadge(const Ref<Dictionary>& loaded);
    // Refuses a call by name (KXNamedCall) that named a tab none of `ids` is.
    static void refuseUnknownTab(const Value& tabId, const Ref<Array>& ids);
    // "setSelectedIndex:" by name: a whole number that is one of the tabs' places; anything
    // else (5 of 3 tabs, NaN, an infinity, 2^63) fails the call with the reason.
    void setSelectedIndexByName(const Value& index);
    // A tab's screen bound to no source of its own shows its container's focus item; the
    // list-tab and image-tab containers hand it over the same way.
    static void handFocusSource(plat::ViewController& screen, const Value& focus, const Value& itemIdKeyPath);

    void addModalDone();
    void done();
    void invokeViewDidAppearAction(int retry);

    // ---- analytics
    void logViewAnalytic(const char* format);
    void logViewDestroyAnalytic();

    // ---- the platform's calls
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void applyTabBarStyle();
    void navigationControllerWillShowViewControllerAnimated(plat::NavigationController& nav,
                                                            plat::ViewController& shown, bool animated) override;
    void navigationControllerDidShowViewControllerAnimated(plat::NavigationController& nav,
                                                           plat::ViewController& shown, bool animated) override;
    void tabBarControllerDidSelectViewController(plat::TabBarController& tabs,
                                                 plat::ViewController& selected) override;

private:
    void buildTabs();
    // The uids of this tab bar and of the tab bars it sits in.
    std::vector<std::string> enclosingTabBarUids();
    // The index of a tab id among the visible tabs, or none.
    std::optional<std::size_t> indexOfTab(const Value& tabId) const;
    Ref<KXTabBarController> me() { return std::static_pointer_cast<KXTabBarController>(self()); }
    bool barTinting_ = true;
};

}  // namespace kx
