// The screen types: a screen made from a controller definition is pushed on the active
// navigation stack, presented modally in a stack of its own, or only made active; before it is
// shown it receives the action's controller context and is bound to the data source the action
// names. And the navigation pops, which configurations call by name.
#include "engine/actions/KXNavigationChain.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXDataBind.h"
#include "engine/screens/KXItemListViewController.h"
#include "engine/screens/KXItemViewController.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXScreenKeys.h"
#include "engine/screens/KXScreenMacroKeys.h"
#include "engine/screens/KXViewController.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/NavigationController.h"

namespace kx {

namespace {

bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }

bool isKindOfNamed(const Object& object, std::string_view className) {
    const Class* cls = Class::named(className);
    return cls && object.isKindOf(*cls);
}


// The screen's binding: through its data-binding interface, or by key-value coding for a
// screen that adopts the protocol by name only (a missing key logs instead of raising).
void setScreenValue(const Ref<plat::ViewController>& screen, const Value& value, std::string_view key) {
    if (auto* bind = dynamic_cast<KXDataBind*>(screen.get())) {
        if (key == "dataSource") return bind->setDataSource(value);
        if (key == "itemIdKeyPath") return bind->setItemIdKeyPath(value);
    }
    try {
        screen->setValueForKey(value, key);
    } catch (const Exception& e) {
        _KXLogVerbose(kKXLogWarning, "Unable to set %@ on screen: %@", Value(key), Value(e.reason()));
    }
}

Value screenValue(const Ref<plat::ViewController>& screen, std::string_view key) {
    if (auto* bind = dynamic_cast<KXDataBind*>(screen.get()); bind && key == "dataSource") return bind->dataSource();
    try {
        return screen->valueForKey(key);
    } catch (const Exception&) {
        return {};
    }
}

// A flag as a screen reads it, quietly (the screen says what is wrong with it when it takes
// it): YES, NO, or nothing when it is not set; text with macros is read as it resolves.
std::optional<bool> flagIn(const Ref<Dictionary>& properties, std::string_view flag, const Value& item) {
    Value v = properties ? properties->objectForKey(flag) : Value();
    if (v.isNil() || v.isNull()) return std::nullopt;
    if (v.isBoolean()) return v.boolValue();
    if (v.isNumber()) return v.doubleValue() == 1;
    const std::string* text = v.string();
    if (!text) return false;
    Value read =
        KXMacroManager::hasMacro(*text) ? KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(v, item, {}) : v;
    std::string lower = read.isString() ? read.str() : std::string();
    if (lower.empty()) return std::nullopt;
    lower = plat::lowercaseString(lower);
    return lower == "yes" || lower == "true" || lower == "1";
}

// A screen's overrides (clientContextOverrides, baseOverrides) hold keys of the screen itself,
// each under its id as decorated for an orientation: what is resolved into them is placed as it
// would be under the screen's own key, at any depth, since the screen applies them as its keys
// later (and resolves its templates among them when it draws them).
bool isOverridesKey(std::string_view key) { return key == "clientContextOverrides" || key == "baseOverrides"; }

std::optional<KXMemberPlace> placeWithOverrides(const KXMemberKind& screenKeys, std::string_view key) {
    std::optional<KXMemberPlace> place = screenKeys(key);
    if (!isOverridesKey(key)) return place;
    if (!place) place.emplace();
    place->members = [screenKeys](std::string_view decorated) {
        return placeWithOverrides(screenKeys, KXAppDelegate::baseIdFromId(decorated));
    };
    return place;
}

KXMemberKind withOverrides(KXMemberKind screenKeys) {
    return [screenKeys = std::move(screenKeys)](std::string_view key) { return placeWithOverrides(screenKeys, key); };
}


// The keys of a screen shown, read as its table says; a flag that turns a key into a URL is the
// given one, or the screen's own.
KXMemberKind shownScreenKeys(const Ref<Object>& target, const Ref<Dictionary>& given, const Value& item) {
    return withOverrides([target, given, item](std::string_view key) -> std::optional<KXMemberPlace> {
        const Class& cls = target->classInfo();
        std::optional<KXTextKind> kind = KXScreenKeyKind(cls, key, [&](std::string_view flag) {
            std::optional<bool> set = flagIn(given, flag, item);
            if (set) return set;
            Value own = cls.property(flag) ? target->valueForKey(flag) : Value();
            return own.isNil() ? std::nullopt : std::optional<bool>(own.boolValue());
        });
        return KXMemberPlace{kind, KXScreenKeyResolvesMacros(cls, key)};
    });
}

}  // namespace

