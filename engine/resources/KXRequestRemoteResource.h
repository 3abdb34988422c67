#pragma once
// Resource requests over HTTP, plain and with a form body: their body comes from memory or,
// for a download, from the file the request wrote.
#include "engine/http/KXFormDataRequest.h"
#include "engine/http/KXHTTPRequest.h"

namespace kx {

// The body held in memory, else the download file's bytes, else absent.
Value remoteResourceData(const KXHTTPRequest& request);

class KXRequestRemoteResource : public KXHTTPRequest {
    KX_DECLARE_CLASS(KXRequestRemoteResource)
public:
    Value resourceData() const { return remoteResourceData(*this); }
};

class KXRequestRemoteFormDataResource : public KXFormDataRequest {
    KX_DECLARE_CLASS(KXRequestRemoteFormDataResource)
public:
    Value resourceData() const { return remoteResourceData(*this); }
};

}  // namespace kx
