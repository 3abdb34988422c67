#include "engine/config/KXURL.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/http/KXReachability.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Format.h"

namespace kx {

KX_CLASS(KXURL, kx::Object) {
    c.field("urlString", &KXURL::urlString);
    c.readonlyField("queryParameters", &KXURL::queryParameters);
    c.readonlyField("headers", &KXURL::headers);
    c.readonlyField("postParameters", &KXURL::postParameters);
    c.field("postString", &KXURL::postString);
    c.readonlyField("postFiles", &KXURL::postFiles);
    c.field("method", &KXURL::method);
    c.field("requestStylesheet", &KXURL::requestStylesheet);
    c.field("responseStylesheet", &KXURL::responseStylesheet);
    c.field("timeout", &KXURL::timeout);
    c.accessor("URL", &KXURL::URL, &KXURL::setURL);
    c.getter("fullUrlString", &KXURL::fullUrlString);
    c.getter("allQueryParameters", &KXURL::allQueryParameters);
    c.conforms(kKXSerializeInfo);
    c.conforms(kKXMacroResolve);
}

namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kDocumentsForm = "file://^";
constexpr std::string_view kBundleForm = "file://#";
constexpr std::string_view kHomeForm = "file://~";
constexpr std::string_view kLocalhostForm = "file://localhost";

std::string replaceAll(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        std::size_t found = text.find(what, at);
        if (found == std::string_view::npos) break;
        out.append(text.substr(at, found - at));
        out.append(with);
        at = found + what.size();
    }
    out.append(text.substr(at));
    return out;
}

std::string expandTilde(std::string_view path) {
    return plat::stringByExpandingTildeInPath(path, plat::ApplicationHome::root());
}

// This and the key list below are never destroyed: URLs are read on threads the application
// detached, which may run while static objects are torn down at exit.
// The containers a configuration may have cleared by key are treated as empty.
const Dictionary& orEmpty(const Ref<Dictionary>& d) {
    static const auto& empty = *new Dictionary(false);
    return d ? *d : empty;
}

// A query name or value escaped whole: escapes already written ("%20") are kept, every other
// character that could end or split the component ("&", "=", "#", "+") is escaped, even when the
// text holds escapes too (a value from data may hold both).
std::string queryComponent(std::string_view text) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            out += NSStringAdditions::stringByURLEncoding(text.substr(run, i - run));
            out.append(text.substr(i, 3));
            i += 2;
            run = i + 1;
        }
    }
    out += NSStringAdditions::stringByURLEncoding(text.substr(run));
    return out;
}

Ref<Dictionary> ensure(Ref<Dictionary>& d) {
    if (!d) d = Dictionary::make();
    return d;
}

}  // namespace

KXURL::KXURL()
    : queryParameters(Dictionary::make()),
      headers(Dictionary::make()),
      postParameters(Dictionary::make()),
      postFiles(Array::make()) {}

KXURL::KXURL(std::string_view string) : KXURL() {
    url_ = plat::URL::withString(string);
    if (!url_) {
        urlString = std::string();
        return;
    }
    std::string absolute = url_->absoluteString();
    if (absolute.starts_with(kFileScheme)) {
        absolute = replaceAll(absolute, kLocalhostForm, "file:///");
        // Escapes that do not decode to UTF-8 text stay as they are rather than losing the URL.
        if (auto plain = plat::replacePercentEscapes(absolute)) absolute = std::move(*plain);
    }
    urlString = std::move(absolute);
}

Ref<KXURL> KXURL::KXURLWithNSURL(const Ref<plat::URL>& url) {
    // A platform URL is a URL made already: what it holds is no configured text.
    Ref<KXURL> out = initWithString(url ? std::string_view(url->absoluteString()) : std::string_view());
    out->resolved_ = true;
    return out;
}

Ref<KXURL> KXURL::URLWithString(const Value& string) {
    // Its text is the URL the string resolved to: never read for macros again.
    Ref<KXURL> out = KXURLWithNSURL(NSURLWithString(string));
    if (out) out->resolved_ = true;
    return out;
}

namespace {

// The platform URL of text whose macros are resolved already.
Ref<plat::URL> urlOfResolvedText(const std::string& text) {
    if (text.starts_with(kFileScheme)) return KXURL::fileURLForString(text);
    return plat::URL::withString(NSStringAdditions::stringByProtectedURLEncodingIfNeeded(text));
}

}  // namespace

