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
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXMacroManager.h"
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
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/EndedProcessFiles.h"
#include "platform/foundation/FileManager.h"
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

namespace kx {

KX_CLASS(KXResourceManager, kx::Object) {
    c.method("httpRequestFinished:", &KXResourceManager::httpRequestFinished);
    c.method("httpRequestFailed:", &KXResourceManager::httpRequestFailed);
}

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
constexpr const char* kCacheFolder = "kxcache";
constexpr const char* kPermanentCacheFolder = "kxcache_perm";
// A cache file's name: a readable beginning of at most this many bytes, the digest, an
// extension; well within the file system's 255.
constexpr std::size_t kReadableCacheNameBytes = 96;
constexpr std::size_t kMaxCacheExtensionBytes = 10;

int internetStatus() {
    // One object for the process: its status is read afresh on every query, from any thread.
    // Never destroyed, like the table of canonical paths below: resource loads on threads the
    // application detached may use them while static objects are torn down at exit.
    static const auto& internet = *new Ref<KXReachability>(KXReachability::reachabilityForInternetConnection());
    return internet ? internet->currentReachabilityStatus() : NotReachable;
}

// The home's folders by name: asking the home for each folder would create it on every call,
// and these are asked for on every load. The cache folders are made where files are written.
std::string documentsPath() { return plat::ApplicationHome::root() + "/Documents"; }
std::string cacheFolderPath(const char* folder) { return documentsPath() + "/" + folder; }

// Where a download is written until it is known to be good; never a cached copy's path.
std::string downloadsFolder() { return plat::ApplicationHome::temporaryDirectory() + "/kxdownloads"; }
std::string temporaryDownloadPath() {
    static std::atomic<std::uint64_t> counter{0};
    std::string folder = downloadsFolder();
    plat::FileManager::createDirectoryAtPath(folder, true);
    return folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
}

std::string lowerCopy(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string headerValue(const Ref<Dictionary>& headers, const std::string& name) {
    if (!headers) return {};
    std::string wanted = lowerCopy(name);
    for (const auto& [key, value] : *headers) {
        if (key.isString() && lowerCopy(key.str()) == wanted && value.isString()) return value.str();
    }
    return {};
}

std::string describeError(const Ref<Error>& error) { return error ? error->localizedDescription() : std::string(); }
Value failureReason(const Ref<Error>& error) { return error ? error->localizedFailureReason() : Value(); }

std::unique_ptr<plat::DateFormatter> httpDateFormatter() {
    auto formatter = std::make_unique<plat::DateFormatter>();
    formatter->setLocale(plat::Locale("en_US_POSIX"));
    formatter->setTimeZone(plat::TimeZone::gmt());
    formatter->setDateFormat("EEE, dd MMM y HH:mm:ss 'GMT'");
    return formatter;
}

KXLoadResource* loadDelegateOf(const Ref<Dictionary>& userInfo) {
    if (!userInfo) return nullptr;
    Ref<Object> delegate = userInfo->objectForKey("delegate").object();
    return dynamic_cast<KXLoadResource*>(delegate.get());
}

Ref<KXResourceDefinition> definitionOf(const Ref<Dictionary>& userInfo) {
    return userInfo ? userInfo->objectForKey("rd").as<KXResourceDefinition>() : nullptr;
}

std::string cachePathOf(const Ref<Dictionary>& userInfo) {
    if (!userInfo) return {};
    Value path = userInfo->objectForKey("cachePath");
    return path.isString() ? path.str() : std::string();
}

std::optional<std::int64_t> fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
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
    static std::mutex lock;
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

// A URL loaded by itself is registered under its whole text: a "~" in a URL is part of it, not
// the start of a variant's modifiers, and a URL has no variants.
bool isUrlKey(std::string_view id) { return id.find("://") != std::string_view::npos; }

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

// ---------------------------------------------------------------------------------------------
// Registry

KXResourceManager::KXResourceManager() {
    std::string documents = plat::ApplicationHome::documentsDirectory();
    plat::FileManager::createDirectoryAtPath(documents + "/" + kCacheFolder, true);
    plat::FileManager::createDirectoryAtPath(documents + "/" + kPermanentCacheFolder, true);
    auto bundle = plat::Bundle::mainBundle();
    // Every PNG of the bundle's "Images" folder is a standard image, its id the file name
    // without ".png" (every occurrence, so "a.png.png" is "a").
    if (auto files = plat::FileManager::contentsOfDirectoryAtPath(bundle->bundlePath() + "/Images")) {
        for (const std::string& file : *files) {
            if (!file.ends_with(".png")) continue;
            std::string id;
            for (std::size_t at = 0; at < file.size();) {
                if (file.compare(at, 4, ".png") == 0) {
                    at += 4;
                } else {
                    id.push_back(file[at++]);
                }
            }
            standardResources_[id] = "Images/" + file;
        }
    }
    if (auto bridge = bundle->pathForResource("KXBridge", "js")) {
        standardResources_["kxBridge"] = bridge->substr(bridge->rfind('/') + 1);
    }
}

// Never destroyed, like the configuration manager: loader threads may outlive the exit handlers.
Ref<KXResourceManager> KXResourceManager::sharedInstance() {
    static const auto* instance = new Ref<KXResourceManager>([] {
        auto manager = std::make_shared<KXResourceManager>();
        manager->setDefaults();
        return manager;
    }());
    return *instance;
}

Ref<Dictionary> KXResourceManager::activeResources() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("resources");
}

void KXResourceManager::setDefaults() {
    setNeedsStartupResources(false);
    setStartupRequestFailed(false);
}

void KXResourceManager::removeAllObjects() {
    {
        std::lock_guard lock(registryLock_);
        if (auto resources = activeResources()) resources->removeAllObjects();
        // Downloads still in flight finish for their callers, but register nothing any more.
        ++registryGeneration_;
    }
    setDefaults();
}

void KXResourceManager::addResourceDefinition(const Ref<KXResourceDefinition>& definition) {
    if (!definition) return;
    if (definition->urlString().empty()) {
        _KXLogVerbose(1, "Attempt to add an incomplete resource definition: %@", definition->uid());
        return;
    }
    {
        std::lock_guard lock(registryLock_);
        Ref<Dictionary> resources = activeResources();
        if (!resources || !definition->uid().isString()) return;
        if (isUrlKey(definition->uid().str())) {
            resources->setObjectForKey(Value(definition), definition->uid());
        } else {
            KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(definition), definition->uid().str(),
                                                                        *resources);
        }
    }
    if (definition->loadPolicy_ == 2 && !definition->isCached() && !definition->isLocal()) setNeedsStartupResources(true);
}

