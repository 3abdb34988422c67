#pragma once
// The controller manager: the current configuration's controller definitions by decorated id
// and its root controller id, and the factory that turns a definition into a live screen.
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

#include <optional>
#include <string>

namespace plat {
class ViewController;
}

namespace kx {

class Dictionary;
class KXControllerDefinition;

class KXControllerManager : public Object {
    KX_DECLARE_CLASS(KXControllerManager)

public:
    static Ref<KXControllerManager> sharedInstance();

    // The current configuration's "controllerDefs"; null when none is current.
    Ref<Dictionary> activeDefinitions();
    void removeAllObjects();
    // Registers the definition under its decorated uid.
    void addDefinition(const Ref<KXControllerDefinition>& definition);
    Ref<KXControllerDefinition> getDefinition(const Value& definitionId);

    // The root controller id; absent is kept as the empty string.
    Value rootControllerDefinitionId();
    void setRootControllerDefinitionId(const Value& definitionId);

    // A new screen made from the definition with this id (empty: the root definition): the
    // class named by the definition, its properties set by key-value coding between the two
    // receive-properties hooks, and the id stamped as its uid on the engine's screens and tab
    // bars. A missing definition or class gives the emergency screen; never null. `madeEmergency`,
    // when given, tells whether it did.
    static Ref<plat::ViewController> controllerFromDefinition(const Value& definitionId, bool* madeEmergency = nullptr);
    // A plain yellow screen that says it could not make the screen with this id (logged), or,
    // when the caller knows, why it could not (`why`, shown and logged in its place).
    static Ref<plat::ViewController> emergencyControllerWithId(const Value& definitionId, const std::string& why = {});

    // The source text of view analytics: the bound source's key (the store's synthetic key, or
    // the class name of an unregistered source object) in its descriptive form, then "." and
    // the key path when there is one.
    static std::string controllerSourceContext(const Ref<Object>& screen);

    // Opens a screen for a value a list or item screen hands over: an item screen for a
    // dictionary, a list screen for an array, a web or map screen for a text with the hint
    // "web" or "map". Pushed on the parent's navigation stack (or the active one, or the stack
    // presented over it); nothing opens for other values. Returns the screen opened, or null.
    static Ref<plat::ViewController> drilldownFromParentControllerWithControllerContextAndObjectTargetHint(
        const Ref<plat::ViewController>& parent, const Ref<Dictionary>& context, const Value& object,
        const Value& targetHint);

    // ---- screens opened by screens' own events
    // A screen whose own event (its appearance, its timer, its trigger) opens that same screen
    // opens it again from the new one, without end and without input; a ring of screens that
    // open each other does the same. Each screen knows how many screens, each opened by an
    // event of the one before, led to it; an opening from an event is refused when it names
    // the screen whose event runs, or when that chain is already kMaxEventNesting long.
    static constexpr unsigned kMaxEventNesting = 8;
    // Why the event of the screen `origin` may not open the screen of `definitionId` (absent
    // for a screen made from a value); none when it may, or when `origin` is absent.
    static std::optional<std::string> refusalToOpenFromEvent(const Value& origin, const Value& definitionId);
    // Records on `screen` that an event of `origin` (absent: a person) opened it.
    static void noteOpenedFromEvent(const Value& origin, plat::ViewController& screen);
};

}  // namespace kx