Ref<KXURL> KXURL::URLWithResolvedString(const std::string& string) {
    Ref<KXURL> out = KXURLWithNSURL(urlOfResolvedText(string));
    if (out) out->resolved_ = true;
    return out;
}

Ref<plat::URL> KXURL::NSURLWithString(const Value& string) {
    const std::string* text = string.string();
    if (!text) return nullptr;
    std::string s = *text;
    // Only configured text is read for macros; a definition's URL comes resolved.
    bool configured = string.isConfiguredString();
    // A resource id names its definition's URL, or the cached copy when that is to be used.
    auto resources = KXResourceManager::sharedInstance();
    if (auto definition = resources->getResourceDefinition(string)) {
        s = resources
                ->resolveUrlStringWithCachePolicyAndExpiryIgnoreCache(string, definition->cachePolicy_,
                                                                      definition->expiry_, false)
                .str();
        configured = false;
    }
    if (s.starts_with(kFileScheme)) return fileURLForString(s);
    if (configured && KXMacroManager::hasMacro(s)) s = KXMacroManager::sharedInstance()->resolveUrl(Value::configured(s)).str();
    return plat::URL::withString(NSStringAdditions::stringByProtectedURLEncodingIfNeeded(s));
}

Ref<plat::URL> KXURL::NSURLWithResolvedString(const Value& string) {
    const std::string* text = string.string();
    if (!text) return nullptr;
    if (KXResourceManager::sharedInstance()->getResourceDefinition(string)) return NSURLWithString(string);
    return urlOfResolvedText(*text);
}

std::string KXURL::pathForFileUrlString(std::string_view string) {
    std::string path;
    if (string.starts_with(kDocumentsForm)) {
        std::string inDocuments = expandTilde(replaceAll(string, kDocumentsForm, plat::ApplicationHome::documentsDirectory()));
        if (plat::FileManager::fileExistsAtPath(inDocuments)) return inDocuments;
        path = replaceAll(string, kDocumentsForm, plat::Bundle::mainBundle()->bundlePath());
    } else if (string.starts_with(kBundleForm)) {
        path = replaceAll(string, kBundleForm, plat::Bundle::mainBundle()->bundlePath());
    } else if (string.starts_with(kHomeForm)) {
        path = replaceAll(string, kHomeForm, "~");
    } else if (string.starts_with(kLocalhostForm)) {
        // Text that is no URL names no file (an empty path), rather than some other folder.
        Ref<plat::URL> url = plat::URL::withString(string);
        path = url ? url->path() : std::string();
    } else {
        path = replaceAll(string, kFileScheme, "");
    }
    return expandTilde(path);
}

Ref<plat::URL> KXURL::fileURLForString(std::string_view string) {
    std::string path = pathForFileUrlString(string);
    if (path.empty()) return nullptr;
    // The bundle's form holds a "#" of its own.
    const std::size_t formEnd = string.starts_with(kBundleForm) ? kBundleForm.size() : kFileScheme.size();
    const std::size_t hash = string.find('#', formEnd);
    if (hash == std::string_view::npos || plat::FileManager::fileExistsAtPath(path)) {
        return plat::URL::fileURLWithPath(path);
    }
    std::string file = pathForFileUrlString(string.substr(0, hash));
    Ref<plat::URL> url = file.empty() ? nullptr : plat::URL::fileURLWithPath(file);
    if (!url) return nullptr;
    Ref<plat::URL> withFragment =
        plat::URL::withString(url->absoluteString() + "#" + plat::addPercentEscapes(string.substr(hash + 1)));
    return withFragment ? withFragment : url;
}

bool KXURL::addressFromStringAddress(const Value& string, sockaddr_in* address) {
    const std::string* text = string.string();
    if (!text || text->empty() || !address) return false;
    // The platform's record also carries a length byte; this system's has none.
    address->sin_family = AF_INET;
    return inet_pton(AF_INET, text->c_str(), &address->sin_addr) == 1;
}

Ref<KXURL> KXURL::copy() const { return copyResolved(resolved_); }

Ref<KXURL> KXURL::resolvedCopy() const { return copyResolved(true); }

