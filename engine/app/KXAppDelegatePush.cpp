// Pushes and downloaded notifications carry commands for the engine: a payload becomes the
// pending command, approved by the user unless the user has just opened the application from
// it. The device registers with the push-registration server whenever that server's URL
// changes; the notification server is asked for news once per activation; pending local
// notifications are tidied when one arrives.
#include <chrono>
#include <string>
#include <thread>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXAppDelegateInternal.h"
#include "engine/app/KXConfigManager.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXPlistSource.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringJSON.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXMadeBounds.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/LocalNotification.h"

namespace kx {

namespace {

// Each name is used twice: detach gets it when the thread starts, and the thread's own method sets
// it if it finds the thread unnamed, so the start and exit log lines have a name to show.
constexpr const char* kRegisterThreadName = "Register with ZIZE for push thread";
constexpr const char* kNotificationThreadName = "Startup Download Notification thread";

std::shared_ptr<plat::UserDefaults> defaults() { return plat::UserDefaults::standardUserDefaults(); }

Ref<KXAppDelegate> selfOf(KXAppDelegate& d) { return std::static_pointer_cast<KXAppDelegate>(d.self()); }

// Nil, a value of another type and an empty string all count as missing, which lets serverUrl pass
// over a preference that is set but blank.
bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }

double now() { return plat::Clock::date().sinceReferenceDate; }

// The preference, else the one the master configuration gave, else the information property
// list's; macro-resolved.
Value serverUrl(const char* preference, const char* fromConfig, const char* infoKey) {
    auto prefs = defaults();
    // With an empty preference and a value from the configuration, the second read wins and the
    // bundle is not asked. If all three are blank the result is Nil, which the callers take as a
    // reason to log and stop.
    Value url = prefs->stringForKey(preference);
    if (!hasText(url)) url = prefs->stringForKey(fromConfig);
    if (!hasText(url)) url = plat::Bundle::mainBundle()->objectForInfoDictionaryKey(infoKey);
    if (!hasText(url)) return Value();
    // The server URLs the settings keep are read as configuration on purpose (a named road).
    return KXMacroManager::sharedInstance()->resolveUrl(url.asConfigured());
}

void starting() { _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(plat::Thread::currentName())); }
void exiting() { _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(plat::Thread::currentName())); }

Value describe(const Ref<Error>& error) { return error ? Value(error->localizedDescription()) : Value(); }
Value reason(const Ref<Error>& error) { return error ? error->localizedFailureReason() : Value(); }

}  // namespace

// ---- payloads

bool KXAppDelegate::processPushPayload(const Value& received) {
    // A payload is read as configuration on purpose (its sender is the application's own server):
    // one of the named roads by which text from outside becomes configured text.
    Value payload = KXMacroManager::sharedInstance()->resolveMacrosInObjectWithItem(
        KXConfiguredText::treeAsConfigured(received), Value());
    // Anything but a dictionary is refused here, before the last payload, the status or the
    // pending command is touched.
    Ref<Dictionary> dictionary = payload.dictionary();
    if (!dictionary) return false;

    Value alert;
    Value name;
    Value key;
    Ref<Dictionary> params = Dictionary::make();
    // Sorts the entries by key. For example {"aps": {"alert": {"body": "Hi"}}, "cmd": "open", "k":
    // "7", "x": "1"} gives alert "Hi", name "open", key "7" and params {"x": "1"}.
    for (const auto& [k, v] : *dictionary) {
        if (k.isString() && k.str() == "aps") {
            if (Ref<Dictionary> aps = v.dictionary()) {
                Value a = aps->objectForKey("alert");
                // The alert may be plain text or a dictionary with its words under "body". Any
                // other shape leaves the alert Nil.
                if (Ref<Dictionary> body = a.dictionary()) a = body->objectForKey("body");
                if (a.isString()) alert = a;
            }
        } else if (k.isString() && (k.str() == "cmd" || k.str() == "command")) {
            // If a payload has both "cmd" and "command", the first one the loop reaches with a
            // value is kept and the other is dropped; neither goes into the params.
            if (name.isNil()) name = v;
        } else if (k.isString() && k.str() == "k") {
            key = v;
        } else {
            params->setObjectForKey(v, k);
        }
    }
    // A command or an alert is enough. An alert alone becomes a "message" command, and so does an
    // alert beside a name that is not text.
    if (!hasText(name) && !hasText(alert)) return false;
    if (!hasText(name)) name = Value("message");

    const std::string n = textOf(name);
    if (n == "message" || n == "msg" || n == "notify" || n == "nc") {
        std::string text = textOf(params->objectForKey("text"));
        std::string a = textOf(alert);
        // Alert "Hi" and text "Bye" join as "Hi", a blank line, then "Bye". If just one is present
        // it stands alone, with no blank line, and if neither is, the text becomes an empty
        // string.
        std::string joined = !a.empty() && !text.empty() ? a + "\n\n" + text : !a.empty() ? a : text;
        params->setObjectForKey(Value(joined), "text");
        // The alert's words are now in the params. Left set, they would also be passed on as the
        // approval detail and appear twice.
        alert = Value();
    }
    // Keeps the payload as received, before macros were resolved, because
    // asyncNotificationDownload compares it with freshly parsed, unresolved JSON. It is stored
    // before the command is prepared, so a payload whose command can't be prepared is remembered
    // too.
    setLastPayload(received.dictionary() ? Value(received.dictionary()->copy()) : received);
    bool prepared = prepCommandWithParamsAndApprovalDetail(name, params, alert);
    // Set whether or not the command was prepared, and with Nil when the payload had no "k".
    setStatusValueForKey(key, "last_notification_key");
    if (prepared) return true;
    _KXLogVerbose(kKXLogCritical, "Received invalid push payload:\n%@", received);
    return false;
}

