/*
 * Turns the service's bucket listing into objects while the reply is parsed. A bucket is open
 * between its start and end elements, and the text the base class gathers fills its fields. The
 * owner's id and name are copied into a bucket as it opens, so they have to come before it in the
 * reply.
 */
#include "engine/http/KXStorageServiceRequest.h"

#include "engine/http/KXStorageBucket.h"
#include "platform/foundation/URL.h"

namespace kx {

KX_CLASS(KXStorageServiceRequest, KXStorageRequest) {}

Ref<KXStorageServiceRequest> KXStorageServiceRequest::serviceRequest() {
    auto r = std::make_shared<KXStorageServiceRequest>();
    // No URL yet: buildURL makes it from the scheme and the shared host.
    r->initWithURL(nullptr);
    return r;
}

Ref<plat::URL> KXStorageServiceRequest::buildURL() { return plat::URL::withString(requestScheme + "://" + S3Host()); }

void KXStorageServiceRequest::parserDidStartElement(const std::string& name) {
    if (name == "Bucket") {
        currentBucket_ = std::make_shared<KXStorageBucket>();
        currentBucket_->setOwnerID(ownerID);
        currentBucket_->setOwnerName(ownerName);
    }
    KXStorageRequest::parserDidStartElement(name);
}

void KXStorageServiceRequest::parserDidEndElement(const std::string& name) {
    const std::string& text = currentXMLElementContent;
    if (name == "Bucket") {
        if (currentBucket_) buckets.push_back(currentBucket_);
        currentBucket_ = nullptr;
    } else if (currentBucket_ && name == "Name") {
        currentBucket_->setName(text);
    } else if (currentBucket_ && name == "CreationDate") {
        currentBucket_->setCreationDate(dateFromListingString(text));
    } else if (name == "ID") {
        ownerID = text;
    } else if (name == "DisplayName") {
        ownerName = text;
    }
    // The base comes last, because `text` refers to its own field.
    KXStorageRequest::parserDidEndElement(name);
}

}  // namespace kx