Ref<KXURL> KXURL::copyResolved(bool resolved) const {
    auto out = std::make_shared<KXURL>();
    out->urlString = urlString;
    out->postString = postString;
    out->method = method;
    out->timeout = timeout;
    out->requestStylesheet = requestStylesheet;
    out->responseStylesheet = responseStylesheet;
    out->queryParameters = orEmpty(queryParameters).mutableCopy();
    out->headers = orEmpty(headers).mutableCopy();
    out->postParameters = orEmpty(postParameters).mutableCopy();
    out->postFiles = postFiles ? postFiles->mutableCopy() : Array::make();
    out->urlStringParts_ = urlStringParts_;
    out->postStringParts_ = postStringParts_;
    out->resolved_ = resolved;
    out->URL();
    return out;
}

void KXURL::addQueryParameterValue(const Value& name, const Value& value) {
    ensure(queryParameters)->setObjectForKey(value, name);
}

void KXURL::addHeaderValue(const Value& name, const Value& value) { ensure(headers)->setObjectForKey(value, name); }

void KXURL::addPostParameterValue(const Value& name, const Value& value) {
    ensure(postParameters)->setObjectForKey(value, name);
}

void KXURL::addPostFileWithKeyAndContentTypeAndFileName(const Value& data, const Value& key, const Value& contentType,
                                                        const Value& fileName) {
    bool hasData = data.isPresent() && !data.isNull();
    if (!hasData) _KXLogVerbose(kKXLogWarning, "Attempt to add postFile with no data");
    bool hasKey = !NSStringAdditions::isEmpty(key);
    if (!hasKey) _KXLogVerbose(kKXLogWarning, "Attempt to add postFile with no name key");
    Value name = fileName;
    if (NSStringAdditions::isEmpty(name)) {
        _KXLogVerbose(kKXLogInfo, "No fileName specified for postFile, using 'file'");
        name = Value("file");
    }
    Value type = contentType;
    if (NSStringAdditions::isEmpty(type)) {
        _KXLogVerbose(kKXLogInfo, "No contentType specified for postFile, using 'application/octet-stream'");
        type = Value("application/octet-stream");
    }
    if (!hasData || !hasKey) return;
    if (!postFiles) postFiles = Array::make();
    postFiles->addObject(
        Value(Dictionary::of({{"key", key}, {"fileName", name}, {"contentType", type}, {"data", data}})));
}

void KXURL::URLEncode() {
    for (Ref<Dictionary>* dict : {&queryParameters, &postParameters}) {
        if (!*dict) continue;
        for (const Value& name : (*dict)->allKeys()) {
            // Values may be numbers in a configuration: they go into the URL as their text.
            Value v = (*dict)->objectForKey(name);
            (*dict)->setObjectForKey(Value(queryComponent(v.description())), name);
        }
    }
}

Ref<plat::URL> KXURL::URL() {
    // The record's text is configured text unless it was made resolved.
    Value current = !urlString ? Value() : resolved_ ? Value(*urlString) : Value::configured(*urlString);
    if (!url_ || !KXEqual(Value(url_->absoluteString()), current)) {
        url_ = resolved_ ? (current.isString() ? urlOfResolvedText(current.str()) : nullptr) : NSURLWithString(current);
        if (!url_ && urlString && !urlString->empty()) {
            _KXLogVerbose(kKXLogCritical, "Can't create URL object from invalid urlString: %@", *urlString);
        }
    }
    return url_;
}

Value KXURL::fullUrlString() {
    Ref<plat::URL> url = URL();
    if (!url) return {};
    const Dictionary& params = orEmpty(queryParameters);
    std::string out = url->absoluteString();
    if (params.empty()) return Value(out);
    const char* separator = url->query() ? "&" : "?";
    for (const auto& [name, value] : params) {
        // Names are escaped like values: a name with "&" or "=" would otherwise split the query.
        out = format("%@%@%@=%@", out, separator, queryComponent(name.description()), queryComponent(value.description()));
        separator = "&";
    }
    return Value(out);
}

Ref<Dictionary> KXURL::allQueryParameters() {
    Ref<Dictionary> all = orEmpty(queryParameters).mutableCopy();
    Ref<plat::URL> url = URL();
    if (!url || !url->query()) return all;
    std::string_view query = *url->query();
    std::size_t at = 0;
    while (true) {
        std::size_t amp = query.find('&', at);
        std::string_view piece = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            all->setObjectForKey(Value(""), Value(piece));
        } else {
            all->setObjectForKey(Value(piece.substr(eq + 1)), Value(piece.substr(0, eq)));
        }
        if (amp == std::string_view::npos) break;
        at = amp + 1;
    }
    return all;
}

