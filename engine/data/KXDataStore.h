#pragma once
// The data store: the current configuration's data-source definitions and the live sources
// made from them, keyed by source id and share key. Both tables live in the configuration
// manager's current-data dictionary. Sources are created here by class name from their
// definition; loading and observing them comes with the data sources themselves.
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;
class KXDataSourceDefinition;

inline constexpr const char* kDefaultShareKey = "shared";

class KXDataStore : public Object {
    KX_DECLARE_CLASS(KXDataStore)

public:
    static Ref<KXDataStore> sharedInstance();

    // "srcDefs" (uid to definition) and "sources" (synthetic key to live source) of the
    // current configuration; null when none is current.
    Ref<Dictionary> activeDefinitions();
    Ref<Dictionary> activeSources();

    // Source id, "_-_", share key; an empty share key means "shared".
    static std::string syntheticKey(std::string_view sourceId, std::string_view shareKey);

    // Forgets every definition and live source of the current configuration.
    void removeAllObjects();
    // Registers the definition under its uid and drops live sources made from an earlier
    // definition of that uid.
    void addDefinition(const Ref<KXDataSourceDefinition>& definition);
    Ref<KXDataSourceDefinition> getDefinition(const Value& sourceId);

    // The live source for the id and share key (absent: "shared"), created from its definition
    // on the calling thread when there is none yet; absent when no definition exists or its
    // class cannot be made.
    Value getSynchronousSourceWithShareKey(const Value& sourceId, const Value& shareKey);
};

}  // namespace kx
