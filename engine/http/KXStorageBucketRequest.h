/*
 * Serves calls on a whole bucket: a caller picks a factory, may set the filter fields, runs the
 * request and then reads the result fields, which fill while the response is parsed. Filters must
 * be set before the URL is built, since a URL that exists is not built again.
 */
#pragma once
// A bucket: list its objects (with prefix, marker, delimiter and a maximum count), create it,
// delete it.
#include <string>
#include <vector>

#include "engine/http/KXStorageRequest.h"

namespace kx {

class KXStorageBucketObject;

class KXStorageBucketRequest : public KXStorageRequest {
    KX_DECLARE_CLASS(KXStorageBucketRequest)
public:
    static Ref<KXStorageBucketRequest> requestWithBucket(const std::string& bucket);
    static Ref<KXStorageBucketRequest> requestWithBucketSubResource(const std::string& bucket,
                                                                  const std::string& subResource);
    static Ref<KXStorageBucketRequest> PUTRequestWithBucket(const std::string& bucket);
    static Ref<KXStorageBucketRequest> DELETERequestWithBucket(const std::string& bucket);

    Ref<KXHTTPRequest> copy() const override;
    Ref<plat::URL> buildURL() override;
    std::string canonicalizedResource() override;
    void parserDidStartElement(const std::string& name) override;
    void parserDidEndElement(const std::string& name) override;

    std::string bucket, subResource, prefix, marker, delimiter;
    // Sent as max-keys only when above zero.
    short maxResultCount = 0;
    // Results.
    std::vector<Ref<KXStorageBucketObject>> objects;
    std::vector<std::string> commonPrefixes;
    bool isTruncated = false;

private:
    // Set only between the start and end of a Contents element, so an ID or DisplayName elsewhere
    // is ignored.
    Ref<KXStorageBucketObject> currentObject_;
};

}  // namespace kx
