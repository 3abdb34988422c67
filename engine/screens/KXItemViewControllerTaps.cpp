// The item-detail screen's taps (row actions, drill-downs into nested values, web and map
// screens for addresses and links, value editors in edit mode), edit mode itself, and stepping
// to the previous or next item of the list in place.
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/data/KXSortManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/foundation/NSObjectAdditions.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXItemViewController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXCellMetric.h"
#include "engine/ui/KXTableView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"

namespace kx {

namespace {

bool isContainer(const Value& v) { return v.isDictionary() || v.isArray(); }

// The item's value for its title property, when it has one.
Value titleValueOf(const Value& item, bool fuzzy) {
    // The title property is found by matching the item's keys, loosely when fuzzy is set. Finding
    // none gives a null Value, so callers test isString() before using the result.
    std::string property = KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(item, fuzzy);
    if (property.empty()) return {};
    try {
        return NSObjectAdditions::extendedValueForKey(item, property);
    } catch (const Exception&) {
        // A key that cannot be read counts as having no title, so a tap still goes through and
        // only the title is missing.
        return {};
    }
}

}  // namespace

// Tries the outcomes in a fixed order: the row's own tap action, a drill-down into a dictionary or
// array, a value editor in edit mode, then a web or map screen. The first two tests don't look at
// edit mode, so a row with an enabled action runs it even while editing. Each way out deselects
// the row except the one that pushes an editor.
void KXItemViewController::tableViewDidSelectRowAtIndexPath(plat::TableView& table,
                                                             const plat::IndexPath& indexPath) {
    auto deselect = [&] { table.deselectRowAtIndexPathAnimated(indexPath, true); };
    Ref<KXCellMetric> metric = getMetricForIndexPath(indexPath);
    // Cleared before anything can return, so a row without a definition doesn't leave the key path
    // of the row tapped before it.
    lastFieldContext_.reset();
    Value item = itemContext();
    Value element = elementAt(indexPath.section, indexPath.row);
    if (!metric) return deselect();
    // The metric holds its source weakly. If the object is gone by now, source is a null Value and
    // the action is still asked whether it is enabled for that.
    Ref<Object> sourceObject = metric->typeSource.lock();
    Value source = sourceObject ? Value(sourceObject) : Value();
    auto definition = element.as<KXDisplayDefinition>();

    if (definition) {
        // Set before the action is tested, so the field context names this row also when the
        // action is absent or disabled and the tap goes on below.
        lastFieldContext_ = definition->dataSourceKeyPath_;
        Value keyPath = definition->dataSourceKeyPath_ ? Value(*definition->dataSourceKeyPath_) : Value();
        const auto& action = definition->tapAction_;
        if (action && action->actionEnabledForItemAndKey(source, keyPath)) {
            // Compares identity, not content: the item's id key path goes along only when the row
            // reads from the item object itself. A row that reads from a nested object passes null
            // in its place.
            const bool sourceIsItem = item.isObject() && sourceObject == item.object();
            action->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(
                source, keyPath, sourceIsItem ? itemIdKeyPath() : Value(), Value(table.cellForRowAtIndexPath(indexPath)),
                Value());
            return deselect();
        }
    }

    const Ref<plat::ViewController> parent = std::static_pointer_cast<plat::ViewController>(self());
    if (autoDrilldown_ && isContainer(metric->pathObject)) {
        // The title is the item's own text: it goes in as a plain title, never as a template,
        // so that nothing in the data is read as a macro.
        auto context = Dictionary::make();
        std::string title;
        if (definition) {
            // A label "Address" with the value text "Home" gives "Address (Home)". A missing part
            // becomes empty text, so the label alone gives "Address ()".
            title = format("%@ (%@)", Value(definition->label_.value_or("")), Value(metric->valueText.value_or("")));
        } else if (Value t = titleValueOf(item, autoFuzzyMatching_); t.isString()) {
            title = t.str();
        }
        if (!title.empty()) context->setObjectForKey(Value(title), Value("title"));
        context->setObjectForKey(Value(true), Value("autoDrilldown"));
        context->setObjectForKey(Value(autoDisplay_), Value("autoDisplay"));
        // These switches are handed on for a dictionary only; the screen for an array gets just
        // autoDrilldown and autoDisplay from here.
        if (metric->pathObject.isDictionary()) {
            context->setObjectForKey(Value(autoPrettify_), Value("autoPrettify"));
            context->setObjectForKey(Value(autoBrowse_), Value("autoBrowse"));
            context->setObjectForKey(Value(autoEmail_), Value("autoEmail"));
            context->setObjectForKey(Value(autoEvent_), Value("autoEvent"));
            context->setObjectForKey(Value(autoMap_), Value("autoMap"));
            context->setObjectForKey(Value(autoPhone_), Value("autoPhone"));
        }
        KXControllerManager::drilldownFromParentControllerWithControllerContextAndObjectTargetHint(
            parent, context, metric->pathObject, Value());
    }

    // Editors are reached only when browsing, maps and images are all switched off. With one of
    // them on, a tap on a text row goes to the web or map test below, even in edit mode.
    if (!autoBrowse_ && !autoMap_ && !autoImage_) {
        if (!editingValues_) return deselect();
        Ref<Object> editor = KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(
            source, metric->keyPath.value_or(""), metric->format.value_or(""), nullptr);
        auto screen = std::dynamic_pointer_cast<plat::ViewController>(editor);
        auto nav = navigationController();
        // Both are needed to push: a value type may have no editor that is a screen, and this
        // screen may stand outside a navigation controller. The tap then only deselects.
        if (!screen || !nav) return deselect();
        if (metric->labelText && !metric->labelText->empty()) screen->setTitle(*metric->labelText);
        // The row stays selected until this screen appears again.
        nav->pushViewControllerAnimated(screen, true);
        return;
    }

    if (metric->pathObject.isString() && !metric->pathObject.str().empty()) {
        const std::string key = metric->keyPath.value_or("");
        const bool fuzzy = autoFuzzyMatching_;
        const bool image = KXDataTypeHelper::isImagePropertyFuzzyMatch(key, fuzzy);
        const char* hint = nullptr;
        // An image address is kept out of the browse case, so it opens only when autoImage_ is on.
        // A key that reads as both URL and image, with autoBrowse_ on and autoImage_ off, fails
        // the first two tests and is left with the map test.
        if (autoBrowse_ && KXDataTypeHelper::isUrlPropertyFuzzyMatch(key, fuzzy) && !image) hint = "web";
        else if (autoImage_ && image) hint = "web";
        else if (autoMap_ && KXDataTypeHelper::isAddressPropertyFuzzyMatch(key, fuzzy)) hint = "map";
        if (!hint) return deselect();
        std::string title = metric->labelText.value_or("");
        if (title.empty()) {
            Value t = titleValueOf(item, fuzzy);
            title = t.isString() ? t.str() : std::string();
        }
        auto context = Dictionary::make();
        context->setObjectForKey(Value(title), Value("title"));
        KXControllerManager::drilldownFromParentControllerWithControllerContextAndObjectTargetHint(
            parent, context, metric->pathObject, Value(hint));
    }
    deselect();
}

// ---- edit mode

void KXItemViewController::setEditingAnimated(bool editing, bool animated) {
    auto changes = [this, editing, animated] {
        // The buttons' handlers hold the screen weakly, so a button that outlives it does nothing
        // when tapped.
        Weak<KXItemViewController> weak = self_();
        if (editing) {
            navigationItem()->setLeftBarButtonItemAnimated(
                plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Cancel,
                                                    [weak](plat::BarButtonItem&) {
                                                        if (auto me = weak.lock()) me->cancel();
                                                    }),
                animated);
            navigationItem()->setRightBarButtonItemAnimated(
                plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Save,
                                                    [weak](plat::BarButtonItem&) {
                                                        if (auto me = weak.lock()) me->save();
                                                    }),
                animated);
        } else {
            navigationItem()->setLeftBarButtonItemAnimated(nullptr, animated);
            navigationItem()->setRightBarButtonItemAnimated(nullptr, animated);
        }
        if (propsView_ && isViewLoaded()) {
            plat::Rect frame = propsView_->frame();
            propsView_->setFrame(plat::Rect(frame.origin.x, frame.origin.y, frame.width(), mainView()->bounds().height()));
        }
        editingValues_ = editing;
    };
    if (animated) {
        plat::View::animateWithDurationAnimations(0.3, changes);
    } else {
        changes();
    }
    // Runs after the block above, which sets editingValues_, and on both paths, so the rows are
    // rebuilt when edit mode is entered as well as when it is left.
    reloadData();
}