Ref<Dictionary> KXURL::invoke() {
    // A template not held by a reference (one on the stack) is handed over as a copy.
    Ref<KXURL> me = std::static_pointer_cast<KXURL>(weak_from_this().lock());
    return KXResourceManager::sharedInstance()->invokeUrl(Value(me ? me : copy()));
}

bool KXURL::isReachable() const {
    std::string host = url_ && url_->host() ? *url_->host() : std::string();
    if (host.empty()) {
        _KXLogVerbose(kKXLogWarning, "Attempt to check reachability of invalid URL: %@",
                      url_ ? Value(url_->absoluteString()) : Value());
        return false;
    }
    host = host.substr(0, host.find(':'));
    Ref<KXReachability> reachability;
    if (!host.empty() && std::isdigit(static_cast<unsigned char>(host[0]))) {
        sockaddr_in address{};
        if (!addressFromStringAddress(Value(host), &address)) {
            _KXLogVerbose(kKXLogCritical, "Error converting host IP Address into sockaddr_in: %@", host);
            return false;
        }
        reachability = KXReachability::reachabilityWithAddress(&address);
    } else {
        reachability = KXReachability::reachabilityWithHostName(host);
    }
    switch (reachability ? reachability->currentReachabilityStatus() : NotReachable) {
        case ReachableViaWiFi:
            _KXLogVerbose(kKXLogInfo, "%@ reachable via WiFi", host);
            return true;
        case ReachableViaWWAN:
            _KXLogVerbose(kKXLogInfo, "%@ reachable via Wireless WAN", host);
            return true;
        default:
            _KXLogVerbose(kKXLogInfo, "%@ not reachable", host);
            return false;
    }
}

const std::vector<std::string>& KXURL::serializableProperties() const {
    static const auto& keys = *new std::vector<std::string>{"urlString", "queryParameters",    "headers",
                                                            "postParameters", "postString",    "postFiles",
                                                            "method",    "requestStylesheet", "responseStylesheet",
                                                            "timeout"};
    return keys;
}

std::vector<Value> KXURL::macroTexts() const {
    std::vector<Value> texts;
    if (resolved_) return texts;
    if (urlString) texts.push_back(Value::configured(*urlString));
    for (const Ref<Dictionary>* dict : {&queryParameters, &headers, &postParameters}) {
        for (const auto& [name, value] : orEmpty(*dict)) {
            if (KXConfiguredText::isText(value)) texts.push_back(value);
        }
    }
    if (postString) texts.push_back(Value::configured(*postString));
    return texts;
}

bool KXURL::anyText(bool (*test)(std::string_view)) const {
    for (const Value& text : macroTexts()) {
        // Macros are in configured text only: a text whose values wait for a later reading is
        // looked at in its configured runs, data not at all.
        std::string runs;
        for (const KXConfiguredText::Part& part : KXConfiguredText::partsOf(text)) {
            if (!part.value) runs += part.text;
        }
        if (test(runs)) return true;
    }
    return false;
}

// The URL string and the post string, which a resolution may leave with values kept apart for a
// later reading: the string field holds the configured runs, the parts beside it hold the text.
struct KXURLFields {
    enum Field { Url, Post };
    static std::optional<std::string>& string(KXURL& url, Field field) {
        return field == Url ? url.urlString : url.postString;
    }
    static Value& held(KXURL& url, Field field) { return field == Url ? url.urlStringParts_ : url.postStringParts_; }
    // The parts held, while the string field still holds their configured runs (a field set
    // since is taken as it is set).
    static const KXConfiguredText* parts(const KXURL& url, Field field) {
        const Value& held = field == Url ? url.urlStringParts_ : url.postStringParts_;
        const std::optional<std::string>& string = field == Url ? url.urlString : url.postString;
        const KXConfiguredText* parts = KXConfiguredText::of(held);
        return parts && string && parts->configuredRuns() == *string ? parts : nullptr;
    }
    static Value text(KXURL& url, Field field) {
        if (parts(url, field)) return held(url, field);
        const std::optional<std::string>& s = string(url, field);
        // The record's own text is configured text, until it is resolved.
        return !s ? Value() : url.resolved_ ? Value(*s) : Value::configured(*s);
    }
    static void set(KXURL& url, Field field, const Value& resolved) {
        if (const KXConfiguredText* parts = KXConfiguredText::of(resolved)) {
            string(url, field) = parts->configuredRuns();
            held(url, field) = resolved;
            return;
        }
        held(url, field) = Value();
        string(url, field) = resolved.isAbsent() ? std::nullopt : std::optional<std::string>(resolved.str());
    }
};

