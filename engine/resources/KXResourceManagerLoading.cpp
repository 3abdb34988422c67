// Loading a resource by id or URL: from the bundle or the home within their folders, from the
// cache, or from its server, at once or for a delegate; and resolving a resource's URL text.
#include "engine/resources/KXResourceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXMacroTemplate.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSDataAdditions.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXReachability.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "engine/resources/KXLoadResource.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXRequestLocalResource.h"
#include "engine/resources/KXRequestRemoteResource.h"
#include "engine/resources/KXResourceManagerInternal.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/EndedProcessFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace kx {

using namespace resourcemanager;

namespace {

// Tells an asynchronous request's delegate that it failed, on a later turn, as an answer that
// comes from a request would: the caller has not yet kept what the request call returns.
void tellFailureLater(const Ref<Object>& delegate, const Ref<Error>& error) {
    plat::RunLoop::main()->perform([delegate, error] {
        if (auto* receiver = dynamic_cast<KXLoadResource*>(delegate.get())) receiver->loadResourceFailedWithError(nullptr, error);
    });
}

// The character-set name the response's "Content-Type" gives ("text/xml; charset=ISO-8859-1"),
// as it is written (quotes and blanks aside); absent when it gives none.
Value charsetOfResponse(const KXHTTPRequest& http) {
    std::string contentType;
    if (auto headers = http.responseHeaders()) {
        for (const auto& [name, value] : *headers) {
            if (name.isString() && value.isString() && plat::equalsIgnoringASCIICase(name.str(), "Content-Type"))
                contentType = value.str();
        }
    }
    std::string lower = contentType;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::size_t semi = lower.find(';');
    std::size_t at = semi == std::string::npos ? semi : lower.find("charset=", semi);
    if (at == std::string::npos) return {};
    at += 8;
    std::size_t end = contentType.find(';', at);
    std::string name = contentType.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto blankOrQuote = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
    while (!name.empty() && blankOrQuote(name.back())) name.pop_back();
    std::size_t first = 0;
    while (first < name.size() && blankOrQuote(name[first])) ++first;
    name.erase(0, first);
    return name.empty() ? Value() : Value(name);
}

// A path whose every component is a name (none empty, "." or "..") is its own normal form.
bool isPlain(std::string_view path) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
    for (std::size_t at = 1; at <= path.size();) {
        std::size_t end = std::min(path.find('/', at), path.size());
        std::string_view part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

// The folder as given and with its links resolved, as paths and, where plain, as text;
// resolving is done once per folder.
struct FolderForms {
    std::filesystem::path given, resolved;
    bool plain = false;
    std::string givenText, resolvedText;
};
const FolderForms& folderForms(const std::string& root) {
    static plat::Mutex lock;
    static auto& known = *new std::map<std::string, FolderForms>();
    std::lock_guard guard(lock);
    auto found = known.find(root);
    if (found == known.end()) {
        FolderForms forms;
        forms.given = std::filesystem::path(root).lexically_normal();
        std::error_code ec;
        forms.resolved = std::filesystem::weakly_canonical(root, ec);
        if (ec) forms.resolved = forms.given;
        forms.givenText = forms.given.string();
        forms.resolvedText = forms.resolved.string();
        forms.plain = isPlain(forms.givenText) && isPlain(forms.resolvedText);
        found = known.emplace(root, std::move(forms)).first;
    }
    return found->second;
}

// Whether the normal form of `path` (no "." or ".." left) lies inside `root`.
bool isInside(const std::filesystem::path& path, const std::string& root) {
    if (root.empty()) return false;
    const FolderForms& forms = folderForms(root);
    for (const std::filesystem::path* base : {&forms.given, &forms.resolved}) {
        auto mismatch = std::mismatch(base->begin(), base->end(), path.begin(), path.end());
        if (mismatch.first == base->end() || (std::next(mismatch.first) == base->end() && mismatch.first->empty())) {
            return true;
        }
    }
    return false;
}

// The same for a plain path, compared as text: loads check a path or two each, and taking
// paths apart into components cost more than the rest of a cached load's checks.
bool isInsidePlain(const std::string& path, const std::string& root) {
    if (root.empty()) return false;
    const FolderForms& forms = folderForms(root);
    if (!forms.plain) return isInside(std::filesystem::path(path), root);
    for (const std::string* base : {&forms.givenText, &forms.resolvedText}) {
        if (path.size() >= base->size() && path.compare(0, base->size(), *base) == 0 &&
            (path.size() == base->size() || path[base->size()] == '/')) {
            return true;
        }
    }
    return false;
}

// A NUL would pass a check on the whole path and then open only the part before it.
bool wellFormedLocalPath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

bool isInsideBundle(const std::string& path) {
    const std::string bundle = plat::Bundle::mainBundle()->bundlePath();
    return isPlain(path) ? isInsidePlain(path, bundle) : isInside(std::filesystem::path(path).lexically_normal(), bundle);
}

// Whether a path with every link followed lies in the bundle, the documents or the caches.
bool isPermittedResolvedPath(const std::filesystem::path& target) {
    const std::string home = plat::ApplicationHome::root();
    return isInside(target, plat::Bundle::mainBundle()->bundlePath()) || isInside(target, home + "/Documents") ||
           isInside(target, home + "/Library/Caches");
}

// The kernel names an opened file by its plain path, links followed.
bool isPermittedOpenedFile(const std::string& opened) {
    if (!isPlain(opened)) return isPermittedResolvedPath(std::filesystem::path(opened));
    const std::string home = plat::ApplicationHome::root();
    return isInsidePlain(opened, plat::Bundle::mainBundle()->bundlePath()) ||
           isInsidePlain(opened, home + "/Documents") || isInsidePlain(opened, home + "/Library/Caches");
}

}  // namespace

Ref<KXLoadedResource> KXResourceManager::loadResourceDataForceReload(const Value& idOrUrl, bool forceReload,
                                                                     KXBodyPurpose purpose) {
    return loadResourceDataWithCachePolicyAndExpiryForceReload(idOrUrl, 1, 0, forceReload, purpose);
}

Ref<KXLoadedResource> KXResourceManager::loadResourceDataWithCachePolicyAndExpiryForceReload(
    const Value& idOrUrl, int policy, double expiry, bool forceReload, KXBodyPurpose purpose) {
    return std::dynamic_pointer_cast<KXLoadedResource>(loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(
        idOrUrl, policy, expiry, nullptr, forceReload, purpose));
}

Ref<Object> KXResourceManager::loadResourceDataAsynchronousForDelegateForceReload(const Value& idOrUrl,
                                                                                  const Ref<Object>& delegate,
                                                                                  bool forceReload,
                                                                                  KXBodyPurpose purpose) {
    return loadResourceDataAsynchronousWithCachePolicyAndExpiryForDelegateForceReload(idOrUrl, 1, 0, delegate,
                                                                                      forceReload, purpose);
}

Ref<Object> KXResourceManager::loadResourceDataAsynchronousWithCachePolicyAndExpiryForDelegateForceReload(
    const Value& idOrUrl, int policy, double expiry, const Ref<Object>& delegate, bool forceReload,
    KXBodyPurpose purpose) {
    if (!delegate) return nullptr;
    return loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(idOrUrl, policy, expiry, delegate,
                                                                          forceReload, purpose);
}

Ref<Object> KXResourceManager::loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(
    const Value& idOrUrl, int policy, double expiry, const Ref<Object>& delegate, bool forceReload,
    KXBodyPurpose purpose, const Ref<Object>& remoteDelegate) {
    return loadResource(idOrUrl, policy, expiry, delegate, forceReload, purpose, remoteDelegate, {});
}

namespace {
bool& resolvedTextAsked() {
    thread_local bool resolved = false;
    return resolved;
}

// What a load asked for with resolved text loads in its turn (a definition's URL reading a
// script that loads) is asked for as configured; the next load of the caller is again resolved.
class TakenResolvedText {
public:
    TakenResolvedText() : taken_(std::exchange(resolvedTextAsked(), false)) {}
    ~TakenResolvedText() { resolvedTextAsked() = taken_; }
    TakenResolvedText(const TakenResolvedText&) = delete;
    TakenResolvedText& operator=(const TakenResolvedText&) = delete;
    bool taken() const { return taken_; }

private:
    bool taken_;
};
}  // namespace

KXResourceManager::ResolvedText::ResolvedText() : before_(resolvedTextAsked()) { resolvedTextAsked() = true; }

KXResourceManager::ResolvedText::~ResolvedText() { resolvedTextAsked() = before_; }

bool KXResourceManager::ResolvedText::current() { return resolvedTextAsked(); }

std::optional<Value> KXResourceManager::withValuesPlaced(const Value& idOrUrl) {
    // Only configured text (a configured string, or a KXConfiguredText with its values kept
    // apart by its structure) is read for macros here; a plain string is data, whatever it holds.
    if (!idOrUrl.isConfiguredString() && !KXConfiguredText::of(idOrUrl)) return std::nullopt;
    const std::vector<KXConfiguredText::Part> parts = KXConfiguredText::partsOf(idOrUrl);
    // A name or a URL as written, with nothing to resolve, is asked for as it stands.
    if (parts.size() == 1 && !parts[0].value && !KXMacroTemplate::mayChangeOnResolving(parts[0].text)) {
        return Value(parts[0].text);
    }
    // What the text is (a resource's name, a URL) is told by its configured runs, never by a value.
    Value placed = KXMacroManager::sharedInstance()->resolveResourceIdOrUrlWithItem(idOrUrl, {});
    return placed.isString() ? placed : Value("");
}

Ref<Object> KXResourceManager::loadResource(const Value& idOrUrl, int policy, double expiry,
                                            const Ref<Object>& delegate, bool forceReload, KXBodyPurpose purpose,
                                            const Ref<Object>& remoteDelegate,
                                            const std::vector<Weak<Object>>& waited) {
    if (std::optional<Value> placed = withValuesPlaced(idOrUrl)) {
        ResolvedText resolved;
        return loadResource(*placed, policy, expiry, delegate, forceReload, purpose, remoteDelegate, waited);
    }
    Value request = idOrUrl.isAbsent() || idOrUrl.isNull() ? Value("") : idOrUrl;
    const TakenResolvedText asked;
    // The sources still loading that the URL's values were read from, on the main thread: the
    // URL's text, its cached copy's name, and the request's parameters and headers.
    KXMacroManager::StillArriving arriving;
    bool readAsItIs = false;
    const int askedPolicy = policy;
    const double askedExpiry = expiry;
    HeldBack heldBack = [&]() -> std::optional<Ref<Object>> {
        if (readAsItIs || !arriving.any()) return std::nullopt;
        auto held = holdLoad(arriving.sources(), waited, idOrUrl, askedPolicy, askedExpiry, delegate, forceReload,
                             purpose, remoteDelegate, asked.taken());
        readAsItIs = !held;
        return held;
    };
    std::string toResolve;
    Ref<KXURL> templateUrl;
    Ref<KXResourceDefinition> definition;
    if (auto url = request.as<KXURL>()) {
        toResolve = url->urlString.value_or("");
        templateUrl = url;
    } else if (request.isString()) {
        toResolve = request.str();
        if (!toResolve.empty() && (definition = getResourceDefinition(request))) {
            unsigned requirement = definition->connectivityRequired_;
            if (requirement == 2 && internetStatus() == NotReachable) {
                _KXLogVerbose(3, "KXConnectivityRequired resource data (%@) not loaded, network not currently reachable.",
                              request);
                return nullptr;
            }
            if (requirement == 4 && internetStatus() != ReachableViaWiFi) {
                _KXLogVerbose(3,
                              "KXConnectivityWiFi resource data (%@) not loaded, network not currently reachable via "
                              "WiFi.",
                              request);
                return nullptr;
            }
            templateUrl = definition->dataUrl_;
            policy = definition->cachePolicy_;
            expiry = definition->expiry_;
        }
    } else {
        _KXLogVerbose(2, "Request to load resource data with unknown object");
        return nullptr;
    }
    if (toResolve.empty()) {
        _KXLogVerbose(2, "Request to load resource data with empty Id or URL");
        return nullptr;
    }
    _KXLogVerbose(3, "Request to load resource data with policy %@ and expiry %@.\n URL/ID = %@", Value(policy),
                  Value(expiry), request);

    // Only a non-empty string names a definition, and that one has been looked up above. A plain
    // string is data, read for no macros (the configuration's text comes as a KXConfiguredText,
    // placed above), and so is a URL record resolved already; a definition's configured URL and a
    // configured URL record are resolved here.
    const bool textResolved =
        !definition && (request.isString() || asked.taken() || (templateUrl && templateUrl->isResolved()));
    // A URL record resolved already is asked for with its fields as they stand.
    if (textResolved && templateUrl && !templateUrl->isResolved()) templateUrl = templateUrl->resolvedCopy();
    Value resolvedValue = request.isString() ? resolveUrlTextWithDefinition(request, definition, policy, expiry,
                                                                           forceReload, textResolved)
                                             : resolveUrlText(request, policy, expiry, forceReload, textResolved);
    if (!textResolved && resolvedValue.isString() && KXMacroManager::hasMacro(resolvedValue.str())) {
        // Resolved once; whatever the macros put in is taken as it stands from here on. The text
        // is a definition's or an unresolved URL record's: the configuration's own.
        Value macroFree = KXMacroManager::sharedInstance()->resolveUrl(Value::configured(resolvedValue.str()));
        resolvedValue = resolveUrlText(macroFree, policy, expiry, forceReload, true);
    }
    if (auto held = heldBack()) return *held;
    std::string resolved = resolvedValue.isString() ? resolvedValue.str() : std::string();
    if (resolved.empty()) return nullptr;
    if (!templateUrl && !definition) {
        templateUrl = KXURL::URLWithResolvedString(resolved);
        if (templateUrl && templateUrl->urlString && !templateUrl->urlString->empty()) resolved = *templateUrl->urlString;
    }

    Ref<Object> result;
    if (resolved.starts_with("file://")) {
        result = loadLocal(request, resolved, delegate, purpose);
    } else if (resolved.find("://") != std::string::npos) {
        return loadRemote(request, resolved, definition, templateUrl, policy, expiry, delegate ? delegate : remoteDelegate,
                          purpose, heldBack);
    } else if (request.isString()) {
        if (delegate) {
            _KXLogVerbose(3, "Asynch request for bundle resource not yet supported.");
            // The delegate waits for an answer: it is told the request failed, not left waiting.
            tellFailureLater(delegate, Error::make("NSCocoaErrorDomain", plat::FileManager::kReadNoSuchFileError,
                                                   "no resource, resource definition or URL has this name"));
        } else {
            std::string path = plat::Bundle::mainBundle()->bundlePath() + "/" + request.str();
            auto loaded = std::make_shared<KXLoadedResource>();
            if (!isPermittedLocalPath(path)) {
                loaded->error = Error::make("NSCocoaErrorDomain", plat::FileManager::kReadNoPermissionError,
                                            "The file lies outside the application's folders");
            } else if (plat::FileManager::fileExistsAtPath(path)) {
                Ref<Error> error;
                const std::uint64_t limit = KXBodyBounds::readLimitFor(purpose);
                if (auto bytes = plat::FileManager::contentsAtPathWithin(path, limit, &error))
                    loaded->data = Value(*bytes);
                else if (KXBodyBounds::isTooLarge(error))
                    error = KXBodyBounds::refuseFile(purpose, limit, path);
                loaded->error = error;
            }
            result = loaded;
        }
    }

    auto loaded = std::dynamic_pointer_cast<KXLoadedResource>(result);
    if (!result) {
        _KXLogVerbose(3, "No resource data loaded.");
    } else if (loaded && loaded->error) {
        _KXLogVerbose(2, "Resource data not loaded: %@\nURL: %@\nError: %@\nReason: %@", request,
                      loaded->urlString.isString() ? loaded->urlString : Value(""), describeError(loaded->error),
                      failureReason(loaded->error));
    } else if (loaded && loaded->data.isData()) {
        _KXLogVerbose(3, "Resource data loaded (%@ bytes): %@", Value(static_cast<std::int64_t>(loaded->data.data()->size())),
                      request);
    } else if (loaded) {
        _KXLogVerbose(3, "No resource data loaded.");
    }
    return result;
}

bool KXResourceManager::isPermittedLocalPath(const std::string& path) {
    if (!wellFormedLocalPath(path)) return false;
    // The bundle is the application's own and read-only: what it holds, links included, is
    // what it ships. Paths come from configurations and data, which may carry "..", and the
    // documents folder may hold links (a synchronised upload, an unpacked archive): there the
    // file checked is the one reached once every link is followed.
    if (isInsideBundle(path)) return true;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    return !ec && isPermittedResolvedPath(target);
}

Ref<Object> KXResourceManager::loadLocal(const Value& request, const std::string& resolved,
                                         const Ref<Object>& delegate, KXBodyPurpose purpose) {
    std::string path = KXURL::pathForFileUrlString(resolved);
    if (delegate) {
        if (!isPermittedLocalPath(path)) {
            _KXLogVerbose(2, "Resource data not loaded: %@\nURL: %@\nError: %@", request, Value(resolved),
                          Value("The file lies outside the application's folders"));
            tellFailureLater(delegate, Error::make("NSCocoaErrorDomain", plat::FileManager::kReadNoPermissionError,
                                                   "The file lies outside the application's folders"));
            return nullptr;
        }
        _KXLogVerbose(3, "Starting asynch request for local resource.");
        auto local = createLocalRequestForUrlStringAndDelegate(resolved, delegate, purpose);
        local->startAsynchronous();
        return local;
    }
    auto loaded = std::make_shared<KXLoadedResource>();
    loaded->urlString = Value(resolved);
    Ref<Error> error;
    plat::FileAttributes attributes;
    // A cached copy's access date is the cache's own mark, written when due, not on every read.
    const bool cached = path.find(kCacheFolder) != std::string::npos;
    // Outside the bundle the file is checked as opened, links followed, which costs no walk of
    // the path beyond the opening's own. A file that could not be read is told apart from one
    // outside the application's folders afterwards, on that rarer path.
    const bool wellFormed = wellFormedLocalPath(path);
    const bool inBundle = wellFormed && isInsideBundle(path);
    std::optional<Data> bytes;
    if (wellFormed) {
        bytes = plat::FileManager::contentsAtPath(path, &error, attributes, cached,
                                                  inBundle ? nullptr : &isPermittedOpenedFile,
                                                  KXBodyBounds::readLimitFor(purpose));
    }
    if (!bytes && KXBodyBounds::isTooLarge(error)) {
        loaded->error = KXBodyBounds::refuseFile(purpose, KXBodyBounds::readLimitFor(purpose), path);
        return loaded;
    }
    if (!bytes) {
        loaded->error = !inBundle && !isPermittedLocalPath(path)
                            ? Error::make("NSCocoaErrorDomain", plat::FileManager::kReadNoPermissionError,
                                          "The file lies outside the application's folders")
                            : error;
        return loaded;
    }
    loaded->data = Value(*bytes);
    if (cached) {
        loaded->retrievedFromCache = true;
        markCacheFileUsed(path, attributes.accessDate);
    }
    loaded->error = error;
    return loaded;
}

Ref<Object> KXResourceManager::loadRemote(const Value& request, const std::string& resolved,
                                          Ref<KXResourceDefinition> definition, const Ref<KXURL>& templateUrl,
                                          int policy, double expiry, const Ref<Object>& delegate,
                                          KXBodyPurpose purpose, const HeldBack& heldBack) {
    if (!definition) {
        if (internetStatus() == NotReachable) {
            _KXLogVerbose(3,
                          "No resource data loaded (requested resource is unmanaged and not cached, network not "
                          "currently reachable).");
            return nullptr;
        }
        definition = std::make_shared<KXResourceDefinition>();
        definition->uid_ = resolved;
        definition->dataUrl_ = templateUrl;
        definition->loadPolicy_ = 0;
        definition->cachePolicy_ = policy;
        definition->expiry_ = expiry;
        definition->connectivityRequired_ = policy == 0 ? 2 : 1;
    }
    Ref<KXHTTPRequest> http = createRemoteRequestForResourceDefinitionAndDelegate(definition, delegate, purpose);
    if (auto held = heldBack()) {
        // Made with values still on their way: neither sent nor kept.
        if (http) {
            http->setUserInfo(nullptr);
            if (auto temp = http->downloadDestinationPath()) ::unlink(temp->c_str());
        }
        return *held;
    }
    if (!http) {
        auto loaded = std::make_shared<KXLoadedResource>();
        loaded->urlString = Value(resolved);
        loaded->error = Error::make(NetworkRequestErrorDomain, KXUnableToCreateRequestErrorType,
                                    "Unable to create request (bad url?)");
        _KXLogVerbose(2, "Resource data not loaded: %@\nURL: %@\nError: %@\nReason: %@", request, Value(resolved),
                      describeError(loaded->error), Value());
        if (delegate) {
            // The caller waits for a report as for any started load: the failure comes the same
            // way, on the main thread, after this call has returned.
            Ref<Error> error = loaded->error;
            plat::performOnMainThread(
                [delegate, loaded, error] {
                    if (auto* receiver = dynamic_cast<KXLoadResource*>(delegate.get())) {
                        receiver->loadResourceFailedWithError(loaded, error);
                    }
                },
                false);
        }
        return loaded;
    }
    if (templateUrl) http->setTimeOutSeconds(templateUrl->timeout);
    if (delegate) {
        _KXLogVerbose(3, "Starting asynch request for remote resource.");
        http->startAsynchronous();
        return http;
    }
    http->startSynchronous();
    auto loaded = std::make_shared<KXLoadedResource>();
    int status = http->responseStatusCode();
    Ref<Error> error = http->error();
    if (!error && status == 200) {
        loaded->data = remoteResourceData(*http);
        loaded->textEncodingName = charsetOfResponse(*http);
        if ((error = keepFinishedDownload(http))) {
            loaded->data = Value();
            http->setUserInfo(nullptr);
        } else {
            cleanUpAfterHttpFinish(http);
        }
    } else {
        cleanUpAfterHttpFail(http);
    }
    // No status at all is a failure of the transport, which the error names; a status is the
    // server's answer for this URL.
    if (status == 0) {
        _KXLogVerbose(2, "No answer from %@: %@", Value(resolved),
                      Value(error ? describeError(error) : std::string("no status came")));
    } else if (status != 200) {
        _KXLogVerbose(2, "Received http status code %@ (%@) for %@", Value(status), http->responseStatusMessage(),
                      Value(resolved));
    }
    loaded->error = error;
    loaded->status = status;
    loaded->statusMessage = http->responseStatusMessage();
    loaded->urlString = Value(resolved);
    if (error) {
        _KXLogVerbose(2, "Resource data not loaded: %@\nURL: %@\nError: %@\nReason: %@", request, Value(resolved),
                      describeError(error), failureReason(error));
    } else if (loaded->data.isData()) {
        _KXLogVerbose(3, "Resource data loaded (%@ bytes): %@", Value(static_cast<std::int64_t>(loaded->data.data()->size())),
                      request);
    } else {
        _KXLogVerbose(3, "No resource data loaded.");
    }
    return loaded;
}

namespace {

// A load held back until the values its URL reads have come: its caller holds this as it would
// the request, and hears from the load made then, once, on the main thread. Cancelled, it makes
// none, or cancels the one it made.
class HeldLoad : public plat::Operation, public KXLoadResource {
public:
    explicit HeldLoad(Ref<Object> receiver) : receiver_(std::move(receiver)) {}
    void cancel() override {
        plat::Operation::cancel();
        Ref<Object> started;
        {
            std::lock_guard guard(lock_);
            started.swap(started_);
            receiver_ = nullptr;
        }
        if (auto operation = std::dynamic_pointer_cast<plat::Operation>(started)) operation->cancel();
    }
    void madeAgain(const Ref<Object>& started) {
        if (auto loaded = std::dynamic_pointer_cast<KXLoadedResource>(started)) {
            // Answered at once (a copy at hand now, or a failure): told as a download's end is.
            if (loaded->data.isData() && !loaded->error) {
                loadResourceFinished(loaded->data);
            } else {
                loadResourceFailedWithError(loaded, loaded->error ? loaded->error : noData());
            }
        } else if (!started) {
            loadResourceFailedWithError(nullptr, noData());
        } else {
            std::lock_guard guard(lock_);
            if (receiver_) started_ = started;
        }
    }
    void loadResourceFinished(const Value& data) override {
        if (Ref<Object> receiver = take()) {
            if (auto* told = dynamic_cast<KXLoadResource*>(receiver.get())) told->loadResourceFinished(data);
        }
    }
    void loadResourceFailedWithError(const Ref<Object>& request, const Ref<Error>& error) override {
        if (Ref<Object> receiver = take()) {
            if (auto* told = dynamic_cast<KXLoadResource*>(receiver.get())) told->loadResourceFailedWithError(request, error);
        }
    }

private:
    static Ref<Error> noData() {
        return Error::make(NetworkRequestErrorDomain, KXConnectionFailureErrorType, "No resource data loaded.");
    }
    // Once: a failure queued by the load made again may follow the one told here.
    Ref<Object> take() {
        std::lock_guard guard(lock_);
        Ref<Object> receiver = std::move(receiver_);
        receiver_ = nullptr;
        started_ = nullptr;
        return receiver;
    }
    plat::Mutex lock_;
    Ref<Object> receiver_;
    Ref<Object> started_;
};

}  // namespace

std::optional<Ref<Object>> KXResourceManager::holdLoad(const std::vector<Ref<Object>>& arriving,
                                                       std::vector<Weak<Object>> waited, const Value& idOrUrl,
                                                       int policy, double expiry, const Ref<Object>& delegate,
                                                       bool forceReload, KXBodyPurpose purpose,
                                                       const Ref<Object>& remoteDelegate, bool textResolved) {
    std::string names;
    auto store = KXDataStore::sharedInstance();
    for (const Ref<Object>& from : arriving) {
        if (!names.empty()) names += ", ";
        Value id = store->getSourceIdForSource(Value(from));
        names += id.isString() ? id.str() : std::string("?");
    }
    const Ref<Object> receiver = delegate ? delegate : remoteDelegate;
    if (!receiver) {
        // Its caller waits for the answer here, on the main thread, which waits for no source.
        _KXLogVerbose(2, "Resource data not loaded: %@\nReason: its URL reads values of %@, still loading", idOrUrl,
                      Value(names));
        auto loaded = std::make_shared<KXLoadedResource>();
        loaded->error = Error::make(NetworkRequestErrorDomain, KXUnableToCreateRequestErrorType,
                                    "A value in the URL is still on its way");
        return Ref<Object>(loaded);
    }
    auto held = std::make_shared<HeldLoad>(receiver);
    auto waitedNow = std::make_shared<std::vector<Weak<Object>>>(std::move(waited));
    auto self = std::static_pointer_cast<KXResourceManager>(shared_from_this());
    const bool asynchronous = delegate != nullptr;
    // Made again among the resources and lookups of the configuration that asked, which need not
    // be the one on screen by then.
    std::optional<std::string> slot = KXConfigManager::sharedInstance()->currentSlotName();
    if (!KXMacroManager::StillArriving::thenOnceLoaded(
            arriving, *waitedNow,
            [self, held, waitedNow, idOrUrl, policy, expiry, forceReload, purpose, asynchronous, slot, textResolved] {
                if (held->isCancelled()) return;
                KXConfigManager::SlotFocus focus(slot);
                std::optional<ResolvedText> resolvedText;
                if (textResolved) resolvedText.emplace();
                Ref<Object> started = self->loadResource(idOrUrl, policy, expiry, asynchronous ? held : nullptr,
                                                         forceReload, purpose, asynchronous ? nullptr : held,
                                                         *waitedNow);
                held->madeAgain(started);
            })) {
        // Waited for once already and loading again: read as they are, not waited for without end.
        _KXLogVerbose(2, "Resource %@ is loaded with values of %@, still loading", idOrUrl, Value(names));
        return std::nullopt;
    }
    _KXLogVerbose(3, "Resource %@ is loaded once %@ has loaded: its URL reads values still loading", idOrUrl,
                  Value(names));
    return Ref<Object>(held);
}

namespace {

// Hands a download the main thread did not wait for to the caller that asked, on the main thread.
class LoadHandOver : public Object, public KXLoadResource {
public:
    LoadHandOver(Value urlString, KXResourceManager::ResourceLoaded loaded)
        : urlString_(std::move(urlString)), loaded_(std::move(loaded)) {}
    void loadResourceFinished(const Value& data) override {
        auto result = std::make_shared<KXLoadedResource>();
        result->data = data;
        result->status = 200;
        result->urlString = urlString_;
        handOver(result);
    }
    void loadResourceFailedWithError(const Ref<Object>&, const Ref<Error>& error) override {
        auto result = std::make_shared<KXLoadedResource>();
        result->error = error ? error
                              : Error::make(NetworkRequestErrorDomain, KXConnectionFailureErrorType,
                                            "No resource data loaded.");
        result->urlString = urlString_;
        handOver(result);
    }

