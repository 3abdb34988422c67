#include "engine/data/KXDataSourceBase.h"

#include <chrono>
#include <thread>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXManagedItem.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

constexpr const char* kErrorDomain = "KXDataSourceErrorDomain";
constexpr int kPlacemarkPolls = 21;

// Whether the properties a source is initialized with are its definition's as written. A
// source without a definition (made by code) has no other properties than those it is given.
bool arePropertiesOfDefinition(const Value& sourceId, const Value& properties) {
    Ref<KXDataSourceDefinition> definition =
        sourceId.isString() ? KXDataStore::sharedInstance()->getDefinition(sourceId) : nullptr;
    if (!definition) return true;
    Ref<Dictionary> given = properties.dictionary();
    const Ref<Dictionary>& declared = definition->properties_;
    std::size_t givenCount = given ? given->count() : 0;
    std::size_t declaredCount = declared ? declared->count() : 0;
    if (givenCount != declaredCount) return false;
    if (givenCount == 0) return true;
    for (const auto& [key, value] : *declared) {
        if (!KXEqual(given->objectForKey(key), value)) return false;
    }
    return true;
}

bool urlHasLocationMacro(const Value& url) {
    if (KXConfiguredText::isText(url)) return KXMacroManager::objectHasLocationMacro(url);
    if (auto kxurl = url.as<KXURL>()) return kxurl->hasLocationMacro();
    return false;
}

// Why a fetch brought no bytes, as an error the observers and `lastError` can show.
Ref<Error> fetchError(const Ref<KXLoadedResource>& loaded, const Value& url) {
    if (loaded && loaded->error) return loaded->error;
    if (loaded && loaded->status >= 400) {
        std::string message = loaded->statusMessage.isString() ? loaded->statusMessage.str()
                                                                : "HTTP status " + std::to_string(loaded->status);
        return Error::make("HTTPErrorDomain", loaded->status, message);
    }
    std::string shown = url.isString() ? url.str() : url.description();
    return Error::make(kErrorDomain, 1, "No data loaded from " + shown);
}

struct CachedName {
    Value name;
    int policy;
};

// The name and cache policy the resource manager keeps `url`'s data under: a configured
// resource's id with its own policy, or a URL's full text with the source's policy.
CachedName cachedName(KXResourceManager& manager, const Value& url, int policy) {
    if (url.isString()) {
        if (auto definition = manager.getResourceDefinition(url)) return {url, definition->cachePolicy_};
    } else if (auto kxurl = url.as<KXURL>()) {
        return {kxurl->fullUrlString(), policy};
    }
    return {url, policy};
}

// A copy of `field`, or a new value for it, taken under `lock` (the fields other threads read).
template <class T>
T underLock(plat::Mutex& lock, const T& field) {
    std::lock_guard guard(lock);
    return field;
}
template <class T>
void setUnderLock(plat::Mutex& lock, T& field, const T& value) {
    std::lock_guard guard(lock);
    field = value;
}

}  // namespace

struct KXDataSourceBase::LoadTicket {
    std::uint64_t generation = 0;
    bool asynchronous = true;
    Value url;
    int policy = 0;
    double expiry = 0;
    bool forceReload = false;
    bool fetchesEmptyUrl = false;
    bool localLoaderWaitsOnPeer = false;
    const char* processingLogFormat = nullptr;
    Parser parse;
    LocalLoader localLoad;
    Value emptyResult;
    std::string threadName;
    Value itemIdKeyPath;
    Value category;
    Value sourceId;
    Value shareKey;
    std::string className;
    // Filled by the loader: the URL asked for, and the same with its values marked (what the
    // next load resolves, so that it reads none of them as macros).
    Value resolvedUrl;
    Value markedUrl;
    bool urlResolved = false;
};