std::optional<KXMemberPlace> KXActionManager::placeOfParameter(std::string_view parameter) {
    const int code = actionCodeForActionLog(retainedAction_, false);
    if (code != 1000 && code != 1001) return std::nullopt;
    // A setter called by name ("setTitleTemplate:") takes "parameter", or "parameter1" where
    // that is not given: its value is the key's, placed as the screen's context would place it.
    if (parameter != "parameter" && !(parameter == "parameter1" && parameterValueForName("parameter").isNil())) {
        return std::nullopt;
    }
    Value method = parameterValueForName("method");
    Ref<Object> target = method.isString() ? methodTarget(code) : nullptr;
    if (!target || target->classInfo().method(method.str())) return std::nullopt;
    std::optional<std::string> key = KXSetterKey(target->classInfo(), method.str());
    if (!key) return std::nullopt;
    return shownScreenKeys(target, nullptr, retainedItem_)(*key);
}

KXMemberKind KXActionManager::memberKindsOf(std::string_view parameter) {
    const int code = actionCodeForActionLog(retainedAction_, false);
    if (parameter == "parameter" && (code == 1000 || code == 1001)) {
        // Properties set on a shown screen (setProperties) are keys of that screen, read as its
        // table says; a flag that turns a key into a URL is the given one, or the screen's own.
        Value method = parameterValueForName("method");
        if (!method.isString() || !(method.str() == "applyProperties:" || method.str().ends_with("AndApplyProperties:"))) {
            return {};
        }
        Ref<Object> target = methodTarget(code);
        if (!target) return {};
        Ref<Dictionary> given =
            getActionValueForKeyPathFromPropertiesOrAction(parameter, retainedProperties_, retainedAction_).dictionary();
        return shownScreenKeys(target, given, retainedItem_);
    }
    if (parameterIsReadAgain(parameter)) {
        // The data store lays a source's context over the source's definition and resolves the
        // whole by the class's table of keys, a script's call resolves its inputs: each value
        // stays apart until then, and is placed there.
        return [](std::string_view) -> std::optional<KXMemberPlace> { return KXMemberPlace{std::nullopt, true}; };
    }
    if (parameter != "controllerContext") return {};
    if (code == 350) {
        // A drill-down opens a detail screen for an item, a list screen for a list: a key either
        // reads again is read again, and its kind is known where both say the same.
        const Class* detail = Class::named("KXItemViewController");
        const Class* list = Class::named("KXItemListViewController");
        if (!detail || !list) return {};
        return withOverrides([detail, list](std::string_view key) -> std::optional<KXMemberPlace> {
            std::optional<KXTextKind> one = KXScreenKeyKind(*detail, key), other = KXScreenKeyKind(*list, key);
            return KXMemberPlace{one == other ? one : std::nullopt,
                                 KXScreenKeyResolvesMacros(*detail, key) || KXScreenKeyResolvesMacros(*list, key)};
        });
    }
    if (code != 500 && code != 510 && code != 520) return {};
    Value controllerId = parameterValueForName("controllerId");
    Ref<KXControllerDefinition> definition =
        hasText(controllerId) ? KXControllerManager::sharedInstance()->getDefinition(controllerId) : nullptr;
    const Class* cls = definition && definition->className_ ? Class::named(*definition->className_) : nullptr;
    if (!cls) return {};
    // A flag that turns a key into a URL is read where the screen will have it from: the
    // context, over the screen's definition.
    Ref<Dictionary> context =
        getActionValueForKeyPathFromPropertiesOrAction(parameter, retainedProperties_, retainedAction_).dictionary();
    Ref<Dictionary> defined = definition->properties_;
    Value item = retainedItem_;
    return withOverrides([cls, context, defined, item](std::string_view key) -> std::optional<KXMemberPlace> {
        std::optional<KXTextKind> kind = KXScreenKeyKind(*cls, key, [&](std::string_view flag) {
            std::optional<bool> set = flagIn(context, flag, item);
            return set ? set : flagIn(defined, flag, item);
        });
        return KXMemberPlace{kind, KXScreenKeyResolvesMacros(*cls, key)};
    });
}