Value KXAppDelegate::lastPayload() const {
    // The lock is needed because the download thread reads and writes this value while payloads
    // are also processed on the main thread.
    std::lock_guard guard(payloadLock_);
    return lastPayloadProcessed_;
}

void KXAppDelegate::setLastPayload(const Value& payload) {
    std::lock_guard guard(payloadLock_);
    lastPayloadProcessed_ = payload;
}

void KXAppDelegate::applicationDidReceiveRemoteNotification(plat::Application&, const Value& userInfo) {
    _KXLogVerbose(kKXLogInfo, "App did receive remote notification.");
    auto prefs = defaults();
    // Stored before the payload is looked at, so a refused push moves the date too.
    // asyncNotificationDownload reads the same key and skips its request if the URL has not
    // changed since then.
    prefs->setObjectForKey(Value(plat::Clock::date()), "kx_last_notification_date");
    writePreferencesOrLog("the last notification's date");
    _KXLogAnalyticVerbose(kKXAnalyticProcessPush, userInfo);
    // A refused payload leaves commandApprove as it was and schedules nothing. Otherwise the time
    // since entering the foreground decides: 1.5 seconds gives false, 2.0 or more gives true.
    if (!processPushPayload(userInfo)) return;
    // A push the user has just opened the application from needs no second question.
    commandApprove = now() - enteredForeground >= 2.0;
    app_internal::performAfterDelay(selfOf(*this), &KXAppDelegate::processCommand, 0);
}

// ---- push registration

namespace {
// What the screens that drew the push token hear of when it comes: no source of the data store,
// so none a screen is bound to.
constexpr const char* kDeviceToken = "kx_devicetoken";
}  // namespace

Value KXAppDelegate::deviceToken() const {
    std::lock_guard lock(deviceTokenLock_);
    return deviceToken_;
}

void KXAppDelegate::setDeviceToken(const Value& token) {
    {
        // The inner block releases the lock before the waiting screens are told, so one that reads
        // deviceToken() in answer does not meet the lock still held.
        std::lock_guard lock(deviceTokenLock_);
        deviceToken_ = token;
    }
    // Off the main thread the token is stored but nobody is told. deviceTokenArrivesLater has the
    // same restriction, so both use the record of waiting screens from the main thread only.
    if (plat::Thread::isMainThread()) deviceTokenDrawnBeforeItCame.came(Value(kDeviceToken), {});
}

// True means the caller has been noted and will hear when a token is set on the main thread. False
// means nothing was noted.
bool KXAppDelegate::deviceTokenArrivesLater() {
    if (!plat::Thread::isMainThread()) return false;
    deviceTokenDrawnBeforeItCame.note();
    return true;
}

void KXAppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(plat::Application&,
                                                                               const Data& token) {
    setDeviceToken(Value(token));
    _KXLogVerbose(kKXLogInfo, "App did register for remote notifications with device token: %@.",
                  Value(Value(token).description()));
    // Registration waits for a server's answer, so it gets its own thread. The strong reference
    // keeps the delegate alive until asyncRegisterForPush returns.
    Ref<KXAppDelegate> me = selfOf(*this);
    if (!plat::Thread::detach(kRegisterThreadName, [me] { me->asyncRegisterForPush(); })) {
        _KXLogVerbose(kKXLogCritical, "Can't start thread: %@", Value(kRegisterThreadName));
    }
}

void KXAppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(plat::Application&,
                                                                               const Ref<Error>& error) {
    _KXLogVerbose(kKXLogWarning, "App Failed to register for remote notifications.\nError: %@\nReason: %@",
                  describe(error), reason(error));
}

void KXAppDelegate::asyncRegisterForPush() {
    if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName(kRegisterThreadName);
    starting();
    // The address is compared after its macros are resolved, so a macro that now gives another
    // value counts as a changed URL and leads to a new registration.
    Value url = serverUrl("kx_push_registration_url", "kx_push_registration_url_cfg", "KXPushRegistrationUrl");
    auto prefs = defaults();
    if (!hasText(url)) {
        _KXLogVerbose(kKXLogWarning,
                      "App enabled for push but KXPushRegistrationUrl not defined. Registration for push not attempted.");
    } else if (prefs->stringForKey("kx_registered_for_push") == url) {
        _KXLogVerbose(kKXLogInfo, "KXPushRegistrationUrl has not changed.");
    } else {
        _KXLogVerbose(kKXLogInfo, "KXPushRegistrationUrl has changed. Attempting to register for push: %@", url);
        Ref<plat::URL> target = plat::URL::withString(url.str());
        // An address that can't be parsed gives a null request as well, so one check below covers
        // both cases.
        Ref<KXHTTPRequest> request = target ? KXHTTPRequest::requestWithURL(target) : nullptr;
        if (!request) {
            _KXLogVerbose(kKXLogWarning, "Failed to register for push: %@\nReason: %@", url, Value("not a valid URL"));
        } else {
            request->setShouldAttemptPersistentConnection(false);
            request->setBodyPurpose(KXBodyPurpose::PushPayload);
            request->startSynchronous();
            // The error is checked before the status: a request can end without an error and still
            // be answered with something other than 200, which is logged separately below.
            if (Ref<Error> error = request->error()) {
                _KXLogVerbose(kKXLogWarning, "Failed to register for push: %@\nReason: %@", describe(error),
                              reason(error));
            } else if (request->responseStatusCode() == 200) {
                _KXLogVerbose(kKXLogInfo, "Successfully registered for push: %@", url);
                // The status is set on the main thread without waiting for it. The block holds the
                // delegate weakly and does nothing if it has gone by then.
                Weak<KXAppDelegate> weak = selfOf(*this);
                plat::performOnMainThread(
                    [weak] {
                        if (auto me = weak.lock()) me->setStatusValueForKey(Value("YES"), "push_enabled");
                    },
                    false);
                // Written only after a 200. Any failure leaves the old value in place, so the next
                // device token callback tries again.
                prefs->setObjectForKey(url, "kx_registered_for_push");
                writePreferencesOrLog("the push registration");
            } else {
                _KXLogVerbose(kKXLogWarning, "Failed to register for push: %@", request->responseStatusMessage());
            }
        }
    }
    exiting();
}

// ---- local notifications

void KXAppDelegate::applicationDidReceiveLocalNotification(plat::Application&,
                                                           const Ref<plat::LocalNotification>& notification) {
    _KXLogVerbose(kKXLogInfo, "App did receive local notification: %@",
                  notification ? notification->userInfo() : Value());
    processLocalNotification(notification);
}

