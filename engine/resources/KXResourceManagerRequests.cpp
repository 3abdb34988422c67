// The requests a load sends, remote and local, and their ends: a download settled into the cache
// or dropped, the delegate told.
#include "engine/resources/KXResourceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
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

// The process id keeps two running processes apart, and the atomic counter keeps threads and
// successive downloads apart: process 412 gets "412-0.part", then "412-1.part". The folder is
// requested on each call, so a download does not depend on an earlier one having made it.
std::string temporaryDownloadPath() {
    static std::atomic<std::uint64_t> counter{0};
    std::string folder = downloadsFolder();
    makeFolder(folder);
    return folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
}

// The returned pointer owns nothing. The local reference ends with this function, so the
// dictionary must outlive the caller's use of the result. Null means no dictionary, no delegate,
// or a delegate that is not a KXLoadResource; callers then skip the notice but still clean up.
KXLoadResource* loadDelegateOf(const Ref<Dictionary>& userInfo) {
    if (!userInfo) return nullptr;
    Ref<Object> delegate = userInfo->objectForKey("delegate").object();
    return dynamic_cast<KXLoadResource*>(delegate.get());
}

// A null dictionary is an ordinary case, since every clean-up clears the request's userInfo, so
// callers test the result before using it.
Ref<KXResourceDefinition> definitionOf(const Ref<Dictionary>& userInfo) {
    return userInfo ? userInfo->objectForKey("rd").as<KXResourceDefinition>() : nullptr;
}

// An empty string stands for "no place to keep a copy", which settleDownload treats as an order to
// drop the download.
std::string cachePathOf(const Ref<Dictionary>& userInfo) {
    if (!userInfo) return {};
    Value path = userInfo->objectForKey("cachePath");
    return path.isString() ? path.str() : std::string();
}

// What the file takes of the disk, as the cache's bound counts it.
// The definitions downloads registered under their URLs, oldest first. A list refreshed with new
// picture URLs registers one for each picture it ever showed: the registry keeps the newest
// within a bound, as the copies themselves are kept within the cache's.
constexpr std::size_t kMostDownloadedDefinitions = 256;
// The deque is allocated once and never freed, so it can still be used while static objects are
// torn down. It has no lock of its own: cleanUpAfterHttpFinish touches it with registryLock_ held.
// Its weak entries do not keep a definition alive.
std::deque<std::pair<std::string, Weak<KXResourceDefinition>>>& downloadedDefinitions() {
    static auto* registered = new std::deque<std::pair<std::string, Weak<KXResourceDefinition>>>;
    return *registered;
}

// Nothing is returned for a missing path or for one that is not a regular file, such as a folder.
// settleDownload reads that as nothing to settle for a new download, and as a size of 0 for an old
// copy.
std::optional<std::int64_t> fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return diskFootprint(st);
}

}  // namespace

// Yields null when there is no URL, when its resolved text makes no valid target, or when a file
// to post is refused. Otherwise the request is ready to send, but has no delegate, no userInfo and
// no download path; the overload taking a definition adds those.
Ref<KXHTTPRequest> KXResourceManager::createRemoteRequestForKXUrl(const Ref<KXURL>& url) {
    if (!url) return nullptr;
    // Macros are resolved in a copy. The definition's own URL keeps them, so its next load can
    // resolve them to other values.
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
    // Any body part forces the form request, whatever the method says. This is what lets the
    // parameter and file steps below use form without testing it: whenever either has something to
    // add, form has been set.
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
            // An entry whose name is not text is left out, while a value that is not text is sent
            // as its description.
            if (name.isString()) request->addRequestHeader(name.str(), value.isString() ? value.str() : value.description());
        }
    }
    if (hasPostParameters) {
        for (const auto& [name, value] : *resolved->postParameters) form->setPostValueForKey(value, name);
        // POST is only the default for a request with a body. A configured PUT is kept, here and
        // in the two cases below.
        if (method.empty()) method = "POST";
    }
    if (hasPostFiles) {
        for (std::size_t i = 0; i < resolved->postFiles->count(); ++i) {
            Ref<Dictionary> file = resolved->postFiles->objectAtIndex(i).dictionary();
            // An entry that is not a dictionary is passed over, and the files after it are still
            // added.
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
                    // One refused file gives up the whole request, so the server never gets a form
                    // that silently lacks a part. Nothing has been sent at this point, as the
                    // request is only being built.
                    return nullptr;
                }
                data = Value(path);
            }
            // Data that is not text skips the path check above, because it names no file to read,
            // and goes into the form as it is.
            form->addDataWithFileNameAndContentTypeForKey(data,
                                                         file->objectForKey(Value("fileName")),
                                                         file->objectForKey(Value("contentType")),
                                                         file->objectForKey(Value("key")));
        }
        form->setPostFormat(KXFormDataRequest::kKXMultipartFormDataPostFormat);
        if (method.empty()) method = "POST";
    } else if (hasPostString) {
        // The raw string becomes the body only when there are no files; with files present the
        // multipart form is used and the string is not sent.
        request->appendPostData(Data::fromString(*resolved->postString));
        if (method.empty()) method = "POST";
    }
    // With no configured method and no body, the request's own default method stays in force.
    if (!method.empty()) request->setRequestMethod(method);
    return request;
}