bool KXActionManager::parameterIsReadAgain(std::string_view parameter) {
    // The edit action's values to pick from come from sources given contexts of their own.
    if (parameter == "sourceContext" || parameter == "legalValueSourceContext" ||
        parameter == "suggestedValueSourceContext") {
        return true;
    }
    const int code = actionCodeForActionLog(retainedAction_, false);
    // The members of a list, a sheet or a popup are runs of their own: each resolves its
    // overrides, name and tests when it runs or shows, so a value filled into them here (a
    // lookup's, a prompt's) stays marked until then, and is read there as data.
    if (parameter == "actions" && (code == 2500 || code == 600 || code == 605 || code == 610)) return true;
    return parameter == "inputs" && code == 1003;
}

void KXActionManager::performControllerAction(int code) {
    Value controllerId = parameterValueForName("controllerId");
    if (!hasText(controllerId)) {
        setActionError(Value("Controller id is required for controller display actions"));
        return;
    }
    // Shown in front: on the stack presented over the active container, if any.
    std::string why;
    Ref<plat::NavigationController> container = KXAppDelegate::appDelegate()->frontNavigationController(&why);
    if (!container) {
        setActionError(Value("Unable to retrieve navigation controller: " + why));
        return;
    }
    // Only what is shown can come back to open itself again; a screen only made active cannot.
    const bool shown = code == 500 || code == 510;
    if (auto refusal = KXControllerManager::refusalToOpenFromEvent(retainedOrigin_, controllerId); refusal && shown) {
        setActionError(Value(*refusal));
        return;
    }
    bool noScreen = false;
    Ref<plat::ViewController> screen = KXControllerManager::controllerFromDefinition(controllerId, &noScreen);
    // An id that names no screen (or one whose class is no screen) fails the run; the error
    // screen that stands in for a missing root is no screen to navigate to.
    if (!screen || noScreen) {
        setActionError(Value("Unable to create target controller: " + controllerId.str()));
        return;
    }
    if (shown) KXControllerManager::noteOpenedFromEvent(retainedOrigin_, *screen);
    KXAppDelegate::appDelegate()->activeViewController = screen;

    Ref<Dictionary> context = parameterValueForName("controllerContext").dictionary();
    if (context && !context->empty()) {
        auto kxScreen = std::dynamic_pointer_cast<KXViewController>(screen);
        if (kxScreen) kxScreen->controllerWillReceiveProperties(context);
        // Resolved once already, with the parameters: a value from data is not read for macros again.
        KXSetScreenKeys(*screen, context);
        if (kxScreen) kxScreen->controllerDidReceiveProperties(context);
    }
    if (dynamic_cast<KXDataBind*>(screen.get()) || screen->conformsTo("KXDataBind")) bindScreen(screen);

    switch (code) {
        case 500:
            container->pushViewControllerAnimated(screen, true);
            break;
        case 510: {
            Value transition = parameterValueForName("transition");
            std::string style = transition.isString() ? plat::lowercaseString(transition.str()) : std::string();
            screen->setModalTransitionStyle(style == "fliphorizontal"  ? plat::ModalTransitionStyle::FlipHorizontal
                                            : style == "crossdissolve" ? plat::ModalTransitionStyle::CrossDissolve
                                                                       : plat::ModalTransitionStyle::CoverVertical);
            Ref<KXNavigationController> wrapper = KXNavigationController::withRootViewController(screen);
            if (screen->respondsTo("addModalDone")) screen->perform("addModalDone");
            if (auto why = KXNavigationChain::present(*container, wrapper)) setActionError(Value(*why));
            break;
        }
        default:
            // Made, configured and active, but not shown. The delegate holds the active screen
            // weakly, so the manager keeps it until the next such screen or configuration.
            shownController_ = screen;
            break;
    }
}