KX_CLASS(KXDataSourceBase, kx::Object) {
    // What the data store sets (the id and share key a source's loads are heard under, what it
    // is doing, when it last loaded) is read by key, never set by one: a definition, a context
    // or a script that names them cannot take the source from whoever asked for it.
    c.getter("sourceId", &KXDataSourceBase::sourceId);
    c.getter("shareKey", &KXDataSourceBase::shareKey);
    c.getter("connectivityRequired", &KXDataSourceBase::connectivityRequired);
    c.getter("dataAvailable", &KXDataSourceBase::dataAvailable);
    c.getter("unavailableReason", &KXDataSourceBase::unavailableReason);
    c.getter("lastUpdate", &KXDataSourceBase::lastUpdate);
    c.getter("isLoading", &KXDataSourceBase::isLoading);
    c.accessor("processAsynchronous", &KXDataSourceBase::processAsynchronous,
               &KXDataSourceBase::setProcessAsynchronous);
    c.getter("rootKeyPath", &KXDataSourceBase::rootKeyPath);
    c.field("itemIdKeyPath", &KXDataSourceBase::itemIdKeyPath_);
    c.field("managedItemCategory", &KXDataSourceBase::managedItemCategory_);
    c.field("dataUrl", &KXDataSourceBase::dataUrl_);
    c.field("policy", &KXDataSourceBase::policy_);
    c.field("expiry", &KXDataSourceBase::expiry_);
    c.getter("forceReload", &KXDataSourceBase::forceReload);
    c.getter("lastError", &KXDataSourceBase::lastError);
    c.method("reload", &KXDataSourceBase::reload);
    c.method("initializeDataSourceWithProperties:", &KXDataSourceBase::initializeDataSourceWithProperties);
    c.method("applyDataSourceContextProperties:", &KXDataSourceBase::applyDataSourceContextProperties);
    c.conforms(kKXDataSource);
}

KXDataSourceBase::KXDataSourceBase(int policy, double expiry) : policy_(policy), expiry_(expiry) {}

KXDataSourceBase::~KXDataSourceBase() = default;

Value KXDataSourceBase::sourceId() const { return underLock(publishLock_, sourceId_); }
void KXDataSourceBase::setSourceId(const Value& sourceId) { setUnderLock(publishLock_, sourceId_, sourceId); }
Value KXDataSourceBase::shareKey() const { return underLock(publishLock_, shareKey_); }
void KXDataSourceBase::setShareKey(const Value& shareKey) { setUnderLock(publishLock_, shareKey_, shareKey); }
Value KXDataSourceBase::lastUpdate() const { return underLock(publishLock_, lastUpdate_); }
void KXDataSourceBase::setLastUpdate(const Value& date) { setUnderLock(publishLock_, lastUpdate_, date); }
Ref<Error> KXDataSourceBase::lastError() const { return underLock(publishLock_, lastError_); }
Value KXDataSourceBase::dataUrl() const { return underLock(publishLock_, dataUrl_); }
Value KXDataSourceBase::itemIdKeyPath() const { return itemIdKeyPath_ ? Value(*itemIdKeyPath_) : Value(); }
Value KXDataSourceBase::managedItemCategory() const {
    return managedItemCategory_ ? Value(*managedItemCategory_) : Value();
}

void KXDataSourceBase::setIsLoading(bool loading) {
    {
        std::lock_guard guard(publishLock_);
        isLoading_ = loading;
    }
    if (!loading) loadedSignal_.notify_all();
}

bool KXDataSourceBase::dataAvailable() {
    // Every load so far failed (a missing document, an error status): there is nothing to show,
    // whatever the connection; the reason is the failure.
    if (lastError() && lastUpdate().isAbsent()) return false;
    auto manager = KXResourceManager::sharedInstance();
    auto [name, policy] = cachedName(*manager, dataUrl(), policy_);
    return manager->dataIsAvailableForNameWithPolicyAndConnectivityRequirement(name, policy, connectivityRequired());
}

std::string KXDataSourceBase::unavailableReason() {
    auto manager = KXResourceManager::sharedInstance();
    auto [name, policy] = cachedName(*manager, dataUrl(), policy_);
    std::string reason =
        manager->unavailableReasonForDataNamedWithPolicyAndConnectivityRequirement(name, policy, connectivityRequired());
    if (Ref<Error> error = lastError(); error && reason.empty()) reason = error->localizedDescription();
    return reason;
}

// ---------------------------------------------------------------------------------------------
// Starting loads

void KXDataSourceBase::applyProperties(const Value& properties) {
    // The store resolved the macros already; resolving again would resolve text that a macro
    // put in.
    if (Ref<Dictionary> values = properties.dictionary()) {
        const Value id = sourceId();
        KXKeyOwner owner("Data source \"" + (id.isString() ? id.str() : classInfo().name()) + "\"");
        KXMacroManager::sharedInstance()->applyUnresolvedValuesToObject(values, self());
    }
}

