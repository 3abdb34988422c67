#include <algorithm>
#include <vector>

#include "AppClasses/Runner.h"
#include "AppClasses/RunnerInternal.h"
#include "engine/ui/KXImageHolder.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/MapView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"

namespace kx {

using namespace runner;

namespace {

void collectFields(plat::View& view, std::vector<plat::View*>& out) {
    if (dynamic_cast<plat::TextField*>(&view) || dynamic_cast<plat::TextView*>(&view) ||
        dynamic_cast<kx::KXImageHolder*>(&view)) {
        out.push_back(&view);
        return;
    }
    // A switch, or a button that shows the row's value (a date's, a choice's), is the row's
    // field too; a disclosure or information glyph is not: a list row's label taps the row.
    if (auto* control = dynamic_cast<plat::Control*>(&view)) {
        auto* button = dynamic_cast<plat::Button*>(control);
        const bool glyph = button && button->buttonType() != plat::ButtonType::Custom &&
                           button->buttonType() != plat::ButtonType::RoundedRect;
        if (!glyph) {
            if (shown(view)) out.push_back(&view);
            return;
        }
    }
    for (const auto& child : view.subviews()) collectFields(*child, out);
}

}  // namespace

namespace runner {

kx::Ref<plat::Window> screenWindow() {
    auto app = plat::Application::sharedApplication();
    if (auto key = app->keyWindow()) return key;
    auto windows = app->windows();
    return windows.empty() ? nullptr : windows.back();
}

bool shown(const plat::View& v) { return !v.isHidden() && v.alpha() >= 0.01; }

plat::View* fieldLabelledBy(plat::View& view) {
    if (!dynamic_cast<plat::Label*>(&view)) return nullptr;
    for (kx::Ref<plat::View> up = view.superview(); up; up = up->superview()) {
        if (!dynamic_cast<plat::TableViewCell*>(up.get())) continue;
        std::vector<plat::View*> fields;
        collectFields(*up, fields);
        return fields.size() == 1 && !fields.front()->isHidden() ? fields.front() : nullptr;
    }
    return nullptr;
}

std::string coveringText(const plat::View& view) {
    std::string text = view.dumpText();
    return "a " + view.classInfo().name() + (text.empty() ? std::string() : " showing \"" + text + "\"");
}

plat::SegmentedControl* findSegmentTitled(plat::View& root, const std::string& text, long& segment) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::SegmentedControl* found = findSegmentTitled(**it, text, segment)) return found;
    }
    auto* control = dynamic_cast<plat::SegmentedControl*>(&root);
    if (!control) return nullptr;
    for (long i = 0; i < control->numberOfSegments(); ++i) {
        std::string title = control->titleForSegmentAtIndex(i).value_or("");
        const auto first = title.find_first_not_of(" \t\n");
        if (first == std::string::npos) continue;
        if (title.substr(first, title.find_last_not_of(" \t\n") - first + 1) == text) {
            segment = i;
            return control;
        }
    }
    return nullptr;
}

plat::NavigationBar* findBarWithBackButton(plat::View& root) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::NavigationBar* found = findBarWithBackButton(**it)) return found;
    }
    auto* bar = dynamic_cast<plat::NavigationBar*>(&root);
    if (!bar) return nullptr;
    bar->layoutIfNeeded();
    return bar->backButtonItem() ? bar : nullptr;
}

void collectShownMaps(plat::View& root, std::vector<plat::MapView*>& out) {
    if (!shown(root)) return;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) collectShownMaps(**it, out);
    if (auto* map = dynamic_cast<plat::MapView*>(&root)) out.push_back(map);
}

}  // namespace runner

plat::View* Runner::findViewShowingText(plat::View& root, const std::string& text, bool within) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::View* found = findViewShowingText(**it, text, within)) return found;
    }
    // Titles are often padded with blanks ("  Cancel  "): the text as a user reads it matches.
    // Read without a wait declared: what a view shows (a page's last told text too) is at hand,
    // and a look at the screen that came to wait on a peer is reported.
    const std::string shows = root.dumpText();
    if (shows == text || (within && shows.find(text) != std::string::npos)) return &root;
    const auto first = shows.find_first_not_of(" \t\n");
    if (first == std::string::npos) return nullptr;
    const auto last = shows.find_last_not_of(" \t\n");
    return std::string_view(shows).substr(first, last - first + 1) == text ? &root : nullptr;
}