void KXActionManager::bindScreen(const Ref<plat::ViewController>& screen) {
    Value sourceId = parameterValueForName("sourceId");
    Value keyPath = parameterValueForName("keyPath");
    Value sourceContext = parameterValueForName("sourceContext");
    Ref<Dictionary> contextDict = sourceContext.dictionary();
    bool hasContext = contextDict && !contextDict->empty();
    Ref<KXDataStore> store = KXDataStore::sharedInstance();

    Value bound;
    bool boundChanged = false;
    if (!hasText(sourceId)) {
        if (hasContext) {
            bound = screenValue(screen, "dataSource");
            store->applyContextToSourceWithItemAndKey(sourceContext, bound, retainedItem_, retainedKey_);
            setScreenValue(screen, bound, "dataSource");
            boundChanged = true;
        }
    } else if (sourceId.str() == "useItemContext") {
        Value object = retainedItem_;
        if (hasText(keyPath) && !retainedItem_.isNil()) object = KXValueForKeyPath(retainedItem_, keyPath.str(), "useItemContext");
        if (object.isNil()) {
            if (retainedItem_.isNil()) {
                _KXLogVerbose(kKXLogWarning, "Action specifies useItemContext, but item context is missing.");
            } else {
                _KXLogVerbose(kKXLogWarning, "Invalid keyPath specified for item context:");
            }
        } else {
            if (hasContext) store->applyContextToSourceWithItemAndKey(sourceContext, object, retainedItem_, retainedKey_);
            bound = object;
            setScreenValue(screen, bound, "dataSource");
            boundChanged = true;
        }
    } else {
        bound = store->getSourceWithShareKeyAndContextForItemAndKey(sourceId, parameterValueForName("shareKey"),
                                                                    sourceContext, retainedItem_, retainedKey_);
        setScreenValue(screen, bound, "dataSource");
        boundChanged = true;
    }

    if (hasText(retainedIdKey_)) {
        setScreenValue(screen, retainedIdKey_, "itemIdKeyPath");
    } else if (boundChanged && bound.isObject() && bound.object()->conformsTo("KXDataSource")) {
        Value idKeyPath;
        try {
            idKeyPath = bound.object()->valueForKey("itemIdKeyPath");
        } catch (const Exception&) {
        }
        setScreenValue(screen, idKeyPath, "itemIdKeyPath");
    }

    // A detail screen opened on a list's own item steps through that list.
    if (isKindOfNamed(*screen, "KXItemViewController") && boundChanged && !retainedItem_.isNil() &&
        bound == retainedItem_) {
        Ref<plat::NavigationController> container = KXAppDelegate::appDelegate()->frontNavigationController();
        Ref<plat::ViewController> top = container ? container->topViewController() : nullptr;
        auto detail = std::dynamic_pointer_cast<KXItemViewController>(screen);
        auto list = std::dynamic_pointer_cast<KXItemListViewController>(top);
        if (detail && list) detail->setSortManager(list->sharedSortManager());
    }
}

// A pop that leaves the screen where it was fails the run, so that nothing chained on its
// success (the next member of a list, a completion setting) goes on as if the person had been
// taken back. A pop the navigation chain refuses fails the run with the chain's own line.
void KXActionManager::popViewController() {
    Ref<plat::NavigationController> container = KXAppDelegate::appDelegate()->frontNavigationController();
    if (!container) {
        setActionError(Value("Unable to pop: there is no navigation stack in front"));
        return;
    }
    if (container->viewControllers().size() < 2) {
        setActionError(Value("Nothing to pop: the navigation stack shows its root screen only"));
        return;
    }
    container->popViewControllerAnimated(true);
}

void KXActionManager::popToRootViewController() {
    // A stack at its root already is where the pop would take it.
    Ref<plat::NavigationController> container = KXAppDelegate::appDelegate()->frontNavigationController();
    if (!container) {
        setActionError(Value("Unable to pop to the root screen: there is no navigation stack in front"));
        return;
    }
    container->popToRootViewControllerAnimated(true);
}

void KXActionManager::popToViewController(const Value& uid) {
    // With no stack in front (a tab that shows its screen bare) no screen is popped to: that is
    // the run's failure, as for an id the stack does not hold.
    Ref<plat::NavigationController> container = KXAppDelegate::appDelegate()->frontNavigationController();
    for (const Ref<plat::ViewController>& screen :
         container ? container->viewControllers() : std::vector<Ref<plat::ViewController>>{}) {
        auto kxScreen = std::dynamic_pointer_cast<KXViewController>(screen);
        if (kxScreen && KXEqual(kxScreen->uid(), uid)) {
            container->popToViewControllerAnimated(screen, true);
            return;
        }
    }
    setActionError(Value("Attempt to pop to unknown controller: " + (uid.isString() ? uid.str() : uid.description())));
}

}  // namespace kx
