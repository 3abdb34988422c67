// The base screen's chrome: the style chain, the title, the title view and the left and right
// buttons from configured actions, the tool bar, the search bar and the status bar.
#include <algorithm>
#include <array>
#include <string_view>

#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXRect.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXOneLineText.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXViewController.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Toolbar.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

namespace {

constexpr std::array<std::string_view, 24> kSystemItemNames = {
    "UIBarButtonSystemItemDone",        "UIBarButtonSystemItemCancel",   "UIBarButtonSystemItemEdit",
    "UIBarButtonSystemItemSave",        "UIBarButtonSystemItemAdd",      "UIBarButtonSystemItemFlexibleSpace",
    "UIBarButtonSystemItemFixedSpace",  "UIBarButtonSystemItemCompose",  "UIBarButtonSystemItemReply",
    "UIBarButtonSystemItemAction",      "UIBarButtonSystemItemOrganize", "UIBarButtonSystemItemBookmarks",
    "UIBarButtonSystemItemSearch",      "UIBarButtonSystemItemRefresh",  "UIBarButtonSystemItemStop",
    "UIBarButtonSystemItemCamera",      "UIBarButtonSystemItemTrash",    "UIBarButtonSystemItemPlay",
    "UIBarButtonSystemItemPause",       "UIBarButtonSystemItemRewind",   "UIBarButtonSystemItemFastForward",
    "UIBarButtonSystemItemUndo",        "UIBarButtonSystemItemRedo",     "UIBarButtonSystemItemPageCurl",
};

// The code of a system item name; none for names not in the table.
std::optional<plat::BarButtonSystemItem> systemItemNamed(std::string_view name) {
    for (std::size_t i = 0; i < kSystemItemNames.size(); ++i) {
        if (kSystemItemNames[i] == name) return static_cast<plat::BarButtonSystemItem>(i);
    }
    return std::nullopt;
}

bool hasColor(const Ref<KXStyle>& style, KXStyle::ColorSlot slot) {
    return style && !style->colorText(slot).empty();
}

// The bars of a screen whose image is on its way are made again when it comes.
KXResourceManager::ImageArrived resolveAgain(const Ref<KXViewController>& screen) {
    Weak<KXViewController> weak = screen;
    return [weak](const Ref<plat::Image>& arrived) {
        if (auto shown = weak.lock(); shown && arrived) shown->resolveControls(false);
    };
}

Ref<plat::Image> loadImageOrDefault(const std::optional<std::string>& idOrUrl, KXResourceManager::ImageArrived arrived) {
    auto resources = KXResourceManager::sharedInstance();
    if (auto image = resources->loadImage(KXConfiguredText::configured(idOrUrl ? *idOrUrl : std::string()), std::move(arrived))) {
        return image;
    }
    return resources->loadImage(Value("imgDefault"));
}

std::vector<Ref<KXConfiguredAction>> actionsOf(const Ref<Array>& list, std::string_view key = "actions") {
    std::vector<Ref<KXConfiguredAction>> out;
    if (!list) return out;
    for (const Value& v : *list) {
        if (auto a = KXConfiguredAction::fromValue(v, key)) out.push_back(a);
    }
    return out;
}

}  // namespace

// ---- styles

void KXViewController::setStyles() {
    auto styles = KXStyleManager::sharedInstance();
    auto chrome = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, Value("chrome"), {});
    auto opt = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
    controlStyle_ = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(chrome, opt(controlStyleId_),
                                                                                Value("controlStyleId"));
    auto title = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(controlStyle_,
                                                                             Value("KXNavigationController"), {});
    title = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(title, Value("KXTitleBar"), {});
    title = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(title, opt(titleBarStyleId_),
                                                                        Value("titleBarStyleId"));
    auto tool = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(controlStyle_, Value("KXToolBar"), {});
    tool = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(tool, opt(toolBarStyleId_),
                                                                       Value("toolBarStyleId"));
    auto search = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(controlStyle_, Value("KXSearchBar"), {});
    search = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(search, opt(searchBarStyleId_),
                                                                         Value("searchBarStyleId"));
    auto replace = [](Ref<KXStyle>& held, const Ref<KXStyle>& fresh, bool& flag) {
        if (!held || !held->isEqualToStyle(fresh.get())) flag = true;
        held = fresh;
    };
    replace(titleBarStyle_, title, applyTitleBarStyle_);
    replace(toolBarStyle_, tool, applyToolBarStyle_);
    replace(searchBarStyle_, search, applySearchBarStyle_);
}

