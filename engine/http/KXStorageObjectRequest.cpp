/*
 * Builds and signs requests on a single object. A factory records bucket, key and method without a
 * URL; the base class later calls buildURL(), S3Headers(), canonicalizedResource() and
 * stringToSignForHeadersResource() while it prepares the request. URL and signed resource are made
 * from the same fields by the same path escaping, so the two agree. A PUT that uploads a body also
 * carries a content type, which goes into both the headers and the signed text; a copy is a PUT
 * that names a source instead.
 */
#include "engine/http/KXStorageObjectRequest.h"

#include "platform/foundation/URL.h"

namespace kx {

KX_CLASS(KXStorageObjectRequest, KXStorageRequest) {}

namespace {

Ref<KXStorageObjectRequest> make(const std::string& bucket, const std::string& key, const std::string& method) {
    auto r = std::make_shared<KXStorageObjectRequest>();
    // Takes the default scheme and leaves the URL null, so that it is built from the fields below
    // once they are all set.
    r->initWithURL(nullptr);
    r->bucket = bucket;
    r->key = key;
    r->setRequestMethod(method);
    return r;
}

}  // namespace

Ref<KXStorageObjectRequest> KXStorageObjectRequest::requestWithBucketKey(const std::string& bucket,
                                                                       const std::string& key) {
    return make(bucket, key, "GET");
}

Ref<KXStorageObjectRequest> KXStorageObjectRequest::requestWithBucketKeySubResource(const std::string& bucket,
                                                                                  const std::string& key,
                                                                                  const std::string& subResource) {
    auto r = make(bucket, key, "GET");
    r->subResource = subResource;
    return r;
}

Ref<KXStorageObjectRequest> KXStorageObjectRequest::PUTRequestForDataWithBucketKey(const Data& data,
                                                                                  const std::string& bucket,
                                                                                  const std::string& key) {
    auto r = make(bucket, key, "PUT");
    r->appendPostData(data);
    return r;
}

Ref<KXStorageObjectRequest> KXStorageObjectRequest::PUTRequestForFileWithBucketKey(const std::string& path,
                                                                                  const std::string& bucket,
                                                                                  const std::string& key) {
    auto r = make(bucket, key, "PUT");
    r->setPostBodyFilePath(path);
    // The body is read from the file while sending, so the file has to stay in place until the
    // request is over.
    r->setShouldStreamPostDataFromDisk(true);
    Value type = mimeTypeForFileAtPath(path);
    // An unknown type leaves this empty, and effectiveMimeType() then picks the fallback.
    r->mimeType = type.isString() ? type.str() : std::string();
    return r;
}

Ref<KXStorageObjectRequest> KXStorageObjectRequest::DELETERequestWithBucketKey(const std::string& bucket,
                                                                              const std::string& key) {
    return make(bucket, key, "DELETE");
}

Ref<KXStorageObjectRequest> KXStorageObjectRequest::COPYRequestFromBucketKeyToBucketKey(const std::string& sourceBucket,
                                                                                       const std::string& sourceKey,
                                                                                       const std::string& bucket,
                                                                                       const std::string& key) {
    // A copy has no body of its own: the source key, once set, is what turns this PUT into a copy
    // in S3Headers() and isPlainPUT().
    auto r = make(bucket, key, "PUT");
    r->sourceBucket = sourceBucket;
    r->sourceKey = sourceKey;
    return r;
}

Ref<KXStorageObjectRequest> KXStorageObjectRequest::HEADRequestWithBucketKey(const std::string& bucket,
                                                                            const std::string& key) {
    return make(bucket, key, "HEAD");
}

Ref<KXHTTPRequest> KXStorageObjectRequest::copy() const {
    auto r = KXStorageRequest::copy();
    // The base returns a general request, so the object's fields are added only if it really is an
    // object request.
    if (auto o = std::dynamic_pointer_cast<KXStorageObjectRequest>(r)) {
        o->bucket = bucket;
        o->key = key;
        o->sourceBucket = sourceBucket;
        o->sourceKey = sourceKey;
        o->mimeType = mimeType;
        o->subResource = subResource;
        o->storageClass = storageClass;
    }
    return r;
}

Ref<KXHTTPRequest> KXStorageObjectRequest::HEADRequest() {
    auto r = KXStorageRequest::HEADRequest();
    if (auto o = std::dynamic_pointer_cast<KXStorageObjectRequest>(r)) {
        // The signature is made from bucket and key, not from the URL, so the HEAD request needs
        // them even when it already has a URL.
        o->bucket = bucket;
        o->key = key;
    }
    return r;
}

// Takes the first that is not empty: the type set by the caller, the type found for the body's
// file, then application/octet-stream. The header and the signed text both call this, so mimeType
// must not change between the two calls.
std::string KXStorageObjectRequest::effectiveMimeType() const {
    if (!mimeType.empty()) return mimeType;
    if (postBodyFilePath()) {
        Value type = mimeTypeForFileAtPath(*postBodyFilePath());
        if (type.isString() && !type.str().empty()) return type.str();
    }
    return "application/octet-stream";
}

Ref<plat::URL> KXStorageObjectRequest::buildURL() {
    // The key "a b" with sub-resource acl gives the path and query /a%20b?acl; an empty key gives
    // just /.
    std::string text = requestScheme + "://" + bucket + "." + S3Host() + objectPath(Value(key));
    if (!subResource.empty()) text += "?" + subResource;
    return plat::URL::withString(text);
}

// For bucket b, key "a b" and sub-resource acl this gives /b/a%20b?acl, escaped as in the URL.
std::string KXStorageObjectRequest::canonicalizedResource() {
    std::string resource = "/" + bucket + objectPath(Value(key));
    if (!subResource.empty()) resource += "?" + subResource;
    return resource;
}

std::vector<std::pair<std::string, std::string>> KXStorageObjectRequest::S3Headers() {
    auto headers = KXStorageRequest::S3Headers();
    // The source is written as bucket and escaped path: bucket src with key "a b" gives src/a%20b.
    // These headers are signed as well as sent, since the base class takes both from this list.
    if (!sourceKey.empty()) headers.emplace_back("x-amz-copy-source", sourceBucket + objectPath(Value(sourceKey)));
    if (!storageClass.empty()) headers.emplace_back("x-amz-storage-class", storageClass);
    return headers;
}

// True for an upload, false for a copy, which is also a PUT but sends no content type from here.
bool KXStorageObjectRequest::isPlainPUT() { return requestMethod() == "PUT" && sourceKey.empty(); }

void KXStorageObjectRequest::buildRequestHeaders() {
    // The type is sent exactly as it is signed.
    if (isPlainPUT() && !haveBuiltRequestHeaders()) addRequestHeader("Content-Type", effectiveMimeType());
    KXStorageRequest::buildRequestHeaders();
}

std::string KXStorageObjectRequest::stringToSignForHeadersResource(const std::string& canonicalizedHeaders,
                                                                   const std::string& resource) {
    // The empty line after PUT is the place of the body's checksum, which is not sent. For
    // text/plain the text runs PUT, empty line, text/plain, date, headers, resource. A copy goes
    // to the base form, where the type line is empty too.
    if (isPlainPUT()) return "PUT\n\n" + effectiveMimeType() + "\n" + dateString + "\n" + canonicalizedHeaders + resource;
    return KXStorageRequest::stringToSignForHeadersResource(canonicalizedHeaders, resource);
}

}  // namespace kx
