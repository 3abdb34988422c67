#pragma once
// What a screen (or any observer registered with the data store) hears when a source it waits
// for has loaded, always on the main thread.
#include "platform/runtime/Value.h"

namespace kx {

class Error;

class KXOnDataSourceUpdatedListener {
public:
    virtual ~KXOnDataSourceUpdatedListener() = default;
    // The source has new items; the ids are the ones the source reported.
    virtual void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) = 0;
    // A load failed and the source kept its earlier items. Observers that do not tell the two
    // apart hear it as an update, so that they stop waiting.
    virtual void onDataSourceFailedWithShareKey(const Value& sourceId, const Value& shareKey,
                                                const Ref<Error>& error) {
        (void)error;
        onDataSourceUpdatedWithShareKey(sourceId, shareKey);
    }
};

}  // namespace kx