void KXViewController::applyStyles() {
    applyTitleBarStyle();
    applyToolBarStyle();
    applySearchBarStyle();
}

void KXViewController::applyTitleBarStyle() {
    if (!applyTitleBarStyle_) return;
    applyTitleBarStyle_ = false;
    auto nav = navigationController();
    if (!nav || !titleBarStyle_) return;
    auto bar = nav->navigationBar();
    if (hasColor(titleBarStyle_, KXStyle::kBack)) bar->setBarTintColor(titleBarStyle_->backUIColor());
    if (hasColor(titleBarStyle_, KXStyle::kAction)) bar->setItemTintColor(titleBarStyle_->actionUIColor());
    if (hasColor(titleBarStyle_, KXStyle::kFore)) bar->setTitleTextColor(titleBarStyle_->foreUIColor());
    if (isViewLoaded() && view()->superview()) {
        if (auto backing = view()->superview()->viewWithTag(kStatusBarBackingTag)) {
            KXStyleManager::setupViewWithStyle(backing, titleBarStyle_);
        }
    }
}

void KXViewController::applyToolBarStyle() {
    if (!applyToolBarStyle_) return;
    applyToolBarStyle_ = false;
    auto nav = navigationController();
    if (!nav || !toolBarStyle_) return;
    auto bar = nav->toolbar();
    if (hasColor(toolBarStyle_, KXStyle::kBack)) bar->setBarTintColor(toolBarStyle_->backUIColor());
    if (hasColor(toolBarStyle_, KXStyle::kAction)) bar->setTintColor(toolBarStyle_->actionUIColor());
    for (const auto& item : bar->items()) {
        if (item->tag() != kFlexibleSpaceTag) KXStyleManager::setupViewWithStyle(item, toolBarStyle_);
    }
}

void KXViewController::applySearchBarStyle() {
    if (!applySearchBarStyle_) return;
    applySearchBarStyle_ = false;
    if (searchBarType_ == 0 || !searchBar_ || !searchBarStyle_) return;
    if (hasColor(searchBarStyle_, KXStyle::kBack)) searchBar_->setBarTintColor(searchBarStyle_->backUIColor());
    if (hasColor(searchBarStyle_, KXStyle::kAction)) searchBar_->setTintColor(searchBarStyle_->actionUIColor());
}

// ---- controls

void KXViewController::resolveControls(bool animated) {
    {
        // Titles, action names and tests that read a source still loading bring this screen a
        // notice when it comes (a banner is not loaded again for one: it is left out here).
        KXMacroManager::DrawnBy drawn(self());
        resolveTitleBar(animated);
        resolveCenterNav(animated);
        resolveLeftNav(animated);
        resolveRightNav(animated);
        resolveToolBar(animated);
        resolveSearchBar();
    }
    resolveBanner();
}