void KXDataSourceBase::initializeDataSourceWithProperties(const Value& properties) {
    logInitialize(properties);
    propertiesNarrowed_ = !arePropertiesOfDefinition(sourceId(), properties);
    applyProperties(properties);
    bool asynchronous = processAsynchronous();
    if (asynchronous) willStartAsynchronousInitialLoad();
    startLoad(asynchronous);
}

void KXDataSourceBase::reload() {
    // Not set up yet (the store holds its set-up until the values its properties read have
    // come): there is nothing to load again, and its set-up loads it.
    if (generation_.load() == 0) return;
    if (isLoading_) {
        if (plat::Clock::now() - loadStarted_.load() < kIsLoadingTimeout * 0.1) return;
        _KXLogVerbose(2, "Timed out waiting for loading to complete");
    }
    logReload();
    forceReload_ = true;
    startLoad(processAsynchronous());
}

void KXDataSourceBase::applyDataSourceContextProperties(const Value& properties) {
    Ref<Dictionary> values = properties.dictionary();
    if (!values || values->empty()) {
        logEmptyContext();
        return;
    }
    if (!contextRequiresReload(values)) {
        logContextWithoutReload();
        return;
    }
    logContextApplied(values);
    contextApplied_ = true;
    applyProperties(properties);
    clearPublishedResult();
    startLoad(processAsynchronous());
}

void KXDataSourceBase::finishLoadingSynchronously() {
    if (!isLoading_) return;
    // Its server is being asked for the main thread already: asking again would change nothing
    // but the number of requests (a screen asks each time it draws).
    if (plat::Thread::isMainThread() && serverLoadRunning_) return;
    // Nor is a reload under way superseded by a load here, which would read the cached copy the
    // reload was asked to pass by and drop the reload's fresh result.
    if (plat::Thread::isMainThread() && forcedLoadRunning_) return;
    if (!plat::Thread::isMainThread()) {
        std::unique_lock lock(publishLock_);
        auto limit = std::chrono::duration<double>(KXDataStore::kSynchronousWaitSeconds);
        // The application's end stops the main thread that publishes the result: no wait then.
        const std::stop_token ended = plat::Thread::endToken();
        if (loadedSignal_.wait_for(lock, ended, limit, [this] { return !isLoading_.load(); })) return;
        if (ended.stop_requested()) return;
        lock.unlock();
        _KXLogVerbose(2, "Timed out waiting for loading to complete");
    }
    // The result of the load in progress is on its way to the main thread, which is this
    // thread or one that must not be waited for: load again here instead.
    startLoad(false);
}

void KXDataSourceBase::startLoad(bool asynchronous) {
    auto ticket = std::make_shared<LoadTicket>();
    {
        // Loads may be started from the main thread and from a synchronous caller's thread at once:
        // each takes its snapshot (and the kind's compiled state) alone. What the kind's hooks log
        // meanwhile is logged once the lock is let go.
        KXLogAfterLock logAfter;
        std::unique_lock starting(startLock_);
        ticket->generation = ++generation_;
        {
            std::lock_guard guard(publishLock_);
            isLoading_ = true;
            // The URL a load put in place is read again from its marked form, unless it has been
            // set anew since.
            ticket->url = markedUrl_.isPresent() && dataUrl_ == loadedUrl_ ? markedUrl_ : dataUrl_;
            ticket->sourceId = sourceId_;
            ticket->shareKey = shareKey_;
        }
        ticket->className = classNameText();
        loadStarted_ = plat::Clock::now();
        ticket->asynchronous = asynchronous;
        ticket->policy = policy_;
        ticket->expiry = expiry_;
        ticket->forceReload = forceReload_.exchange(false);
        ticket->fetchesEmptyUrl = fetchesEmptyUrl();
        ticket->localLoaderWaitsOnPeer = localLoaderWaitsOnPeer();
        serverLoadRunning_ = false;
        forcedLoadRunning_ = asynchronous && ticket->forceReload;
        ticket->processingLogFormat = processingLogFormat();
        ticket->localLoad = makeLocalLoader();
        if (!ticket->localLoad) ticket->parse = makeParser();
        ticket->emptyResult = emptyResult();
        ticket->threadName = loadThreadName();
        ticket->itemIdKeyPath = itemIdKeyPath();
        ticket->category = managedItemCategory();
    }

    Weak<KXDataSourceBase> weak = std::static_pointer_cast<KXDataSourceBase>(self());
    if (!asynchronous) {
        runLoad(weak, ticket);
        return;
    }
    if (!plat::Thread::detach(ticket->threadName, [weak, ticket] { runLoad(weak, ticket); })) {
        done(*ticket, LoadOutcome{{}, true, Error::make(kErrorDomain, 2, "Unable to start the loading thread")});
    }
}

