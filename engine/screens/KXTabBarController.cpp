#include "engine/screens/KXTabBarController.h"

#include <algorithm>

#include "platform/runtime/Dictionary.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

namespace kx {

KX_CLASS(KXTabBarController, plat::ViewController) {
    c.field("uid", &KXTabBarController::uid_);
    c.field("tag", &KXTabBarController::tag_);
    c.accessor("selectedIndex", &KXTabBarController::selectedIndex, &KXTabBarController::setSelectedIndex);
}

KXTabBarController::KXTabBarController() = default;
KXTabBarController::~KXTabBarController() = default;

void KXTabBarController::setUid(const Value& uid) {
    if (uid.isString()) uid_ = uid.str();
    else uid_.reset();
}

void KXTabBarController::controllerWillReceiveProperties(const Ref<Dictionary>&) {}
void KXTabBarController::controllerDidReceiveProperties(const Ref<Dictionary>&) {}

void KXTabBarController::setViewControllersAnimated(std::vector<Ref<plat::ViewController>> controllers, bool) {
    Ref<plat::ViewController> old = selectedViewController();
    std::erase(controllers, nullptr);
    for (const auto& c : tabs_) {
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end() &&
            c->parentViewController().get() == this) {
            c->setParentViewController(nullptr);
        }
    }
    tabs_ = std::move(controllers);
    auto me = std::static_pointer_cast<plat::ViewController>(self());
    for (const auto& c : tabs_) c->setParentViewController(me);
    auto kept = std::find(tabs_.begin(), tabs_.end(), old);
    if (kept != tabs_.end()) selected_ = static_cast<std::size_t>(kept - tabs_.begin());
    else selected_ = tabs_.empty() ? kNoSelection : 0;
    showSelected(old);
}

Ref<plat::ViewController> KXTabBarController::selectedViewController() const {
    return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

void KXTabBarController::setSelectedIndex(std::size_t index) {
    if (index >= tabs_.size() || index == selected_) return;
    Ref<plat::ViewController> old = selectedViewController();
    selected_ = index;
    showSelected(old);
}

void KXTabBarController::setSelectedViewController(const Ref<plat::ViewController>& controller) {
    auto it = std::find(tabs_.begin(), tabs_.end(), controller);
    if (!controller || it == tabs_.end()) return;
    setSelectedIndex(static_cast<std::size_t>(it - tabs_.begin()));
}

Ref<plat::NavigationController> KXTabBarController::moreNavigationController() {
    if (!more_) more_ = std::make_shared<plat::NavigationController>();
    return more_;
}

std::vector<Ref<plat::ViewController>> KXTabBarController::appearanceChildren() const {
    if (auto selected = selectedViewController()) return {selected};
    return {};
}

void KXTabBarController::loadView() {
    auto container = std::make_shared<plat::View>(plat::applicationFrame());
    container->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    container->setBackgroundColor(plat::Color::whiteColor());
    setView(container);
    placeSelectedView();
}

void KXTabBarController::placeSelectedView() {
    Ref<plat::ViewController> selected = selectedViewController();
    if (!selected || !isViewLoaded()) return;
    auto container = view();
    auto v = selected->view();
    v->setFrame(container->bounds());
    v->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    if (v->superview() != container) container->insertSubviewAtIndex(v, 0);
}

void KXTabBarController::showSelected(const Ref<plat::ViewController>& old) {
    Ref<plat::ViewController> now = selectedViewController();
    if (old == now) return;
    bool onScreen = isVisible();
    if (onScreen) {
        if (old) old->beginAppearanceTransition(false, false);
        if (now) now->beginAppearanceTransition(true, false);
    }
    if (old && old->isViewLoaded() && isViewLoaded() && old->view()->superview() == view()) {
        old->view()->removeFromSuperview();
    }
    placeSelectedView();
    if (onScreen) {
        plat::performOnNextTurn([old, now] {
            if (old) old->endAppearanceTransition();
            if (now) now->endAppearanceTransition();
        });
    }
}

}  // namespace kx