void KXViewController::resolveTitleBar(bool animated) {
    if (!isEmpty(titleTemplate_ ? Value(*titleTemplate_) : Value())) {
        KXMacroManager::DrawnBy drawn(self());
        Value title = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(Value(*titleTemplate_),
                                                                                    itemContext(), fieldContext());
        setTitle(title.isString() ? title.str() : std::string());
    }
    auto nav = navigationController();
    if (nav) nav->setNavigationBarHiddenAnimated(!displayTitleBar_, animated);
    Ref<plat::Application> app = plat::Application::sharedApplication();
    app->setStatusBarHidden(!displayStatusBar_);
    if (isViewLoaded()) {
        if (auto super = view()->superview()) {
            Ref<plat::View> backing = super->viewWithTag(kStatusBarBackingTag);
            // The backing lies where the status bar lies over the superview: one laid out below
            // the bar needs none, and one at the superview's own top would hide the first
            // 20 points of the screen (a list's first row) under a blank band.
            plat::Rect under = super->convertRectFromView(app->statusBarFrame(), nullptr).intersection(super->bounds());
            if (displayStatusBar_ && !displayTitleBar_ && !under.isEmpty()) {
                if (!backing) {
                    backing = std::make_shared<plat::View>(under);
                    backing->setTag(kStatusBarBackingTag);
                    super->addSubview(backing);
                }
                backing->setFrame(under);
                super->bringSubviewToFront(backing);
            } else if (backing) {
                backing->removeFromSuperview();
            }
        }
    }
    applyTitleBarStyle_ = true;
    applyTitleBarStyle();
}

void KXViewController::setTitle(std::string title) {
    plat::ViewController::setTitle(oneLineText(std::move(title), "title of screen " + uid_.value_or("")));
    auto label = titleLabel_.lock();
    if (!label || navigationItem()->titleView() != label) return;
    label->setText(this->title());
    label->sizeToFit();
    if (auto nav = navigationController()) nav->navigationBar()->setNeedsLayout();
}

void KXViewController::resolveCenterNav(bool) {
    auto nav = navigationController();
    if (!nav) return;
    setTitleView_ = false;
    visibleCenterNavActions_ = Array::make();
    Value item = itemContext(), key = fieldContext();
    Ref<plat::NavigationItem> navItem = navigationItem();
    if (centerTitleTapAction_) {
        if (!centerTitleTapAction_->actionVisibleForItemAndKey(item, key)) return;
        Ref<plat::Image> image;
        if (centerTitleTapAction_->imageUrl_ && !centerTitleTapAction_->imageUrl_->empty()) {
            image = KXResourceManager::sharedInstance()->loadImage(KXConfiguredText::configured(*centerTitleTapAction_->imageUrl_),
                                                                   resolveAgain(me()));
        }
        if (image) {
            plat::Rect barFrame = nav->navigationBar()->frame();
            plat::Rect fitted = KXTypeImageHelper::fitRectIntoRectStretchToFit(
                plat::Rect{0, 0, image->size().width, image->size().height}, barFrame, false);
            // A tappable picture: a plain button showing the image.
            auto imageView = plat::Button::buttonWithType(plat::ButtonType::Custom);
            imageView->setImageForState(image, plat::ControlStateNormal);
            imageView->setFrame(plat::Rect{0, 0, fitted.size.width, fitted.size.height});
            imageView->setTag(kTitleImageTag);
            Weak<KXViewController> weak = me();
            imageView->addAction(
                [weak](plat::Control&, plat::Event*) {
                    if (auto screen = weak.lock()) screen->didTapTitleImage();
                },
                plat::ControlEventTouchUpInside);
            navItem->setTitleView(imageView);
        } else {
            // Named as the bar's other buttons are: its name resolved (its id without one).
            Value name = centerTitleTapAction_->resolvedNameWithItemAndKeyPath(itemContext(), fieldContext());
            std::string text = name.isString() ? name.str() : std::string();
            text = oneLineText(std::move(text), "name of action " + centerTitleTapAction_->actionId_.value_or(""));
            auto button = plat::Button::buttonWithType(plat::ButtonType::RoundedRect);
            button->setTitleForState(text, plat::ControlStateNormal);
            double width = 30;
            if (!text.empty()) {
                auto font = plat::Font::systemFontOfSize(plat::Font::buttonFontSize());
                width += std::min(200.0, plat::controls::lineSize(text, *font).width);
            }
            button->setFrame(plat::Rect{0, 0, width, 30});
            Weak<KXViewController> weak = me();
            button->addAction(
                [weak](plat::Control& sender, plat::Event*) {
                    if (auto screen = weak.lock()) screen->didTapCenterButton(&sender);
                },
                plat::ControlEventTouchUpInside);
            navItem->setTitleView(button);
        }
        setTitleView_ = true;
        return;
    }
    if (!centerTitleActions_ || centerTitleActions_->count() == 0) {
        auto label = std::make_shared<plat::Label>();
        label->setBackgroundColor(std::nullopt);
        label->setFont(plat::Font::boldSystemFontOfSize(20));
        label->setTextAlignment(plat::TextAlignment::Center);
        if (titleBarStyle_) label->setTextColor(titleBarStyle_->foreUIColor());
        label->setText(title());
        label->sizeToFit();
        navItem->setTitleView(label);
        titleLabel_ = label;
        return;
    }
    navItem->setTitleView(setupNavActionControl(centerTitleActions_, 0, centerTitleMomentary_, centerTitleSelectedIndex_));
    setTitleView_ = true;
}

