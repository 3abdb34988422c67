// Bringing data into the data store under fixed keys ("kx_urldata", "kx_fetcheddata",
// "kx_lastresponse" with its key path) and sending a form or one file to a web service. The
// URL work runs on a detached worker thread of its own; the run stays busy until the finish on
// the main thread clears it. A finish that arrives for a run that has since been abandoned (a
// configuration change) does nothing.
#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXContinuedRun.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXOnDataSourceUpdatedListener.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/AlertView.h"

namespace kx {

namespace {

// The name goes to the thread when it is detached. The worker sets it again only if it finds
// itself without one, so that the log lines for its start and exit can be told apart from the
// upload's.
constexpr const char* kUrlThreadName = "Process URL Action thread";
constexpr const char* kUploadThreadName = "Process Upload Data Action thread";
constexpr double kShortestUploadTimeout = 5.0;

bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }
// Text passes through unchanged. A missing value, a number or any other kind becomes empty text,
// so the records built below hold a string under each key filled this way.
Value textOrEmpty(const Value& v) { return v.isString() ? v : Value(""); }

// An owning reference to the manager itself. The lambdas handed to worker threads and to the main
// thread capture it, so the manager lives at least until the last of them has run.
Ref<KXActionManager> me(KXActionManager& manager) { return std::static_pointer_cast<KXActionManager>(manager.self()); }

void showSucceedMessage(const Value& message) {
    if (!hasText(message)) return;
    plat::AlertView::withTitle("", message.str(), nullptr, localized("strOK"), {})->show();
}

void showFailMessage(const Value& message) {
    if (!hasText(message)) return;
    plat::AlertView::withTitle(localized("strAlert"), message.str(), nullptr, localized("strOK"), {})->show();
}

// Only these schemes are read for a file to upload: the web and the application's own files
// (the resource manager keeps file reads inside the application's folders).
bool isUploadSourceUrl(const std::string& text) {
    for (const char* scheme : {"http://", "https://", "file://"}) {
        if (text.size() > std::string_view(scheme).size() && text.starts_with(scheme)) return true;
    }
    return false;
}

// Filled by static registrations before main; read-only afterwards.
std::unordered_map<int, KXActionManager::UrlDataFinisher>& urlDataFinishers() {
    // Created on first use, so a static registration in another source file finds the map whatever
    // the order of initialisation. It is never deleted, so nothing can reach it after its
    // destruction at exit.
    static auto* finishers = new std::unordered_map<int, KXActionManager::UrlDataFinisher>();
    return *finishers;
}

// Logs the message at once, at critical level, as well as wrapping it. The upload's fail step
// ignores the error it is given, so this log line is where the precise reason survives.
Ref<Error> actionError(const std::string& message) {
    _KXLogVerbose(kKXLogCritical, "%@", Value(message));
    return Error::make("KXActionManagerDomain", 1, message);
}

// Hears, for the run that waits for it, that a loadDataSource run's source has loaded, or that
// its load failed (which the listener's default would pass on as an update).
class SourceForwarder : public Object, public KXOnDataSourceUpdatedListener {
public:
    explicit SourceForwarder(KXContinuedRun run) : run_(std::move(run)) {}
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override {
        // The token is the one held since the listener was made, not the manager's present one.
        // That lets dataSourceDidUpdate recognise news meant for a run that is over. With no
        // manager left, the news is dropped.
        if (auto m = run_.manager()) m->dataSourceDidUpdate(sourceId, shareKey, run_.token());
    }
    void onDataSourceFailedWithShareKey(const Value& sourceId, const Value& shareKey, const Ref<Error>& error) override {
        if (auto m = run_.manager()) m->dataSourceDidFail(sourceId, shareKey, error, run_.token());
    }

private:
    // Pairs the manager with the run that was current when the source began to load. Both
    // callbacks go through it and do nothing once manager() gives null.
    KXContinuedRun run_;
};

}  // namespace

// ---- invokeUrl, fetchData, fetchResource, loadDataSource

