/*
 * Builds requests on a whole bucket and reads the listing that comes back. The factories leave the
 * URL empty, so a caller can still set the prefix, marker, delimiter and count before the base
 * class asks for buildURL(). When the response is XML, the base class feeds its elements to the
 * two parser methods, which fill one object at a time and collect the results.
 */
#include "engine/http/KXStorageBucketRequest.h"

#include <cstdlib>

#include "engine/http/KXStorageBucketObject.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/URL.h"

namespace kx {

KX_CLASS(KXStorageBucketRequest, KXStorageRequest) {}

namespace {

Ref<KXStorageBucketRequest> make(const std::string& bucket, const std::string& method) {
    auto r = std::make_shared<KXStorageBucketRequest>();
    // The null URL is what makes the base class call buildURL() later; this call also takes the
    // default scheme.
    r->initWithURL(nullptr);
    r->bucket = bucket;
    r->setRequestMethod(method);
    return r;
}

std::string escapeValue(const std::string& v) { return plat::addPercentEscapes(v, ":/?#[]@!$&'()*+,;="); }

}  // namespace

Ref<KXStorageBucketRequest> KXStorageBucketRequest::requestWithBucket(const std::string& bucket) {
    return make(bucket, "GET");
}

Ref<KXStorageBucketRequest> KXStorageBucketRequest::requestWithBucketSubResource(const std::string& bucket,
                                                                               const std::string& subResource) {
    auto r = make(bucket, "GET");
    r->subResource = subResource;
    return r;
}

Ref<KXStorageBucketRequest> KXStorageBucketRequest::PUTRequestWithBucket(const std::string& bucket) {
    return make(bucket, "PUT");
}

Ref<KXStorageBucketRequest> KXStorageBucketRequest::DELETERequestWithBucket(const std::string& bucket) {
    return make(bucket, "DELETE");
}

Ref<KXHTTPRequest> KXStorageBucketRequest::copy() const {
    auto r = KXStorageRequest::copy();
    // Only what defines the request is carried over here; the results of a listing are not.
    if (auto b = std::dynamic_pointer_cast<KXStorageBucketRequest>(r)) {
        b->bucket = bucket;
        b->subResource = subResource;
        b->prefix = prefix;
        b->marker = marker;
        b->maxResultCount = maxResultCount;
        b->delimiter = delimiter;
    }
    return r;
}

Ref<plat::URL> KXStorageBucketRequest::buildURL() {
    std::string text = requestScheme + "://" + bucket + "." + S3Host();
    if (!subResource.empty()) text += "/?" + subResource;
    std::string parts;
    // Puts & before each part but the first: prefix "a/" and a count of 50 give
    // prefix=a%2F&max-keys=50.
    auto add = [&](const std::string& part) { parts += parts.empty() ? part : "&" + part; };
    if (!prefix.empty()) add("prefix=" + escapeValue(prefix));
    if (!marker.empty()) add("marker=" + escapeValue(marker));
    if (!delimiter.empty()) add("delimiter=" + escapeValue(delimiter));
    if (maxResultCount > 0) add("max-keys=" + std::to_string(maxResultCount));
    // A sub-resource has already opened the query with ?, so the filters go on with &; without one
    // they open it themselves.
    if (!parts.empty()) text += (subResource.empty() ? "?" : "&") + parts;
    return plat::URL::withString(text);
}

// The listing filters stay out of the signed text: for bucket b it holds /b/, or /b/?acl with the
// sub-resource acl.
std::string KXStorageBucketRequest::canonicalizedResource() {
    return subResource.empty() ? "/" + bucket + "/" : "/" + bucket + "/?" + subResource;
}

void KXStorageBucketRequest::parserDidStartElement(const std::string& name) {
    // Made at the opening tag, so that Key, Size and the other inner elements have an object to go
    // to.
    if (name == "Contents") currentObject_ = KXStorageBucketObject::objectWithBucket(bucket);
    KXStorageRequest::parserDidStartElement(name);
}

void KXStorageBucketRequest::parserDidEndElement(const std::string& name) {
    const std::string& text = currentXMLElementContent;
    // The ending element is still on the stack, so its parent is second from the top: with
    // ListBucketResult, CommonPrefixes, Prefix the size is 3 and the parent is at index 1.
    std::string parent = currentXMLElementStack.size() >= 2 ? currentXMLElementStack[currentXMLElementStack.size() - 2]
                                                            : std::string();
    if (name == "Contents") {
        if (currentObject_) objects.push_back(currentObject_);
        currentObject_ = nullptr;
    } else if (currentObject_ && name == "Key") {
        currentObject_->setKey(text);
    } else if (currentObject_ && name == "LastModified") {
        currentObject_->setLastModified(dateFromListingString(text));
    } else if (currentObject_ && name == "ETag") {
        currentObject_->setETag(text);
    } else if (currentObject_ && name == "Size") {
        // Text that does not start with a number gives 0.
        currentObject_->setSize(std::strtoull(text.c_str(), nullptr, 10));
    } else if (currentObject_ && name == "ID") {
        currentObject_->setOwnerID(text);
    } else if (currentObject_ && name == "DisplayName") {
        currentObject_->setOwnerName(text);
    } else if (name == "Prefix" && parent == "CommonPrefixes") {
        // The Prefix that stands directly under the listing's root has another parent and is not
        // taken.
        commonPrefixes.push_back(text);
    } else if (name == "IsTruncated") {
        isTruncated = text == "true";
    }
    // Comes last because the base pops the stack that the parent was read from.
    KXStorageRequest::parserDidEndElement(name);
}

}  // namespace kx