// ---------------------------------------------------------------------------------------------
// The loader: on the loading thread, or on the caller's for a synchronous source

void KXDataSourceBase::runLoad(const Weak<KXDataSourceBase>& weak, const std::shared_ptr<LoadTicket>& ticket) {
    bool worker = ticket->asynchronous && !plat::Thread::isMainThread();
    std::string threadName = plat::Thread::currentName();
    if (worker) _KXLogVerbose(3, "Starting thread: %@", threadName);

    LoadOutcome outcome;
    std::optional<LoadOutcome> settled;
    bool urlStillArriving = false;
    if (!ticket->localLoad && !ticket->urlResolved) {
        KXMacroManager::StillArriving arriving;
        settled = resolveUrl(*ticket);
        if (arriving.any()) {
            // A value in the URL comes from a source still loading, which the main thread does not
            // wait for: the URL made here asks for the wrong thing. It is made again on the
            // loading thread, where reading that source waits for its load.
            _KXLogVerbose(3, "%@ %@ makes its URL on its loading thread: a value in it is still loading",
                          ticket->className, ticket->sourceId);
            settled.reset();
            ticket->resolvedUrl = {};
            ticket->urlResolved = false;
            urlStillArriving = true;
        }
    }
    if (settled) {
        outcome = std::move(*settled);
    } else if (!ticket->asynchronous && plat::Thread::isMainThread() && (urlStillArriving || waitsOnPeer(*ticket))) {
        if (continueOnLoadingThread(weak, ticket)) return;
        outcome = LoadOutcome{{}, true, Error::make(kErrorDomain, 2, "Unable to start the loading thread")};
    } else if (ticket->localLoad) {
        outcome = ticket->localLoad();
    } else {
        if (worker && namesServer(ticket->resolvedUrl)) {
            // A synchronous request the main thread makes meanwhile waits for this load's result.
            if (auto self = weak.lock(); self && self->generation_.load() == ticket->generation) {
                self->serverLoadRunning_ = true;
            }
        }
        outcome = fetchAndParse(*ticket);
    }
    finishLoad(weak, ticket, outcome);
    if (worker) _KXLogVerbose(3, "Exiting thread: %@", threadName);
}

void KXDataSourceBase::finishLoad(const Weak<KXDataSourceBase>& weak, const std::shared_ptr<LoadTicket>& ticket,
                                  const LoadOutcome& outcome) {
    if (!outcome.failed && !textOf(ticket->itemIdKeyPath).empty()) {
        Ref<Array> list = outcome.result.array();
        if (list && list->isMutable() && !list->empty()) {
            if (auto self = weak.lock()) {
                self->joinItems(list, ticket->itemIdKeyPath, ticket->category, ticket->sourceId, ticket->shareKey);
            }
        }
    }

    if (ticket->asynchronous) {
        plat::performOnMainThread(
            [weak, ticket, outcome] {
                if (auto self = weak.lock()) self->done(*ticket, outcome);
            },
            false);
    } else if (auto self = weak.lock()) {
        self->done(*ticket, outcome);
    }
}

bool KXDataSourceBase::namesServer(const Value& resolvedUrl) {
    // By its text alone: asking the cache (and, for some policies, the server) whether a copy
    // serves is the load's own work, not repeated here.
    if (resolvedUrl.as<KXURL>()) return true;
    const std::string text = resolvedUrl.isString() ? resolvedUrl.str() : std::string();
    return text.find("://") != std::string::npos && !text.starts_with("file://");
}

bool KXDataSourceBase::waitsOnPeer(const LoadTicket& ticket) {
    if (ticket.localLoad) return ticket.localLoaderWaitsOnPeer;
    const auto [policy, expiry] = cachingOf(ticket);
    // Resolved already: the resource manager reads it as it stands.
    std::optional<KXResourceManager::ResolvedText> resolved;
    if (ticket.resolvedUrl.isString()) resolved.emplace();
    return KXResourceManager::sharedInstance()->loadAsksServer(ticket.resolvedUrl, policy, expiry, ticket.forceReload);
}