void KXAppDelegate::processLocalNotification(const Ref<plat::LocalNotification>&) {
    Ref<plat::Application> app = plat::Application::sharedApplication();
    // The list must be taken before cancelling, since afterwards there would be nothing left to
    // put back. With three pending and one of them a "region_event", all three are cancelled and
    // two are scheduled again.
    std::vector<Ref<plat::LocalNotification>> scheduled = app->scheduledLocalNotifications();
    app->cancelAllLocalNotifications();
    for (const Ref<plat::LocalNotification>& n : scheduled) {
        Ref<Dictionary> info = n->userInfo().dictionary();
        // A notification without a userInfo dictionary or a "uid" gets Nil here and is therefore
        // kept.
        Value uid = info ? info->objectForKey("uid") : Value();
        if (!(uid.isString() && uid.str() == "region_event")) app->scheduleLocalNotification(n);
    }
}

// ---- notification download

void KXAppDelegate::checkForNotificationDownload() {
    // Every activation asks; while no configuration can be shown the first thread is still
    // waiting, and more would only pile up beside it.
    std::shared_ptr<std::atomic<bool>> busy = notificationDownloadBusy_;
    // Setting the flag and reading its old value is one atomic step, so two activations close
    // together can't both start a thread.
    if (busy->exchange(true)) {
        _KXLogVerbose(kKXLogInfo, "Notification download already pending.");
        return;
    }
    Weak<KXAppDelegate> weak = selfOf(*this);
    if (!plat::Thread::detach(kNotificationThreadName, [weak, busy] {
            // The destructor clears the flag on each way out of the thread, including the early
            // return while waiting. The flag is shared rather than reached through the delegate,
            // so this works even after the delegate has gone.
            struct Done {
                std::shared_ptr<std::atomic<bool>> busy;
                ~Done() { busy->store(false); }
            } done{busy};
            // The download waits for a configuration to be shown. Meanwhile the thread holds
            // the delegate only weakly: a delegate the application lets go ends the wait, and so
            // does the application's end.
            while (!KXConfigManager::sharedInstance()->currentConfig()) {
                if (weak.expired() || !plat::Thread::pause(0.5)) return;
            }
            // From here the delegate is held strongly until the download has finished.
            if (auto me = weak.lock()) me->asyncNotificationDownload();
        })) {
        // The thread never ran, so its Done never will. Without this line every later activation
        // would find a download pending.
        busy->store(false);
        _KXLogVerbose(kKXLogCritical, "Can't start thread: %@", Value(kNotificationThreadName));
    }
}