// Builds the request from the definition's URL and hangs on its userInfo whatever its end will
// need: the delegate, the definition, the registry as it stood at the start, and the cache path.
// The handlers below work from that dictionary alone, so a key renamed here must be renamed in
// them too.
Ref<KXHTTPRequest> KXResourceManager::createRemoteRequestForResourceDefinitionAndDelegate(
    const Ref<KXResourceDefinition>& definition, const Ref<Object>& delegate, KXBodyPurpose purpose) {
    if (!definition || !definition->dataUrl_) return nullptr;
    Ref<KXHTTPRequest> request = createRemoteRequestForKXUrl(definition->dataUrl_);
    if (!request) return nullptr;
    // The download goes to a file but is read back whole for its use: its use's bound holds.
    request->setBodyPurpose(purpose);
    auto userInfo = Dictionary::make();
    // Without a delegate the manager is not made the request's delegate either, so
    // httpRequestFinished and httpRequestFailed are not wired up. Whoever runs such a request has
    // to settle its download.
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
        KXLogAfterLock logAfter;
        // Locals are destroyed in reverse order, so the lock is released before logAfter ends.
        // Swapping the two declarations would end logAfter with the lock still held.
        std::lock_guard lock(registryLock_);
        if (Ref<Dictionary> registry = activeResources()) {
            userInfo->setObjectForKey(Value(registry), Value("registry"));
            // The dictionary alone cannot show that it was emptied and filled again, as it stays
            // the same object. If the generation is 3 here and 4 when the download ends,
            // registersInto answers false.
            userInfo->setObjectForKey(Value(static_cast<std::int64_t>(registryGeneration_)), Value("generation"));
        }
    }
    // The copy is written and looked up under one name; the download itself goes to a file of
    // its own and replaces the copy only when it is good.
    int policy = definition->cachePolicy_ == 5 ? 5 : 1;
    // Each policy except 5 is mapped to 1 for the path, so policies 0 and 1 name the same place
    // for the same URL. Whether a copy is really kept there is decided later by
    // keepFinishedDownload.
    userInfo->setObjectForKey(Value(cachePathForResolvedCacheName(policy, cacheNameForUrl(definition->dataUrl_))),
                              Value("cachePath"));
    request->setUserInfo(userInfo);
    request->setDownloadDestinationPath(temporaryDownloadPath());
    return request;
}

// Unlike the remote request, this one reports to the manager even when no delegate is given: the
// delegate is then just missing from userInfo, and the handlers go straight to their clean-up.
Ref<KXRequestLocalResource> KXResourceManager::createLocalRequestForUrlStringAndDelegate(const std::string& urlString,
                                                                                       const Ref<Object>& delegate,
                                                                                       KXBodyPurpose purpose) {
    auto request = KXRequestLocalResource::requestWithFilePath(KXURL::pathForFileUrlString(urlString));
    request->setBodyPurpose(purpose);
    request->setDelegate(std::static_pointer_cast<KXResourceManager>(shared_from_this()));
    auto self = std::static_pointer_cast<KXResourceManager>(shared_from_this());
    // Both callbacks hold an owning reference to the manager, which therefore lives at least as
    // long as the request keeps them.
    request->setRequestFinishedSelector([self](const Ref<KXRequestLocalResource>& r) { self->localRequestFinished(r); });
    request->setRequestFailedSelector([self](const Ref<KXRequestLocalResource>& r) { self->localRequestFailed(r); });
    auto userInfo = Dictionary::make();
    if (delegate) userInfo->setObjectForKey(Value(delegate), Value("delegate"));
    request->setUserInfo(userInfo);
    return request;
}

