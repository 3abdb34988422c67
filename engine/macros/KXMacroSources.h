#pragma once
// The data sources as the macro language reads them (a lookup's source, the last response, a
// source whose load a screen's text waits for). The data store installs itself here when the
// program starts: the store reaches the macro language, and the macro language reaches the
// store only through this, never by its class.
#include <memory>

#include "platform/runtime/Object.h"

namespace kx {

class KXMacroSources {
public:
    virtual ~KXMacroSources() = default;
    // The live source of the id under the share key, or absent.
    virtual Value sourceWithShareKey(const Value& sourceId, const Value& shareKey) = 0;
    // The same, set up and loaded first where this thread may wait for it.
    virtual Value synchronousSourceWithShareKey(const Value& sourceId, const Value& shareKey) = 0;
    // The observer (a KXOnDataSourceUpdatedListener) hears when the load the live source is on
    // ends, as a screen bound to it does.
    virtual void notifyWhenUpdated(const Ref<Object>& observer, const Value& source) = 0;

    // Installed once, before the program's main runs; null where no store is linked in.
    static void install(std::shared_ptr<KXMacroSources> sources);
    static KXMacroSources* installed();
};

}  // namespace kx