void KXAppDelegate::asyncNotificationDownload() {
    if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName(kNotificationThreadName);
    starting();
    // Logs the exit on each of the many returns below.
    struct Exit {
        ~Exit() { exiting(); }
    } exit;
    Weak<KXAppDelegate> weak = selfOf(*this);
    // Reports a failure on the main thread without waiting, and without keeping the delegate alive
    // for it.
    auto fail = [weak](const Value& url) {
        plat::performOnMainThread(
            [weak, url] {
                if (auto me = weak.lock()) me->asyncNotificationDownloadDidFail(url);
            },
            false);
    };

    // Through checkForNotificationDownload a configuration has already been seen, so this normally
    // passes at once. It matters when the method is called directly; a pause that returns false
    // ends the download.
    while (!KXConfigManager::sharedInstance()->currentConfig()) {
        if (!plat::Thread::pause(0.5)) return;
    }

    Value url = serverUrl("kx_notification_url", "kx_notification_url_cfg", "KXNotificationUrl");
    if (!hasText(url)) {
        _KXLogVerbose(kKXLogInfo, "Notification URL not specified. Download not attempted.");
        return;
    }
    _KXLogVerbose(kKXLogInfo, "Attempting to download Notification from: %@", url);
    auto prefs = defaults();
    Value last = prefs->objectForKey("kx_last_notification_date");
    // Without a stored date there is nothing to compare with, so the change check is skipped and
    // the payload is requested straight away.
    if (const Date* since = last.date()) {
        if (!KXResourceManager::sharedInstance()->urlHasChangedSince(url, *since)) {
            _KXLogVerbose(kKXLogInfo, "Notification data has not changed since: %@. No data retrieval attempted.", last);
            return;
        }
        _KXLogVerbose(kKXLogInfo, "Notification data has changed since: %@. Attempting to retrieve data.", last);
    } else {
        _KXLogVerbose(kKXLogInfo, "Notification URL has never been called. Attempting to retrieve data.");
    }

    Ref<plat::URL> target = plat::URL::withString(url.str());
    Ref<KXHTTPRequest> request = target ? KXHTTPRequest::requestWithURL(target) : nullptr;
    if (!request) {
        _KXLogVerbose(kKXLogWarning, "Failed to download notification payload: %@\nReason: %@", url, Value());
        fail(url);
        return;
    }
    request->setBodyPurpose(KXBodyPurpose::PushPayload);
    request->setShouldAttemptPersistentConnection(false);
    request->startSynchronous();
    if (Ref<Error> error = request->error()) {
        _KXLogVerbose(kKXLogWarning, "Failed to download notification payload: %@\nReason: %@", describe(error),
                      reason(error));
        fail(url);
        return;
    }
    if (request->responseStatusCode() != 200) {
        _KXLogVerbose(kKXLogWarning, "Failed to download notification payload: %@", request->responseStatusMessage());
        fail(url);
        return;
    }
    _KXLogVerbose(kKXLogInfo, "Received successful response from notification server: %@", url);
    Data body = request->responseData();
    // An empty body means no news, not a failure. The stored date stays as it was, so the next
    // check still measures from the earlier one.
    if (body.empty()) {
        _KXLogVerbose(kKXLogInfo, "No notification data in response.");
        return;
    }
    // A server that sends Latin-1 still gets its payload read rather than refused as bad JSON.
    std::string text = KXPlistSource::textFromBytes(body);
    if (text.empty()) return;
    // Counted as it is made: a body within its bound in bytes can make thirty times as much.
    plat::MadeBound bound = KXBodyBounds::madeBoundFor(KXBodyPurpose::PushPayload);
    Value parsed = NSStringJSON::JSONValue(text, &bound);
    // Passing the bound and malformed JSON both give Nil, so the bound has to be asked first for
    // the log to give the right reason.
    if (parsed.isNil() && bound.passed()) {
        _KXLogVerbose(kKXLogWarning, "Notification payload refused: %@\nReason: %@", url,
                      Value(KXBodyBounds::madeRefusal(KXBodyPurpose::PushPayload, bound)));
        fail(url);
        return;
    }
    if (parsed.isNil()) {
        _KXLogVerbose(kKXLogCritical, "Unable to parse JSON value from response.");
        fail(url);
        return;
    }
    // The date moves only once a payload has been parsed. After the failures above it is
    // unchanged, and a later activation can fetch the same news again.
    prefs->setObjectForKey(Value(plat::Clock::date()), "kx_last_notification_date");
    writePreferencesOrLog("the last notification's date");
    // Catches news that was already handled, whether it came as a push or from an earlier
    // download.
    if (KXEqual(parsed, lastPayload())) {
        _KXLogVerbose(kKXLogInfo, "Downloaded notification was previously processed. Ignoring.");
        return;
    }
    // Recorded before the main thread gets the payload, so another download sees it even if that
    // block has not run yet.
    setLastPayload(parsed);
    plat::performOnMainThread(
        [weak, parsed] {
            if (auto me = weak.lock()) me->asyncNotificationDownloadDidSucceed(parsed);
        },
        false);
}

void KXAppDelegate::asyncNotificationDownloadDidSucceed(const Value& payload) {
    _KXLogAnalyticVerbose(kKXAnalyticProcessPull, payload);
    // Valid JSON that is not a dictionary, such as an array, stops here without preparing a
    // command.
    if (!payload.isDictionary() || !processPushPayload(payload)) return;
    _KXLogVerbose(kKXLogInfo, "Received Notification payload:\n%@", payload);
    // The user didn't open the application from a downloaded payload, so its command is put to
    // them whatever the time since entering the foreground, unlike a push.
    commandApprove = true;
    app_internal::performAfterDelay(selfOf(*this), &KXAppDelegate::processCommand, 0);
}

void KXAppDelegate::asyncNotificationDownloadDidFail(const Value& url) {
    _KXLogVerbose(kKXLogWarning, "Failed to download notification from %@", url);
}

}  // namespace kx