    // The caller was answered at once: a report that still comes (a request that could not be
    // made is also told to its delegate) must not answer it a second time.
    void drop() { loaded_ = nullptr; }

private:
    // Once: a download reports its end once, and the caller's hold on what it captured ends with it.
    void handOver(const Ref<KXLoadedResource>& result) {
        KXResourceManager::ResourceLoaded loaded = std::move(loaded_);
        loaded_ = nullptr;
        if (loaded) loaded(result);
    }
    Value urlString_;
    KXResourceManager::ResourceLoaded loaded_;
};

}  // namespace

std::optional<Ref<KXLoadedResource>> KXResourceManager::loadResourceDataThen(const Value& idOrUrl, bool forceReload,
                                                                          KXBodyPurpose purpose, ResourceLoaded loaded) {
    return loadResourceDataWithCachePolicyThen(idOrUrl, 1, 0, forceReload, purpose, std::move(loaded));
}

std::optional<Ref<KXLoadedResource>> KXResourceManager::loadResourceDataWithCachePolicyThen(
    const Value& idOrUrl, int policy, double expiry, bool forceReload, KXBodyPurpose purpose, ResourceLoaded loaded) {
    Ref<LoadHandOver> handOver;
    if (plat::Thread::isMainThread()) handOver = std::make_shared<LoadHandOver>(idOrUrl, std::move(loaded));
    Ref<Object> started = loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(idOrUrl, policy, expiry, nullptr,
                                                                                         forceReload, purpose, handOver);
    auto result = std::dynamic_pointer_cast<KXLoadedResource>(started);
    if (started && !result) {
        // A download for the main thread is under way: the hand-over tells the caller.
        return std::nullopt;
    }
    if (handOver) handOver->drop();
    return result;
}

bool KXResourceManager::loadAsksServer(const Value& idOrUrl, int policy, double expiry, bool forceReload) {
    if (std::optional<Value> placed = withValuesPlaced(idOrUrl)) {
        ResolvedText resolved;
        return loadAsksServer(*placed, policy, expiry, forceReload);
    }
    // The same steps as the load's, up to where it would start a request.
    Ref<KXResourceDefinition> definition;
    if (idOrUrl.isString()) {
        if (idOrUrl.str().empty()) return false;
        if ((definition = getResourceDefinition(idOrUrl))) {
            unsigned requirement = definition->connectivityRequired_;
            // A load refused for want of a connection answers at once.
            if (requirement == 2 && internetStatus() == NotReachable) return false;
            if (requirement == 4 && internetStatus() != ReachableViaWiFi) return false;
            policy = definition->cachePolicy_;
            expiry = definition->expiry_;
        }
    } else if (!idOrUrl.as<KXURL>()) {
        return false;
    }
    KXMacroManager::StillArriving arriving;
    const Ref<KXURL> url = idOrUrl.as<KXURL>();
    const bool textResolved = !definition && (idOrUrl.isString() || ResolvedText::current() || (url && url->isResolved()));
    Value resolvedValue =
        resolveUrlTextWithDefinition(idOrUrl, definition, policy, expiry, forceReload, textResolved, false);
    if (!textResolved && resolvedValue.isString() && KXMacroManager::hasMacro(resolvedValue.str())) {
        Value macroFree = KXMacroManager::sharedInstance()->resolveUrl(Value::configured(resolvedValue.str()));
        resolvedValue = resolveUrlTextWithDefinition(macroFree, macroFree.isString() ? getResourceDefinition(macroFree)
                                                                                     : nullptr,
                                                     policy, expiry, forceReload, true, false);
    }
    // Read with values still on their way, the URL and its copy are not yet known: the load is
    // made where those can be waited for, which may ask the server.
    if (arriving.any()) return true;
    const std::string resolved = resolvedValue.isString() ? resolvedValue.str() : std::string();
    if (resolved.empty() || resolved.starts_with("file://") || resolved.find("://") == std::string::npos) return false;
    // An unmanaged URL is not asked for while the network is away.
    return definition || internetStatus() != NotReachable;
}

namespace {

// invokeUrl's answer for a load's result: "error" is set whenever there is no good answer.
Ref<Dictionary> invokedAnswer(const Ref<KXLoadedResource>& loaded) {
    auto result = Dictionary::make();
    if (!loaded) {
        result->setObjectForKey(Value(Error::make(NetworkRequestErrorDomain, KXConnectionFailureErrorType,
                                                  "No resource data loaded.")),
                                Value("error"));
        return result;
    }
    if (loaded->data.isData()) result->setObjectForKey(loaded->data, Value("responseData"));
    if (loaded->error) {
        result->setObjectForKey(Value(loaded->error), Value("error"));
    } else if (loaded->status != 200 && loaded->status != 0) {
        result->setObjectForKey(
            Value(Error::make("HTTPErrorDomain", loaded->status,
                              loaded->statusMessage.isString() ? loaded->statusMessage.str() : std::string())),
            Value("error"));
    } else if (!loaded->data.isData() && loaded->status == 0) {
        result->setObjectForKey(Value(Error::make("NSCocoaErrorDomain", plat::FileManager::kReadNoSuchFileError,
                                                  "No resource data loaded.")),
                                Value("error"));
    }
    return result;
}

}  // namespace

std::optional<Ref<Dictionary>> KXResourceManager::invokeUrlThen(const Value& idOrUrl, UrlInvoked invoked) {
    std::optional<Ref<KXLoadedResource>> atHand = loadResourceDataWithCachePolicyThen(
        idOrUrl, 0, 0, true, KXBodyPurpose::Resource,
        [invoked = std::move(invoked)](const Ref<KXLoadedResource>& loaded) {
            if (invoked) invoked(invokedAnswer(loaded));
        });
    if (!atHand) return std::nullopt;
    return invokedAnswer(*atHand);
}

Ref<Dictionary> KXResourceManager::invokeUrl(const Value& idOrUrl) {
    return invokedAnswer(loadResourceDataWithCachePolicyAndExpiryForceReload(idOrUrl, 0, 0, true));
}

Value KXResourceManager::resolveUrlString(const Value& idOrUrl) {
    return resolveUrlStringWithCachePolicyAndExpiryIgnoreCache(idOrUrl, 1, 0, false);
}

Value KXResourceManager::resolveUrlStringWithCachePolicyAndExpiryIgnoreCache(const Value& idOrUrl, int policy,
                                                                             double expiry, bool ignoreCache) {
    if (std::optional<Value> placed = withValuesPlaced(idOrUrl)) {
        return resolveUrlText(*placed, policy, expiry, ignoreCache, true);
    }
    // A plain string is data: only a definition it names has its configured URL resolved.
    return resolveUrlText(idOrUrl, policy, expiry, ignoreCache, idOrUrl.isString() || ResolvedText::current());
}

Value KXResourceManager::resolveUrlText(const Value& idOrUrl, int policy, double expiry, bool ignoreCache,
                                        bool textResolved) {
    return resolveUrlTextWithDefinition(idOrUrl, idOrUrl.isString() ? getResourceDefinition(idOrUrl) : nullptr, policy,
                                        expiry, ignoreCache, textResolved);
}

Value KXResourceManager::resolveUrlTextWithDefinition(const Value& idOrUrl, const Ref<KXResourceDefinition>& found,
                                                      int policy, double expiry, bool ignoreCache, bool textResolved,
                                                      bool logged) {
    bool online = internetStatus() != NotReachable;
    std::string string;
    if (auto url = idOrUrl.as<KXURL>()) {
        string = url->urlString.value_or("");
    } else if (idOrUrl.isString()) {
        string = idOrUrl.str();
    } else {
        if (logged) _KXLogVerbose(1, "Attempt to resolve URL from unknown object type");
        return {};
    }
    if (logged) _KXLogVerbose(3, "Resolving resource: %@", Value(string));
    std::string result;
    const char* message;
    if (const Ref<KXResourceDefinition>& definition = found) {
        bool expired = definition->isExpired();
        // isExpired has just looked; other threads may look again meanwhile, so what it found
        // is taken as one snapshot.
        KXResourceDefinition::CacheState state = definition->cacheState();
        if (expired && online) {
            result = definition->urlString();
            message = "Resource is expired, returning original URL: %@";
        } else if (!state.cached || (ignoreCache && online)) {
            result = definition->urlString();
            message = "Resource definition found but resource not yet cached. Returning original URL: %@";
        } else {
            std::string path = state.path.value_or("");
            if (path.empty()) {
                path = cachePathForPolicyAndCacheName(definition->cachePolicy_, Value(state.name.value_or("")));
            }
            if (path.empty()) {
                if (logged) _KXLogVerbose(3, "Resource marked as cached but not found.");
                return Value("");
            }
            result = "file://" + path;
            message = "Resource is cached/bundled: %@";
        }
    } else if (string.starts_with("file://")) {
        std::string path = KXURL::pathForFileUrlString(string);
        if (plat::FileManager::fileExistsAtPath(path)) {
            result = "file://" + path;
            message = "Resolved locally: %@";
        } else {
            result = string;
            message = "Requested resource is neither managed Resource Id nor local URL string. Returning unmodified: %@";
        }
    } else {
        result = string;
        message = "Requested resource is neither managed Resource Id nor local URL string. Returning unmodified: %@";
        if (!(ignoreCache && online) && string.find("://") != std::string::npos) {
            // Looked up under the name a download of it is written under.
            // Its macros resolved once, and what they put in taken as it stands.
            std::string text = string;
            if (!textResolved && KXMacroManager::hasMacro(text)) {
                Value once = KXMacroManager::sharedInstance()->resolveUrl(Value::configured(text));
                if (once.isString()) text = once.str();
            }
            Value name = cacheNameForUrl(KXURL::URLWithResolvedString(text));
            if (!name.isString() || name.str().empty()) name = Value(text);
            std::string path = cachePathForResolvedCacheName(policy, name);
            if (!cacheFileAtPathIsExpired(path, name, policy, expiry, true)) {
                if (plat::FileManager::fileExistsAtPath(path)) {
                    result = "file://" + path;
                    message = "Resolved from cache: %@";
                }
            }
        }
    }
    if (logged) _KXLogVerbose(3, message, Value(result));
    return Value(result);
}

}  // namespace kx