bool Runner::scrollTo(const std::string& text, std::string& reason) {
    auto window = screenWindow();
    if (!window) {
        reason = "no window";
        return false;
    }
    // The front-most list or form that can scroll: the rows below its fold have no views until
    // it scrolls there.
    std::vector<plat::ScrollView*> lists;
    collectScrolling(*window, lists);
    if (lists.empty()) {
        // A form or list that fits the screen has every row in sight already.
        window->layoutIfNeeded();
        if (plat::View* view = findViewShowingText(*window, text)) {
            plat::Rect frame = view->convertRectToView(view->bounds(), nullptr);
            if (!frame.intersection(window->bounds()).isEmpty()) return true;
        }
        reason = "no list or form on screen scrolls, and nothing in sight shows " + quoted(text);
        return false;
    }
    plat::ScrollView& list = *lists.front();
    auto inSight = [&]() -> plat::View* {
        window->layoutIfNeeded();
        plat::View* view = findViewShowingText(list, text);
        if (!view) return nullptr;
        plat::Rect frame = view->convertRectToView(view->bounds(), &list);
        plat::Rect seen = list.bounds();
        return frame.intersection(seen).isEmpty() ? nullptr : view;
    };
    // From the top, a page at a time, to the end: every row comes into sight once.
    list.setContentOffset(list.minimumContentOffset());
    for (int page = 0; page < 10000; ++page) {
        if (plat::View* view = inSight()) {
            // The whole row comes into sight, its field with its label.
            plat::View* shownPart = view;
            for (kx::Ref<plat::View> up = view->superview(); up && up.get() != &list; up = up->superview()) {
                if (dynamic_cast<plat::TableViewCell*>(up.get())) {
                    shownPart = up.get();
                    break;
                }
            }
            list.scrollRectToVisibleAnimated(shownPart->convertRectToView(shownPart->bounds(), &list), false);
            window->layoutIfNeeded();
            return true;
        }
        plat::Point offset = list.contentOffset();
        plat::Point next = list.clampedContentOffset(
            plat::Point{offset.x, offset.y + std::max(1.0, list.bounds().height() * 0.75)});
        if (next.y <= offset.y) break;
        list.setContentOffset(next);
    }
    reason = "no row of the " + list.classInfo().name() + " on screen shows " + quoted(text);
    return false;
}

void Runner::collectScrolling(plat::View& root, std::vector<plat::ScrollView*>& out) {
    if (!shown(root)) return;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) collectScrolling(**it, out);
    auto* scroll = dynamic_cast<plat::ScrollView*>(&root);
    if (scroll && scroll->isScrollEnabled() && scroll->maximumContentOffset().y > scroll->minimumContentOffset().y)
        out.push_back(scroll);
}

plat::PickerView* Runner::findPicker(plat::View& root) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::PickerView* found = findPicker(**it)) return found;
    }
    return dynamic_cast<plat::PickerView*>(&root);
}

plat::RefreshControl* Runner::findRefreshControl(plat::View& root) {
    if (!shown(root)) return nullptr;
    auto subviews = root.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (plat::RefreshControl* found = findRefreshControl(**it)) return found;
    }
    auto* control = dynamic_cast<plat::RefreshControl*>(&root);
    return control && dynamic_cast<plat::ScrollView*>(root.superview().get()) ? control : nullptr;
}

bool Runner::pullToRefresh(std::string& reason) {
    auto window = screenWindow();
    plat::RefreshControl* control = window ? findRefreshControl(*window) : nullptr;
    if (!control) {
        reason = "no list on screen can be pulled to refresh";
        return false;
    }
    if (control->isRefreshing()) {
        reason = "the list is refreshing already";
        return false;
    }
    kx::Ref<plat::View> scroll = control->superview();
    // From just inside the top of what the list shows, a long pull down (the content follows
    // the finger by less than it moves), let go inside the window.
    const plat::Rect visible = scroll->bounds();
    const double inset = static_cast<plat::ScrollView&>(*scroll).contentInset().top;
    const plat::Point from =
        scroll->convertPointToView(plat::Point{visible.midX(), visible.minY() + inset + 10}, nullptr);
    const double bottom = window->bounds().maxY() - 1;
    // A pull that starts refreshing sends value-changed as it is let go; the list's refresh may
    // end within the same turn (a source at hand), so whether it is refreshing afterwards says
    // nothing of whether the pull started it: the event is what is watched.
    kx::Ref<kx::Object> held = control->self();
    bool started = false;
    const plat::Control::ActionId watch =
        control->addAction([&started](plat::Control&, plat::Event*) { started = true; }, plat::ControlEventValueChanged);
    plat::Application::sharedApplication()->drag(from, plat::Point{from.x, std::min(from.y + 260, bottom)}, 8);
    control->removeAction(watch);
    if (!started) {
        reason = "the pull did not start refreshing (too little room to pull, or the control is off)";
        return false;
    }
    return true;
}

}  // namespace kx
