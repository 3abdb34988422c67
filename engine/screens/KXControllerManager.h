#pragma once
// The controller manager: the current configuration's controller definitions by decorated id
// and its root controller id. Creating screens from definitions comes with the screens.
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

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
};

}  // namespace kx
