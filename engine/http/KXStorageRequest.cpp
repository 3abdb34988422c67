/*
 * Signs storage requests and interprets the service's answers. Shared keys, host and scheme live
 * in one locked state; a request takes the scheme when initialised and missing keys when its
 * headers are built. Before sending, main() makes sure there is a URL, and buildRequestHeaders()
 * fixes the date, collects the extra headers and signs them with the resource. On completion an
 * XML answer is parsed through virtual callbacks, so that subclasses can gather results while this
 * class looks for error elements. The request then finishes, fails, or is left to a retry.
 */
#include "engine/http/KXStorageRequest.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/http/KXHTTPRequestShared.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/MarkupAttributes.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace kx {

KX_CLASS(KXStorageRequest, KXHTTPRequest) {}

namespace {

// Defaults shared by all storage requests, read and written under the lock. hostSet tells whether
// host holds a usable value or has still to be looked up.
struct ClassState {
    plat::Mutex lock;
    std::string accessKey, secretKey;
    std::string host;
    std::string scheme = "https";
    bool hostSet = false;
};

// Never destroyed: storage requests on threads the application detached may use it while static
// objects are torn down at exit.
ClassState& classState() {
    static auto& s = *new ClassState();
    return s;
}

// Formatters are kept per thread, as the requests of one thread share them.
plat::DateFormatter& headerDateFormatter() {
    thread_local plat::DateFormatter f;
    thread_local bool made = false;
    if (!made) {
        // A fixed locale keeps the day and month names English whatever the device's language; the
        // service has to read them.
        f.setLocale(plat::Locale("en_US_POSIX"));
        f.setTimeZone(*plat::TimeZone::named("UTC"));
        f.setDateFormat("EEE, d MMM yyyy HH:mm:ss Z");
        made = true;
    }
    return f;
}

plat::DateFormatter& listingDateFormatter(bool withFraction) {
    // Both formatters are set up on a thread's first use. The returned reference belongs to the
    // calling thread and must not be passed to another.
    thread_local plat::DateFormatter plain, fraction;
    thread_local bool made = false;
    if (!made) {
        for (auto* f : {&plain, &fraction}) {
            f->setLocale(plat::Locale("en_US_POSIX"));
            f->setTimeZone(*plat::TimeZone::named("UTC"));
        }
        plain.setDateFormat("yyyy-MM-dd'T'HH:mm:ss'Z'");
        fraction.setDateFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
        made = true;
    }
    return withFraction ? fraction : plain;
}

// Reduces a header to its bare type: " Application/XML; charset=utf-8" gives application/xml.
// Without a semicolon the whole text is used, and a blank one gives an empty string.
std::string mediaType(const std::string& contentType) {
    std::string t = contentType.substr(0, contentType.find(';'));
    t.erase(0, t.find_first_not_of(" \t"));
    t.erase(t.find_last_not_of(" \t") + 1);
    return http::asciiLowercase(t);
}

// What the C callbacks need: the request to report to and the parser to stop. It lives on the
// stack of parseResponseXML(), as long as the parse.
struct SAXContext {
    KXStorageRequest* request;
    xmlParserCtxtPtr parser;
};

}  // namespace

Ref<KXStorageRequest> KXStorageRequest::requestWithURL(const Ref<plat::URL>& url) {
    auto r = std::make_shared<KXStorageRequest>();
    r->initWithURL(url);
    return r;
}

void KXStorageRequest::initWithURL(const Ref<plat::URL>& url) {
    KXHTTPRequest::initWithURL(url);
    setPersistentConnectionTimeoutSeconds(20);
    // Taken once here: a later change of the default does not affect this request.
    requestScheme = defaultRequestScheme();
}

// The date string is not copied here, nor is anything that belongs to the answer.
void KXStorageRequest::copyStorageFieldsInto(KXStorageRequest& other) const {
    other.accessKey = accessKey;
    other.secretAccessKey = secretAccessKey;
    other.requestScheme = requestScheme;
    other.accessPolicy = accessPolicy;
}