void KXViewController::resolveLeftNav(bool animated) {
    auto nav = navigationController();
    if (!nav) return;
    setLeftButton_ = false;
    visibleLeftNavActions_ = Array::make();
    auto list = actionsOf(leftTitleActions_, "leftTitleActions");
    Ref<plat::BarButtonItem> button;
    if (list.size() == 1) {
        if (!list[0]->actionVisibleForItemAndKey(itemContext(), fieldContext())) return;
        button = barButtonForAction(list[0], 1, titleBarStyle_);
        if (button) button->setEnabled(list[0]->actionEnabledForItemAndKey(itemContext(), fieldContext()));
    } else if (list.size() >= 2) {
        button = plat::BarButtonItem::withCustomView(
            setupNavActionControl(leftTitleActions_, 1, leftTitleMomentary_, leftTitleSelectedIndex_));
    } else {
        return;
    }
    navigationItem()->setLeftBarButtonItemAnimated(button, animated);
    setLeftButton_ = true;
}

void KXViewController::resolveRightNav(bool animated) {
    auto nav = navigationController();
    if (!nav) return;
    setRightButton_ = false;
    visibleRightNavActions_ = Array::make();
    auto list = actionsOf(rightTitleActions_, "rightTitleActions");
    Ref<plat::BarButtonItem> button;
    if (list.size() == 1) {
        if (!list[0]->actionVisibleForItemAndKey(itemContext(), fieldContext())) return;
        button = barButtonForAction(list[0], 2, titleBarStyle_);
        if (button) button->setEnabled(list[0]->actionEnabledForItemAndKey(itemContext(), fieldContext()));
    } else if (list.size() >= 2) {
        button = plat::BarButtonItem::withCustomView(
            setupNavActionControl(rightTitleActions_, 2, rightTitleMomentary_, rightTitleSelectedIndex_));
    } else {
        return;
    }
    navigationItem()->setRightBarButtonItemAnimated(button, animated);
    setRightButton_ = true;
}