std::pair<int, double> KXDataSourceBase::cachingOf(const LoadTicket& ticket) {
    // A URL registered as a resource is cached as its definition says, not as the source does.
    if (ticket.resolvedUrl.isString()) {
        if (auto definition = KXResourceManager::sharedInstance()->getResourceDefinition(ticket.resolvedUrl)) {
            return {definition->cachePolicy_, definition->expiry_};
        }
    }
    return {ticket.policy, ticket.expiry};
}

bool KXDataSourceBase::continueOnLoadingThread(const Weak<KXDataSourceBase>& weak,
                                               const std::shared_ptr<LoadTicket>& ticket) {
    ticket->asynchronous = true;
    auto self = weak.lock();
    if (!self) return true;
    // Marked before the thread starts, so that a request answered by the thread's result does not ask again.
    if (self->generation_.load() == ticket->generation) self->serverLoadRunning_ = true;
    if (plat::Thread::detach(ticket->threadName, [weak, ticket] { runLoad(weak, ticket); })) return true;
    self->serverLoadRunning_ = false;
    ticket->asynchronous = false;
    return false;
}

std::optional<KXDataSourceBase::LoadOutcome> KXDataSourceBase::resolveUrl(LoadTicket& ticket) {
    // A URL that names the location waits a little for a placemark; never on the main thread,
    // which is where the placemark arrives.
    if (!plat::Thread::isMainThread() && urlHasLocationMacro(ticket.url)) {
        Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
        if (delegate && delegate->locationAvailable) {
            for (int i = 0; i < kPlacemarkPolls && !delegate->placemark.load(); ++i) {
                if (!plat::Thread::pause(0.1)) break;
            }
        }
    }

    KXMacroManager& macros = *KXMacroManager::sharedInstance();
    Value resolved;
    if (KXConfiguredText::isText(ticket.url)) {
        // The values the set-up put in are kept apart, and so are those resolved now: the URL
        // places each as a value, and none is read as a macro, now or at a later load.
        ticket.markedUrl = macros.resolveMarkedWithItemAndKeyIncludeLookups(ticket.url, {}, {}, true);
        resolved = macros.resolveUrlWithItemAndKeyIncludeLookups(ticket.markedUrl, {}, {}, true);
    } else if (ticket.url.as<KXURL>()) {
        // A URL record the same way: each field keeps its values apart for the next load, and
        // places them now by the field's grammar (the URL, a header, the form body). The loader
        // takes the fields as they stand.
        {
            KXMacroManager::MarksEveryValue marking;
            ticket.markedUrl = macros.resolveMacrosInObjectWithItemAndKeyIncludeLookups(ticket.url, {}, {}, true);
        }
        resolved = macros.resolveMacrosInObjectWithItemAndKeyIncludeLookups(ticket.markedUrl, {}, {}, true);
        if (Ref<KXURL> placed = resolved.as<KXURL>()) resolved = Value(placed->resolvedCopy());
    } else {
        resolved = macros.resolveMacrosInObjectWithItemAndKeyIncludeLookups(ticket.url, {}, {}, true);
    }
    ticket.resolvedUrl = resolved;
    ticket.urlResolved = true;
    if (ticket.processingLogFormat) _KXLogVerbose(3, ticket.processingLogFormat, resolved.description());

    LoadOutcome outcome;
    bool hasUrl = resolved.isObject() || (resolved.isString() && (!resolved.str().empty() || ticket.fetchesEmptyUrl));
    if (!hasUrl && resolved.isPresent() && !resolved.isNull() && !resolved.isString()) {
        // A number or a flag names nothing to load: a failed load, not an empty list.
        _KXLogVerbose(1, "%@ %@ has a dataUrl that is no URL: %@", ticket.className, ticket.sourceId, resolved.description());
        outcome.failed = true;
        outcome.error = Error::make(kErrorDomain, 3, "The dataUrl is no URL: " + resolved.description());
        return outcome;
    }
    if (!hasUrl) {
        outcome.result = ticket.emptyResult;
        return outcome;
    }
    return std::nullopt;
}