namespace {

// The texts of a tree with their configured runs kept and every value left out, with a line
// naming the key when one was.
Value leavingValuesOut(KXMacroManager& macros, const std::string& path, const Value& object, const Value& item,
                       const Value& key, bool includeLookups) {
    if (KXConfiguredText::isText(object)) {
        Value marked = macros.resolveMarkedWithItemAndKeyIncludeLookups(object, item, key, includeLookups);
        const KXConfiguredText* parts = KXConfiguredText::of(marked);
        if (!parts) return marked;
        _KXLogVerbose(2, "%@ of a URL record takes one text, so what a value in it is read as is not known: "
                         "the value is left out",
                      Value(path));
        return Value::configured(parts->configuredRuns());
    }
    if (Ref<Array> array = object.array()) {
        Ref<Array> out = Array::make();
        for (const Value& v : *array) out->addObject(leavingValuesOut(macros, path, v, item, key, includeLookups));
        return Value(out);
    }
    if (Ref<Dictionary> dict = object.dictionary()) {
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [k, v] : *dict) {
            out->setObjectForKey(leavingValuesOut(macros, path, v, item, key, includeLookups), k);
        }
        return Value(out);
    }
    return object;
}

}  // namespace

void KXURL::resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses(const Value& item, const Value& key,
                                                                    bool includeLookups,
                                                                    const std::vector<std::string>& /*excludeClasses*/) {
    if (resolved_) return;
    KXMacroManager& macros = *KXMacroManager::sharedInstance();
    if (urlString) {
        KXURLFields::set(*this, KXURLFields::Url,
                         macros.resolveUrlWithItemAndKeyIncludeLookups(KXURLFields::text(*this, KXURLFields::Url), item,
                                                                       key, includeLookups));
    }
    // A query parameter's value is one query value and a post parameter's one form field: the
    // request's builder encodes each whole, so a value goes in as plain text, whatever the
    // member's name or text looks like (escaped for a URL here, it would be escaped twice).
    for (const auto& [dict, field] :
         {std::pair{&queryParameters, "queryParameters"}, std::pair{&postParameters, "postParameters"}}) {
        if (!*dict) continue;
        for (const Value& name : (*dict)->allKeys()) {
            const std::string path = std::string(field) + "." + (name.isString() ? name.str() : name.description());
            KXMacroManager::Holder holder("key", path);
            Value value = (*dict)->objectForKey(name);
            if (KXConfiguredText::isText(value)) {
                Value resolved = macros.resolveMacroWithItemAndKeyIncludeLookups(value, item, key, includeLookups);
                if (!resolved.isAbsent()) (*dict)->setObjectForKey(resolved, name);
            } else if (value.isObject()) {
                // A list, a dictionary or a record is no single value the builder can encode:
                // its configured text is kept and every value is left out.
                (*dict)->setObjectForKey(leavingValuesOut(macros, path, value, item, key, includeLookups), name);
            }
        }
    }
    // A header ends at a line break, which no value may bring; the body is a form, whose
    // values are form-encoded.
    if (headers) {
        for (const Value& name : headers->allKeys()) {
            Value value = headers->objectForKey(name);
            if (!KXConfiguredText::isText(value)) continue;
            const std::string headerName = name.isString() ? name.str() : name.description();
            KXMacroManager::Holder holder("header", headerName);
            headers->setObjectForKey(macros.resolveHeaderWithItemAndKeyIncludeLookups(value, item, key, includeLookups),
                                     name);
        }
    }
    if (postString) {
        KXMacroManager::Holder holder("key", "postString");
        KXURLFields::set(*this, KXURLFields::Post,
                         macros.resolveFormTextWithItemAndKeyIncludeLookups(KXURLFields::text(*this, KXURLFields::Post),
                                                                            item, key, includeLookups));
    }
}