Ref<KXHTTPRequest> KXStorageRequest::copy() const {
    auto r = KXHTTPRequest::copy();
    if (auto s = std::dynamic_pointer_cast<KXStorageRequest>(r)) copyStorageFieldsInto(*s);
    return r;
}

Ref<KXHTTPRequest> KXStorageRequest::HEADRequest() {
    auto r = KXHTTPRequest::HEADRequest();
    if (auto s = std::dynamic_pointer_cast<KXStorageRequest>(r)) {
        s->accessKey = accessKey;
        s->secretAccessKey = secretAccessKey;
    }
    return r;
}

void KXStorageRequest::setSharedAccessKey(const std::string& key) {
    std::lock_guard l(classState().lock);
    classState().accessKey = key;
}
void KXStorageRequest::setSharedSecretAccessKey(const std::string& key) {
    std::lock_guard l(classState().lock);
    classState().secretKey = key;
}
std::string KXStorageRequest::sharedAccessKey() {
    std::lock_guard l(classState().lock);
    return classState().accessKey;
}
std::string KXStorageRequest::sharedSecretAccessKey() {
    std::lock_guard l(classState().lock);
    return classState().secretKey;
}

std::string KXStorageRequest::S3Host() {
    auto& s = classState();
    std::lock_guard l(s.lock);
    // The property list is read on the first call only, and its answer is kept; an absent, empty
    // or non-string entry gives the public S3 host.
    if (!s.hostSet) {
        // A deployment names its endpoint in the information property list.
        Value configured = plat::Bundle::mainBundle()->objectForInfoDictionaryKey("KXStorageHost");
        s.host = configured.isString() && !configured.str().empty() ? configured.str() : "s3.amazonaws.com";
        s.hostSet = true;
    }
    return s.host;
}

void KXStorageRequest::setS3Host(const std::string& host) {
    std::lock_guard l(classState().lock);
    classState().host = host;
    // An empty host clears the flag, so the next S3Host() goes back to the configured or standard
    // host.
    classState().hostSet = !host.empty();
}

std::string KXStorageRequest::defaultRequestScheme() {
    std::lock_guard l(classState().lock);
    return classState().scheme;
}

void KXStorageRequest::setDefaultRequestScheme(const std::string& scheme) {
    std::lock_guard l(classState().lock);
    classState().scheme = scheme.empty() ? "https" : scheme;
}

Data KXStorageRequest::HMACSHA1withKeyForString(const std::string& key, const std::string& text) {
    return plat::hmacSHA1(key, text);
}

// Makes the escaped path used in both URL and signature. The slash is not in the list, so "a b/c"
// becomes /a%20b/c, and a key that already starts with a slash gets no second one. A missing or
// empty key gives /.
std::string KXStorageRequest::objectPath(const Value& key) {
    if (!key.isString() || key.str().empty()) return "/";
    std::string escaped = plat::addPercentEscapes(key.str(), ":?#[]@!$ &'()*+,;=\"<>%{}|\\^~`");
    if (escaped.empty() || escaped[0] != '/') escaped = "/" + escaped;
    return escaped;
}

Value KXStorageRequest::dateFromListingString(const std::string& text) {
    // Services write real milliseconds; the fraction is taken whatever its digits.
    if (auto d = listingDateFormatter(true).dateFromString(text)) return Value(*d);
    // A time without a fraction does not match the first format and is tried here; text that fits
    // neither gives an absent value.
    if (auto d = listingDateFormatter(false).dateFromString(text)) return Value(*d);
    return {};
}

void KXStorageRequest::setDate(Date date) { dateString = headerDateFormatter().stringFromDate(date); }

// Subclasses build the URL from their fields; null here means that a plain storage request must be
// given one.
Ref<plat::URL> KXStorageRequest::buildURL() { return nullptr; }

std::string KXStorageRequest::canonicalizedResource() { return "/"; }