KXDataSourceBase::LoadOutcome KXDataSourceBase::fetchAndParse(LoadTicket& ticket) {
    const Value& resolved = ticket.resolvedUrl;
    LoadOutcome outcome;
    auto manager = KXResourceManager::sharedInstance();
    const auto [policy, expiry] = cachingOf(ticket);
    Ref<KXLoadedResource> loaded;
    {
        // Resolved already: the resource manager reads it as it stands.
        std::optional<KXResourceManager::ResolvedText> resolvedText;
        if (resolved.isString()) resolvedText.emplace();
        loaded = manager->loadResourceDataWithCachePolicyAndExpiryForceReload(resolved, policy, expiry,
                                                                              ticket.forceReload,
                                                                              KXBodyPurpose::DataSource);
    }
    if (loaded && loaded->data.isData()) {
        outcome = ticket.parse(loaded->data, loaded->textEncodingName);
    } else {
        outcome.failed = true;
        outcome.error = fetchError(loaded, resolved);
    }
    return outcome;
}

void KXDataSourceBase::joinItems(const Ref<Array>& items, const Value& itemIdKeyPath, const Value& category,
                                 const Value& sourceId, const Value& shareKey) const {
    if (!textOf(category).empty()) {
        KXManagedItem::joinManagedItemsInCategoryToItemsInArrayWithIdKeyPath(category, items, itemIdKeyPath);
    }
    if (!textOf(sourceId).empty()) {
        // Only a list known to be whole tells which marked items are gone.
        bool complete = !contextApplied_ && !propertiesNarrowed_;
        KXManagedItem::joinViewedItemsInSourceWithShareKeyToItemsInArray(sourceId, shareKey, items, complete);
    }
}

void KXDataSourceBase::done(const LoadTicket& ticket, const LoadOutcome& outcome) {
    if (ticket.generation != generation_.load()) {
        _KXLogVerbose(3, "Dropping the result of a superseded load of %@", classNameText());
        return;
    }
    serverLoadRunning_ = false;
    forcedLoadRunning_ = false;
    Value sourceId;
    Value shareKey;
    {
        std::lock_guard guard(publishLock_);
        if (!ticket.localLoad) {
            dataUrl_ = ticket.resolvedUrl.isAbsent() ? Value("") : ticket.resolvedUrl;
            loadedUrl_ = dataUrl_;
            markedUrl_ = ticket.markedUrl;
        }
        sourceId = sourceId_;
        shareKey = shareKey_;
    }
    if (outcome.failed) {
        {
            std::lock_guard guard(publishLock_);
            lastError_ = outcome.error;
        }
        settleAfterFailure();
        // Which source, from where: an author with several sources of one kind needs both.
        Value url = ticket.resolvedUrl.isAbsent() ? ticket.url : ticket.resolvedUrl;
        _KXLogVerbose(2, "%@ '%@' could not load %@, keeping its items: %@", classNameText(), sourceId,
                      Value(url.isString() ? url.str() : url.isPresent() ? url.description() : std::string("(no URL)")),
                      outcome.error ? outcome.error->localizedDescription() : std::string());
    } else {
        logPublish(outcome.result);
        publishResult(outcome.result);
        std::lock_guard guard(publishLock_);
        lastError_ = nullptr;
        lastUpdate_ = Value(plat::Clock::date());
    }
    setIsLoading(false);
    auto store = KXDataStore::sharedInstance();
    if (outcome.failed) {
        store->notifyObserversOfDataSourceFailureWithShareKey(sourceId, shareKey,
                                                              outcome.error ? outcome.error
                                                                            : Error::make(kErrorDomain, 1, "Load failed"),
                                                              self());
    } else {
        store->notifyObserversOfDataSourceUpdateWithShareKey(sourceId, shareKey, self());
    }
    std::vector<std::function<void()>> after;
    {
        std::lock_guard guard(publishLock_);
        after.swap(afterLoad_);
    }
    // After the observers' notice, which is queued to the main thread too.
    for (auto& then : after) plat::performOnMainThread(std::move(then), false);
}

void KXDataSourceBase::afterLoad(std::function<void()> then) {
    if (!then) return;
    {
        std::lock_guard guard(publishLock_);
        if (isLoading_) {
            afterLoad_.push_back(std::move(then));
            return;
        }
    }
    plat::performOnMainThread(std::move(then), false);
}

void KXDataSourceBase::logEmptyContext() {
    _KXLogVerbose(3, "Attempt to apply empty context properties to %@.", classNameText());
}

void KXDataSourceBase::logContextWithoutReload() {
    _KXLogVerbose(3, "New properties for %@ do not require reload", classNameText());
}

void KXDataSourceBase::logContextApplied(const Ref<Dictionary>& properties) {
    _KXLogVerbose(3, "Applying new properties to %@:\n%@", classNameText(), properties);
}

}  // namespace kx
