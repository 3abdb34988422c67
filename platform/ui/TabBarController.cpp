/*
 * Keeps the chosen tab, the bar's items and the one child view in the container in step. A change
 * of selection takes shown() first, updates selected_ and moreShown_, calls refreshBarItems, and
 * hands the earlier controller to showSelected, which swaps the views and sends the appearance
 * calls. Tabs beyond the bar are reached through MoreListController, whose rows call
 * chooseFromMoreList. What that puts on the More stack is on loan, recorded in lent_ and lender_,
 * until returnLentScreens gives it back.
 */
#include "platform/ui/TabBarController.h"

#include <algorithm>

#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/View.h"
#include "platform/ui/PersonInput.h"

namespace plat {

KX_CLASS_NAMED(TabBarController, "UITabBarController", ViewController) {
    c.accessor("selectedIndex", &TabBarController::selectedIndex, &TabBarController::setSelectedIndex);
}

namespace {

// The root of the More stack: one row per tab that does not fit the bar.
class MoreListController : public ViewController {
public:
    explicit MoreListController(TabBarController* owner) : owner_(owner) { setTitle("More"); }
    static constexpr double kRowHeight = 44;

    void loadView() override {
        auto v = std::make_shared<View>(applicationFrame());
        v->setBackgroundColor(Color::whiteColor());
        setView(v);
        reload();
    }
    void viewWillAppear(bool animated) override {
        // The tabs or their titles may have changed while the list was off screen.
        reload();
        ViewController::viewWillAppear(animated);
    }
    void reload() {
        // loadView calls this again once the view is set, so nothing is lost by leaving early.
        if (!isViewLoaded()) return;
        auto v = view();
        // Walks a copy, because each removal changes the view's own list.
        for (const auto& sub : std::vector<kx::Ref<View>>(v->subviews())) sub->removeFromSuperview();
        auto controllers = owner_->moreListControllers();
        for (std::size_t i = 0; i < controllers.size(); ++i) {
            auto row = Button::buttonWithType(ButtonType::Custom);
            row->setTitleForState(controllers[i]->tabBarItem()->title(), ControlStateNormal);
            row->setTitleColorForState(Color::blackColor(), ControlStateNormal);
            row->setContentHorizontalAlignment(ControlContentHorizontalAlignment::Left);
            row->setFrame(Rect{0, kRowHeight * static_cast<double>(i), v->bounds().size.width, kRowHeight});
            row->setAutoresizingMask(AutoresizingFlexibleWidth);
            TabBarController* owner = owner_;
            // The row keeps its number, not its controller, so the number is looked up in the tabs
            // as they are at the time of the tap.
            row->addAction([owner, i](Control&, Event*) { owner->chooseFromMoreList(i); }, ControlEventTouchUpInside);
            v->addSubview(row);
        }
    }

private:
    TabBarController* owner_;  // owns this controller through its More stack
};

}  // namespace

TabBarController::TabBarController() = default;

TabBarController::~TabBarController() {
    // Someone else may still hold the bar, and its action keeps a plain pointer to this
    // controller.
    if (bar_) bar_->setSelectAction({});
}

kx::Ref<TabBar> TabBarController::tabBar() {
    if (!bar_) {
        bar_ = std::make_shared<TabBar>(Rect{});
        bar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
        TabBarController* me = this;
        bar_->setSelectAction([me](const kx::Ref<TabBarItem>& item) {
            const auto& items = me->bar_->items();
            auto it = std::find(items.begin(), items.end(), item);
            if (it != items.end()) me->tapTab(static_cast<std::size_t>(it - items.begin()));
        });
    }
    return bar_;
}

kx::Ref<NavigationController> TabBarController::moreNavigationController() {
    if (!more_) {
        more_ = std::make_shared<NavigationController>();
        moreList_ = std::make_shared<MoreListController>(this);
        more_->pushViewControllerAnimated(moreList_, false);
        more_->setParentViewController(std::static_pointer_cast<ViewController>(self()));
        more_->setTabBarItem(TabBarItem::withSystemItem(TabBarSystemItem::More, 0));
    }
    return more_;
}

std::vector<kx::Ref<ViewController>> TabBarController::moreListControllers() const {
    if (!hasMoreSlot()) return {};
    // With seven tabs the bar shows 0 to 3 and this returns 4, 5 and 6. With exactly five, all fit
    // and it returns none.
    return {tabs_.begin() + static_cast<long>(kMaxBarItems - 1), tabs_.end()};
}

void TabBarController::setViewControllersAnimated(std::vector<kx::Ref<ViewController>> controllers, bool) {
    kx::Ref<ViewController> old = shown();
    kx::Ref<ViewController> oldSelected = selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
    // Must come before the tabs are replaced, or a navigation tab being dropped would leave
    // without its screens.
    returnLentScreens();
    std::erase(controllers, nullptr);
    for (const auto& c : tabs_) {
        // A dropped tab's parent is cleared only while it is still this controller, so a tab that
        // has since moved to another parent keeps it.
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end() &&
            c->parentViewController().get() == this) {
            c->setParentViewController(nullptr);
        }
    }
    tabs_ = std::move(controllers);
    auto me = std::static_pointer_cast<ViewController>(self());
    for (const auto& c : tabs_) c->setParentViewController(me);
    moreShown_ = false;
    auto kept = std::find(tabs_.begin(), tabs_.end(), oldSelected);
    if (kept != tabs_.end()) selected_ = static_cast<std::size_t>(kept - tabs_.begin());
    else selected_ = tabs_.empty() ? kNoSelection : 0;
    // The More stack is closed at this point, so a kept tab that now falls behind it gives way to
    // the first: with six tabs, index 4 or 5 becomes 0.
    if (selected_ != kNoSelection && hasMoreSlot() && selected_ >= kMaxBarItems - 1) selected_ = 0;
    if (hasMoreSlot()) moreNavigationController();
    refreshBarItems();
    showSelected(old);
}

