/*
 * Declares the request whose parser callbacks fill a public list of buckets and their owner's id
 * and name.
 */
#pragma once
// The service: lists every bucket of the key pair's owner.
#include <string>
#include <vector>

#include "engine/http/KXStorageRequest.h"

namespace kx {

class KXStorageBucket;

class KXStorageServiceRequest : public KXStorageRequest {
    KX_DECLARE_CLASS(KXStorageServiceRequest)
public:
    static Ref<KXStorageServiceRequest> serviceRequest();

    Ref<plat::URL> buildURL() override;
    void parserDidStartElement(const std::string& name) override;
    void parserDidEndElement(const std::string& name) override;

    std::vector<Ref<KXStorageBucket>> buckets;
    std::string ownerID, ownerName;

private:
    // Null outside a "Bucket" element, which is how a stray "Name" is ignored.
    Ref<KXStorageBucket> currentBucket_;
};

}  // namespace kx
