/*
 * Keeps an action sheet's buttons, anchor and visibility and reports its progress to a delegate.
 * The show methods store an anchor and meet in shown(), which puts the sheet on a list shared by
 * all sheets and tells the observer and the delegate. A click tells the delegate first and then
 * runs the dismissal, which clears visible_ at once but leaves the list until the next turn. The
 * list can therefore hold sheets that are already dismissed, and code that reads it must check
 * visible_.
 */
#include "platform/ui/ActionSheet.h"

#include <algorithm>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/PersonInput.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

namespace plat {

namespace {
ActionSheet::PresentationObserver presentationObserver = nullptr;
}

KX_CLASS_NAMED(ActionSheet, "UIActionSheet", View) {
    c.accessor("title", &ActionSheet::title, &ActionSheet::setTitle);
    c.accessor("cancelButtonIndex", &ActionSheet::cancelButtonIndex, &ActionSheet::setCancelButtonIndex);
    c.accessor("destructiveButtonIndex", &ActionSheet::destructiveButtonIndex, &ActionSheet::setDestructiveButtonIndex);
    c.getter("numberOfButtons", &ActionSheet::numberOfButtons);
    c.getter("firstOtherButtonIndex", &ActionSheet::firstOtherButtonIndex);
    c.getter("visible", &ActionSheet::isVisible);
}

namespace {
// Shown and not yet gone, in showing order; main thread only.
std::vector<kx::Ref<ActionSheet>>& shownSheets() {
    // Never deleted, so the list does not destroy sheets during static destruction at exit. Its
    // strong references keep a shown sheet alive even when the caller drops its own.
    static auto* sheets = new std::vector<kx::Ref<ActionSheet>>();
    return *sheets;
}
}  // namespace

ActionSheet::ActionSheet() = default;
ActionSheet::~ActionSheet() = default;

kx::Ref<ActionSheet> ActionSheet::withTitle(std::string title, const std::shared_ptr<ActionSheetDelegate>& delegate,
                                            const std::string& cancelButtonTitle,
                                            const std::string& destructiveButtonTitle,
                                            const std::vector<std::string>& otherButtonTitles) {
    auto sheet = std::make_shared<ActionSheet>();
    sheet->title_ = std::move(title);
    sheet->delegate_ = delegate;
    // The order of these calls fixes the indexes: "Delete", then "Copy" and "Move", then "Cancel"
    // become 0, 1, 2 and 3. An empty title adds no button and leaves its index at -1.
    if (!destructiveButtonTitle.empty()) sheet->destructiveIndex_ = sheet->addButtonWithTitle(destructiveButtonTitle);
    for (const auto& t : otherButtonTitles) sheet->addButtonWithTitle(t);
    if (!cancelButtonTitle.empty()) sheet->cancelIndex_ = sheet->addButtonWithTitle(cancelButtonTitle);
    return sheet;
}

long ActionSheet::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return numberOfButtons() - 1;
}

std::string ActionSheet::buttonTitleAtIndex(long index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return buttons_[static_cast<std::size_t>(index)];
}

long ActionSheet::indexOfButtonWithTitle(const std::string& title) const {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i] == title) return static_cast<long>(i);
    }
    return -1;
}

long ActionSheet::firstOtherButtonIndex() const {
    for (long i = 0; i < numberOfButtons(); ++i) {
        // An unset index of -1 never equals i. With destructive 0 and cancel 3 among four buttons,
        // the answer is 1.
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    }
    return -1;
}

void ActionSheet::showFromTabBar(const kx::Ref<TabBar>& tabBar) {
    // Stored before shown() runs, so the observer and the delegate can already read the anchor.
    anchorView_ = tabBar;
    shown(ActionSheetAnchor::TabBar);
}

void ActionSheet::showFromToolbar(const kx::Ref<Toolbar>& toolbar) {
    anchorView_ = toolbar;
    shown(ActionSheetAnchor::Toolbar);
}

void ActionSheet::showInView(const kx::Ref<View>& view) {
    anchorView_ = view;
    shown(ActionSheetAnchor::View);
}

void ActionSheet::showFromRectInViewAnimated(Rect rect, const kx::Ref<View>& view, bool) {
    anchorView_ = view;
    anchorRect_ = rect;
    shown(ActionSheetAnchor::Rect);
}

void ActionSheet::showFromBarButtonItemAnimated(const kx::Ref<BarButtonItem>& item, bool) {
    anchorItem_ = item;
    shown(ActionSheetAnchor::BarButtonItem);
}

void ActionSheet::setPresentationObserver(PresentationObserver observer) { presentationObserver = observer; }

void ActionSheet::shown(ActionSheetAnchor anchor) {
    anchor_ = anchor;
    if (visible_) return;
    visible_ = true;
    auto me = std::static_pointer_cast<ActionSheet>(self());
    auto& sheets = shownSheets();
    // A sheet dismissed and shown again within one turn is still listed. Removing it first avoids
    // a duplicate and moves it to the end, which counts as the top.
    std::erase(sheets, me);
    sheets.push_back(me);
    if (presentationObserver) presentationObserver(*this);
    if (auto d = delegate()) d->willPresentActionSheet(*this);
    performOnNextTurn([me] {
        // The sheet may have been dismissed since it was shown; did-present is then left out.
        if (!me->visible_) return;
        if (auto d = me->delegate()) d->didPresentActionSheet(*me);
    });
}

void ActionSheet::dismissWithClickedButtonIndexAnimated(long index, bool) {
    if (!visible_) return;
    // Cleared before the delegate is called, so a dismissal from inside will-dismiss returns at
    // the check above instead of recursing.
    visible_ = false;
    auto me = std::static_pointer_cast<ActionSheet>(self());
    if (auto d = delegate()) d->actionSheetWillDismissWithButtonIndex(*this, index);
    performOnNextTurn([me, index] {
        // A sheet shown again before this turn has visible_ set and must stay listed. Did-dismiss
        // for the earlier dismissal is still sent.
        if (!me->visible_) std::erase(shownSheets(), me);
        if (auto d = me->delegate()) d->actionSheetDidDismissWithButtonIndex(*me, index);
    });
}

bool ActionSheet::clickButtonAtIndex(long index) {
    if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
    // Holds the sheet through both calls below, whatever references the delegate's handler drops.
    auto keep = self();
    notePersonInput();
    if (auto d = delegate()) d->actionSheetClickedButtonAtIndex(*this, index);
    // Returns without effect if the click handler already dismissed the sheet, so the delegate
    // hears only the index the handler gave.
    dismissWithClickedButtonIndexAnimated(index, true);
    return true;
}

std::vector<kx::Ref<ActionSheet>> ActionSheet::visibleActionSheets() {
    std::vector<kx::Ref<ActionSheet>> out;
    for (const auto& s : shownSheets()) {
        if (s->visible_) out.push_back(s);
    }
    return out;
}

bool ActionSheet::answerActionSheet(const std::string& buttonTitle) {
    auto shown = visibleActionSheets();
    // Searches from the newest sheet down. If the lower sheet has "OK" and "Cancel" and the upper
    // one only "Cancel", then "Cancel" clicks the upper sheet and "OK" reaches the lower.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        long index = (*it)->indexOfButtonWithTitle(buttonTitle);
        if (index >= 0) return (*it)->clickButtonAtIndex(index);
    }
    return false;
}

std::string ActionSheet::dumpText() const { return title_; }

}  // namespace plat
