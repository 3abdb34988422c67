// The cache: where a resource's copy lives and under which name, whether it is still good by its
// policy and expiry, and the cache's size kept within its limit.
#include "engine/resources/KXResourceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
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

using namespace resourcemanager;

namespace {

// A cache file's name: a readable beginning of at most this many bytes, the digest, an
// extension; well within the file system's 255.
constexpr std::size_t kReadableCacheNameBytes = 96;
constexpr std::size_t kMaxCacheExtensionBytes = 10;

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

std::unique_ptr<plat::DateFormatter> httpDateFormatter() {
    auto formatter = std::make_unique<plat::DateFormatter>();
    formatter->setLocale(plat::Locale("en_US_POSIX"));
    formatter->setTimeZone(plat::TimeZone::gmt());
    formatter->setDateFormat("EEE, dd MMM y HH:mm:ss 'GMT'");
    return formatter;
}

}  // namespace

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
    // Nor a query or a fragment: they carry tokens and keys as often as user information does.
    std::string file = readablePartOf(std::string_view(readable).substr(0, readable.find_first_of("?#")));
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

// Marks a folder's one-off sweep as done. A mark not written only means the sweep runs again at
// the next launch: said, as nobody waits on it.
void writeMarker(const std::string& folder, const std::string& marker) {
    if (!makeFolder(folder)) return;
    Ref<Error> error;
    if (!plat::FileManager::writeData(Data(), marker, true, &error)) {
        _KXLogVerbose(kKXLogWarning, "Unable to write %@: %@", Value(marker),
                      Value(error ? error->localizedDescription() : std::string()));
    }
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
    writeMarker(folder, marker);
    return removed;
}

std::size_t removeCopiesNamedWithTheirQuery() {
    std::size_t removed = 0;
    for (const char* name : {kCacheFolder, kPermanentCacheFolder}) {
        const std::string folder = cacheFolderPath(name);
        const std::string marker = folder + "/.names-without-query";
        if (plat::FileManager::fileExistsAtPath(marker)) continue;
        if (auto names = plat::FileManager::contentsOfDirectoryAtPath(folder)) {
            for (const std::string& file : *names) {
                if (file.starts_with('.') || !isDigestName(file) || file.find_first_of("?#") == std::string::npos) continue;
                const std::string path = folder + "/" + file;
                struct stat st {};
                if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
            }
        }
        writeMarker(folder, marker);
    }
    return removed;
}

std::size_t removeDownloadsOfEndedProcesses() {
    return plat::removeFilesOfEndedProcesses(downloadsFolder(), "", ".part");
}

Value KXResourceManager::cacheNameForUrl(const Ref<KXURL>& url) {
    if (!url) return {};
    // A lookup's value is in the URL the request asks for: copies of two values are two copies.
    if (!url->hasMacro() && !url->hasLookupMacro()) return url->fullUrlString();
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
        case 2: return !treatAsUrl || copyHasChangedSince(name, *date);
        case 3: return older();
        case 4: return (treatAsUrl && copyHasChangedSince(name, *date)) || older();
        default: return false;
    }
}