// Handles an exchange that completed, whatever the server answered, so the status is judged here.
// The order is fixed: read the data, settle the file, tell the delegate, then clean up. The local
// userInfo reference keeps the dictionary, and so the delegate, within reach throughout.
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
        // The delegate is told before the clean-up, while the request still has its userInfo and
        // its temporary file.
        if (KXLoadResource* delegate = loadDelegateOf(userInfo)) delegate->loadResourceFailedWithError(request, error);
        cleanUpAfterHttpFail(request);
        return;
    }
    Value data;
    // Read before the download is settled, since settling may unlink the temporary file. A 206
    // answer, or a definition with policy 0, is handed to the delegate but leaves no file behind.
    data = remoteResourceData(*request);
    // A copy the resource keeps that did not reach the disk is a failed fetch: the next use
    // would not find it.
    if (Ref<Error> error = keepFinishedDownload(request)) {
        _KXLogVerbose(1, "Unable to keep resource: %@. Error: %@\nReason: %@", definition ? definition->uid() : Value(),
                      describeError(error), failureReason(error));
        if (KXLoadResource* delegate = loadDelegateOf(userInfo)) delegate->loadResourceFailedWithError(request, error);
        // settleDownload has already unlinked the temporary file when it returns an error, so only
        // the userInfo is left to drop.
        request->setUserInfo(nullptr);
        return;
    }
    _KXLogVerbose(3, "Successfully downloaded resource: %@", definition ? definition->uid() : Value());
    if (KXLoadResource* delegate = loadDelegateOf(userInfo)) delegate->loadResourceFinished(data);
    cleanUpAfterHttpFinish(request);
}

// Handles a request that ended without a usable exchange: the reason comes from the request's own
// error and no status is examined. A status of 400 or more arrives through httpRequestFinished
// instead, and both ways end in cleanUpAfterHttpFail.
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

// Moves the temporary file into the cache or removes it. Null means there is nothing to report,
// which covers a kept copy, a dropped one and a request without a file; an error is returned only
// when a copy that was to be kept could not be put in place.
Ref<Error> KXResourceManager::settleDownload(const Ref<KXHTTPRequest>& request, bool keep) {
    auto temp = request->downloadDestinationPath();
    std::string cachePath = cachePathOf(request->userInfo());
    if (!temp) return nullptr;
    if (!keep || cachePath.empty()) {
        ::unlink(temp->c_str());
        return nullptr;
    }
    // Measured before the rename, after which the temporary path names nothing.
    std::optional<std::int64_t> added = fileSize(*temp);
    if (!added) return nullptr;
    // The old copy's size has to be read before it is replaced. A download of 12288 bytes over a
    // copy of 8192 is accounted as 12288 added and 8192 replaced; with no old copy the second
    // figure is 0.
    std::int64_t replaced = fileSize(cachePath).value_or(0);
    // One rename: a reader sees the old copy or the new one, never neither; a copy that cannot
    // be put in place leaves the old one whole.
    Ref<Error> error;
    // The folder is the path up to its last slash: "/a/b/c.png" needs "/a/b". If it cannot be
    // made, the replacement is not tried, and the error belongs to the step that failed.
    if (!plat::FileManager::createDirectoryAtPath(cachePath.substr(0, cachePath.rfind('/')), true, &error) ||
        !plat::FileManager::replaceItemAtPath(*temp, cachePath, &error)) {
        _KXLogVerbose(1, "Unable to write cachefile: %@\nError: %@", Value(cachePath), describeError(error));
        ::unlink(temp->c_str());
        // The caller takes null for success, so an error is made up here when the file manager
        // supplied none.
        return error ? error : Error::make("NSCocoaErrorDomain", plat::FileManager::kWriteUnknownError,
                                           "\"" + cachePath + "\" could not be written");
    }
    // From here on the request names the cached copy, not a temporary file. Settling the same
    // request again with keep false would unlink that copy, so cleanUpAfterHttpFail must not
    // follow a successful keep.
    request->setDownloadDestinationPath(cachePath);
    // Downloaded now, and used now.
    ::utimensat(AT_FDCWD, cachePath.c_str(), nullptr, 0);
    // Only copies under the cache folder count toward its total. The added slash keeps a sibling
    // folder whose name merely begins the same way from matching.
    if (cachePath.starts_with(cacheFolderPath(kCacheFolder) + "/")) accountForKeptFile(*added, replaced);
    return nullptr;
}