Ref<KXResourceDefinition> KXResourceManager::getResourceDefinition(const Value& resourceId) {
    if (!resourceId.isString()) return nullptr;
    std::lock_guard lock(registryLock_);
    Ref<Dictionary> resources = activeResources();
    if (resources) {
        Value found = isUrlKey(resourceId.str())
                          ? resources->objectForKey(resourceId)
                          : KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(resourceId.str(), *resources);
        if (auto definition = found.as<KXResourceDefinition>()) return definition;
    }
    auto standard = standardResources_.find(resourceId.str());
    if (standard == standardResources_.end() || standard->second.empty()) return nullptr;
    auto definition = std::make_shared<KXResourceDefinition>();
    definition->standard = true;
    definition->uid_ = resourceId.str();
    definition->dataUrl_ = KXURL::URLWithString(Value("file://#/" + standard->second));
    definition->loadPolicy_ = 0;
    definition->cachePolicy_ = 0;
    definition->expiry_ = 0;
    definition->connectivityRequired_ = 0;
    // Kept under the plain id, as no variant of a bundle file exists.
    if (resources) resources->setObjectForKey(Value(definition), resourceId);
    return definition;
}

bool KXResourceManager::isStandardResource(const Value& resourceId) const {
    return resourceId.isString() && standardResources_.contains(resourceId.str());
}

Value KXResourceManager::resolveStandardResourceUrlString(const Value& resourceId) const {
    if (!resourceId.isString()) return {};
    auto standard = standardResources_.find(resourceId.str());
    if (standard == standardResources_.end()) return {};
    return Value("file://#/" + standard->second);
}

bool KXResourceManager::isResourceId(const Value& resourceId) {
    std::lock_guard lock(registryLock_);
    Ref<Dictionary> resources = activeResources();
    if (!resources || !resourceId.isString()) return false;
    if (isUrlKey(resourceId.str())) return resources->objectForKey(resourceId).as<KXResourceDefinition>() != nullptr;
    return KXAppDelegate::appDelegate()->assetExistsInDict(resourceId.str(), *resources);
}

Value KXResourceManager::specificResourceId(const Value& resourceId) {
    std::lock_guard lock(registryLock_);
    Ref<Dictionary> resources = activeResources();
    if (!resources || !resourceId.isString()) return {};
    if (isUrlKey(resourceId.str())) return resources->contains(resourceId.str()) ? resourceId : Value();
    auto key = KXAppDelegate::appDelegate()->contextualAssetIdFromIdInDict(resourceId.str(), *resources);
    return key ? Value(*key) : Value();
}

bool KXResourceManager::needsStartupResources() {
    return KXConfigManager::sharedInstance()->getCurrentDataBool("needsStartupRes");
}
void KXResourceManager::setNeedsStartupResources(bool value) {
    KXConfigManager::sharedInstance()->setCurrentDataBoolValueForKey(value, "needsStartupRes");
}
bool KXResourceManager::startupRequestFailed() {
    return KXConfigManager::sharedInstance()->getCurrentDataBool("startupReqFailed");
}
void KXResourceManager::setStartupRequestFailed(bool value) {
    KXConfigManager::sharedInstance()->setCurrentDataBoolValueForKey(value, "startupReqFailed");
}

// ---------------------------------------------------------------------------------------------
// Cache

// The name without the user information of its URL ("scheme://user:password@host/..." becomes
// "scheme://host/..."): credentials have no place in a file name anyone may list.
static std::string withoutUserInfo(std::string name) {
    const auto scheme = name.find("://");
    if (scheme == std::string::npos) return name;
    const auto start = scheme + 3;
    const auto end = name.find_first_of("/?#", start);
    const auto at = name.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at != std::string::npos && at >= start && (end == std::string::npos || at < end)) name.erase(start, at + 1 - start);
    return name;
}

std::string KXResourceManager::cachePathForPolicyAndCacheName(int policy, const Value& name) {
    Value resolved = name;
    if (KXMacroManager::hasMacro(name.str())) resolved = KXMacroManager::sharedInstance()->resolveMacro(name);
    return cachePathForResolvedCacheName(policy, resolved);
}

