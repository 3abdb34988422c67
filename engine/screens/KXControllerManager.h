#pragma once
// The controller manager: the current configuration's controller definitions by decorated id
// and its root controller id, and the factory that turns a definition into a live screen.
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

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
    // A plain yellow screen that says it could not make the screen with this id (logged).
    static Ref<plat::ViewController> emergencyControllerWithId(const Value& definitionId);

    // The source text of view analytics: the bound source's key (the store's synthetic key, or
    // the class name of an unregistered source object) in its descriptive form, then "." and
    // the key path when there is one.
    static std::string controllerSourceContext(const Ref<Object>& screen);

    // Opens a screen for a value a list or item screen hands over: an item screen for a
    // dictionary, a list screen for an array, a web or map screen for a text with the hint
    // "web" or "map". Pushed on the parent's navigation stack (or the active one, or the stack
    // presented over it); nothing opens for other values.
    static void drilldownFromParentControllerWithControllerContextAndObjectTargetHint(
        const Ref<plat::ViewController>& parent, const Ref<Dictionary>& context, const Value& object,
        const Value& targetHint);
};

}  // namespace kx