Ref<plat::SegmentedControl> KXViewController::setupNavActionControl(const Ref<Array>& actions, int side,
                                                                    bool momentary, int selectIndex) {
    Value item = itemContext(), key = fieldContext();
    auto visible = Array::make();
    for (const auto& a : actionsOf(actions)) {
        if (a->actionVisibleForItemAndKey(item, key)) visible->addObject(Value(a));
    }
    Ref<Array>& store = side == 0 ? visibleCenterNavActions_ : side == 1 ? visibleLeftNavActions_ : visibleRightNavActions_;
    store = visible;
    auto list = actionsOf(visible);
    if (list.empty()) return nullptr;
    auto control = std::make_shared<plat::SegmentedControl>();
    const bool images = list.front()->imageUrl_ && !list.front()->imageUrl_->empty();
    for (std::size_t i = 0; i < list.size(); ++i) {
        long index = static_cast<long>(i);
        if (images) {
            control->insertSegmentWithImageAtIndexAnimated(loadImageOrDefault(list[i]->imageUrl_, resolveAgain(me())), index,
                                                           false);
        } else {
            Value name = list[i]->resolvedNameWithItemAndKeyPath(item, key);
            control->insertSegmentWithTitleAtIndexAnimated(name.isString() ? name.str() : "", index, false);
        }
    }
    control->setMomentary(momentary);
    if (!momentary) {
        long selected = -1;
        bool anyTest = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            anyTest = anyTest || list[i]->selectTest_ != 0;
            if (list[i]->actionSelectedForItemAndKey(item, key)) {
                selected = anyTest ? static_cast<long>(i) : selectIndex;
                break;
            }
        }
        if (selected < 0 && !anyTest) selected = selectIndex;
        if (selected >= 0 && selected < control->numberOfSegments()) control->setSelectedSegmentIndex(selected);
    }
    control->sizeToFit();
    Weak<KXViewController> weak = me();
    control->addAction(
        [weak, side](plat::Control& sender, plat::Event*) {
            if (auto screen = weak.lock()) screen->handleNavAction(side, &sender);
        },
        plat::ControlEventValueChanged);
    return control;
}

Ref<plat::BarButtonItem> KXViewController::barButtonForAction(const Ref<KXConfiguredAction>& action, int side,
                                                              const Ref<KXStyle>&) {
    if (!action) return nullptr;
    Weak<KXViewController> weak = me();
    plat::BarButtonItem::Action handler = [weak, side](plat::BarButtonItem& sender) {
        if (auto screen = weak.lock()) screen->handleNavAction(side, &sender);
    };
    const std::string imageUrl = action->imageUrl_ ? *action->imageUrl_ : "";
    if (imageUrl.starts_with("UIBarButtonSystemItem")) {
        if (auto code = systemItemNamed(imageUrl)) return plat::BarButtonItem::withSystemItem(*code, handler);
    }
    if (!imageUrl.empty()) {
        return plat::BarButtonItem::withImage(loadImageOrDefault(imageUrl, resolveAgain(me())),
                                              plat::BarButtonItemStyle::Plain, handler);
    }
    Value name = action->resolvedNameWithItemAndKeyPath(itemContext(), fieldContext());
    std::string text = oneLineText(name.isString() ? name.str() : "", "name of action " + action->actionId_.value_or(""));
    if (auto code = systemItemNamed(text)) return plat::BarButtonItem::withSystemItem(*code, handler);
    return plat::BarButtonItem::withTitle(text, plat::BarButtonItemStyle::Bordered, handler);
}

void KXViewController::resolveToolBar(bool animated) {
    auto nav = navigationController();
    if (!nav) return;
    Value item = itemContext(), key = fieldContext();
    auto all = actionsOf(actions_);
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i]->actionVisibleForItemAndKey(item, key)) visible.push_back(i);
    }
    if (visible.empty()) {
        setToolbarItemsAnimated({}, animated);
        if (!nav->isToolbarHidden()) nav->setToolbarHiddenAnimated(true, animated);
        if (isViewLoaded()) view()->layoutIfNeeded();
        return;
    }
    auto space = [] {
        auto s = plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::FlexibleSpace);
        s->setTag(kFlexibleSpaceTag);
        return s;
    };
    std::uint32_t alignment = toolBarStyle_ ? toolBarStyle_->elementAlignment_ : 0;
    if (alignment == 0) alignment = 4;
    std::vector<Ref<plat::BarButtonItem>> items;
    if (alignment == 2 || alignment == 3) items.push_back(space());
    for (std::size_t index : visible) {
        auto button = barButtonForAction(all[index], 3, toolBarStyle_);
        if (!button) continue;
        button->setTag(static_cast<long>(index));
        button->setEnabled(all[index]->actionEnabledForItemAndKey(item, key));
        items.push_back(button);
        if (alignment == 4) items.push_back(space());
    }
    if (alignment == 4 && !items.empty() && items.back()->tag() == kFlexibleSpaceTag) items.pop_back();
    if (alignment == 1 || alignment == 2) items.push_back(space());
    if (nav->isToolbarHidden()) {
        nav->setToolbarHiddenAnimated(false, animated);
        if (isViewLoaded()) view()->setNeedsLayout();
    }
    auto bar = nav->toolbar();
    if (hasColor(toolBarStyle_, KXStyle::kBack)) bar->setBarTintColor(toolBarStyle_->backUIColor());
    if (hasColor(toolBarStyle_, KXStyle::kAction)) bar->setTintColor(toolBarStyle_->actionUIColor());
    setToolbarItemsAnimated(std::move(items), animated);
}

