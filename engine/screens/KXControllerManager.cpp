/*
 * Turns the controller definitions of the current configuration into live screens, and opens
 * screens for values that are drilled into. Definitions and the root id are fetched from
 * KXConfigManager on each call, so the manager keeps no copy that could go stale. A definition
 * leads to a class created by name, then to its keys, set between a "will receive" and a "did
 * receive" call; if no screen can be made, an emergency screen shows why. A drilldown picks the
 * class from the kind of value, sets keys in the same order, binds the data and pushes the screen.
 * Screens opened by other screens' events are limited by a count kept on each screen:
 * refusalToOpenFromEvent reads it before the opening, and noteOpenedFromEvent sets it on the new
 * screen.
 */
#include "engine/screens/KXControllerManager.h"

#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXScreenMacroKeys.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXScreenKeys.h"
#include "engine/screens/KXScreenMacroKeys.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/screens/KXViewController.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/NavigationController.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

KX_CLASS(KXControllerManager, kx::Object) {}

namespace {
constexpr const char* kRootKey = "rootControllerDefId";
}

Ref<KXControllerManager> KXControllerManager::sharedInstance() {
    // Never destroyed: threads the application detached may still reach the manager while static
    // objects are torn down at exit.
    static const auto& instance = *new Ref<KXControllerManager>(std::make_shared<KXControllerManager>());
    return instance;
}

// Hands out the configuration's own dictionary, so changes made through it change the
// configuration. It can be null, and each method here tests for that.
Ref<Dictionary> KXControllerManager::activeDefinitions() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("controllerDefs");
}

// Empties the dictionary inside the current configuration, not a list of the manager's own;
// screens already made from those definitions are not touched.
void KXControllerManager::removeAllObjects() {
    if (auto defs = activeDefinitions()) defs->removeAllObjects();
}

// Does nothing, and logs nothing, when the definition is null, its uid is not text or there is no
// dictionary. The entry is stored under a decorated id, so the dictionary should be read through
// getDefinition and not indexed by the plain uid.
void KXControllerManager::addDefinition(const Ref<KXControllerDefinition>& definition) {
    Ref<Dictionary> defs = activeDefinitions();
    if (!definition || !defs || !definition->uid().isString()) return;
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(definition), definition->uid().str(), *defs);
}

// The counterpart of addDefinition: it takes the simple id and leaves the matching with decorated
// ids to the application delegate. An id that is not text gives null, which
// controllerFromDefinition turns into an emergency screen.
Ref<KXControllerDefinition> KXControllerManager::getDefinition(const Value& definitionId) {
    Ref<Dictionary> defs = activeDefinitions();
    if (!defs || !definitionId.isString()) return nullptr;
    return KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(definitionId.str(), *defs).as<KXControllerDefinition>();
}

// The root belongs to the current configuration's data, so another configuration brings its own
// root screen without anything being reset here.
Value KXControllerManager::rootControllerDefinitionId() {
    return KXConfigManager::sharedInstance()->getCurrentDataString(kRootKey);
}

void KXControllerManager::setRootControllerDefinitionId(const Value& definitionId) {
    KXConfigManager::sharedInstance()->setCurrentDataStringValueForKey(definitionId, kRootKey);
}