void KXActionManager::performFetchAction(int code) {
    Ref<KXDataStore> store = KXDataStore::sharedInstance();
    // Each branch either settles before returning, with an error or a stored value, or leaves work
    // pending with actionContinues_ set. In the second case a later callback has to call
    // endContinuedRun.
    switch (code) {
        case 1100:
        case 1150: {
            Value url = parameterValueForName("url");
            // A ready-made KXURL or non-empty text will do. The check comes before the wait
            // message is put up, so a bad URL fails with nothing to take down.
            if (!url.as<KXURL>() && !hasText(url)) {
                return setActionError(Value(code == 1100 ? "Invalid URL for invokeUrl action" : "Invalid URL for fetchData action"));
            }
            // Everything the finish will need is copied into the record now, while the run's
            // parameters are at hand. The worker and the main-thread callbacks read the record and
            // do not ask for parameters again.
            Ref<Dictionary> record = Dictionary::make();
            record->setObjectForKey(url, Value("url"));
            record->setObjectForKey(textOrEmpty(parameterValueForName("failMessage")), Value("failMessage"));
            record->setObjectForKey(textOrEmpty(parameterValueForName("succeedMessage")), Value("succeedMessage"));
            // The finish and failure steps are shared by several actions. This code tells them
            // which store key and which error text apply.
            record->setObjectForKey(Value(code), Value("actionType"));
            retainedObject_ = Value(record);
            KXAppDelegate::appDelegate()->setAppModal(parameterValueForName("waitMessage"));
            // Set before the work starts, because processUrlData may do the whole request on this
            // very thread. The run must already count as busy when its finish is delivered.
            actionContinues_ = true;
            processUrlData(record);
            return;
        }
        case 1213: {
            // The old value goes first, before the uid is even checked, so after an invalid uid or
            // a failed load the key holds nothing rather than the result of an earlier fetch.
            store->removeSourceWithShareKey(Value("kx_fetcheddata"), Value());
            Value uid = parameterValueForName("uid");
            Ref<KXResourceManager> resources = KXResourceManager::sharedInstance();
            if (!uid.isString() || !resources->isResourceId(uid)) return setActionError(Value("Invalid uid for fetchResource action"));
            // A resource that could not be loaded leaves nothing under the key: the fetch failed.
            auto settle = [](KXActionManager& manager, const Ref<KXLoadedResource>& loaded, const Value& uid) {
                // Both a null resource and one whose data is not binary count as failure. For uid
                // "logo" and an error described as "not found" the run's error reads
                // "fetchResource failed: logo: not found"; without an error object it ends after
                // the uid.
                if (!loaded || !loaded->data.isData()) {
                    const std::string cause =
                        loaded && loaded->error ? ": " + loaded->error->localizedDescription() : std::string();
                    manager.setActionError(Value("fetchResource failed: " + uid.str() + cause));
                    return;
                }
                KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(loaded->data, Value("kx_fetcheddata"), Value());
            };
            // A download is not waited for: the run goes on when it has ended.
            auto manager = me(*this);
            // Copied by value, since runToken_ may belong to another run by the time a download
            // ends. The callback compares this copy before it touches the store or the run.
            const std::uint64_t token = runToken_;
            // A filled optional means the load has already ended, well or badly, and is settled
            // below without continuing the run. An empty one means a download is under way and the
            // callback will settle it.
            std::optional<Ref<KXLoadedResource>> atHand = resources->loadResourceDataThen(
                uid, false, KXBodyPurpose::Resource, [manager, token, uid, settle](const Ref<KXLoadedResource>& loaded) {
                    if (!manager->isCurrentRun(token)) return;
                    settle(*manager, loaded, uid);
                    // Ends the run in both outcomes. If settle has set an action error, the run
                    // ends with that error in place.
                    manager->endContinuedRun();
                });
            if (atHand) return settle(*this, *atHand, uid);
            actionContinues_ = true;
            return;
        }
        case 1200: {
            Value uid = parameterValueForName("uid");
            // An id the store does not define is turned away here, before the record is retained
            // and the wait message shown.
            if (!uid.isString() || !store->sourceDefined(uid)) return setActionError(Value("Invalid uid for loadDataSource action"));
            Ref<Dictionary> record = Dictionary::make();
            record->setObjectForKey(uid, Value("uid"));
            for (const char* key : {"keyPath", "shareKey", "reload", "failMessage", "succeedMessage"}) {
                record->setObjectForKey(textOrEmpty(parameterValueForName(key)), Value(key));
            }
            // Left out of the record when nil, so loadDataSource reads nil for it and passes on no
            // context.
            if (Value context = parameterValueForName("sourceContext"); !context.isNil()) {
                record->setObjectForKey(context, Value("sourceContext"));
            }
            retainedObject_ = Value(record);
            KXAppDelegate::appDelegate()->setAppModal(parameterValueForName("waitMessage"));
            loadDataSource(record);
            return;
        }
        default:
            return;
    }
}

