#pragma once
// The tab bar container: the one container screen that is not a KXViewController. It holds its
// tab screens, shows the selected one's view and passes the appearance calls to it; a
// configuration whose root is a tab bar puts it in the window directly. Its tabs, bar and
// badges are built from the configuration's tab definitions elsewhere.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/ui/ViewController.h"

namespace plat {
class NavigationController;
}

namespace kx {

class Dictionary;

class KXTabBarController : public plat::ViewController {
    KX_DECLARE_CLASS(KXTabBarController)

public:
    // The selected index when no tab is selected.
    static constexpr std::size_t kNoSelection = static_cast<std::size_t>(-1);

    KXTabBarController();
    ~KXTabBarController() override;

    // ---- configuration keys
    std::optional<std::string> uid_;  // id of the definition the container was made from
    std::optional<std::string> tag_;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    void setUid(const Value& uid);

    virtual void controllerWillReceiveProperties(const Ref<Dictionary>& properties);
    virtual void controllerDidReceiveProperties(const Ref<Dictionary>& properties);

    // ---- the tabs
    const std::vector<Ref<plat::ViewController>>& viewControllers() const { return tabs_; }
    // Null entries are left out. The selection stays on the same screen when it is still
    // there, else moves to the first tab.
    void setViewControllersAnimated(std::vector<Ref<plat::ViewController>> controllers, bool animated);
    void setViewControllers(std::vector<Ref<plat::ViewController>> controllers) {
        setViewControllersAnimated(std::move(controllers), false);
    }
    std::size_t selectedIndex() const { return selected_; }
    // An index out of range changes nothing.
    void setSelectedIndex(std::size_t index);
    Ref<plat::ViewController> selectedViewController() const;
    // A screen that is not one of the tabs changes nothing.
    void setSelectedViewController(const Ref<plat::ViewController>& controller);
    // The stack that lists the tabs that do not fit the bar; made on first use.
    Ref<plat::NavigationController> moreNavigationController();

    void loadView() override;
    std::vector<Ref<plat::ViewController>> appearanceChildren() const override;

private:
    // Moves the view and the appearance calls from `old` to the selected tab.
    void showSelected(const Ref<plat::ViewController>& old);
    void placeSelectedView();

    std::vector<Ref<plat::ViewController>> tabs_;
    std::size_t selected_ = kNoSelection;
    Ref<plat::NavigationController> more_;
};

}  // namespace kx