// ---- handlers

void KXViewController::handleNavAction(int side, Object* sender) {
    if (side == 3) {
        toolBarAction(sender);
        return;
    }
    Ref<Array> configured = side == 0 ? centerTitleActions_ : side == 1 ? leftTitleActions_ : rightTitleActions_;
    Ref<Array> visible = side == 0 ? visibleCenterNavActions_ : side == 1 ? visibleLeftNavActions_ : visibleRightNavActions_;
    Value senderValue = sender ? Value(sender->self()) : Value();
    if (dynamic_cast<plat::BarButtonItem*>(sender)) {
        auto list = actionsOf(configured);
        if (!list.empty()) runAction(list.front(), senderValue);
        return;
    }
    auto* control = dynamic_cast<plat::SegmentedControl*>(sender);
    if (!control) return;
    long index = control->selectedSegmentIndex();
    auto list = actionsOf(visible);
    if (index < 0 || index >= static_cast<long>(list.size())) return;
    int& selected = side == 0 ? centerTitleSelectedIndex_ : side == 1 ? leftTitleSelectedIndex_ : rightTitleSelectedIndex_;
    selected = static_cast<int>(index);
    runAction(list[static_cast<std::size_t>(index)], senderValue,
              Value(rectForSegmentInSegmentedControl(index, *control)));
}

void KXViewController::centerTitleAction(Object* sender) { handleNavAction(0, sender); }
void KXViewController::handleLeftNavAction(Object* sender) { handleNavAction(1, sender); }
void KXViewController::handleRightNavAction(Object* sender) { handleNavAction(2, sender); }

void KXViewController::toolBarAction(Object* sender) {
    auto* item = dynamic_cast<plat::BarButtonItem*>(sender);
    auto list = actionsOf(actions_);
    if (!item || item->tag() < 0 || item->tag() >= static_cast<long>(list.size())) return;
    runAction(list[static_cast<std::size_t>(item->tag())], Value(item->self()));
}

Ref<KXRect> KXViewController::rectForSegmentInSegmentedControl(long index, const plat::SegmentedControl& control) {
    plat::Rect b = control.bounds();
    double n = std::max<long>(1, control.numberOfSegments());
    auto rect = std::make_shared<KXRect>();
    rect->x = static_cast<float>(b.origin.x + index * b.size.width / n);
    rect->y = static_cast<float>(b.origin.y);
    rect->width = static_cast<float>(b.size.width / n);
    rect->height = static_cast<float>(b.size.height);
    return rect;
}

void KXViewController::didTapCenterButton(Object*) {}
void KXViewController::didTapTitleImage() {}

// ---- bars on request