// Registering a code a second time replaces the earlier finisher. Codes 1100 and 1150 store a body
// themselves, so a finisher for them would be asked only when the response has none.
void KXActionManager::registerUrlDataFinisher(int code, UrlDataFinisher finisher) { urlDataFinishers()[code] = finisher; }

void KXActionManager::processUrlData(const Ref<Dictionary>& record) {
    auto manager = me(*this);
    std::uint64_t token = runToken_;
    // If no thread can be started, the request runs on the calling thread, which then waits for
    // it. The outcome is still handed over through the main thread, so the finish follows the same
    // path either way.
    if (!plat::Thread::detach(kUrlThreadName, [manager, record, token] { manager->asyncProcessUrlData(record, token); })) {
        asyncProcessUrlData(record, token);
    }
}

void KXActionManager::asyncProcessUrlData(const Ref<Dictionary>& record, std::uint64_t token) {
    // False when the thread could not be detached and the work runs in the caller. The thread name
    // and the start and exit log lines are then skipped.
    bool worker = !plat::Thread::isMainThread();
    if (worker) {
        if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName(kUrlThreadName);
        _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(plat::Thread::currentName()));
    }
    // The action resolved its URL: what a value put in is not read for macros again.
    Ref<Dictionary> result;
    {
        // Lives for the enclosing braces only, so it covers this one invokeUrl call and nothing
        // later on the thread. That is why result is declared outside them.
        KXResourceManager::ResolvedText resolved;
        result = KXResourceManager::sharedInstance()->invokeUrl(record->objectForKey("url"));
    }
    auto manager = me(*this);
    Value error = result->objectForKey("error");
    Value body = result->objectForKey("responseData");
    // Failure is judged solely by an Error object under "error". A response with no body still
    // goes to the finish, which decides what an absent body means.
    if (error.as<Error>()) {
        plat::performOnMainThread([manager, record, token] { manager->processUrlDataFailed(record, token); }, false);
    } else {
        plat::performOnMainThread([manager, record, body, token] { manager->processUrlDataFinished(record, body, token); },
                                  false);
    }
    if (worker) _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(plat::Thread::currentName()));
}

void KXActionManager::processUrlDataFinished(const Ref<Dictionary>& record, const Value& body, std::uint64_t token) {
    // Checked before anything else, so a late result changes neither the store nor the error,
    // shows no message and does not end the run that has since taken over.
    if (!isCurrentRun(token)) return;
    int code = record->objectForKey("actionType").intValue();
    // A response without a body (or an empty one) leaves the key's earlier value in place.
    bool hasBody = body.data() && !body.data()->empty();
    // With a 20-byte body, code 1100 fills "kx_urldata" and code 1150 fills "kx_fetcheddata".
    // Another code, say 1300, goes to its registered finisher, with or without a body.
    if (hasBody && (code == 1100 || code == 1150)) {
        KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(body, Value(code == 1100 ? "kx_urldata" : "kx_fetcheddata"),
                                                                   Value());
    } else if (auto found = urlDataFinishers().find(code); found != urlDataFinishers().end()) {
        // The finisher decides how the run goes on. Failed takes the common failure path, with its
        // message and error. Continues returns with the record retained and the run still busy, so
        // the finisher has taken on ending it. Succeeded drops through to the success message.
        switch (found->second(*this, record, body)) {
            case UrlDataOutcome::Failed: return processUrlDataFailed(record, token);
            case UrlDataOutcome::Continues: return;
            case UrlDataOutcome::Succeeded: break;
        }
    }
    showSucceedMessage(record->objectForKey("succeedMessage"));
    // Released before the run is ended. Clearing it afterwards could wipe an object that a
    // following run had already put there.
    retainedObject_ = Value();
    endContinuedRun();
}

