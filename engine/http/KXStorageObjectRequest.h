/*
 * Describes one operation on one object, chosen by the factory that makes the request. The
 * overrides supply what differs from the general storage request: URL, signed resource, extra
 * headers and, for uploads, the content type. The fields may be changed after the factory returns,
 * but before the request runs, since URL and signature are made from them then.
 */
#pragma once
// One object of a bucket: get, put (from memory or streamed from a file), copy, delete, head.
#include <string>

#include "engine/http/KXStorageRequest.h"

namespace kx {

class KXStorageObjectRequest : public KXStorageRequest {
    KX_DECLARE_CLASS(KXStorageObjectRequest)
public:
    static Ref<KXStorageObjectRequest> requestWithBucketKey(const std::string& bucket, const std::string& key);
    static Ref<KXStorageObjectRequest> requestWithBucketKeySubResource(const std::string& bucket, const std::string& key,
                                                                     const std::string& subResource);
    static Ref<KXStorageObjectRequest> PUTRequestForDataWithBucketKey(const Data& data, const std::string& bucket,
                                                                     const std::string& key);
    // Streams the file rather than loading it, and takes the MIME type from the path.
    static Ref<KXStorageObjectRequest> PUTRequestForFileWithBucketKey(const std::string& path,
                                                                     const std::string& bucket, const std::string& key);
    static Ref<KXStorageObjectRequest> DELETERequestWithBucketKey(const std::string& bucket, const std::string& key);
    // The source comes first and the destination second; the request itself is addressed to the
    // destination.
    static Ref<KXStorageObjectRequest> COPYRequestFromBucketKeyToBucketKey(const std::string& sourceBucket,
                                                                          const std::string& sourceKey,
                                                                          const std::string& bucket,
                                                                          const std::string& key);
    static Ref<KXStorageObjectRequest> HEADRequestWithBucketKey(const std::string& bucket, const std::string& key);

    Ref<KXHTTPRequest> copy() const override;
    // Gives the new request the bucket and key, without which it could not be signed for the right
    // object.
    Ref<KXHTTPRequest> HEADRequest() override;
    void buildRequestHeaders() override;
    Ref<plat::URL> buildURL() override;
    std::string canonicalizedResource() override;
    std::vector<std::pair<std::string, std::string>> S3Headers() override;
    std::string stringToSignForHeadersResource(const std::string& canonicalizedHeaders,
                                               const std::string& resource) override;
    // The MIME type sent and signed for a PUT.
    std::string effectiveMimeType() const;

    // A non-empty sourceKey makes a PUT a copy. An empty subResource or storageClass is left out
    // of the request.
    std::string bucket, key, sourceBucket, sourceKey, mimeType, subResource, storageClass;

private:
    bool isPlainPUT();
};

}  // namespace kx
