// The types that work on the item an action was invoked for: editing one of its fields in the
// value editor its type source describes (the run stays open until the editor is saved or
// cancelled), and drilling down into it, a value inside it, or a data source.
#include <algorithm>
#include <cctype>

#include "engine/actions/KXNavigationChain.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeEditViewController.h"
#include "engine/types/KXTypeSourceObject.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/NavigationController.h"

namespace kx {

namespace {
bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }
}  // namespace

namespace {
// A value that is not a string gives empty text, so a comparison with a keyword fails and the
// caller falls back to its default.
std::string lowered(const Value& v) {
    std::string s = v.isString() ? v.str() : std::string();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The stack editors go on: the one in front.
Ref<plat::NavigationController> editorContainer() { return KXAppDelegate::appDelegate()->frontNavigationController(); }
}  // namespace

// Runs in three stages: the parameters are gathered into a type source that describes the one
// field, an editor is built from that type source, and the editor is pushed with the run left
// open. The outcome arrives later through editPropertySaved or editPropertyCanceled. Every error
// exit leaves the run not continuing, because no editor is on screen to end it.
void KXActionManager::performEditAction() {
    // The key is used as the key path for each setting below, so without it there is no field to
    // attach them to.
    if (!hasText(retainedKey_)) return setActionError(Value("The editItemProperty action requires a valid field context"));
    const std::string keyPath = retainedKey_.str();
    Ref<KXTypeSourceObject> typeSource = KXTypeSourceObject::typeSourceObject();
    typeSource->setTypeSource(retainedItem_);
    typeSource->setTypeSourceKeyPaths(Value(Array::of({retainedKey_})));

    Value title = parameterValueForName("title");
    Value format = parameterValueForName("format");
    if (!title.isNil()) typeSource->addTitleForKeyPath(title, keyPath);
    if (!format.isNil()) typeSource->addFormatForKeyPath(format, keyPath);

    // A list given directly wins over a data source: legalValueSourceId is read only when
    // legalValues is nil. The test is for nil and not for emptiness, so any other legalValues
    // value, even an empty one, keeps the source from being used.
    if (Value legal = parameterValueForName("legalValues"); !legal.isNil()) {
        typeSource->addLegalValuesAndLegalDisplayValuesForKeyPath(legal, parameterValueForName("legalDisplayValues"), keyPath);
    } else if (Value source = parameterValueForName("legalValueSourceId"); hasText(source)) {
        typeSource->addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
            source, parameterValueForName("legalValueShareKey"), parameterValueForName("legalValueKeyPath"),
            parameterValueForName("legalDisplayValueKeyPath"), parameterValueForName("legalValueSourceContext"), keyPath);
    }

    bool newValuesAllowed = readFlag(parameterValueForName("newValuesAllowed"), "newValuesAllowed");
    Value pickerModeText = parameterValueForName("pickerMode");
    // The comparison ignores case: "Wheel" gives 1, while a missing, non-string or unknown text
    // gives 0.
    int pickerMode = lowered(pickerModeText) == "wheel" ? 1 : 0;
    bool autoPick = readFlag(parameterValueForName("autoPick"), "autoPick");
    bool grouped = readFlag(parameterValueForName("grouped"), "grouped", true);
    bool includeCurrentValue = readFlag(parameterValueForName("includeCurrentValue"), "includeCurrentValue");
    // The type source hears of these flags only when they are true. The picker mode is different:
    // it is recorded whenever some text was given, so an unknown word is stored as 0, while no
    // text stores nothing.
    if (newValuesAllowed) typeSource->addNewValuesAllowedFlagForKeyPath(true, keyPath);
    if (hasText(pickerModeText)) typeSource->addPickerModeForKeyPath(pickerMode, keyPath);
    if (autoPick) typeSource->addAutoPickFlagForKeyPath(true, keyPath);
    if (grouped) typeSource->addGroupedFlagForKeyPath(true, keyPath);
    if (includeCurrentValue) typeSource->addIncludeCurrentValueFlagForKeyPath(true, keyPath);
    if (Value start = parameterValueForName("startValue"); !start.isNil()) typeSource->addStartValueForKeyPath(start, keyPath);

