// The choosers: an action sheet, a popover menu anchored at what was tapped, and a popup
// message with buttons. The action that shows one finishes at once; the user's choice starts
// the chosen configured action as a run of its own. While a chooser is open its context (the
// offered actions and the invocation's item, key, id key, sender and rectangle) lives in a slot
// of its own, so that runs started meanwhile neither see nor disturb it, and a choice or a
// cancel touches only the chooser's state.
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXRect.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/ui/KXPopoverContainerViewProperties.h"
#include "engine/ui/KXPopoverController.h"
#include "engine/ui/KXPopoverMenuController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace kx {

namespace {

bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }

// Answers for the manager to the sheets, menus and popovers it shows (they hold their
// delegates weakly; the manager owns this one).
class ChooserForwarder : public plat::ActionSheetDelegate, public KXPopoverMenuDelegate, public KXPopoverControllerDelegate {
public:
    // The manager keeps this object alive through chooserDelegate_, so the way back is weak: a
    // strong reference here would form a cycle and neither would ever be freed.
    explicit ChooserForwarder(Weak<KXActionManager> manager) : manager_(std::move(manager)) {}
    void actionSheetClickedButtonAtIndex(plat::ActionSheet& sheet, long index) override {
        // A click that arrives after the manager is gone fails to lock and is dropped; the two
        // callbacks below work the same way.
        if (auto m = manager_.lock()) m->actionSheetClickedButtonAtIndex(sheet, index);
    }
    void userDidSelectAction(const Ref<KXConfiguredAction>& action) override {
        if (auto m = manager_.lock()) m->userDidSelectAction(action);
    }
    void popoverControllerDidDismissKXPopover(KXPopoverController&) override {
        if (auto m = manager_.lock()) m->popoverControllerDidDismissKXPopover();
    }
    bool popoverControllerShouldDismissKXPopover(KXPopoverController&) override { return true; }

private:
    Weak<KXActionManager> manager_;
};

// Null when the active controller is not a navigation controller; callers treat that like a hidden
// toolbar and anchor to the screen's view instead.
Ref<plat::NavigationController> activeContainer() {
    return std::dynamic_pointer_cast<plat::NavigationController>(KXAppDelegate::appDelegate()->activeNavigationController());
}

Ref<plat::View> activeScreenView() {
    Ref<plat::ViewController> screen = KXAppDelegate::appDelegate()->activeViewController.lock();
    return screen ? screen->view() : nullptr;
}

plat::Rect rectOf(const KXRect& r) { return plat::Rect(r.x, r.y, r.width, r.height); }

}  // namespace

// Makes the forwarder on first use and hands out the same one afterwards. performChooserAction
// casts the result back to ChooserForwarder for the menu and the popover, so storing another type
// here would leave both without a delegate.
std::shared_ptr<plat::ActionSheetDelegate> KXActionManager::actionSheetDelegate() {
    if (!chooserDelegate_) {
        chooserDelegate_ = std::make_shared<ChooserForwarder>(std::static_pointer_cast<KXActionManager>(self()));
    }
    return chooserDelegate_;
}

// Filters the configured list down to what the user may pick, keeping its order. A null list gives
// an empty array, never null, so callers can iterate and test empty() directly.
Ref<Array> KXActionManager::offeredActions(const Ref<Array>& actions) const {
    Ref<Array> offered = Array::make();
    if (!actions) return offered;
    for (const Value& entry : *actions) {
        // The returned text describes the faulty member. It costs only that member its place; the
        // rest of the list is still offered.
        if (std::optional<std::string> what = notAnActionMember(entry)) {
            _KXLogVerbose(kKXLogWarning, "Leaving out of the chooser a member that is not an action: %@", Value(*what));
            continue;
        }
        auto action = entry.as<KXConfiguredAction>();
        // Judged against the running invocation's item and key, so this has to be called while the
        // retained values still belong to the run that opens the chooser.
        if (action && action->actionVisibleForItemAndKey(retainedItem_, retainedKey_) &&
            action->actionEnabledForItemAndKey(retainedItem_, retainedKey_)) {
            offered->addObject(entry);
        }
    }
    return offered;
}

// Copies the run's retained values, because a later run replaces them before the user has chosen.
// The popover menu passes null for the actions, since it reports the chosen action itself and not
// an index.
Ref<Dictionary> KXActionManager::makeChooserContext(const Ref<Array>& offered) const {
    Ref<Dictionary> context = Dictionary::make();
    if (offered) context->setObjectForKey(Value(offered), Value("actions"));
    // A nil value is left out, so its key is simply absent from the context.
    auto put = [&](const char* key, const Value& v) {
        if (!v.isNil()) context->setObjectForKey(v, Value(key));
    };
    put("item", retainedItem_);
    put("key", retainedKey_);
    put("idKey", retainedIdKey_);
    put("sender", retainedSender_);
    put("rect", retainedRect_);
    // A chooser a list's member opened belongs to that list: what is chosen there is the
    // member's doing, and the list goes by its result.
    if (runInList_ && listState_) context->setObjectForKey(Value(static_cast<std::int64_t>(listToken_)), Value("list"));
    return context;
}

