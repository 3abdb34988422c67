#include "engine/resources/KXRequestRemoteResource.h"

#include "engine/resources/KXLoadedResource.h"
#include "platform/foundation/FileManager.h"

namespace kx {

KX_CLASS(KXRequestRemoteResource, kx::KXHTTPRequest) {}
KX_CLASS(KXLoadedResource, kx::Object) {}

Value KXRequestRemoteResource::resourceData() const {
    Data body = responseData();
    if (!body.empty()) return Value(body);
    if (auto path = downloadDestinationPath()) {
        if (auto bytes = plat::FileManager::contentsAtPath(*path)) return Value(*bytes);
        return {};
    }
    return {};
}

}  // namespace kx