    // Same precedence as for the legal values: the source id counts only when suggestedValues is
    // nil.
    if (Value suggested = parameterValueForName("suggestedValues"); !suggested.isNil()) {
        typeSource->addSuggestedValuesAndSuggestedDisplayValuesForKeyPath(suggested, parameterValueForName("suggestedDisplayValues"),
                                                                         keyPath);
    } else if (Value source = parameterValueForName("suggestedValueSourceId"); hasText(source)) {
        typeSource->addSuggestedValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
            source, parameterValueForName("suggestedValueShareKey"), parameterValueForName("suggestedValueKeyPath"),
            parameterValueForName("suggestedDisplayValueKeyPath"), parameterValueForName("suggestedValueSourceContext"), keyPath);
    }
    bool displayActualValues = readFlag(parameterValueForName("displayActualValues"), "displayActualValues");
    if (displayActualValues) typeSource->addDisplayActualValuesFlagForKeyPath(true, keyPath);

    Ref<plat::NavigationController> container = editorContainer();
    // The cast yields null both when no editor was created and when the controller is of another
    // kind. The settings and callbacks below need this exact type, so either case ends in the
    // error that follows.
    auto editor = std::dynamic_pointer_cast<KXTypeEditViewController>(
        KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(
            Value(typeSource), keyPath, format.isString() ? format.str() : std::string(), nullptr));
    if (!editor || !container) return setActionError(Value("Unable to create view controllers for edit operation"));

    // The editor takes only a string as its title and otherwise gets an empty one, whereas the
    // type source above was given any title that is not nil.
    editor->setTitle(title.isString() ? title.str() : std::string());
    editor->displayActualValues_ = displayActualValues;
    editor->pickerMode_ = static_cast<unsigned>(pickerMode);
    editor->autoPick_ = autoPick;
    editor->grouped_ = grouped;
    editor->includeCurrentValue_ = includeCurrentValue;
    editor->newValuesAllowed_ = newValuesAllowed;
    editor->setEditDelegate(self());
    // The editor's answers are calls of ours, not names a configuration may call.
    editor->editSavedSelector = [](Object& delegate) {
        // The callback receives its delegate as a plain Object, so the manager has to be recovered
        // by a cast; a delegate of another type is ignored.
        if (auto* manager = dynamic_cast<KXActionManager*>(&delegate)) manager->editPropertySaved();
    };
    editor->editCanceledSelector = [](Object& delegate) {
        if (auto* manager = dynamic_cast<KXActionManager*>(&delegate)) manager->editPropertyCanceled();
    };

    // Both fields are set before the push because from then on the editor may answer: the
    // callbacks check editToken_ before they act, and the run must already count as continuing.
    actionContinues_ = true;
    editToken_ = runToken_;
    if (auto why = KXNavigationChain::push(*container, editor)) {
        // An editor that never came up would never answer: the run ends here.
        actionContinues_ = false;
        setActionError(Value(*why));
    }
}

// Sets no result of its own and only ends the run, so actionResult_ stays as it was, unlike on the
// cancel path.
void KXActionManager::editPropertySaved() {
    // An editor left from an abandoned run answers nothing.
    if (!isCurrentRun(editToken_)) return;
    endContinuedRun();
}

void KXActionManager::editPropertyCanceled() {
    if (!isCurrentRun(editToken_)) return;
    // The result has to be stored before endContinuedRun, which closes the run with it.
    actionResult_ = kKXActionResultCancelled;
    endContinuedRun();
}

// Chooses the object to show, asks whether the originating event may open a screen, then opens it.
// Nothing here sets actionContinues_, so the run does not wait for the user to come back.
void KXActionManager::performDrilldownAction() {
    Value sourceId = parameterValueForName("sourceId");
    Value keyPath = parameterValueForName("keyPath");
    Value sourceContext = parameterValueForName("sourceContext");
    Ref<KXDataStore> store = KXDataStore::sharedInstance();
    Value object;
    // Without a source id the object is the invoking item itself, or the value at keyPath inside
    // it: with keyPath "owner", the item's owner is shown. When a source id is given, keyPath
    // plays no part.
    if (!hasText(sourceId)) {
        object = retainedItem_;
        if (hasText(keyPath) && !object.isNil()) object = KXValueForKeyPath(object, keyPath.str());
        if (object.isNil()) return setActionError(Value("The drillDown action requires a valid datasource"));
        // A context that is not a dictionary, or is an empty one, is skipped. In the other branch
        // the store receives the context together with the lookup, so it needs no separate step.
        if (Ref<Dictionary> context = sourceContext.dictionary(); context && context->count() > 0) {
            store->applyContextToSourceWithItemAndKey(sourceContext, object, retainedItem_, retainedKey_);
        }
    } else {
        object = store->getSourceWithShareKeyAndContextForItemAndKey(sourceId, parameterValueForName("shareKey"), sourceContext,
                                                                    retainedItem_, retainedKey_);
        if (object.isNil()) return setActionError(Value("The drillDown action requires a valid datasource"));
    }
    // Asked before anything is opened, so a refusal leaves the screens as they are and its text
    // becomes the action's error.
    if (auto refusal = KXControllerManager::refusalToOpenFromEvent(retainedOrigin_, Value())) {
        return setActionError(Value(*refusal));
    }
    auto opened = KXControllerManager::drilldownFromParentControllerWithControllerContextAndObjectTargetHint(
        nullptr, parameterValueForName("controllerContext").dictionary(), object, Value());
    if (!opened) {
        // Nothing to show it on, or nothing a screen shows: the run did not take the person anywhere.
        return setActionError(Value("The drillDown action opened no screen: its data is neither an item nor a list, "
                                    "or there is no navigation stack in front"));
    }
    // Reached only once a screen has opened, which is also what makes dereferencing the result
    // valid. The origin passed is the same one the refusal check was given.
    KXControllerManager::noteOpenedFromEvent(retainedOrigin_, *opened);
}

}  // namespace kx
