#pragma once
// A resource request over HTTP: its body comes from memory or, for a download, from the file
// the request wrote.
#include "engine/http/KXHTTPRequest.h"

namespace kx {

class KXRequestRemoteResource : public KXHTTPRequest {
    KX_DECLARE_CLASS(KXRequestRemoteResource)
public:
    // The body held in memory, else the download file's bytes, else absent.
    Value resourceData() const;
};

}  // namespace kx
