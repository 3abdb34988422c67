#include "engine/resources/KXRequestRemoteResource.h"

#include "engine/resources/KXLoadedResource.h"
#include "engine/http/KXBodyBounds.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXRequestRemoteResource, kx::KXHTTPRequest) {}
KX_CLASS(KXRequestRemoteFormDataResource, kx::KXFormDataRequest) {}
KX_CLASS(KXLoadedResource, kx::Object) {}

Value remoteResourceData(const KXHTTPRequest& request) {
    Data body = request.responseData();
    if (!body.empty()) return Value(body);
    if (auto path = request.downloadDestinationPath()) {
        // Read back within the bound the download was held to: the file may have been
        // replaced, and a body kept on disk may be larger than one kept in memory.
        const KXBodyPurpose purpose = request.bodyPurpose();
        const std::uint64_t limit = KXBodyBounds::readLimitFor(purpose);
        Ref<Error> error;
        if (auto bytes = plat::FileManager::contentsAtPathWithin(*path, limit, &error)) return Value(*bytes);
        if (KXBodyBounds::isTooLarge(error)) KXBodyBounds::refuseFile(purpose, limit, *path);
    }
    return {};
}

}  // namespace kx