void KXActionManager::processUrlDataFailed(const Ref<Dictionary>& record, std::uint64_t token) {
    if (!isCurrentRun(token)) return;
    int code = record->objectForKey("actionType").intValue();
    Ref<KXDataStore> store = KXDataStore::sharedInstance();
    // Reached from a failed request and from a finisher that answers Failed. Unlike a success
    // without a body, a failed invokeUrl or fetchData removes the key's earlier value. A newly
    // registered code needs a case of its own here to get an error text, as the default sets none.
    switch (code) {
        case 1100:
            store->removeSourceWithShareKey(Value("kx_urldata"), Value());
            setActionError(Value("invokeUrl failed"));
            break;
        case 1150:
            store->removeSourceWithShareKey(Value("kx_fetcheddata"), Value());
            setActionError(Value("fetchData failed"));
            break;
        case 1300: setActionError(Value("addPass failed")); break;
        case 1310: setActionError(Value("removePass failed")); break;
        case 1320: setActionError(Value("replacePass failed")); break;
        default: break;
    }
    showFailMessage(record->objectForKey("failMessage"));
    retainedObject_ = Value();
    endContinuedRun();
}

void KXActionManager::loadDataSource(const Ref<Dictionary>& record) {
    Ref<KXDataStore> store = KXDataStore::sharedInstance();
    // Both keys are emptied before the load begins, so while it runs, and after it fails, nobody
    // reads the previous response or pairs a new response with an old key path.
    store->removeSourceWithShareKey(Value("kx_lastresponse"), Value());
    store->removeSourceWithShareKey(Value("kx_lastresponsekeypath"), Value());
    Value uid = record->objectForKey("uid");
    Value shareKey = record->objectForKey("shareKey");
    // An empty share key counts as none given. The same normalised value is used to mark the
    // reload, fetch the source and register the listener, so all three speak of the same source.
    if (shareKey.isString() && shareKey.str().empty()) shareKey = Value();
    // The mark has to come before the source is asked for, since the request just below is the one
    // it is meant for.
    if (readFlag(record->objectForKey("reload"), "reload")) store->markReloadForSourceWithShareKey(uid, shareKey);
    Value source = store->getSourceWithShareKeyAndContextForItemAndKey(uid, shareKey, record->objectForKey("sourceContext"),
                                                                      retainedItem_, retainedKey_);
    if (source.isNil()) {
        retainedObject_ = Value();
        return setActionError(Value("loadDataSource failed"));
    }
    // Kept in the retained record because the callback for a loading source gets only ids.
    // loadDataSourceFinished takes the source from here.
    record->setObjectForKey(source, Value("src"));
    // Null for plain stored data, which has no loading state and counts as loaded. Only a
    // KXDataSource can send the run into waiting.
    auto* live = source.isObject() ? dynamic_cast<KXDataSource*>(source.object().get()) : nullptr;
    if (live && live->isLoading()) {
        // Kept in a member because the same object is needed later to stop the notifications. It
        // captures the current run, so it must be made while that run is still the current one.
        sourceListener_ = std::make_shared<SourceForwarder>(KXContinuedRun(*this));
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(sourceListener_, uid, shareKey);
        actionContinues_ = true;
        return;
    }
    // A load that has already ended (a synchronous source) may have ended in failure.
    if (live) {
        // Null means the load ended well. Otherwise the failure is reported just as for a source
        // that failed while the run was waiting.
        if (Ref<Error> error = live->lastError()) return loadDataSourceFailedWithError(error);
    }
    loadDataSourceFinished(record);
}