kx::Ref<ViewController> TabBarController::selectedViewController() const {
    // Once a row has been chosen, selected_ holds that tab's index and the tab itself is returned,
    // whereas shown() answers with the More stack in both cases.
    if (moreShown_ && selected_ == kNoSelection) return more_;
    return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

kx::Ref<ViewController> TabBarController::shown() const {
    if (moreShown_) return more_;
    // kNoSelection is the largest size_t, so the range check also covers having no selection.
    return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

void TabBarController::setSelectedIndex(std::size_t index) {
    if (index >= tabs_.size()) return;
    if (hasMoreSlot() && index >= kMaxBarItems - 1) {
        // Index 6 becomes row 2 of the More list.
        chooseFromMoreList(index - (kMaxBarItems - 1));
        return;
    }
    if (index == selected_ && !moreShown_) return;
    // Asked before any state changes, so a refusal leaves the selection, the bar and the view as
    // they were.
    if (!navigationAllowed(*this, "tab", *tabs_[index])) return;
    kx::Ref<ViewController> old = shown();
    selected_ = index;
    moreShown_ = false;
    refreshBarItems();
    showSelected(old);
}

void TabBarController::setSelectedViewController(const kx::Ref<ViewController>& controller) {
    if (!controller) return;
    if (controller == more_ && hasMoreSlot()) {
        tapTab(kMaxBarItems - 1);
        return;
    }
    auto it = std::find(tabs_.begin(), tabs_.end(), controller);
    if (it == tabs_.end()) return;
    setSelectedIndex(static_cast<std::size_t>(it - tabs_.begin()));
}

bool TabBarController::tapTab(std::size_t slot) {
    if (hasMoreSlot() && slot == kMaxBarItems - 1) {
        kx::Ref<ViewController> old = shown();
        // A tap while the stack is up returns the lent screens and goes back to the list. A tap
        // from another tab brings the stack back as it was left, with any lent screens still on
        // it.
        if (moreShown_) {
            returnLentScreens();
        } else {
            moreShown_ = true;
            selected_ = kNoSelection;
        }
        if (lent_.empty()) selected_ = kNoSelection;
        refreshBarItems();
        showSelected(old);
        if (auto d = delegate()) d->tabBarControllerDidSelectViewController(*this, *more_);
        return true;
    }
    // With seven tabs, slots 5 and 6 exist in tabs_ but not on the bar, so they are turned down.
    if (slot >= tabs_.size() || (hasMoreSlot() && slot >= kMaxBarItems)) return false;
    setSelectedIndex(slot);
    if (auto d = delegate()) d->tabBarControllerDidSelectViewController(*this, *tabs_[slot]);
    return true;
}

bool TabBarController::chooseFromMoreList(std::size_t row) {
    auto extra = moreListControllers();
    if (row >= extra.size()) return false;
    kx::Ref<ViewController> old = shown();
    bool wasShown = moreShown_;
    // Only one loan can be recorded at a time, so the previous one is settled before the next
    // starts.
    returnLentScreens();
    kx::Ref<ViewController> tab = extra[row];
    auto nav = moreNavigationController();
    moreShown_ = true;
    selected_ = kMaxBarItems - 1 + row;
    refreshBarItems();
    // Show the More stack first, so that the push below sends its own appearance calls.
    if (!wasShown) showSelected(old);
    if (auto tabNav = std::dynamic_pointer_cast<NavigationController>(tab)) {
        lent_ = tabNav->viewControllers();
        lender_ = tabNav;
        // The tab is emptied before its screens are pushed, so that no screen stands on two stacks
        // at once.
        tabNav->setViewControllers({});
        for (const auto& screen : lent_) nav->pushViewControllerAnimated(screen, true);
    } else {
        // A plain tab is pushed itself and leaves this parent first. lender_ stays null, which
        // tells returnLentScreens to restore the parent instead of a stack.
        tab->setParentViewController(nullptr);
        lent_ = {tab};
        nav->pushViewControllerAnimated(tab, true);
    }
    return true;
}

void TabBarController::returnLentScreens() {
    if (lent_.empty() || !more_) return;
    // Takes the screens off the More stack before their lender or this controller takes them back.
    more_->popToRootViewControllerAnimated(false);
    if (lender_) {
        lender_->setViewControllers(lent_);
    } else {
        for (const auto& c : lent_) c->setParentViewController(std::static_pointer_cast<ViewController>(self()));
    }
    lent_.clear();
    lender_.reset();
}

std::vector<kx::Ref<ViewController>> TabBarController::appearanceChildren() const {
    if (auto s = shown()) return {s};
    return {};
}

bool TabBarController::shouldAutorotate() {
    auto s = shown();
    return s ? s->shouldAutorotate() : ViewController::shouldAutorotate();
}

unsigned TabBarController::supportedInterfaceOrientations() {
    auto s = shown();
    return s ? s->supportedInterfaceOrientations() : ViewController::supportedInterfaceOrientations();
}

void TabBarController::refreshBarItems() {
    auto bar = tabBar();
    std::vector<kx::Ref<TabBarItem>> items;
    // Seven tabs give four items of their own plus More; five tabs give five and no More.
    std::size_t onBar = hasMoreSlot() ? kMaxBarItems - 1 : tabs_.size();
    for (std::size_t i = 0; i < onBar; ++i) items.push_back(tabs_[i]->tabBarItem());
    if (hasMoreSlot()) items.push_back(moreNavigationController()->tabBarItem());
    bar->setItems(items);
    // The selection follows setItems because the bar ignores an item it does not hold.
    if (moreShown_) bar->setSelectedItem(moreNavigationController()->tabBarItem());
    else if (selected_ < onBar) bar->setSelectedItem(tabs_[selected_]->tabBarItem());
    else bar->setSelectedItem(nullptr);
}

void TabBarController::loadView() {
    auto container = std::make_shared<View>(applicationFrame());
    container->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    container->setBackgroundColor(Color::whiteColor());
    setView(container);
    // The container is set as the view before this, since layoutBar and placeShownView do nothing
    // until a view is loaded. tabBar() also makes the bar that layoutBar uses.
    container->addSubview(tabBar());
    layoutBar();
    refreshBarItems();
    placeShownView();
}

void TabBarController::layoutBar() {
    if (!isViewLoaded()) return;
    Rect b = view()->bounds();
    bar_->setFrame(Rect{0, b.size.height - TabBar::kHeight, b.size.width, TabBar::kHeight});
}

void TabBarController::viewDidLayoutSubviews() { layoutBar(); }

void TabBarController::placeShownView() {
    kx::Ref<ViewController> s = shown();
    if (!s || !isViewLoaded()) return;
    auto container = view();
    auto v = s->view();
    Rect b = container->bounds();
    // The screen gets the space above the bar: 480 high leaves 431. A container lower than the bar
    // gives 0, not a negative height.
    v->setFrame(Rect{0, 0, b.size.width, std::max(0.0, b.size.height - TabBar::kHeight)});
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // Index 0 puts the screen beneath the bar, which would otherwise be covered where they
    // overlap.
    if (v->superview() != container) container->insertSubviewAtIndex(v, 0);
}

void TabBarController::showSelected(const kx::Ref<ViewController>& old) {
    kx::Ref<ViewController> now = shown();
    // Moving between the More list and a lent screen keeps the same stack on show, so this
    // container swaps nothing and sends nothing.
    if (old == now) return;
    bool onScreen = isVisible();
    if (onScreen) {
        if (old) old->beginAppearanceTransition(false, false);
        if (now) now->beginAppearanceTransition(true, false);
    }
    // The old view is removed only if it still sits in this container; it may have been placed
    // elsewhere since. Checking isViewLoaded() first avoids loading a view just to remove it.
    if (old && old->isViewLoaded() && isViewLoaded() && old->view()->superview() == view()) {
        old->view()->removeFromSuperview();
    }
    placeShownView();
    if (onScreen) {
        // The callback holds both controllers, so they live until their closing calls even if the
        // tabs are replaced meanwhile.
        performOnNextTurn([old, now] {
            if (old) old->endAppearanceTransition();
            if (now) now->endAppearanceTransition();
        });
    }
}

}  // namespace plat
