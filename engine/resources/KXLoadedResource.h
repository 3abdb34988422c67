#pragma once
// The result of a synchronous resource load.
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Value.h"

namespace kx {

class Error;

class KXLoadedResource : public Object {
    KX_DECLARE_CLASS(KXLoadedResource)
public:
    // The bytes; absent when nothing was loaded.
    Value data;
    // Read from a file of a cache folder.
    bool retrievedFromCache = false;
    Ref<Error> error;
    // HTTP status and status line of a remote load; 0 and absent for files.
    int status = 0;
    Value statusMessage;
    // The resolved URL string that was loaded; absent for bundle loads.
    Value urlString;
    // The character set the server named for the bytes (the charset of its "Content-Type"),
    // for a remote load answered by the network or the HTTP response cache; absent otherwise.
    Value textEncodingName;
};

}  // namespace kx