void KXActionManager::dataSourceDidUpdate(const Value&, const Value&, std::uint64_t token) {
    if (sourceListener_) KXDataStore::sharedInstance()->stopNotifyingObserverByAnyDataSource(sourceListener_);
    sourceListener_ = nullptr;
    if (!isCurrentRun(token)) return;
    // The record retained by performFetchAction is the only link back to the source, the key path
    // and the messages. If it is gone, nothing is stored.
    if (Ref<Dictionary> record = retainedObject_.dictionary()) loadDataSourceFinished(record);
}

void KXActionManager::dataSourceDidFail(const Value&, const Value&, const Ref<Error>& error, std::uint64_t token) {
    if (sourceListener_) KXDataStore::sharedInstance()->stopNotifyingObserverByAnyDataSource(sourceListener_);
    sourceListener_ = nullptr;
    if (!isCurrentRun(token)) return;
    loadDataSourceFailedWithError(error);
}

void KXActionManager::loadDataSourceFinished(const Ref<Dictionary>& record) {
    Ref<KXDataStore> store = KXDataStore::sharedInstance();
    store->addSourceForKeyWithShareKey(record->objectForKey("src"), Value("kx_lastresponse"), Value());
    // Stored beside the response, under a key of its own, and always written. Without a key path
    // this is empty text.
    store->addSourceForKeyWithShareKey(textOrEmpty(record->objectForKey("keyPath")), Value("kx_lastresponsekeypath"), Value());
    showSucceedMessage(record->objectForKey("succeedMessage"));
    retainedObject_ = Value();
    // Also reached directly from loadDataSource when the source was ready at once. That path does
    // not set actionContinues_, so this call serves runs that waited and runs that did not.
    endContinuedRun();
}

// For callers that know no cause: the reason then carries the uid, if there is one, but no text in
// brackets.
void KXActionManager::loadDataSourceFailed(const Value&) { loadDataSourceFailedWithError(nullptr); }

void KXActionManager::loadDataSourceFailedWithError(const Ref<Error>& error) {
    Ref<KXDataStore> store = KXDataStore::sharedInstance();
    store->removeSourceWithShareKey(Value("kx_lastresponse"), Value());
    store->removeSourceWithShareKey(Value("kx_lastresponsekeypath"), Value());
    // Read before retainedObject_ is cleared below, since both the message and the uid in the
    // reason come from it. Without a record, the plain reason is still set.
    Ref<Dictionary> record = retainedObject_.dictionary();
    if (record) showFailMessage(record->objectForKey("failMessage"));
    // The reason names the source and why its load failed, for the author reading the trace.
    std::string reason = "loadDataSource failed";
    // For uid "news" and an error described as "timed out" the finished reason is "loadDataSource
    // failed: news (timed out)". Either part is left out when it is empty.
    if (Value uid = record ? record->objectForKey("uid") : Value(); uid.isString() && !uid.str().empty()) {
        reason += ": " + uid.str();
    }
    if (error && !error->localizedDescription().empty()) reason += " (" + error->localizedDescription() + ")";
    setActionError(Value(reason));
    retainedObject_ = Value();
    endContinuedRun();
}

// ---- uploadData

void KXActionManager::performUploadAction() {
    Value url = parameterValueForName("url");
    Value form = parameterValueForName("form");
    Value data = parameterValueForName("data");
    // One of the two is enough and both may be given: the form's fields and the file then travel
    // in the same request.
    if (form.isNil() && data.isNil()) return setActionError(Value("Must have one of 'form' or 'data' for uploadData action"));
    if (!url.as<KXURL>() && !hasText(url)) return setActionError(Value("Invalid URL for uploadData action"));
    Ref<Dictionary> record = Dictionary::make();
    record->setObjectForKey(url, Value("url"));
    record->setObjectForKey(textOrEmpty(parameterValueForName("failMessage")), Value("failMessage"));
    record->setObjectForKey(textOrEmpty(parameterValueForName("succeedMessage")), Value("succeedMessage"));
    // The file name, part name and type describe the file, so they are recorded only along with
    // it. A form sent alone ignores them.
    if (!data.isNil()) {
        record->setObjectForKey(data, Value("data"));
        for (const char* key : {"fileName", "name", "mimeType"}) {
            if (Value v = parameterValueForName(key); !v.isNil()) record->setObjectForKey(v, Value(key));
        }
    }
    // Absent values are not recorded, so the worker finds nil and leaves that part of the request
    // as it was configured.
    for (const char* key : {"form", "headers", "timeout"}) {
        if (Value v = parameterValueForName(key); !v.isNil()) record->setObjectForKey(v, Value(key));
    }
    retainedObject_ = Value(record);
    KXAppDelegate::appDelegate()->setAppModal(parameterValueForName("waitMessage"));
    actionContinues_ = true;
    auto manager = me(*this);
    std::uint64_t token = runToken_;
    // As for the URL actions, the upload runs in the caller if no thread can be started. The
    // record and busy flag are in place before this point for that reason.
    if (!plat::Thread::detach(kUploadThreadName, [manager, record, token] { manager->asyncProcessUploadData(record, token); })) {
        asyncProcessUploadData(record, token);
    }
}