std::vector<std::pair<std::string, std::string>> KXStorageRequest::S3Headers() {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!accessPolicy.empty()) headers.emplace_back("x-amz-acl", accessPolicy);
    return headers;
}

std::string KXStorageRequest::stringToSignForHeadersResource(const std::string& canonicalizedHeaders,
                                                             const std::string& resource) {
    // The two empty lines after the method stand for checksum and content type, neither of which
    // this class signs. A GET of key k in bucket b with a private policy signs GET, two empty
    // lines, the date, x-amz-acl:private and /b/k.
    return requestMethod() + "\n\n\n" + dateString + "\n" + canonicalizedHeaders + resource;
}

void KXStorageRequest::main() {
    // A URL given by the caller wins. The built one has to be set before the base starts work on
    // the request.
    if (!url()) {
        if (auto built = buildURL()) setURL(built);
    }
    KXHTTPRequest::main();
}

void KXStorageRequest::buildRequestHeaders() {
    // Serves a caller that builds the headers without going through main(); after main() the URL
    // is usually set already.
    if (!url()) {
        if (auto built = buildURL()) setURL(built);
    }
    if (haveBuiltRequestHeaders()) return;
    KXHTTPRequest::buildRequestHeaders();
    // Keys set on the request take precedence over the shared ones. Those taken here are stored,
    // so the signature and the Authorization header use the same access key.
    if (accessKey.empty()) accessKey = sharedAccessKey();
    if (secretAccessKey.empty()) secretAccessKey = sharedSecretAccessKey();
    // Has to be settled before signing: the Date header and the signed text must hold the same
    // string. A date set earlier is kept.
    if (dateString.empty()) setDate(plat::Clock::date());
    addRequestHeader("Date", dateString);

    auto headers = S3Headers();
    std::vector<std::pair<std::string, std::string>> sorted;
    for (const auto& [name, value] : headers) sorted.emplace_back(http::asciiLowercase(name), value);
    // The signed form needs lower-case names in sorted order, one name:value line each. The stable
    // sort keeps headers of the same name in the order they were added.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string canonicalHeaders;
    for (const auto& [name, value] : sorted) canonicalHeaders += name + ":" + value + "\n";
    // Sent with the names and order S3Headers() gave; only the signed copy is normalised.
    for (const auto& [name, value] : headers) addRequestHeader(name, value);

    std::string toSign = stringToSignForHeadersResource(canonicalHeaders, canonicalizedResource());
    // The digest has 20 bytes, which base64 writes as 28 characters.
    std::string signature = base64forData(HMACSHA1withKeyForString(secretAccessKey, toSign));
    addRequestHeader("Authorization", "AWS " + accessKey + ":" + signature);
}

// ---- completion and the response document ----

void KXStorageRequest::requestFinished() {
    auto headers = responseHeaders();
    Value contentType = headers ? headers->objectForKey("Content-Type") : Value();
    if (contentType.isString() && mediaType(contentType.str()) == "application/xml") {
        parseResponseXML();
        if (stopParsing_) {
            // Cleared so that the answer to the retry is parsed normally.
            stopParsing_ = false;
            return;  // a retry over a new connection has started
        }
    }
    // An error status fails the request even when its body is no error document (a proxy's
    // HTML page, say): a caller must never take a refusal for a stored object.
    if (!error() && responseStatusCode() >= 300) {
        failWithError(http::makeError(KXStorageServiceErrorType,
                                      "The storage service answered " + responseStatusMessage().str()));
    }
    // Skipped after a failure, whether it came from the parse or from the status, so a failed
    // request is not also reported as finished.
    if (!error()) KXHTTPRequest::requestFinished();
}

void KXStorageRequest::parserDidStartElement(const std::string& name) {
    // Text is collected from the latest start tag on, so it is complete for elements without
    // children; a parent's end tag sees what its last child left.
    currentXMLElementContent.clear();
    currentXMLElementStack.push_back(name);
}

// Appends because the parser may deliver the text of one element in several pieces, for instance
// around an entity.
void KXStorageRequest::parserFoundCharacters(const std::string& text) { currentXMLElementContent += text; }