// A readable beginning of the name, for whoever lists the folder: the scheme and "www."
// dropped, anything a file name cannot hold or that reads as a separator turned into "-", cut
// at a character boundary. It never decides which file a name gets: the digest does.
static std::string readablePartOf(std::string_view name) {
    for (std::string_view prefix : {"http://", "https://"}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    if (name.starts_with("www.")) name.remove_prefix(4);
    std::string out;
    out.reserve(std::min(name.size(), kReadableCacheNameBytes));
    for (char c : name) {
        if (out.size() >= kReadableCacheNameBytes) break;
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7F || c == '/' || c == ':' || c == '.' || c == '\\' ? '-' : c);
    }
    if (out.size() < name.size()) {
        // Never end inside a character.
        std::size_t end = out.size();
        while (end > 0 && (static_cast<unsigned char>(out[end - 1]) & 0xC0) == 0x80) --end;
        if (end > 0 && (static_cast<unsigned char>(out[end - 1]) & 0x80)) --end;
        out.resize(end);
    }
    return out;
}

// The extension of the name's last path component, kept so that the copy still reads as its
// kind; only a short one of letters and digits (a query's "php?id=1" is no extension).
static std::string_view extensionOf(std::string_view name) {
    const std::size_t query = name.find_first_of("?#");
    std::string_view path = name.substr(0, query);
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        // A query naming a file ("file?path=a.txt") gives the kind by its own end.
        if (query == std::string_view::npos) return {};
        path = name;
    }
    const std::size_t last = path.rfind('.');
    std::string_view ext = path.substr(last + 1);
    if (ext.empty() || ext.size() > kMaxCacheExtensionBytes) return {};
    for (char c : ext) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    }
    return ext;
}

std::string KXResourceManager::cachePathForResolvedCacheName(int policy, const Value& name) {
    // Every copy is named by a digest of its whole name, so that two names a lossy readable
    // form would merge (a scheme, a dot against a dash, "www.", the user) never answer for
    // each other; the readable part leaves the credentials out.
    const std::string digest = NSDataAdditions::hexStringValue(plat::sha1(name.str()));
    const std::string readable = withoutUserInfo(name.str());
    const std::string_view ext = extensionOf(readable);
    std::string file = readablePartOf(readable);
    file.reserve(file.size() + 2 + digest.size() + ext.size());
    if (!file.empty()) file += '-';
    file += digest;
    if (!ext.empty()) {
        file += '.';
        file += ext;
    }
    std::string path = cacheFolderPath(policy == 5 ? kPermanentCacheFolder : kCacheFolder);
    path.reserve(path.size() + 1 + file.size());
    path += '/';
    path += file;
    return path;
}