void KXActionManager::asyncProcessUploadData(const Ref<Dictionary>& record, std::uint64_t token) {
    bool worker = !plat::Thread::isMainThread();
    if (worker) {
        if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName(kUploadThreadName);
        _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(plat::Thread::currentName()));
    }
    auto manager = me(*this);
    // The one way out for every failure on this thread. It captures by reference because it is
    // called only within this function, while the block it posts copies what it needs, as that may
    // run after this function has returned.
    auto fail = [&](const Ref<Error>&) {
        plat::performOnMainThread([manager, record, token] { manager->processUploadDataFailed(record, token); }, false);
        if (worker) _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(plat::Thread::currentName()));
    };

    // 1. The request; the configured one is copied, never changed.
    Value urlValue = record->objectForKey("url");
    // The action resolved its parameters, which are asked for as they stand: the URL, its fields,
    // its headers and the file's URL.
    Ref<KXURL> request = urlValue.as<KXURL>() ? urlValue.as<KXURL>()->resolvedCopy()
                                              : KXURL::KXURLWithNSURL(KXURL::NSURLWithResolvedString(urlValue));
    if (!request) return fail(actionError("Invalid URL for uploadData action"));
    // A method set in the configured request, PUT for instance, is kept. POST fills in only when
    // there is none.
    if (!request->method || request->method->empty()) request->method = "POST";

    // 2. Fields and headers.
    if (Ref<Dictionary> form = record->objectForKey("form").dictionary()) {
        for (const auto& [name, value] : *form) request->addPostParameterValue(name, value);
    }
    if (Ref<Dictionary> headers = record->objectForKey("headers").dictionary()) {
        for (const auto& [name, value] : *headers) request->addHeaderValue(name, value);
    }

    // 3. The file.
    Value data = record->objectForKey("data");
    Value file;
    // Stays nil unless the file was fetched. For a stored value or data passed in directly, the
    // name and type therefore have no URL to be worked out from.
    Value attachmentUrl;
    Ref<KXResourceManager> resources = KXResourceManager::sharedInstance();
    // Fills file and attachmentUrl together, and leaves both untouched when the request fails. The
    // address is passed separately because a KXURL object may have no text of its own.
    auto fetch = [&](const Value& url, const Value& urlString) -> bool {
        KXResourceManager::ResolvedText resolved;
        Ref<Dictionary> fetched = resources->invokeUrl(url);
        if (fetched->objectForKey("error").as<Error>()) return false;
        file = fetched->objectForKey("responseData");
        attachmentUrl = urlString;
        return true;
    };
    if (data.isString()) {
        // A source id first, then a URL; a URL no source is named by (a picked photo's file) is
        // not asked of the store, which would log a failure for every upload that goes well.
        Ref<KXDataStore> store = KXDataStore::sharedInstance();
        Value stored = isUploadSourceUrl(data.str()) && !store->sourceDefined(data)
                           ? Value()
                           : store->getSourceWithShareKey(data, Value());
        if (!stored.isNil()) {
            file = stored;
        } else if (isUploadSourceUrl(data.str())) {
            if (!fetch(data, data)) return fail(nullptr);
        } else {
            _KXLogVerbose(kKXLogWarning, "Upload data is neither a stored value nor a URL: %@", data);
        }
    } else if (auto url = data.as<KXURL>()) {
        if (!fetch(data, url->urlString ? Value(*url->urlString) : Value())) return fail(nullptr);
    } else if (data.isData() || data.as<plat::Image>()) {
        file = data;
    } else if (data.isNil()) {
        // Reached when no data was given. At least one form field is then needed, since a form
        // that is empty or not a dictionary would leave nothing to send.
        Ref<Dictionary> form = record->objectForKey("form").dictionary();
        if (!form || form->empty()) return fail(actionError("Missing both data and form values for uploadData"));
    } else {
        return fail(actionError("Unable to process specified upload data"));
    }
    // A stored value of another kind (a data source, say) cannot be sent as a file.
    if (!file.isNil() && !file.isData() && !file.as<plat::Image>()) {
        return fail(actionError("Unable to process specified upload data"));
    }

    if (!file.isNil()) {
        // 5. Its name and type.
        Ref<Dictionary> info = getAttachmentInfoForUrlStringWithFileNameAndMimeType(
            attachmentUrl, record->objectForKey("fileName"), record->objectForKey("mimeType"));
        std::string fileName = textOf(info->objectForKey("fileName"));
        std::string mimeType = textOf(info->objectForKey("mimeType"));
        std::string ext = textOf(info->objectForKey("ext"));
        // 6. An image is encoded by its extension; anything but PNG goes as JPEG.
        if (auto image = file.as<plat::Image>()) {
            // Extension "png" sends PNG data and "jpg" sends JPEG, each with its type as found.
            // "gif" logs a warning, sends JPEG and changes the type to image/jpeg, so that the
            // type declared matches the bytes.
            if (ext == "png") {
                file = Value(image->pngData());
            } else {
                if (ext != "jpeg" && ext != "jpg") {
                    _KXLogVerbose(kKXLogWarning, "Unable to process image to specified mime type: %@. Converting to jpg.",
                                  Value(mimeType));
                    mimeType = "image/jpeg";
                }
                file = Value(image->jpegData(0.8));
            }
        }
        // 7. The part.
        Value name = record->objectForKey("name");
        // The part is called "submitted" when the name is missing, empty or not text.
        request->addPostFileWithKeyAndContentTypeAndFileName(file, hasText(name) ? name : Value("submitted"), Value(mimeType),
                                                             Value(fileName));
    }

    // 8. The time-out, never below five seconds.
    Value timeout = KXDataTypeHelper::coerceObjectToType(record->objectForKey("timeout"), 2);
    // A time-out of 2 becomes 5 and one of 30 stays 30. A value that cannot be read as a number
    // leaves the request's own time-out alone.
    if (!timeout.isNil() && (timeout.isNumber())) request->timeout = std::max(timeout.doubleValue(), kShortestUploadTimeout);

    // 9. Send.
    Ref<Dictionary> result;
    {
        KXResourceManager::ResolvedText resolved;
        result = resources->invokeUrl(Value(request));
    }
    // Only success or failure matters here: unlike the fetch actions, the response body is not
    // stored. The cause of a failure is not passed on to the run either.
    if (result->objectForKey("error").as<Error>()) return fail(nullptr);
    plat::performOnMainThread([manager, record, token] { manager->processUploadDataFinished(record, token); }, false);
    if (worker) _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(plat::Thread::currentName()));
}

void KXActionManager::processUploadDataFinished(const Ref<Dictionary>& record, std::uint64_t token) {
    // The configuration may have changed while the file was being sent. The upload itself is not
    // undone, but its messages and result no longer concern the current run.
    if (!isCurrentRun(token)) return;
    showSucceedMessage(record->objectForKey("succeedMessage"));
    retainedObject_ = Value();
    endContinuedRun();
}

void KXActionManager::processUploadDataFailed(const Ref<Dictionary>& record, std::uint64_t token) {
    if (!isCurrentRun(token)) return;
    // The error is set before the run is ended, so that it ends as failed. The text is the same
    // for every cause.
    setActionError(Value("uploadData failed"));
    showFailMessage(record->objectForKey("failMessage"));
    retainedObject_ = Value();
    endContinuedRun();
}

}  // namespace kx