namespace {
// Only nil and empty text count as no id. A number, for instance, is not empty: it goes to the
// lookup, finds nothing there, and is named in the emergency message.
bool isEmptyId(const Value& v) { return v.isNil() || (v.isString() && v.str().empty()); }

// Every key through the screens' one road (KXScreenKeys.h), each value fitted to its key (null
// sets nil, a flag is read as every flag is). A key the screen lacks, or a value it refuses, is
// said in one line naming the screen, the key and why, and passed over: the keys after it still
// apply.
void applyDefinitionProperties(const Ref<Dictionary>& properties, Object& controller, const Value& definitionId) {
    // A definition without properties is valid; its screen keeps its defaults.
    if (!properties) return;
    // This pass only warns and changes nothing. KXSetScreenKeys below still gets the whole
    // dictionary, including entries whose macro text stays unresolved.
    for (const auto& [name, stored] : *properties) {
        if (!name.isString()) continue;
        // Keys are taken as written: a macro in one the screen does not resolve stays as its
        // text ("$SETTINGS(track)" as a filter matches nothing), which the author should hear.
        if (const std::string* text = stored.string();
            text && KXMacroManager::hasMacro(*text) && !KXScreenKeyResolvesMacros(controller.classInfo(), name.str())) {
            _KXLogVerbose(kKXLogWarning,
                          "Screen %@: %@ holds \"%@\", but %@ takes its text as written: the macro is not resolved "
                          "(keys named ...Template resolve macros)",
                          definitionId, name, stored, name);
        }
    }
    KXSetScreenKeys(controller, properties);
}
}  // namespace

// Always returns a screen: the one defined, or an emergency screen. Callers that must tell them
// apart pass madeEmergency, since the result itself does not say.
Ref<plat::ViewController> KXControllerManager::controllerFromDefinition(const Value& requestedId, bool* madeEmergency) {
    if (madeEmergency) *madeEmergency = false;
    // An empty request means the root screen. From here on the resolved id is used for messages
    // and as the uid, so with "home" as root, a request for "" gives a screen whose uid is "home".
    Value definitionId = isEmptyId(requestedId) ? sharedInstance()->rootControllerDefinitionId() : requestedId;
    Ref<KXControllerDefinition> definition = sharedInstance()->getDefinition(definitionId);
    Ref<plat::ViewController> controller;
    if (definition) {
        // controller is declared outside the try block. An exception during creation leaves it
        // null and leads to the emergency screen, while one thrown when keys are being set leaves
        // the screen made so far, which is still returned.
        try {
            // A definition without a class name takes the same way as one with an unknown name:
            // both leave cls null and are logged below.
            const Class* cls = definition->className_ ? Class::named(*definition->className_) : nullptr;
            // Only screens can be shown: a name of some other class counts as naming none.
            if (cls) controller = std::dynamic_pointer_cast<plat::ViewController>(cls->create());
            if (!controller) {
                _KXLogVerbose(1, "Controller definition %@ names the class %@, %@", definitionId,
                              definition->className_ ? Value(*definition->className_) : Value("(none)"),
                              Value(cls ? "which is not a screen" : "which does not exist"));
            }
            if (controller) {
                Ref<Dictionary> properties = definition->properties_;
                // Both kinds have a uid and the two property calls, but are reached through
                // separate types. Either cast may give null, and a screen of neither kind just has
                // its keys set.
                auto screen = std::dynamic_pointer_cast<KXViewController>(controller);
                auto tabBar = std::dynamic_pointer_cast<KXTabBarController>(controller);
                // The screen is known by its id while its keys are set: what they say about
                // themselves (a title cut short, a key refused) names it.
                if (screen) screen->setUid(definitionId);
                if (tabBar) tabBar->setUid(definitionId);
                // The order is a contract with the screens: the first call comes before any key is
                // set, the second once all have been applied. Both get the same dictionary, which
                // may be null.
                if (screen) screen->controllerWillReceiveProperties(properties);
                if (tabBar) tabBar->controllerWillReceiveProperties(properties);
                applyDefinitionProperties(properties, *controller, definitionId);
                if (screen) screen->controllerDidReceiveProperties(properties);
                if (tabBar) tabBar->controllerDidReceiveProperties(properties);
            }
        } catch (const Exception& e) {
            _KXLogVerbose(1, "Exception attempting to create a controller (%@) from definition: %@\nreason: %@",
                          definitionId, Value(e.name()), Value(e.reason()));
        }
    }
    if (!controller) {
        if (madeEmergency) *madeEmergency = true;
        return emergencyControllerWithId(definitionId);
    }
    // Set once more because a key or one of the property calls may have changed the uid. The
    // definition's id has the last word, as refusalToOpenFromEvent compares it with the id about
    // to be opened.
    if (auto screen = std::dynamic_pointer_cast<KXViewController>(controller)) screen->setUid(definitionId);
    if (auto tabBar = std::dynamic_pointer_cast<KXTabBarController>(controller)) tabBar->setUid(definitionId);
    return controller;
}