// Leaving edit mode is all that happens here; outside edit mode the call has no effect.
void KXItemViewController::save() {
    if (editingValues_) setEditingAnimated(false, true);
}

void KXItemViewController::cancel() {
    // In edit mode Cancel only leaves edit mode; the screen stays.
    if (editingValues_) return setEditingAnimated(false, true);
    KXViewController::cancel();
}

// ---- previous and next

void KXItemViewController::step(bool forward) {
    KXSortManager& sm = sortManager();
    // A call by name that moves nowhere fails, so that nothing chained on it runs as if the
    // screen showed another item.
    if (sm.unfilteredCount_ == 0 || sm.itemCount_ == 0) {
        KXNamedCall::refuse("the screen steps through no list of items");
        return;
    }
    if (forward ? !hasNext() : !hasPrev()) {
        KXNamedCall::refuse(forward ? "the item shown is the last of its list" : "the item shown is the first of its list");
        return;
    }
    // The leaving item's analytics are logged before the sort manager moves its focus, since after
    // that the screen's context is the new item. The create and appear entries at the end are
    // their counterparts for the new one.
    logViewAnalytic(kKXAnalyticViewDisappear);
    logViewDestroyAnalytic();
    viewLastAppeared_.reset();
    // The turning point of the method: the view, data, title and controls below are all rebuilt
    // for the item that now has the focus.
    if (forward) sm.nextItemFromFocusItem();
    else sm.prevItemFromFocusItem();
    setupView();
    reload();
    scrollToTop();
    resolveTitle();
    KXViewController::resolveControls(true);
    logViewCreateAnalytic();
    logViewAnalytic(kKXAnalyticViewAppear);
    // A screen made without a configured uid (the splash, a drill-down) is named by its class.
    if (uid().isString()) {
        _KXLogVerbose(3, "Raise event: viewDidAppear - uid = '%@'", uid());
    } else {
        _KXLogVerbose(3, "Raise event: viewDidAppear - %@ (no uid)", Value(classInfo().name()));
    }
    Weak<KXItemViewController> weak = self_();
    // The appear action waits for a later turn of the main run loop, so the caller of step() gets
    // control back first. A screen released in between is skipped.
    plat::RunLoop::main()->performAfterDelay(
        [weak] {
            if (auto me = weak.lock()) me->invokeViewDidAppearAction(0);
        },
        0);
}

void KXItemViewController::prev() { step(false); }
void KXItemViewController::next() { step(true); }

void KXItemViewController::prevAndApplyProperties(const Ref<Dictionary>& properties) {
    prev();
    Weak<KXItemViewController> weak = self_();
    // The properties are applied in a later turn of the run loop, after step() has returned, and
    // are dropped if the screen is gone by then. nextAndApplyProperties() works the same way.
    plat::RunLoop::main()->performAfterDelay(
        [weak, properties] {
            if (auto me = weak.lock()) me->applyProperties(properties);
        },
        0);
}

void KXItemViewController::nextAndApplyProperties(const Ref<Dictionary>& properties) {
    next();
    Weak<KXItemViewController> weak = self_();
    plat::RunLoop::main()->performAfterDelay(
        [weak, properties] {
            if (auto me = weak.lock()) me->applyProperties(properties);
        },
        0);
}

}  // namespace kx
