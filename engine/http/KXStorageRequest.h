#pragma once
// Requests to an object-storage service that speaks the common storage REST protocol with its
// version-2 request signatures (HMAC-SHA1 over method, content type, date, the storage headers
// and the resource). The base class signs whatever URL it was made with; the object, bucket
// and service requests build their URL when they start. A reply with a status of 300 or above
// fails the request, with the service's own message when it sent one.
#include <string>
#include <vector>

#include "engine/http/KXHTTPRequest.h"

namespace kx {

// Code of a failure the storage service reported (an error status or an error document).
inline constexpr int KXStorageServiceErrorType = 12;

class KXStorageRequest : public KXHTTPRequest {
    KX_DECLARE_CLASS(KXStorageRequest)
public:
    static Ref<KXStorageRequest> requestWithURL(const Ref<plat::URL>& url);
    void initWithURL(const Ref<plat::URL>& url) override;
    Ref<KXHTTPRequest> copy() const override;
    Ref<KXHTTPRequest> HEADRequest() override;

    // Class-wide key pair, used by requests that have none of their own.
    static void setSharedAccessKey(const std::string& key);
    static void setSharedSecretAccessKey(const std::string& key);
    static std::string sharedAccessKey();
    static std::string sharedSecretAccessKey();
    // The service's endpoint host (with a port when it needs one) and the scheme new requests
    // use ("https" unless a deployment sets another).
    static std::string S3Host();
    static void setS3Host(const std::string& host);
    static std::string defaultRequestScheme();
    static void setDefaultRequestScheme(const std::string& scheme);
    static Data HMACSHA1withKeyForString(const std::string& key, const std::string& text);

    void main() override;
    void buildRequestHeaders() override;

    // The URL this request addresses; the base request builds none.
    virtual Ref<plat::URL> buildURL();
    virtual std::string canonicalizedResource();
    // The "x-amz-" headers this request sends and signs, in the order they were added.
    virtual std::vector<std::pair<std::string, std::string>> S3Headers();
    virtual std::string stringToSignForHeadersResource(const std::string& canonicalizedHeaders,
                                                       const std::string& resource);
    void setDate(Date date);

    // A listing's date ("2026-01-02T03:04:05.678Z", fraction optional); absent when it is
    // not one.
    static Value dateFromListingString(const std::string& text);
    // The key, percent-escaped for a path ("/" kept), with a leading "/".
    static std::string objectPath(const Value& key);

    // ---- fields ----
    std::string accessKey, secretAccessKey;
    std::string requestScheme;
    std::string dateString;
    std::string accessPolicy;
    std::string currentXMLElementContent;
    std::vector<std::string> currentXMLElementStack;

    // Response XML: the element callbacks, which subclasses extend.
    virtual void parserDidStartElement(const std::string& name);
    virtual void parserDidEndElement(const std::string& name);
    void parserFoundCharacters(const std::string& text);
    void parseResponseXML();

protected:
    void requestFinished() override;
    // Copies the storage fields into a fresh request of the same class.
    void copyStorageFieldsInto(KXStorageRequest& other) const;

    bool stopParsing_ = false;
};

}  // namespace kx