// The message is chosen in rising order of precedence: a general text about the id, the master's
// failure if there is no id, then why. With no id and a failure of "timed out", the label reads
// "timed out"; if why is given as well, only why is shown, after its prefix.
Ref<plat::ViewController> KXControllerManager::emergencyControllerWithId(const Value& definitionId, const std::string& why) {
    // With no id at all there was no configuration to take a root screen from (a first
    // download that failed): an empty id would tell the author nothing.
    std::string message = isEmptyId(definitionId)
                              ? std::string("Error attempting to create controller: no screen id given, and the "
                                            "configuration shown names no root screen")
                              : format("Error attempting to create controller with id: %@", definitionId);
    // A launch that could not download its master has nothing to show but why.
    if (std::string failure = KXConfigManager::sharedInstance()->masterFailure(); isEmptyId(definitionId) && !failure.empty()) {
        message = failure;
    }
    // A caller that knows what is wrong (a tab that names no screen) says it: the guesses above
    // would blame a configuration that is sound.
    if (!why.empty()) message = "Error attempting to create controller: " + why;
    _KXLogVerbose(1, "%@", Value(message));
    // Built by hand, with no definition, keys or uid, so it does not depend on the configuration
    // that may be the very thing at fault.
    auto screen = std::make_shared<KXViewController>();
    Ref<plat::View> view = screen->view();
    view->setBackgroundColor(plat::Color::yellowColor());
    auto label = std::make_shared<plat::Label>(plat::Rect(60, 20, 200, 200));
    label->setTextAlignment(plat::TextAlignment::Center);
    // Zero sets no limit on the number of lines, as in UIKit, so a long reason can wrap within the
    // label's 200 by 200 area.
    label->setNumberOfLines(0);
    label->setBackgroundColor(plat::Color::yellowColor());
    label->setLineBreakMode(plat::LineBreakMode::WordWrap);
    label->setText(message);
    view->addSubview(label);
    return screen;
}

namespace {
// The result is borrowed from the object inside the value, so that value must outlive it. Null
// means the value is no object, or an object that is not a data source.
KXDataSource* asSource(const Value& v) {
    return v.isObject() ? dynamic_cast<KXDataSource*>(v.object().get()) : nullptr;
}
}  // namespace

// Describes where a screen gets its data, as the source's key followed by a dot and the key path:
// key "news" with path "items" gives "news.items". The key comes from the screen's source id if it
// has one, else from the store's key for its live source, else from the class name of the object
// it holds.
std::string KXControllerManager::controllerSourceContext(const Ref<Object>& screen) {
    auto store = KXDataStore::sharedInstance();
    Value sourceKey;
    Value keyPath;
    Value examined;
    bool examine = false;
    // A null screen is allowed: the cast then gives null, and the other branch tests the screen
    // before using it.
    if (auto* bound = dynamic_cast<KXDataBind*>(screen.get())) {
        keyPath = bound->dataSourceKeyPath();
        // A source id is enough to build the key, so the data source itself is not asked for.
        if (!isEmpty(bound->dataSourceId())) {
            sourceKey = KXDataStore::syntheticKeyForSourceKeyAndShareKey(bound->dataSourceId(),
                                                                         bound->dataSourceShareKey());
        } else {
            examined = bound->dataSource();
            examine = true;
        }
    } else if (screen && screen->respondsTo("dataSource")) {
        // Asked for only after respondsTo has confirmed the property, as this screen is not a
        // KXDataBind and may not have it.
        examined = screen->valueForKey("dataSource");
        examine = true;
    }
    if (examine && !examined.isAbsent()) {
        if (KXDataSource* live = asSource(examined)) {
            sourceKey = store->getSyntheticKeyForSource(examined);
            // A key path set on the screen takes precedence; the source's root path only fills the
            // gap.
            if (isEmpty(keyPath)) keyPath = live->rootKeyPath();
        }
        // Reached when the store has no key for the source, or when the object is not a data
        // source at all; its class name is then the best description left.
        if (isEmpty(sourceKey) && examined.isObject()) sourceKey = Value(examined.object()->classNameText());
    }
    std::string text = descriptiveString(sourceKey);
    if (!isEmpty(keyPath)) text += "." + keyPath.str();
    return text;
}