void KXViewController::showTitleBar() {
    displayTitleBar_ = true;
    if (isViewLoaded()) view()->setNeedsLayout();
    resolveTitleBar(true);
}
void KXViewController::hideTitleBar() {
    displayTitleBar_ = false;
    if (isViewLoaded()) view()->setNeedsLayout();
    resolveTitleBar(true);
}
void KXViewController::toggleTitleBar() { displayTitleBar_ ? hideTitleBar() : showTitleBar(); }
void KXViewController::showStatusBar() {
    displayStatusBar_ = true;
    if (isViewLoaded()) view()->setNeedsLayout();
    resolveTitleBar(true);
}
void KXViewController::hideStatusBar() {
    displayStatusBar_ = false;
    if (isViewLoaded()) view()->setNeedsLayout();
    resolveTitleBar(true);
}
void KXViewController::toggleStatusBar() { displayStatusBar_ ? hideStatusBar() : showStatusBar(); }
void KXViewController::showToolBar() {
    if (auto nav = navigationController()) nav->setToolbarHiddenAnimated(false, true);
    if (isViewLoaded()) view()->setNeedsLayout();
}
void KXViewController::hideToolBar() {
    if (auto nav = navigationController()) nav->setToolbarHiddenAnimated(true, true);
    if (isViewLoaded()) view()->setNeedsLayout();
}
void KXViewController::toggleToolBar() {
    auto nav = navigationController();
    if (nav && nav->isToolbarHidden()) showToolBar();
    else hideToolBar();
}

// ---- search bar

void KXViewController::resolveSearchBar() {
    long current = searchBar_ ? searchBar_->tag() : -1;
    if (searchBarType_ != current) resetSearchBar();
    applySearchBarStyle_ = true;
    applySearchBarStyle();
}

void KXViewController::resetSearchBar() {
    if (!isViewLoaded()) return;
    // Only a content view pins a search bar above its main view.
    auto content = std::dynamic_pointer_cast<KXContentView>(view());
    if (!content) return;
    Ref<plat::NavigationItem> item = navigationItem();
    if (std::dynamic_pointer_cast<plat::SearchBar>(item->titleView())) item->setTitleView(nullptr);
    if (searchBar_) {
        content->removePinOrOverlay(searchBar_);
        searchBar_->removeFromSuperview();
        searchBar_.reset();
    }
    if (searchBarType_ == 0) return;
    auto bar = std::make_shared<plat::SearchBar>();
    bar->setShowsCancelButton(true);
    plat::Size size = bar->sizeThatFits(plat::Size{content->bounds().size.width, 0});
    bar->setFrame(plat::Rect{0, 0, size.width, size.height});
    if (searchBarType_ == 1) {
        content->addTopPin(bar);
    } else if (navigationController()) {
        item->setTitleView(bar);
    }
    bar->setDelegate(std::static_pointer_cast<plat::SearchBarDelegate>(me()));
    if (searchText_ && !searchText_->empty()) bar->setText(*searchText_);
    bar->setTag(searchBarType_);
    bar->setHidden(!displaySearchBar_);
    searchBar_ = bar;
}

void KXViewController::searchBarTextDidChange(plat::SearchBar&, const std::string& text) { searchText_ = text; }

void KXViewController::searchBarCancelButtonClicked(plat::SearchBar& bar) { bar.endEditing(true); }

void KXViewController::searchBarSearchButtonClicked(plat::SearchBar& bar) {
    bar.endEditing(true);
    if (!searchAction_) {
        _KXLogVerbose(1, "Search bar searchAction invoked whithout being defined");
        return;
    }
    runAction(searchAction_);
}

void KXViewController::showSearchBar() {
    displaySearchBar_ = true;
    if (searchBar_) {
        searchBar_->setHidden(false);
        if (isViewLoaded()) view()->setNeedsLayout();
    }
}

void KXViewController::hideSearchBar() {
    displaySearchBar_ = false;
    if (searchBar_) {
        searchBar_->setHidden(true);
        if (isViewLoaded()) view()->setNeedsLayout();
    }
}

void KXViewController::toggleSearchBar() { displaySearchBar_ ? hideSearchBar() : showSearchBar(); }

}  // namespace kx