// Starts the chosen action with the values saved when the chooser opened, not with the manager's
// present ones. A missing action or context starts nothing.
void KXActionManager::invokeFromChooserContext(const Ref<KXConfiguredAction>& action, const Ref<Dictionary>& context) {
    if (!action || !context) return;
    Value list = context->objectForKey("list");
    // The choice counts for a list only while that same list is current. A chooser opened under
    // list 7 and answered while list 9 runs compares 7 with 9 and starts its action independently.
    // The token was stored signed and is cast back, which restores the same unsigned value.
    startingForList_ = listState_ && list.isNumber() && static_cast<std::uint64_t>(list.int64Value()) == listToken_;
    action->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(context->objectForKey("item"), context->objectForKey("key"),
                                                                 context->objectForKey("idKey"),
                                                                 context->objectForKey("sender"),
                                                                 context->objectForKey("rect"));
    // The flag covers just the invocation above; left set, it would tie the next unrelated run to
    // the list.
    startingForList_ = false;
}

void KXActionManager::chooserCancelled() {
    // The run that showed the chooser is long over; a run started meanwhile keeps its own
    // result and flags.
    if (!actionRunning_ && !listRunning_) actionResult_ = kKXActionResultCancelled;
}

void KXActionManager::performChooserAction(int code) {
    // Filtered once, and the same array feeds both the buttons and the context, so a button's
    // index and its action cannot drift apart.
    Ref<Array> offered = offeredActions(parameterValueForName("actions").array());
    switch (code) {
        case 600: {
            auto sheet = plat::ActionSheet::withTitle(textOf(parameterValueForName("title")), actionSheetDelegate(), "", "", {});
            sheet->setActionSheetStyle(plat::ActionSheetStyle::Default);
            for (const Value& entry : *offered) {
                // Buttons are added in the order of the offered actions. With A, B and C
                // configured and B hidden, A is button 0 and C is button 1.
                sheet->addButtonWithTitle(textOf(entry.as<KXConfiguredAction>()->resolvedNameWithItemAndKeyPath(retainedItem_, retainedKey_)));
            }
            // Added last, so its index equals the number of offered actions: 2 after two actions,
            // which the click handler finds out of range and takes as a cancel. With nothing
            // offered the sheet has this one button, at index 0, labelled as OK.
            sheet->setCancelButtonIndex(sheet->addButtonWithTitle(localized(offered->empty() ? "strOK" : "strCancel")));
            // Filled before the sheet is shown, so that a click finds its context in place.
            chooserContext_ = makeChooserContext(offered);
            Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
            Ref<plat::NavigationController> container = activeContainer();
            // A tab bar at the root wins over a toolbar; the plain view is used when there is no
            // navigation container or its toolbar is hidden.
            if (auto tabs = std::dynamic_pointer_cast<KXTabBarController>(delegate->rootController)) {
                sheet->showFromTabBar(tabs->tabBar());
            } else if (!container || container->isToolbarHidden()) {
                sheet->showInView(activeScreenView());
            } else {
                sheet->showFromToolbar(container->toolbar());
            }
            showActionChooser();
            return;
        }
        case 605: {
            // An empty menu is an error and nothing opens, unlike the sheet and the popup, which
            // still appear with their closing button.
            if (offered->empty()) return setActionError(Value("No visible actions for showPopoverMenu action"));
            chooserContext_ = makeChooserContext(nullptr);
            auto menu = std::make_shared<KXPopoverMenuController>();
            // The cast cannot give null here, as offeredActions lets in only entries for which it
            // succeeds.
            for (const Value& entry : *offered) menu->actions.push_back(entry.as<KXConfiguredAction>());
            menu->item = retainedItem_;
            menu->key = retainedKey_;
            menu->setActionDelegate(std::dynamic_pointer_cast<ChooserForwarder>(actionSheetDelegate()));
            auto popover = std::make_shared<KXPopoverController>(menu);
            popover->setDelegate(std::dynamic_pointer_cast<ChooserForwarder>(actionSheetDelegate()));
            popover->setPassthroughViews({});
            presentPopover(Value(popover));
            showActionChooser();
            return;
        }
        case 610: {
            Value message = parameterValueForName("message");
            // Its backslash pairs were replaced in its configured text before its values went in.
            std::string text = textOf(message);
            Value title = parameterValueForName("title");
            Value dismiss = parameterValueForName("dismissText");
            auto alert = plat::AlertView::withTitle(hasText(title) ? title.str() : localized("strAlert"), text, alertDelegate(),
                                                    hasText(dismiss) ? dismiss.str() : localized("strOK"), {});
            // The opt-in question uses the same alertDelegate(), so the tag marks this alert as
            // the chooser's popup.
            alert->setTag(kKXActionAlertTagPopup);
            for (const Value& entry : *offered) {
                alert->addButtonWithTitle(textOf(entry.as<KXConfiguredAction>()->resolvedNameWithItemAndKeyPath(retainedItem_, retainedKey_)));
            }
            chooserContext_ = makeChooserContext(offered);
            alert->show();
            showActionChooser();
            return;
        }
        default:
            return;
    }
}