// Opens a screen suited to the value and pushes it. Null means nothing was opened: the value is of
// a kind no screen shows, no navigation controller was found, or text came without a usable hint.
// The caller's context is never changed.
Ref<plat::ViewController> KXControllerManager::drilldownFromParentControllerWithControllerContextAndObjectTargetHint(
    const Ref<plat::ViewController>& parentIn, const Ref<Dictionary>& context, const Value& object,
    const Value& targetHint) {
    Value target = object;
    if (KXDataSource* live = asSource(object)) {
        Value root = live->rootKeyPath();
        // A live source is judged by the value at its root path, so a source whose root holds an
        // array opens a list. Without a root path the target is absent and nothing opens. Only the
        // choice of class uses target; the screen is bound to object, the source itself.
        target = root.isString() ? KXValueForKeyPath(object, root.str(), "Drilldown target") : Value();
    }
    const bool isDict = static_cast<bool>(target.dictionary());
    const bool isArray = static_cast<bool>(target.array());
    if (!isDict && !isArray && !target.isString()) return nullptr;

    Ref<plat::ViewController> parent = parentIn;
    Ref<plat::NavigationController> nav = parent ? parent->navigationController() : nullptr;
    // The screen goes on the stack in front of the parent's (or of the active one).
    nav = KXAppDelegate::frontNavigationControllerOver(
        nav ? Ref<plat::ViewController>(nav) : KXAppDelegate::appDelegate()->activeNavigationController());
    if (!nav) return nullptr;
    // With no parent given, the top screen of the chosen stack takes its place, so that a style
    // can still be inherited below.
    if (!parent) parent = nav->topViewController();

    const char* className = nullptr;
    const std::string hint = targetHint.isString() ? targetHint.str() : "";
    // The value's kind comes before the hint. A dictionary opens the item screen even with the
    // hint "map"; the hint picks the class only for text, and text with any other hint names no
    // class and ends in the log line below.
    if (isDict) className = "KXItemViewController";
    else if (isArray) className = "KXItemListViewController";
    else if (hint == "web") className = "KXWebViewController";
    else if (hint == "map") className = "KXMapViewController";
    const Class* cls = className ? Class::named(className) : nullptr;
    auto screen = cls ? std::dynamic_pointer_cast<plat::ViewController>(cls->create()) : nullptr;
    if (!screen) {
        _KXLogVerbose(2, "Invalid setup for requested autoDrilldown");
        return nullptr;
    }
    // The style and navigation keys added below go into a copy, so a context used again for
    // another drilldown does not carry them along.
    auto properties = context ? context->mutableCopy() : Dictionary::make();
    // A styleId already in the context is kept, even if its value is empty, because only an absent
    // key inherits. An empty inherited style is not written, leaving the new screen its default.
    if (properties->objectForKey("styleId").isAbsent() && parent) {
        Value inherited =
            KXValueForKeyPath(Value(parent), "styleId", "Transferring parent properties to drilldown controller.");
        if (!KXDataTypeHelper::objectIsEmptyAtKeyPath(inherited, {})) properties->setObjectForKey(inherited, Value("styleId"));
    }
    // Written last, so it replaces any autoNavigation the context brought with it.
    if (hint == "web") properties->setObjectForKey(Value(true), Value("autoNavigation"));
    auto engineScreen = std::dynamic_pointer_cast<KXViewController>(screen);
    if (engineScreen) engineScreen->controllerWillReceiveProperties(properties);
    // The context holds values taken from items (titles, flags) or parameters an action has
    // already resolved: applied as they are, so that text from data is never run as a macro.
    KXSetScreenKeys(*screen, properties);
    if (engineScreen) engineScreen->controllerDidReceiveProperties(properties);
    // Bound after the keys and both property calls, so the screen is fully set up when its data
    // arrives, and before the push, so it has its data when it goes on the stack.
    if (auto bound = dynamic_cast<KXDataBind*>(screen.get())) bound->setDataSource(object);
    else screen->setValueForKey(object, "dataSource");
    nav->pushViewControllerAnimated(screen, true);
    return screen;
}

