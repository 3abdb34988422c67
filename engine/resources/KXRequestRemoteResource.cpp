#include "engine/resources/KXRequestRemoteResource.h"

#include "engine/resources/KXLoadedResource.h"
#include "platform/foundation/FileManager.h"

namespace kx {

KX_CLASS(KXRequestRemoteResource, kx::KXHTTPRequest) {}
KX_CLASS(KXRequestRemoteFormDataResource, kx::KXFormDataRequest) {}
KX_CLASS(KXLoadedResource, kx::Object) {}

Value remoteResourceData(const KXHTTPRequest& request) {
    Data body = request.responseData();
    if (!body.empty()) return Value(body);
    if (auto path = request.downloadDestinationPath()) {
        if (auto bytes = plat::FileManager::contentsAtPath(*path)) return Value(*bytes);
    }
    return {};
}

}  // namespace kx