// Only a plain 200 is kept. With policy 1, a 200 goes to the cache while a 204 or 206 is dropped
// without an error; with policy 0 even a 200 is dropped. A request without a definition passes the
// policy test, but still needs a cache path.
Ref<Error> KXResourceManager::keepFinishedDownload(const Ref<KXHTTPRequest>& request) {
    Ref<KXResourceDefinition> definition = definitionOf(request->userInfo());
    bool keepsCopies = !definition || definition->cachePolicy_ != 0;
    return settleDownload(request, keepsCopies && request->responseStatusCode() == 200);
}

void KXResourceManager::cleanUpAfterHttpFinish(const Ref<KXHTTPRequest>& request) {
    if (!request) return;
    Ref<KXResourceDefinition> definition = definitionOf(request->userInfo());
    if (definition) {
        // The copy has just been written, so the earlier cache check is reset before isCached() is
        // asked below.
        definition->resetCacheCheck();
        // registersInto turns away a late download whose registry was emptied or replaced while it
        // ran; otherwise a definition of the former configuration would turn up in the new one.
        if (definition->cachePolicy_ != 0 && definition->isCached() && registersInto(request->userInfo()) &&
            !isResourceId(definition->uid())) {
            addResourceDefinition(definition);
            if (definition->uid().isString()) {
                KXLogAfterLock logAfter;
                std::lock_guard lock(registryLock_);
                auto& registered = downloadedDefinitions();
                registered.emplace_back(definition->uid().str(), definition);
                Ref<Dictionary> resources = activeResources();
                // The limit is applied after adding: with 256 entries the new one makes 257, and
                // one pass drops the oldest.
                while (registered.size() > kMostDownloadedDefinitions) {
                    // The entry is moved out first because pop_front destroys the element it was
                    // held in.
                    auto [key, weak] = std::move(registered.front());
                    registered.pop_front();
                    // Only the definition the download put there: a configuration's own stays.
                    Ref<KXResourceDefinition> kept = weak.lock();
                    // A definition that no longer exists locks to null, and the registry is then
                    // left alone.
                    if (resources && kept && resources->objectForKey(Value(key)).as<KXResourceDefinition>() == kept) {
                        resources->removeObjectForKey(Value(key));
                    }
                }
            }
        }
    }
    // Lets go of the delegate, the definition and the registry. A delegate that holds its request
    // would otherwise form a cycle with it, and neither would be freed.
    request->setUserInfo(nullptr);
}

// True only if the registry noted at the start is still the active one and has the same
// generation. The lock is released on return, so the answer describes that moment and does not
// reserve the registry for the caller.
bool KXResourceManager::registersInto(const Ref<Dictionary>& userInfo) {
    if (!userInfo) return false;
    Ref<Dictionary> registry = userInfo->objectForKey("registry").dictionary();
    if (!registry) return false;
    KXLogAfterLock logAfter;
    std::lock_guard lock(registryLock_);
    return registry == activeResources() &&
           userInfo->objectForKey("generation").int64Value() == static_cast<std::int64_t>(registryGeneration_);
}

// Also ends an answer of 400 or more, whose error page lies in the temporary file and is removed
// with it. It must run while the request still names that file, and before the userInfo is
// cleared.
void KXResourceManager::cleanUpAfterHttpFail(const Ref<KXHTTPRequest>& request) {
    if (!request) return;
    // The download went to a file of its own: removing it never touches the cached copy.
    (void)settleDownload(request, false);
    request->setUserInfo(nullptr);
}

// A local load has no status to judge and no download to settle, so the data goes straight to the
// delegate.
void KXResourceManager::localRequestFinished(const Ref<KXRequestLocalResource>& request) {
    if (!request) return;
    if (KXLoadResource* delegate = loadDelegateOf(request->userInfo())) delegate->loadResourceFinished(request->resourceData());
    cleanUpAfterLocalFinish(request);
}

// The request may have no error to give. The delegate is told all the same, so it must accept a
// null error.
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

// Reading a cached copy through a local load counts as a use of it. The folder's name is looked
// for anywhere in the path, and a file outside the cache is not marked.
void KXResourceManager::cleanUpAfterLocalFinish(const Ref<KXRequestLocalResource>& request) {
    std::string path = request->filePath();
    if (path.find(kCacheFolder) != std::string::npos) markCacheFileUsed(path);
    request->setUserInfo(nullptr);
}

// The file was only read, never made by this load, so it is neither removed nor marked as used.
void KXResourceManager::cleanUpAfterLocalFail(const Ref<KXRequestLocalResource>& request) { request->setUserInfo(nullptr); }

}  // namespace kx