void KXStorageRequest::parserDidEndElement(const std::string& name) {
    if (!currentXMLElementStack.empty()) currentXMLElementStack.pop_back();
    if (name == "Message") {
        // The first error is kept: a later Message does not replace it.
        if (!error()) failWithError(http::makeError(KXStorageServiceErrorType, currentXMLElementContent));
    } else if (name == "Code" && currentXMLElementContent == "RequestTimeout") {
        // Parsing stops only if a retry really began. Otherwise it goes on, and the Message
        // element that follows fails the request.
        if (retryUsingNewConnection()) stopParsing_ = true;
    }
}

void KXStorageRequest::parseResponseXML() {
    Data body = responseData();
    // An empty body is no parse error; the status alone then decides.
    if (body.empty()) return;
    currentXMLElementStack.clear();
    currentXMLElementContent.clear();
    // The reader checks each attribute of an element against every other: a reply with one
    // element of many thousands would hold the request's thread for minutes.
    if (plat::hasElementWithMoreAttributesThan(body.view(), plat::kMostAttributesPerElement, plat::Markup::XML)) {
        auto info = Dictionary::make();
        info->setObjectForKey(Value("an element has more than " + std::to_string(plat::kMostAttributesPerElement) +
                                    " attributes"),
                              Value(kNSLocalizedDescriptionKey));
        failWithError(http::makeError(KXConnectionFailureErrorType, "Parsing the resposnse failed",
                                      Error::make("NSXMLParserErrorDomain", 1, info)));
        return;
    }
    xmlSAXHandler sax;
    // Zeroed handlers are skipped by libxml2, so no document tree is built. A zero version field
    // also selects the plain startElement and endElement callbacks, which give prefixed names as
    // written.
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = [](void* ctx, const xmlChar* name, const xmlChar**) {
        auto* c = static_cast<SAXContext*>(ctx);
        c->request->parserDidStartElement(reinterpret_cast<const char*>(name));
    };
    sax.endElement = [](void* ctx, const xmlChar* name) {
        auto* c = static_cast<SAXContext*>(ctx);
        c->request->parserDidEndElement(reinterpret_cast<const char*>(name));
        // Ends the parse at this element, so a following Message cannot fail a request that is
        // being retried.
        if (c->request->stopParsing_) xmlStopParser(c->parser);
    };
    sax.characters = [](void* ctx, const xmlChar* text, int length) {
        auto* c = static_cast<SAXContext*>(ctx);
        // The text is not zero-terminated, so the length has to be used.
        c->request->parserFoundCharacters(std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
    };
    xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(body.bytes()),
                                                        static_cast<int>(body.size()));
    if (!parser) return;
    SAXContext context{this, parser};
    // The context's own handler table is kept aside so that it can be put back before the context
    // is freed.
    xmlSAXHandlerPtr old = parser->sax;
    parser->sax = &sax;
    parser->userData = &context;
    // Keeps the parser from loading anything over the network and from printing its messages; the
    // reason is fetched from the context below instead.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(parser);
    bool wellFormed = parser->wellFormed != 0;
    std::string reason;
    if (!wellFormed) {
        const xmlError* e = xmlCtxtGetLastError(parser);
        // Copied into a string now, because the message belongs to the context that is freed next.
        reason = e && e->message ? e->message : "not well-formed";
    }
    // Freeing the context also frees its handler table, which must not be the one on this stack.
    parser->sax = old;
    xmlFreeParserCtxt(parser);
    // A parse cut short for a retry is no malformed answer, and an error already taken from the
    // document says more than this one.
    if (!wellFormed && !stopParsing_ && !error()) {
        auto info = Dictionary::make();
        info->setObjectForKey(Value(reason), Value(kNSLocalizedDescriptionKey));
        auto underlying = Error::make("NSXMLParserErrorDomain", 1, info);
        failWithError(http::makeError(KXConnectionFailureErrorType, "Parsing the resposnse failed", underlying));
    }
}

}  // namespace kx