// Whether a copy's file name is of the form cachePathForResolvedCacheName gives:
// "[<readable part>-]<40 hexadecimal digits>[.<extension>]" (the readable part has no dot).
static bool isDigestName(std::string_view file) {
    const std::size_t dot = file.find('.');
    if (dot != std::string_view::npos) {
        if (extensionOf(file) != file.substr(dot + 1)) return false;
        file = file.substr(0, dot);
    }
    constexpr std::size_t kDigestChars = 40;
    if (file.size() < kDigestChars || (file.size() > kDigestChars && file[file.size() - kDigestChars - 1] != '-'))
        return false;
    const std::string_view digest = file.substr(file.size() - kDigestChars);
    return std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t removePermanentCopiesUnderOldNames() {
    const std::string folder = cacheFolderPath(kPermanentCacheFolder);
    const std::string marker = folder + "/.names-digested";
    if (plat::FileManager::fileExistsAtPath(marker)) return 0;
    std::size_t removed = 0;
    if (auto names = plat::FileManager::contentsOfDirectoryAtPath(folder)) {
        for (const std::string& name : *names) {
            if (name.starts_with('.') || isDigestName(name)) continue;
            const std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
        }
    }
    if (plat::FileManager::createDirectoryAtPath(folder, true)) plat::FileManager::writeData(Data(), marker, true);
    return removed;
}

std::size_t removeDownloadsOfEndedProcesses() {
    return plat::removeFilesOfEndedProcesses(downloadsFolder(), "", ".part");
}

Value KXResourceManager::cacheNameForUrl(const Ref<KXURL>& url) {
    if (!url) return {};
    if (!url->hasMacro()) return url->fullUrlString();
    Ref<KXURL> resolved = url->copy();
    resolved->resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses(Value(), Value(), true, {});
    return resolved->fullUrlString();
}

std::optional<Date> KXResourceManager::creationDateOfItemAtPath(const std::string& path) {
    std::optional<plat::FileAttributes> attributes = plat::FileManager::attributesOfItemAtPath(path);
    if (!attributes) return std::nullopt;
    return attributes->modificationDate;
}

void KXResourceManager::markCacheFileUsed(const std::string& path, std::optional<Date> lastUsed) {
    // Trimming ranks files by their access dates to the second: a file whose mark is less than a
    // second old keeps it rather than costing a write per read. The mark is the file's own, so
    // this holds for any number of files. A mark ahead of the clock (the clock was set back)
    // is rewritten.
    if (!lastUsed) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            lastUsed = Date::fromUnix(static_cast<double>(st.st_atim.tv_sec) +
                                      static_cast<double>(st.st_atim.tv_nsec) / 1e9);
    }
    if (lastUsed) {
        // The kernel's clock, which stamps the mark, rather than the application's.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const double age = Date::fromUnix(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9)
                               .sinceReferenceDate -
                           lastUsed->sinceReferenceDate;
        if (age >= 0 && age < 1) return;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_OMIT;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool KXResourceManager::cacheFileIsExpiredAccordingToPolicyAndExpiryTreatAsUrl(const Value& name, int policy,
                                                                               double expiry, bool treatAsUrl) {
    return cacheFileAtPathIsExpired(cachePathForPolicyAndCacheName(policy, name), name, policy, expiry, treatAsUrl);
}

bool KXResourceManager::cacheFileAtPathIsExpired(const std::string& path, const Value& name, int policy,
                                                 double expiry, bool treatAsUrl) {
    std::optional<Date> date = creationDateOfItemAtPath(path);
    if (!date) return true;
    auto older = [&] { return plat::Clock::date().sinceReferenceDate - date->sinceReferenceDate > expiry; };
    switch (policy) {
        case 0: return true;
        case 2: return !treatAsUrl || urlHasChangedSince(name, *date);
        case 3: return older();
        case 4: return (treatAsUrl && urlHasChangedSince(name, *date)) || older();
        default: return false;
    }
}

bool KXResourceManager::urlHasChangedSince(const Value& urlString, const Date& date) {
    std::string formatted = httpDateFormatter()->stringFromDate(date);
    _KXLogVerbose(3, "Checking if URL has changed since %@.\nURL: %@", formatted, urlString);
    Ref<plat::URL> url = urlString.isString() ? plat::URL::withString(urlString.str()) : nullptr;
    if (!url) {
        _KXLogVerbose(2, "Can't determine if URL changed.\nURL: %@", urlString);
        return false;
    }
    Ref<KXHTTPRequest> request = KXHTTPRequest::requestWithURL(url);
    request->setRequestMethod("HEAD");
    request->addRequestHeader("If-Modified-Since", formatted);
    request->setShouldAttemptPersistentConnection(false);
    request->startSynchronous();
    if (Ref<Error> error = request->error()) {
        _KXLogVerbose(2, "Can't determine if URL changed.\nURL: %@\nError: %@\nReason: %@", urlString,
                      describeError(error), failureReason(error));
        return false;
    }
    _KXLogVerbose(3, "Received response status message: %@", request->responseStatusMessage());
    int status = request->responseStatusCode();
    if (status == 200) {
        std::string lastModified = headerValue(request->responseHeaders(), "Last-Modified");
        std::optional<Date> modified;
        if (!lastModified.empty()) modified = httpDateFormatter()->dateFromString(lastModified);
        if (!modified) {
            _KXLogVerbose(2, "Can't determine if URL changed.\nURL: %@", urlString);
            return false;
        }
        if (modified->sinceReferenceDate - date.sinceReferenceDate > 0) {
            _KXLogVerbose(3, "URL has changed.");
            return true;
        }
        _KXLogVerbose(3, "URL has not changed.");
        return false;
    }
    if (status == 304) {
        _KXLogVerbose(3, "URL has not changed (status 304).\nURL: %@", urlString);
        return false;
    }
    _KXLogVerbose(2, "Can't determine if URL changed (status %@).\nURL: %@\nMessage: %@", Value(status), urlString,
                  request->responseStatusMessage());
    return false;
}

bool KXResourceManager::dataIsCachedForNameWithPolicy(const Value& name, int policy) {
    if (auto definition = getResourceDefinition(name)) return definition->isCached();
    return plat::FileManager::fileExistsAtPath(cachePathForPolicyAndCacheName(policy, name));
}

bool KXResourceManager::dataIsAvailableForNameWithPolicyAndConnectivityRequirement(const Value& name, int policy,
                                                                                   unsigned requirement) {
    if (auto definition = getResourceDefinition(name)) {
        policy = definition->cachePolicy_;
        requirement = definition->connectivityRequired_;
    }
    switch (requirement) {
        case 1: return internetStatus() != NotReachable || dataIsCachedForNameWithPolicy(name, policy);
        case 2: return internetStatus() != NotReachable;
        case 3: return internetStatus() == ReachableViaWiFi || dataIsCachedForNameWithPolicy(name, policy);
        case 4: return internetStatus() == ReachableViaWiFi;
        default: return true;
    }
}

std::string KXResourceManager::unavailableReasonForDataNamedWithPolicyAndConnectivityRequirement(
    const Value& name, int policy, unsigned requirement) {
    switch (requirement) {
        case 1:
            if (internetStatus() == NotReachable && !dataIsCachedForNameWithPolicy(name, policy)) {
                return localized("strNetworkRequired");
            }
            break;
        case 2:
            if (internetStatus() == NotReachable) return localized("strNetworkRequired");
            break;
        case 3:
            if (internetStatus() != ReachableViaWiFi && !dataIsCachedForNameWithPolicy(name, policy)) {
                return localized("strWiFiRequired");
            }
            break;
        case 4:
            if (internetStatus() != ReachableViaWiFi) return localized("strWiFiRequired");
            break;
        default: break;
    }
    return "Data cannot be accessed";
}

void KXResourceManager::saveDataInCacheWithFileNameAccordingToPolicy(const Data& data, const Value& name,
                                                                     int policy) {
    std::string path = cachePathForPolicyAndCacheName(policy, name);
    plat::FileManager::createDirectoryAtPath(path.substr(0, path.rfind('/')), true);
    // Written beside and renamed into place: a reader never sees half a file, and a failed
    // write leaves no file behind.
    if (!plat::FileManager::writeData(data, path, true)) {
        plat::FileManager::removeItemAtPath(path);
        _KXLogVerbose(2, "Unable to write cachefile: %@", path);
    }
}

Value KXResourceManager::loadDataFromCacheWithFileNameAccordingToPolicy(const Value& name, int policy) {
    std::string path = cachePathForPolicyAndCacheName(policy, name);
    plat::FileAttributes attributes;
    // The access date is the cache's own mark, written below when due, not on every read.
    auto bytes = plat::FileManager::contentsAtPath(path, nullptr, attributes, true);
    if (!bytes) return {};
    markCacheFileUsed(path, attributes.accessDate);
    return Value(*bytes);
}

std::int64_t KXResourceManager::cacheLimit() const {
    std::lock_guard lock(cacheLock_);
    return cacheLimit_;
}
void KXResourceManager::setCacheLimit(std::int64_t limit) {
    std::lock_guard lock(cacheLock_);
    cacheLimit_ = limit;
}
std::int64_t KXResourceManager::cacheSize() const {
    std::lock_guard lock(cacheLock_);
    return cacheSize_;
}
std::int64_t KXResourceManager::deferCacheSize() const {
    std::lock_guard lock(cacheLock_);
    return deferCacheSize_;
}
bool KXResourceManager::checking() const {
    std::lock_guard lock(cacheLock_);
    return checking_;
}
void KXResourceManager::clearChecking() {
    std::lock_guard lock(cacheLock_);
    checking_ = false;
}
void KXResourceManager::resetCacheCounters() {
    std::lock_guard lock(cacheLock_);
    cacheSize_ = -1;
    deferCacheSize_ = 0;
}

void KXResourceManager::accountForKeptFile(std::int64_t added, std::int64_t replaced) {
    {
        std::lock_guard lock(cacheLock_);
        if (cacheSize_ >= 0) {
            cacheSize_ = std::max<std::int64_t>(0, cacheSize_ + added - replaced);
            // Under the limit there is nothing to trim.
            if (cacheSize_ <= cacheLimit_) return;
        } else {
            deferCacheSize_ += added - replaced;
        }
        if (checking_) return;
        checking_ = true;
    }
    auto self = std::static_pointer_cast<KXResourceManager>(shared_from_this());
    if (!plat::Thread::detach("Cache maintenance thread", [self] { self->checkCacheSize(); })) clearChecking();
}

void KXResourceManager::checkCacheSize() {
    bool worker = !plat::Thread::isMainThread();
    std::string threadName;
    if (worker) {
        if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName("Cache maintenance thread");
        threadName = plat::Thread::currentName();
        _KXLogVerbose(3, "Starting thread: %@", threadName);
    }
    struct Entry {
        std::string path;
        double lastUse;
        std::int64_t size;
    };
    std::string folder = cacheFolderPath(kCacheFolder);
    auto list = [&folder](std::vector<Entry>* entries) {
        auto names = plat::FileManager::contentsOfDirectoryAtPath(folder);
        if (!names) return false;
        for (const std::string& name : *names) {
            std::string path = folder + "/" + name;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            double lastUse = static_cast<double>(st.st_atim.tv_sec) + static_cast<double>(st.st_atim.tv_nsec) * 1e-9;
            entries->push_back({path, lastUse, static_cast<std::int64_t>(st.st_size)});
        }
        return true;
    };
    std::vector<Entry> entries;
    if (list(&entries)) {
        std::int64_t size;
        std::int64_t limit;
        {
            std::lock_guard lock(cacheLock_);
            limit = cacheLimit_;
            size = cacheSize_;
            if (size < 0) {
                size = deferCacheSize_;
                for (const Entry& e : entries) size += e.size;
            }
        }
        if (size <= limit) {
            std::lock_guard lock(cacheLock_);
            cacheSize_ = size;
            deferCacheSize_ = 0;
        } else {
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
            const auto threshold = checkedInteger<std::int64_t>(static_cast<double>(limit) * 0.75);
            for (const Entry& e : entries) {
                if (size < threshold) break;
                ::unlink(e.path.c_str());
                size -= e.size;
            }
            std::vector<Entry> remaining;
            std::lock_guard lock(cacheLock_);
            if (!list(&remaining)) {
                cacheSize_ = -1;
                deferCacheSize_ = 0;
            } else {
                std::int64_t measured = 0;
                for (const Entry& e : remaining) measured += e.size;
                cacheSize_ = measured;
                deferCacheSize_ = 0;
            }
        }
    }
    clearChecking();
    if (worker) _KXLogVerbose(3, "Exiting thread: %@", threadName);
}

// ---------------------------------------------------------------------------------------------
// Loading

Ref<KXLoadedResource> KXResourceManager::loadResourceDataForceReload(const Value& idOrUrl, bool forceReload) {
    return loadResourceDataWithCachePolicyAndExpiryForceReload(idOrUrl, 1, 0, forceReload);
}

Ref<KXLoadedResource> KXResourceManager::loadResourceDataWithCachePolicyAndExpiryForceReload(const Value& idOrUrl,
                                                                                             int policy, double expiry,
                                                                                             bool forceReload) {
    return std::dynamic_pointer_cast<KXLoadedResource>(
        loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(idOrUrl, policy, expiry, nullptr, forceReload));
}

Ref<Object> KXResourceManager::loadResourceDataAsynchronousForDelegateForceReload(const Value& idOrUrl,
                                                                                  const Ref<Object>& delegate,
                                                                                  bool forceReload) {
    return loadResourceDataAsynchronousWithCachePolicyAndExpiryForDelegateForceReload(idOrUrl, 1, 0, delegate,
                                                                                      forceReload);
}

Ref<Object> KXResourceManager::loadResourceDataAsynchronousWithCachePolicyAndExpiryForDelegateForceReload(
    const Value& idOrUrl, int policy, double expiry, const Ref<Object>& delegate, bool forceReload) {
    if (!delegate) return nullptr;
    return loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(idOrUrl, policy, expiry, delegate,
                                                                          forceReload);
}

Ref<Object> KXResourceManager::loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(
    const Value& idOrUrl, int policy, double expiry, const Ref<Object>& delegate, bool forceReload) {
    Value request = idOrUrl.isAbsent() || idOrUrl.isNull() ? Value("") : idOrUrl;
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

    // Only a non-empty string names a definition, and that one has been looked up above.
    Value resolvedValue = request.isString() ? resolveUrlTextWithDefinition(request, definition, policy, expiry,
                                                                           forceReload, false)
                                             : resolveUrlText(request, policy, expiry, forceReload, false);
    if (resolvedValue.isString() && KXMacroManager::hasMacro(resolvedValue.str())) {
        // Resolved once; whatever the macros put in is taken as it stands from here on.
        Value macroFree = KXMacroManager::sharedInstance()->resolveUrl(resolvedValue);
        resolvedValue = resolveUrlText(macroFree, policy, expiry, forceReload, true);
    }
    std::string resolved = resolvedValue.isString() ? resolvedValue.str() : std::string();
    if (resolved.empty()) return nullptr;
    if (!templateUrl && !definition) {
        templateUrl = KXURL::URLWithResolvedString(resolved);
        if (templateUrl && templateUrl->urlString && !templateUrl->urlString->empty()) resolved = *templateUrl->urlString;
    }

    Ref<Object> result;
    if (resolved.starts_with("file://")) {
        result = loadLocal(request, resolved, delegate);
    } else if (resolved.find("://") != std::string::npos) {
        return loadRemote(request, resolved, definition, templateUrl, policy, expiry, delegate);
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
                if (auto bytes = plat::FileManager::contentsAtPath(path, &error)) loaded->data = Value(*bytes);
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
                                         const Ref<Object>& delegate) {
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
        auto local = createLocalRequestForUrlStringAndDelegate(resolved, delegate);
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
                                                  inBundle ? nullptr : &isPermittedOpenedFile);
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
                                          int policy, double expiry, const Ref<Object>& delegate) {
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
    Ref<KXHTTPRequest> http = createRemoteRequestForResourceDefinitionAndDelegate(definition, delegate);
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
        cleanUpAfterHttpFinish(http);
    } else {
        cleanUpAfterHttpFail(http);
    }
    if (status != 200) _KXLogVerbose(2, "Received http status code: %@ - %@", Value(status), http->responseStatusMessage());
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

Ref<Dictionary> KXResourceManager::invokeUrl(const Value& idOrUrl) {
    auto result = Dictionary::make();
    auto loaded = loadResourceDataWithCachePolicyAndExpiryForceReload(idOrUrl, 0, 0, true);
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

Value KXResourceManager::resolveUrlString(const Value& idOrUrl) {
    return resolveUrlStringWithCachePolicyAndExpiryIgnoreCache(idOrUrl, 1, 0, false);
}

Value KXResourceManager::resolveUrlStringWithCachePolicyAndExpiryIgnoreCache(const Value& idOrUrl, int policy,
                                                                             double expiry, bool ignoreCache) {
    return resolveUrlText(idOrUrl, policy, expiry, ignoreCache, false);
}

Value KXResourceManager::resolveUrlText(const Value& idOrUrl, int policy, double expiry, bool ignoreCache,
                                        bool textResolved) {
    return resolveUrlTextWithDefinition(idOrUrl, idOrUrl.isString() ? getResourceDefinition(idOrUrl) : nullptr, policy,
                                        expiry, ignoreCache, textResolved);
}

Value KXResourceManager::resolveUrlTextWithDefinition(const Value& idOrUrl, const Ref<KXResourceDefinition>& found,
                                                      int policy, double expiry, bool ignoreCache, bool textResolved) {
    bool online = internetStatus() != NotReachable;
    std::string string;
    if (auto url = idOrUrl.as<KXURL>()) {
        string = url->urlString.value_or("");
    } else if (idOrUrl.isString()) {
        string = idOrUrl.str();
    } else {
        _KXLogVerbose(1, "Attempt to resolve URL from unknown object type");
        return {};
    }
    _KXLogVerbose(3, "Resolving resource: %@", Value(string));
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
                _KXLogVerbose(3, "Resource marked as cached but not found.");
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
                Value once = KXMacroManager::sharedInstance()->resolveUrl(Value(text));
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
    _KXLogVerbose(3, message, Value(result));
    return Value(result);
}

Ref<KXHTTPRequest> KXResourceManager::createRemoteRequestForKXUrl(const Ref<KXURL>& url) {
    if (!url) return nullptr;
    Ref<KXURL> resolved = url->copy();
    resolved->resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses(Value(), Value(), true, {});
    Value full = resolved->fullUrlString();
    Ref<plat::URL> target = full.isString() ? plat::URL::withString(full.str()) : nullptr;
    if (!target) return nullptr;
    std::string method = resolved->method.value_or("");
    bool hasPostParameters = resolved->postParameters && !resolved->postParameters->empty();
    bool hasPostFiles = resolved->postFiles && resolved->postFiles->count() > 0;
    bool hasPostString = resolved->postString && !resolved->postString->empty();
    Ref<KXHTTPRequest> request;
    Ref<KXFormDataRequest> form;
    if (method == "POST" || method == "PUT" || hasPostParameters || hasPostString || hasPostFiles) {
        form = std::make_shared<KXRequestRemoteFormDataResource>();
        request = form;
    } else {
        request = std::make_shared<KXRequestRemoteResource>();
    }
    request->initWithURL(target);
    request->setTimeOutSeconds(resolved->timeout);
    request->setShouldAttemptPersistentConnection(false);
    if (resolved->headers) {
        for (const auto& [name, value] : *resolved->headers) {
            if (name.isString()) request->addRequestHeader(name.str(), value.isString() ? value.str() : value.description());
        }
    }
    if (hasPostParameters) {
        for (const auto& [name, value] : *resolved->postParameters) form->setPostValueForKey(value, name);
        if (method.empty()) method = "POST";
    }
    if (hasPostFiles) {
        for (std::size_t i = 0; i < resolved->postFiles->count(); ++i) {
            Ref<Dictionary> file = resolved->postFiles->objectAtIndex(i).dictionary();
            if (!file) continue;
            Value data = file->objectForKey(Value("data"));
            if (data.isString()) {
                // Text names a file to send. It comes from a configuration (macros resolved),
                // so it is held to the folders file loads may read: a configuration must not
                // be able to upload the device's other files.
                std::string path = data.str().starts_with("file://") ? KXURL::pathForFileUrlString(data.str()) : data.str();
                if (!isPermittedLocalPath(path)) {
                    _KXLogVerbose(2, "Post file not sent: %@\nReason: The file lies outside the application's folders",
                                  data);
                    return nullptr;
                }
                data = Value(path);
            }
            form->addDataWithFileNameAndContentTypeForKey(data,
                                                         file->objectForKey(Value("fileName")),
                                                         file->objectForKey(Value("contentType")),
                                                         file->objectForKey(Value("key")));
        }
        form->setPostFormat(KXFormDataRequest::kKXMultipartFormDataPostFormat);
        if (method.empty()) method = "POST";
    } else if (hasPostString) {
        request->appendPostData(Data::fromString(*resolved->postString));
        if (method.empty()) method = "POST";
    }
    if (!method.empty()) request->setRequestMethod(method);
    return request;
}

Ref<KXHTTPRequest> KXResourceManager::createRemoteRequestForResourceDefinitionAndDelegate(
    const Ref<KXResourceDefinition>& definition, const Ref<Object>& delegate) {
    if (!definition || !definition->dataUrl_) return nullptr;
    Ref<KXHTTPRequest> request = createRemoteRequestForKXUrl(definition->dataUrl_);
    if (!request) return nullptr;
    auto userInfo = Dictionary::make();
    if (delegate) {
        request->setDelegate(std::static_pointer_cast<KXResourceManager>(shared_from_this()));
        request->setDidFailSelector("httpRequestFailed:");
        request->setDidFinishSelector("httpRequestFinished:");
        userInfo->setObjectForKey(Value(delegate), Value("delegate"));
    }
    userInfo->setObjectForKey(Value(definition), Value("rd"));
    {
        // The registry the download may add its definition to when it is done: the one of the
        // configuration that asked, as long as it has not been emptied meanwhile.
        std::lock_guard lock(registryLock_);
        if (Ref<Dictionary> registry = activeResources()) {
            userInfo->setObjectForKey(Value(registry), Value("registry"));
            userInfo->setObjectForKey(Value(static_cast<std::int64_t>(registryGeneration_)), Value("generation"));
        }
    }
    // The copy is written and looked up under one name; the download itself goes to a file of
    // its own and replaces the copy only when it is good.
    int policy = definition->cachePolicy_ == 5 ? 5 : 1;
    userInfo->setObjectForKey(Value(cachePathForResolvedCacheName(policy, cacheNameForUrl(definition->dataUrl_))),
                              Value("cachePath"));
    request->setUserInfo(userInfo);
    request->setDownloadDestinationPath(temporaryDownloadPath());
    return request;
}

Ref<KXRequestLocalResource> KXResourceManager::createLocalRequestForUrlStringAndDelegate(const std::string& urlString,
                                                                                       const Ref<Object>& delegate) {
    auto request = KXRequestLocalResource::requestWithFilePath(KXURL::pathForFileUrlString(urlString));
    request->setDelegate(std::static_pointer_cast<KXResourceManager>(shared_from_this()));
    auto self = std::static_pointer_cast<KXResourceManager>(shared_from_this());
    request->setRequestFinishedSelector([self](const Ref<KXRequestLocalResource>& r) { self->localRequestFinished(r); });
    request->setRequestFailedSelector([self](const Ref<KXRequestLocalResource>& r) { self->localRequestFailed(r); });
    auto userInfo = Dictionary::make();
    if (delegate) userInfo->setObjectForKey(Value(delegate), Value("delegate"));
    request->setUserInfo(userInfo);
    return request;
}

void KXResourceManager::httpRequestFinished(const Ref<KXHTTPRequest>& request) {
    if (!request) return;
    Ref<Dictionary> userInfo = request->userInfo();
    Ref<KXResourceDefinition> definition = definitionOf(userInfo);
    int status = request->responseStatusCode();
    if (status >= 400) {
        // An error page is no resource: the caller hears of the failure, and the cached copy
        // stays as it was.
        auto error = Error::make("HTTPErrorDomain", status,
                                 request->responseStatusMessage().isString() ? request->responseStatusMessage().str()
                                                                              : std::string());
        _KXLogVerbose(1, "Unable to load resource: %@. Error: %@\nReason: %@", definition ? definition->uid() : Value(),
                      describeError(error), failureReason(error));
        if (KXLoadResource* delegate = loadDelegateOf(userInfo)) delegate->loadResourceFailedWithError(request, error);
        cleanUpAfterHttpFail(request);
        return;
    }
    Value data;
    data = remoteResourceData(*request);
    _KXLogVerbose(3, "Successfully downloaded resource: %@", definition ? definition->uid() : Value());
    if (KXLoadResource* delegate = loadDelegateOf(userInfo)) delegate->loadResourceFinished(data);
    cleanUpAfterHttpFinish(request);
}

void KXResourceManager::httpRequestFailed(const Ref<KXHTTPRequest>& request) {
    if (!request) return;
    Ref<Dictionary> userInfo = request->userInfo();
    Ref<KXResourceDefinition> definition = definitionOf(userInfo);
    Ref<Error> error = request->error();
    _KXLogVerbose(1, "Unable to load resource: %@. Error: %@\nReason: %@", definition ? definition->uid() : Value(),
                  describeError(error), failureReason(error));
    if (KXLoadResource* delegate = loadDelegateOf(userInfo)) delegate->loadResourceFailedWithError(request, error);
    cleanUpAfterHttpFail(request);
}

void KXResourceManager::settleDownload(const Ref<KXHTTPRequest>& request, bool keep) {
    auto temp = request->downloadDestinationPath();
    std::string cachePath = cachePathOf(request->userInfo());
    if (!temp) return;
    if (!keep || cachePath.empty()) {
        ::unlink(temp->c_str());
        return;
    }
    std::optional<std::int64_t> added = fileSize(*temp);
    if (!added) return;
    std::int64_t replaced = fileSize(cachePath).value_or(0);
    plat::FileManager::createDirectoryAtPath(cachePath.substr(0, cachePath.rfind('/')), true);
    // One rename: a reader sees the old copy or the new one, never neither.
    if (std::rename(temp->c_str(), cachePath.c_str()) != 0) {
        Ref<Error> error;
        plat::FileManager::removeItemAtPath(cachePath);
        if (!plat::FileManager::moveItemAtPath(*temp, cachePath, &error)) {
            _KXLogVerbose(2, "Unable to write cachefile: %@", cachePath);
            ::unlink(temp->c_str());
            return;
        }
    }
    request->setDownloadDestinationPath(cachePath);
    // Downloaded now, and used now.
    ::utimensat(AT_FDCWD, cachePath.c_str(), nullptr, 0);
    if (cachePath.starts_with(cacheFolderPath(kCacheFolder) + "/")) accountForKeptFile(*added, replaced);
}

void KXResourceManager::cleanUpAfterHttpFinish(const Ref<KXHTTPRequest>& request) {
    if (!request) return;
    Ref<KXResourceDefinition> definition = definitionOf(request->userInfo());
    int status = request->responseStatusCode();
    bool keepsCopies = !definition || definition->cachePolicy_ != 0;
    settleDownload(request, keepsCopies && status == 200);
    if (definition) {
        definition->resetCacheCheck();
        if (definition->cachePolicy_ != 0 && definition->isCached() && registersInto(request->userInfo()) &&
            !isResourceId(definition->uid())) {
            addResourceDefinition(definition);
        }
    }
    request->setUserInfo(nullptr);
}

bool KXResourceManager::registersInto(const Ref<Dictionary>& userInfo) {
    if (!userInfo) return false;
    Ref<Dictionary> registry = userInfo->objectForKey("registry").dictionary();
    if (!registry) return false;
    std::lock_guard lock(registryLock_);
    return registry == activeResources() &&
           userInfo->objectForKey("generation").int64Value() == static_cast<std::int64_t>(registryGeneration_);
}

void KXResourceManager::cleanUpAfterHttpFail(const Ref<KXHTTPRequest>& request) {
    if (!request) return;
    // The download went to a file of its own: removing it never touches the cached copy.
    settleDownload(request, false);
    request->setUserInfo(nullptr);
}

void KXResourceManager::localRequestFinished(const Ref<KXRequestLocalResource>& request) {
    if (!request) return;
    if (KXLoadResource* delegate = loadDelegateOf(request->userInfo())) delegate->loadResourceFinished(request->resourceData());
    cleanUpAfterLocalFinish(request);
}

void KXResourceManager::localRequestFailed(const Ref<KXRequestLocalResource>& request) {
    if (!request) return;
    Ref<Error> error = request->error();
    if (error) {
        _KXLogVerbose(1, "Error loading local resource.\nPath: %@\nError: %@\nReason: %@", Value(request->filePath()),
                      describeError(error), failureReason(error));
    } else {
        _KXLogVerbose(1, "Error loading local resource.\nPath: %@", Value(request->filePath()));
    }
    if (KXLoadResource* delegate = loadDelegateOf(request->userInfo())) delegate->loadResourceFailedWithError(request, error);
    cleanUpAfterLocalFail(request);
}

void KXResourceManager::cleanUpAfterLocalFinish(const Ref<KXRequestLocalResource>& request) {
    std::string path = request->filePath();
    if (path.find(kCacheFolder) != std::string::npos) markCacheFileUsed(path);
    request->setUserInfo(nullptr);
}

void KXResourceManager::cleanUpAfterLocalFail(const Ref<KXRequestLocalResource>& request) { request->setUserInfo(nullptr); }

}  // namespace kx