namespace {
// Points into the screen itself, so it may be used only while the screen lives.
// noteOpenedFromEvent writes through it; null means the object is of a kind that keeps no count.
unsigned* eventNestingOf(const Value& screen) {
    if (!screen.isObject()) return nullptr;
    if (auto* kxScreen = dynamic_cast<KXViewController*>(screen.object().get())) return &kxScreen->eventNesting_;
    if (auto* tabBar = dynamic_cast<KXTabBarController*>(screen.object().get())) return &tabBar->eventNesting_;
    return nullptr;
}

// Gives an absent value for anything that is not an engine screen or tab bar, which the caller
// takes as having no uid to compare.
Value uidOf(const Value& screen) {
    if (!screen.isObject()) return {};
    if (auto* kxScreen = dynamic_cast<KXViewController*>(screen.object().get())) return kxScreen->uid();
    if (auto* tabBar = dynamic_cast<KXTabBarController*>(screen.object().get())) return tabBar->uid();
    return {};
}
}  // namespace

// Nothing returned means the screen may open; a text is the reason it may not. Comparing ids stops
// a screen that opens itself at the first attempt. Two screens opening each other in turn never
// match by id, so they are stopped by the count alone. An origin that is no object is not
// restricted.
std::optional<std::string> KXControllerManager::refusalToOpenFromEvent(const Value& origin, const Value& definitionId) {
    if (!origin.isObject()) return std::nullopt;
    Value uid = uidOf(origin);
    // An empty uid is ruled out first, or a screen without an id would seem to open itself
    // whenever an empty id was asked for.
    if (uid.isString() && !uid.str().empty() && definitionId.isString() && definitionId.str() == uid.str()) {
        return format("Screen %@ would open itself from its own event (appearance, timer or trigger) without end; "
                      "not opened",
                      uid);
    }
    const unsigned* nesting = eventNestingOf(origin);
    // The count is of the openings that led to the origin. If the limit were 3, screens with
    // counts 0, 1 and 2 could each open another, giving 1, 2 and 3, and the one with 3 would be
    // refused.
    if (nesting && *nesting >= kMaxEventNesting) {
        return format("Screen %@ would open %@ from its own event after %@ screens in a row were opened so; not opened",
                      uid.isAbsent() ? Value("(no uid)") : uid,
                      definitionId.isAbsent() ? Value("a screen for a value") : definitionId,
                      Value(static_cast<std::int64_t>(*nesting)));
    }
    return std::nullopt;
}

// To be called for a screen once it is made, or the chain is not counted and
// refusalToOpenFromEvent cannot end it. An origin with count 2 gives the new screen 3; an origin
// that keeps no count starts a new chain at 0. A new screen of another kind is left as it is.
void KXControllerManager::noteOpenedFromEvent(const Value& origin, plat::ViewController& screen) {
    const unsigned* before = eventNestingOf(origin);
    if (unsigned* nesting = eventNestingOf(Value(screen.self()))) *nesting = before ? *before + 1 : 0;
}

}  // namespace kx