// Looks for an anchor in this order: the sender as a bar button, the sender as a view, the
// retained rectangle, then the tab bar, the screen or the toolbar. It reads the retained sender
// and rectangle, so it must run during the invocation that asked for the popover.
void KXActionManager::presentPopover(const Value& object) {
    auto popover = object.as<KXPopoverController>();
    if (!popover) {
        _KXLogVerbose(kKXLogCritical, "Attempt to present a popover controller of unknown type");
        return;
    }
    // One popover is held at a time. A different one is closed without animation before it is
    // replaced; presenting the held one again does not dismiss it first.
    if (auto held = popover_.as<KXPopoverController>(); held && held != popover) {
        _KXLogVerbose(kKXLogWarning, "Replacing an existing popover");
        held->dismissPopoverAnimated(false);
    }
    popover_ = object;
    const unsigned arrows = KXPopoverArrowDirectionUp | KXPopoverArrowDirectionDown;
    auto retainedRect = retainedRect_.as<KXRect>();
    if (auto item = retainedSender_.as<plat::BarButtonItem>()) {
        popover->presentPopoverFromBarButtonItemPermittedArrowDirectionsAnimated(item, arrows, true);
        return;
    }
    if (auto view = retainedSender_.as<plat::View>()) {
        plat::Rect rect = view->frame();
        // The frame is in the superview's coordinates and the retained rectangle is relative to
        // the view, so their origins add up. A view at (10, 100) with a rectangle at (5, 20) sized
        // 50 by 30 anchors at (15, 120), with the size 50 by 30.
        if (retainedRect) {
            rect.origin.x += retainedRect->x;
            rect.origin.y += retainedRect->y;
            rect.size = plat::Size{retainedRect->width, retainedRect->height};
        }
        popover->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(rect, view->superview() ? view->superview() : view,
                                                                             arrows, true);
        return;
    }
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Ref<plat::NavigationController> container = activeContainer();
    Ref<plat::View> screenView = activeScreenView();
    plat::Rect rect;
    const char* label;
    if (retainedRect) {
        rect = rectOf(*retainedRect);
        label = "retained rect";
    } else if (auto tabs = std::dynamic_pointer_cast<KXTabBarController>(delegate->rootController)) {
        rect = tabs->tabBar()->frame();
        label = "tab bar frame";
    } else if (!container || container->isToolbarHidden()) {
        rect = screenView ? screenView->frame() : plat::Rect();
        label = "main view";
    } else {
        rect = container->toolbar()->frame();
        label = "toolbar frame";
    }
    _KXLogVerbose(kKXLogInfo, "Can't determine action sender frame. Using %@", Value(std::string("\"") + label + "\""));
    // With no active screen the popover goes into the key view, so that it still has a view to be
    // presented in.
    Ref<plat::View> in = screenView ? screenView : KXPopoverController::keyView();
    popover->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(rect, in, arrows, true);
}

void KXActionManager::userDidSelectAction(const Ref<KXConfiguredAction>& action) {
    if (auto popover = popover_.as<KXPopoverController>()) popover->dismissPopoverAnimated(true);
    popover_ = Value();
    // The context is moved out and the slot emptied before the action starts, because the chosen
    // action may open a chooser itself and fill the slot anew.
    Ref<Dictionary> context = chooserContext_;
    chooserContext_ = nullptr;
    closeChooser();
    invokeFromChooserContext(action, context);
}

// Reached when the popover closes without a choice: the slot is emptied and no action is started.
void KXActionManager::popoverControllerDidDismissKXPopover() {
    popover_ = Value();
    chooserContext_ = nullptr;
    closeChooser();
}

void KXActionManager::actionSheetClickedButtonAtIndex(plat::ActionSheet&, long index) {
    Ref<Dictionary> context = chooserContext_;
    chooserContext_ = nullptr;
    closeChooser();
    Ref<Array> offered = context ? context->objectForKey("actions").array() : nullptr;
    // The sign is tested before the cast, which would turn -1 into a huge number. With two offered
    // actions 0 and 1 go on, while 2 (the cancel button) and -1 end as a cancel. So does a click
    // that finds no context, for instance a second one after the first emptied the slot.
    if (!offered || index < 0 || static_cast<std::size_t>(index) >= offered->count()) {
        chooserCancelled();
        return;
    }
    invokeFromChooserContext(offered->objectAtIndex(static_cast<std::size_t>(index)).as<KXConfiguredAction>(), context);
}

}  // namespace kx