namespace {

// What servers said of copies when the main thread asked: whether the URL had changed since the
// copy's date. The main thread waits on no server, so it goes by the last answer about the same
// copy while a check it started runs in the background; a newer copy (another date) is checked
// afresh. Read and written on any thread.
class ChangeAnswers {
public:
    static ChangeAnswers& shared() {
        static auto* answers = new ChangeAnswers;  // never destroyed: a check may end as the process exits
        return *answers;
    }
    std::optional<bool> answer(const std::string& url, double copyDate) {
        std::lock_guard guard(lock_);
        auto found = answers_.find(url);
        if (found == answers_.end() || found->second.copyDate != copyDate) return std::nullopt;
        return found->second.changed;
    }
    // True when no check of `url` is under way: the caller starts one.
    bool begin(const std::string& url) {
        std::lock_guard guard(lock_);
        return pending_.insert(url).second;
    }
    // A check that could not tell keeps what was known.
    void end(const std::string& url, double copyDate, std::optional<bool> changed) {
        std::lock_guard guard(lock_);
        pending_.erase(url);
        if (!changed) return;
        if (!answers_.contains(url)) order_.push_back(url);
        answers_[url] = Answer{copyDate, *changed};
        while (order_.size() > kKept) {
            answers_.erase(order_.front());
            order_.pop_front();
        }
    }
    // A check under way ends as it would; its answer is kept.
    void forget() {
        std::lock_guard guard(lock_);
        answers_.clear();
        order_.clear();
    }

private:
    static constexpr std::size_t kKept = 256;
    struct Answer {
        double copyDate;
        bool changed;
    };
    plat::Mutex lock_;
    std::map<std::string, Answer> answers_;
    std::deque<std::string> order_;
    std::set<std::string> pending_;
};

// A HEAD request asking whether the URL changed since the formatted date.
Ref<KXHTTPRequest> changeCheck(const Ref<plat::URL>& url, const std::string& formattedDate) {
    Ref<KXHTTPRequest> request = KXHTTPRequest::requestWithURL(url);
    request->setRequestMethod("HEAD");
    request->addRequestHeader("If-Modified-Since", formattedDate);
    request->setShouldAttemptPersistentConnection(false);
    return request;
}

// The server's answer to a HEAD request carrying If-Modified-Since: none when it cannot tell.
std::optional<bool> changeAnswerOf(KXHTTPRequest& request, const Value& urlString, const Date& date) {
    if (Ref<Error> error = request.error()) {
        _KXLogVerbose(2, "Can't determine if URL changed.\nURL: %@\nError: %@\nReason: %@", urlString,
                      describeError(error), failureReason(error));
        return std::nullopt;
    }
    _KXLogVerbose(3, "Received response status message: %@", request.responseStatusMessage());
    int status = request.responseStatusCode();
    if (status == 200) {
        std::string lastModified = headerValue(request.responseHeaders(), "Last-Modified");
        std::optional<Date> modified;
        if (!lastModified.empty()) modified = httpDateFormatter()->dateFromString(lastModified);
        if (!modified) {
            _KXLogVerbose(2, "Can't determine if URL changed.\nURL: %@", urlString);
            return std::nullopt;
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
                  request.responseStatusMessage());
    return std::nullopt;
}

}  // namespace

void resourcemanager::forgetChangeAnswers() { ChangeAnswers::shared().forget(); }

bool KXResourceManager::urlHasChangedSince(const Value& urlString, const Date& date) {
    std::string formatted = httpDateFormatter()->stringFromDate(date);
    _KXLogVerbose(3, "Checking if URL has changed since %@.\nURL: %@", formatted, urlString);
    Ref<plat::URL> url = urlString.isString() ? plat::URL::withString(urlString.str()) : nullptr;
    if (!url) {
        _KXLogVerbose(2, "Can't determine if URL changed.\nURL: %@", urlString);
        return false;
    }
    Ref<KXHTTPRequest> request = changeCheck(url, formatted);
    request->startSynchronous();
    return changeAnswerOf(*request, urlString, date).value_or(false);
}

bool KXResourceManager::copyHasChangedSince(const Value& urlString, const Date& date) {
    if (!plat::Thread::isMainThread()) return urlHasChangedSince(urlString, date);
    Ref<plat::URL> url = urlString.isString() ? plat::URL::withString(urlString.str()) : nullptr;
    if (!url) {
        _KXLogVerbose(2, "Can't determine if URL changed.\nURL: %@", urlString);
        return false;
    }
    // The main thread goes by what the server last said of this copy (not changed, when it has
    // said nothing yet) and asks again in the background; the answer, when it comes, is what
    // the next look at the copy goes by.
    const std::string key = url->absoluteString();
    const double copyDate = date.sinceReferenceDate;
    std::optional<bool> known = ChangeAnswers::shared().answer(key, copyDate);
    if (ChangeAnswers::shared().begin(key)) {
        std::string formatted = httpDateFormatter()->stringFromDate(date);
        _KXLogVerbose(3, "Checking in the background if URL has changed since %@.\nURL: %@", formatted, urlString);
        Ref<KXHTTPRequest> request = changeCheck(url, formatted);
        Weak<KXHTTPRequest> asked = request;
        auto settle = [asked, key, urlString, date] {
            Ref<KXHTTPRequest> done = asked.lock();
            ChangeAnswers::shared().end(key, date.sinceReferenceDate,
                                        done ? changeAnswerOf(*done, urlString, date) : std::nullopt);
        };
        request->setCompletionBlock(settle);
        request->setFailedBlock(settle);
        request->startAsynchronous();
    }
    return known.value_or(false);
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

bool KXResourceManager::saveDataInCacheWithFileNameAccordingToPolicy(const Data& data, const Value& name,
                                                                     int policy) {
    std::string path = cachePathForPolicyAndCacheName(policy, name);
    // Written beside and renamed into place: a reader never sees half a file, and a failed
    // write leaves the copy kept before whole.
    Ref<Error> error;
    if (!plat::FileManager::createDirectoryAtPath(path.substr(0, path.rfind('/')), true, &error) ||
        !plat::FileManager::writeData(data, path, true, &error)) {
        _KXLogVerbose(1, "Unable to write cachefile: %@\nError: %@", Value(path),
                      Value(error ? error->localizedDescription() : std::string()));
        return false;
    }
    return true;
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
            entries->push_back({path, lastUse, diskFootprint(st)});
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
                // A file that stays still takes its room: the next oldest goes in its place.
                if (::unlink(e.path.c_str()) == 0 || errno == ENOENT) size -= e.size;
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

}  // namespace kx