namespace {

enum class Field { Url, Text, Header, Form };

// The resolver is told which field the text is: the URL itself, whose values are placed as URL
// parts, a header, the form body, or plain text.
template <class Resolve>
void resolveEveryText(KXURL& url, Resolve resolve) {
    if (url.urlString) KXURLFields::set(url, KXURLFields::Url, resolve(KXURLFields::text(url, KXURLFields::Url), Field::Url));
    for (Ref<Dictionary>* dict : {&url.queryParameters, &url.headers, &url.postParameters}) {
        if (!*dict) continue;
        const Field field = dict == &url.headers ? Field::Header : Field::Text;
        for (const Value& name : (*dict)->allKeys()) {
            Value value = (*dict)->objectForKey(name);
            if (KXConfiguredText::isText(value)) (*dict)->setObjectForKey(resolve(value, field), name);
        }
    }
    if (url.postString) {
        KXURLFields::set(url, KXURLFields::Post, resolve(KXURLFields::text(url, KXURLFields::Post), Field::Form));
    }
}

// Collected values filled into a field: a header's and the body's are kept apart, then placed
// for their grammar once no macro of the other collected kind is left to fill and the record is
// not read again; where it is, every field keeps them apart for that reading.
Value fillField(std::string_view command, const Value& text, const Ref<Dictionary>& values, Field field,
                bool readAgain) {
    KXMacroManager& macros = *KXMacroManager::sharedInstance();
    if (field == Field::Url || field == Field::Text) {
        return macros.resolveMacroCommandsInTextWithValues(
            command, text, values, field == Field::Url ? KXTextKind::Url : KXTextKind::Text, readAgain);
    }
    Value filled = macros.resolveMacroCommandsInTextWithValues(command, text, values, KXTextKind::Text, true);
    if (readAgain || macros.getPromptMacrosFromObject(filled)->count() > 0 ||
        macros.getLookupMacrosFromObject(filled)->count() > 0) {
        return filled;
    }
    return Value(field == Field::Header ? KXMacroManager::placeHeaderValues(filled)
                                        : KXMacroManager::placeFormValues(filled));
}

}  // namespace

void KXURL::resolvePromptMacrosWithValues(const Ref<Dictionary>& values, bool readAgain) {
    if (resolved_) return;
    resolveEveryText(*this, [&](const Value& s, Field field) {
        return fillField(kKXMacroPromptToken, s, values, field, readAgain);
    });
}

void KXURL::resolveLookupMacrosWithValues(const Ref<Dictionary>& values, bool readAgain) {
    if (resolved_) return;
    resolveEveryText(*this, [&](const Value& s, Field field) {
        return fillField(kKXMacroLookupToken, s, values, field, readAgain);
    });
}

bool KXURL::hasMacro() const {
    // Values kept apart for a later reading are placed only by resolving again.
    if (KXURLFields::parts(*this, KXURLFields::Url) || KXURLFields::parts(*this, KXURLFields::Post)) return true;
    return anyText(&KXMacroManager::hasMacro);
}
bool KXURL::hasItemMacro() const { return anyText(&KXMacroManager::hasItemMacro); }
bool KXURL::hasPromptMacro() const { return anyText(&KXMacroManager::hasPromptMacro); }
bool KXURL::hasLookupMacro() const { return anyText(&KXMacroManager::hasLookupMacro); }
bool KXURL::hasLocationMacro() const { return anyText(&KXMacroManager::hasLocationMacro); }
bool KXURL::hasOscrMacro() const { return anyText(&KXMacroManager::hasOscrMacro); }

Ref<Array> KXURL::getPromptMacros() const {
    Ref<Array> all = Array::make();
    for (const Value& text : macroTexts()) {
        all->addObjectsFromArray(*KXMacroManager::sharedInstance()->getPromptMacrosFromString(text));
    }
    return all;
}

Ref<Array> KXURL::getLookupMacros() const {
    Ref<Array> all = Array::make();
    for (const Value& text : macroTexts()) {
        all->addObjectsFromArray(*KXMacroManager::sharedInstance()->getLookupMacrosFromString(text));
    }
    return all;
}

bool KXURL::isEqual(const Object& other) const { return KXRecordIsEqual(*this, other); }
std::size_t KXURL::hash() const { return std::hash<std::string>{}(urlString.value_or("")); }
std::string KXURL::descriptionText() const { return KXRecordDescription(*this); }

}  // namespace kx
