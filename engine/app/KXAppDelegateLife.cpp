// The delegate's life after launch: becoming active (and the first configuration load with the
// analytics opt-in question, the master's start action and the user record), resigning,
// background and foreground, memory warnings and termination, the settling of a configuration
// and the action manager's completion reports, and the pending command as far as activation
// needs it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXAppDelegateInternal.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/data/KXDataSourceBase.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"

namespace kx {

namespace {

constexpr long kTagCommandApproval = 1;
constexpr long kTagDeferredMessage = 2;
constexpr long kTagOptIn = 3;
constexpr long kTagNotifyApproval = 4;

// What the screens that drew the user record are told it came from.
constexpr const char* kUserRecord = "kx_userrecord";

// Whether the opt-in question is on screen.
bool optInQuestionShowing() {
    auto app = plat::Application::sharedApplication();
    if (!app) return false;
    for (const auto& alert : app->visibleAlerts()) {
        if (alert && alert->tag() == kTagOptIn) return true;
    }
    return false;
}

std::shared_ptr<plat::UserDefaults> defaults() { return plat::UserDefaults::standardUserDefaults(); }

double now() { return plat::Clock::date().sinceReferenceDate; }

Ref<KXAppDelegate> selfOf(KXAppDelegate& d) { return std::static_pointer_cast<KXAppDelegate>(d.self()); }

bool isText(const Value& v, std::string_view text) { return v.isString() && v.str() == text; }

// The user-record refreshes started so far. No lock is held while a refresh reads the record (a
// load that waits on the network): a refresh on the main thread must not wait for a worker's.
// Instead only the newest refresh started publishes what it read, so that one that took longer
// never replaces a newer record.
std::atomic<std::uint64_t>& userRefreshes() {
    static std::atomic<std::uint64_t> started{0};
    return started;
}

}  // namespace

namespace app_internal {

bool deleteLogs(std::string* why) {
    _KXLogVerbose(kKXLogInfo, "Deleting contents of Logs folder.");
    std::string folder = KXLogger::logDirectory();
    auto entries = plat::FileManager::contentsOfDirectoryAtPath(folder);
    if (!entries) return true;
    bool all = true;
    for (const std::string& name : *entries) {
        Ref<Error> error;
        if (plat::FileManager::removeItemAtPath(folder + "/" + name, &error)) continue;
        const std::string reason = name + " could not be removed (" + (error ? error->localizedDescription() : name) + ")";
        _KXLogVerbose(kKXLogCritical, "Unable to delete a log file: %@", Value(reason));
        if (all && why) *why = reason;
        all = false;
    }
    return all;
}


void performAfterDelay(const Ref<KXAppDelegate>& delegate, void (KXAppDelegate::*op)(), double seconds) {
    Weak<KXAppDelegate> weak = delegate;
    plat::performAfterDelay(
        [weak, op] {
            if (auto d = weak.lock()) ((*d).*op)();
        },
        seconds);
}

}  // namespace app_internal

// ---- activation

void KXAppDelegate::applicationDidBecomeActive(plat::Application&) {
    Ref<KXAppDelegate> me = selfOf(*this);
    // A pending reset loads the configuration once it is done (the command's finish schedules
    // the load). A load scheduled now would run first and clear the command before the reset
    // could be carried out.
    bool resetPending = readFlag(defaults()->objectForKey("kx_preference_reset_content"), "kx_preference_reset_content");
    if (!resetPending) app_internal::performAfterDelay(me, &KXAppDelegate::loadConfigurationIfNeeded, 0);

    double asleep = foregroundStateChanged ? now() - *foregroundStateChanged : 0;
    foregroundStateChanged = now();
    _KXLogVerbose(kKXLogInfo, "App did become active.");
    _KXLogAnalyticVerbose(kKXAnalyticAppWake, asleep);

    Ref<KXConfig> current = KXConfigManager::sharedInstance()->currentConfig();
    if (current) _KXLogAnalyticVerbose(kKXAnalyticConfigWake, current->uid());

    KXLogger::watchForCrash();

    auto prefs = defaults();
    writePreferencesOrLog("what changed while the application was away");
    optedIn = readFlag(prefs->objectForKey("kx_preference_optin"), "kx_preference_optin");
    // A file that stays is logged and tried again at the next launch.
    if (!optedIn && appStarts >= 3) (void)app_internal::deleteLogs();

    // A reset asked for in the system settings while the application was in the background is
    // carried out now. It was asked for outside the application, so nobody is asked to approve.
    // The request stays stored until the reset has run (see processCommand): a kill in between
    // must not lose it.
    if (resetPending) {
        prepCommandWithParamsAndApprovalDetail(Value("reset"), nullptr, Value());
        commandApprove = false;
        app_internal::performAfterDelay(me, &KXAppDelegate::processCommand, 0);
    }

    _KXLogVerbose(kKXLogInfo, "Raise event: appDidWake");
    if (current && current->appDidWakeAction_) {
        // The application's own doing, not the person's who woke it: what it shows joins the chain.
        current->appDidWakeAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(Value(), Value(), Value(), Value(),
                                                                                     Value(), Value(current));
    }
    app_internal::performAfterDelay(me, &KXAppDelegate::checkForNotificationDownload, 1.0);
    app_internal::performAfterDelay(me, &KXAppDelegate::processSyntheticRegionEntryEvents, 1.5);
    if (configReady) app_internal::performAfterDelay(me, &KXAppDelegate::processRegionQueue, 2.0);
}

// ---- the configuration load

void KXAppDelegate::loadConfigurationIfNeeded() {
    // A command under way (waiting for approval, downloading, showing the settings screen)
    // loads when it finishes; a load now would show over it and clear it.
    if (commandPending) return;
    // The opt-in question is up: its answer loads the configuration. Loading now would read
    // the registry a second time and ask the question again on top of it.
    if (optInQuestionShowing()) return;
    Ref<KXConfigManager> configs = KXConfigManager::sharedInstance();
    // A start-up load waiting for the network (the master on its way from its URL, an update
    // check) loads the configuration again when it has ended; the splash or the screen shown
    // stays meanwhile and the main loop goes on.
    if (configs->startupLoadPending()) return;
    bool handedBack = std::exchange(startupLoadHandedBack, false);
    Weak<KXAppDelegate> weakSelf = selfOf(*this);
    auto loadThenGoOn = [&] {
        return configs->loadConfigInfosThen([weakSelf] {
            if (auto d = weakSelf.lock()) {
                d->startupLoadHandedBack = true;
                d->loadConfigurationIfNeeded();
            }
        });
    };
    if (launching && !handedBack && !startupActionInvoked && KXConfigManager::configInfosLoaded()) {
        _KXLogVerbose(kKXLogCritical, "KXConfigManager configInfos loaded too early.");
    }
    bool show;
    if (launching) {
        show = true;
        if (!handedBack && !loadThenGoOn()) return;
    } else {
        show = reloadNeeded;
        if (isText(command, "reset")) {
            if (!handedBack && !loadThenGoOn()) return;
        } else {
            configs->refreshConfigInfos();
        }
    }
    Ref<KXConfig> master = configs->masterConfig();

    auto prefs = defaults();
    optInAnswered = readFlag(prefs->objectForKey("kx_preference_optin_answered"), "kx_preference_optin_answered");
    optedIn = optInAnswered ? readFlag(prefs->objectForKey("kx_preference_optin"), "kx_preference_optin") : false;

    if (launching && master && appStarts >= 2 && reportLoggingEnabled && !optInAnswered) {
        promptForOptIn(self());
        return;
    }
    if (launching && !startupActionInvoked && master && master->appDidStartAction_) {
        Weak<KXAppDelegate> weak = selfOf(*this);
        plat::performOnMainThread(
            [weak] {
                if (auto d = weak.lock()) d->invokeAppDidStartAction();
            },
            false);
        return;
    }
    if (launching && master && master->userDataSourceId_ && !master->userDataSourceId_->empty()) {
        refreshUserDataSynchronously();
    }

    bool animated = !launching;
    launching = false;
    reloadNeeded = false;
    clearAppModal();

    if (show) {
        if (isText(command, "download")) {
            Value action = commandParams ? commandParams->objectForKey("action") : Value();
            Value configId = commandParams ? commandParams->objectForKey("configId") : Value();
            if (isText(action, "master")) {
                configs->displayMasterConfig(animated);
            } else if (isText(action, "inspector")) {
                configs->displayConfigAnimated(Value("inspector"), animated);
            } else if (isText(action, "activate")) {
                configs->activateConfigAnimated(configId, animated);
            } else if (isText(action, "display")) {
                configs->displayConfigAnimated(configId, animated);
            } else if (isText(action, "call")) {
                configs->callConfigAnimated(configId, animated);
            } else {
                configs->displayWorkingConfig(animated);
            }
        } else if (isText(command, "inspector")) {
            configs->displayConfigAnimated(Value("inspector"), animated);
        } else if (isText(command, "restart")) {
            configs->restartCurrentConfig(animated);
        } else {
            configs->displayWorkingConfig(animated);
        }
    }
    if (isText(command, "message")) {
        Value text = commandParams ? commandParams->objectForKey("text") : Value();
        if (text.isString() && !text.str().empty()) {
            Weak<KXAppDelegate> weak = selfOf(*this);
            plat::performAfterDelay(
                [weak, text] {
                    if (auto d = weak.lock()) d->deferredMessage(text);
                },
                1.0);
        }
    } else if (isText(command, "notify")) {
        Value config = commandParams ? commandParams->objectForKey("config") : Value();
        Value context = commandParams ? commandParams->objectForKey("context") : Value();
        _KXLogVerbose(kKXLogInfo, "Raise event: notifyWasReceived - config = '%@', context = '%@'", config, context);
        Weak<KXAppDelegate> weak = selfOf(*this);
        plat::performAfterDelay(
            [weak, config] {
                if (auto d = weak.lock()) d->deferredNotify(config);
            },
            0);
    }

    command = Value();
    commandParams = nullptr;
    commandApprove = false;
    commandApproveText = Value();
    if (!approvedCommands.empty()) app_internal::performAfterDelay(selfOf(*this), &KXAppDelegate::runApprovedCommand, 0);

    if (master) {
        if (master->logAnalyticsToConsole_ && prefs->objectForKey("kx_log_analytics_to_console").isAbsent()) {
            logAnalyticsToConsole = true;
        }
        if (master->logConsoleLevel_ != -1 && prefs->objectForKey("kx_log_console_level").isAbsent()) {
            logConsoleLevel = master->logConsoleLevel_;
        }
        if (master->logReportLevel_ != -1 && prefs->objectForKey("kx_log_report_level").isAbsent()) {
            logReportLevel = master->logReportLevel_;
        }
        KXLogger::setLogRecordBatchSize(static_cast<int>(master->logRecordBatchSize_));
        KXLogger::setLogWWANSleepInterval(static_cast<int>(master->logWWANSleepInterval_));
        KXLogger::setLogWiFiSleepInterval(static_cast<int>(master->logWiFiSleepInterval_));
        KXLogger::setLogWiFiSendBatchSize(static_cast<int>(master->logWiFiSendBatchSize_));
        KXLogger::setLogMaxFiles(static_cast<int>(master->logMaxFiles_));
    }
}

void KXAppDelegate::promptForOptIn(const Ref<Object>& alertDelegate) {
    promptForOptInWithDelegate(std::dynamic_pointer_cast<plat::AlertViewDelegate>(alertDelegate));
}

void KXAppDelegate::promptForOptInWithDelegate(const std::shared_ptr<plat::AlertViewDelegate>& alertDelegate) {
    if (optInQuestionShowing()) return;  // one question at a time
    std::string name = plat::Bundle::mainBundle()->bundleName();
    std::string title = format(localized("fmtOptIn"), "\"" + name + "\"");
    auto alert = plat::AlertView::withTitle(title, localized("strOptIn"), alertDelegate, localized("strDontAllow"),
                                            {localized("strOK")});
    alert->setTag(kTagOptIn);
    alert->show();
}

void KXAppDelegate::invokeAppDidStartAction() {
    startupActionInvoked = true;
    Ref<KXConfigManager> configs = KXConfigManager::sharedInstance();
    Ref<KXConfig> master = configs->masterConfig();
    configs->focusConfig(master);
    if (master && master->appDidStartAction_) {
        Weak<KXAppDelegate> weak = selfOf(*this);
        KXActionManager::sharedInstance()->invokeConfiguredActionWithItemAndKeyAndIdKeyFromSenderInRectAndNotify(
            master->appDidStartAction_, Value(), Value(), Value(), Value(), plat::Rect(), [weak] {
                if (auto d = weak.lock()) d->waitOnActions();
            });
    }
}

void KXAppDelegate::waitOnActions() {
    KXConfigManager::sharedInstance()->focusConfig(nullptr);
    app_internal::performAfterDelay(selfOf(*this), &KXAppDelegate::loadConfigurationIfNeeded, 0);
}

// ---- the user record

void KXAppDelegate::refreshUserData() {
    // Also called on the main thread (the "refreshUserData" application method): it keeps its
    // name there and needs no start and exit lines.
    if (plat::Thread::isMainThread()) {
        refreshUserDataSynchronously();
        return;
    }
    if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName("Refresh User Data thread");
    _KXLogVerbose(kKXLogInfo, "Starting thread: %@", plat::Thread::currentName());
    refreshUserDataSynchronously();
    _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", plat::Thread::currentName());
}

void KXAppDelegate::refreshUserDataSynchronously() {
    Ref<KXConfigManager> configs = KXConfigManager::sharedInstance();
    Ref<KXConfig> shown = configs->currentConfig();
    Ref<KXConfig> master = configs->masterConfig();
    Value sourceId = master && master->userDataSourceId_ ? Value(*master->userDataSourceId_) : Value();
    const bool onMain = plat::Thread::isMainThread();
    if (onMain) userAvailable = false;

    // The master is installed into its slot's registries, on the main thread like every other
    // change of them. A master on screen is installed already: its registries and live sources
    // are in use and stay as they are.
    if (master && master != shown) {
        auto install = [master] {
            KXConfigManager::ThreadFocus focus(master);
            KXConfig::apply(master);
        };
        if (onMain) {
            install();
        } else {
            plat::performOnMainThread(install, true);
        }
    }

    const std::uint64_t refresh = ++userRefreshes();
    // The record in the loaded source, or none (with the line that says why).
    auto read = [sourceId](const Value& source) -> Ref<Dictionary> {
        Value rootKeyPath = KXValueForKeyPath(source, "rootKeyPath");
        Value data = KXValueForKeyPath(source, textOf(rootKeyPath), "Retrieving user dictionary from userDataSourceId");
        if (data.isNil()) {
            _KXLogVerbose(kKXLogWarning, "Unable to retrieve user data from userDataSourceId: %@", sourceId);
            return nullptr;
        }
        if (Ref<Array> list = data.array()) data = list->empty() ? Value() : list->objectAtIndex(0);
        Ref<Dictionary> user = data.dictionary();
        if (user) {
            _KXLogAnalyticVerbose(kKXAnalyticUserData, user);
        } else {
            _KXLogVerbose(kKXLogCritical, "Unexpected (non-dictionary) data retrieved from userDataSourceId: %@", sourceId);
        }
        return user;
    };
    // The delegate's fields belong to the main thread. The screens that drew the record while
    // it was on its way are told once it is in place, not when the source's load ended: they
    // would draw the empty value again. They are told of the record by a name of the engine's
    // own, not the source's: a screen bound to the source heard of its load already and takes
    // a notice under its name for its own items, its texts left as they were drawn.
    auto publish = [refresh](KXAppDelegate& me, const Ref<Dictionary>& user) {
        if (refresh != userRefreshes().load()) return;
        me.userAvailable = user != nullptr;
        if (user) me.userData = user;
        me.arrivingUserSource = nullptr;
        {
            std::lock_guard guard(me.userRecordLock);
            me.userRecordComing = false;
        }
        me.userRecordApplied.notify_all();
        me.userDrawnBeforeItCame.came(Value(kUserRecord), {});
    };
    Ref<Dictionary> user;
    Ref<KXDataSourceBase> arriving;
    Value source;
    {
        // The master is focused for this thread alone: the main thread and every other worker
        // go on with the configuration on screen while the record loads.
        KXConfigManager::ThreadFocus focus(master);
        source = master ? KXDataStore::sharedInstance()->getSynchronousSourceWithShareKey(sourceId, Value(kDefaultShareKey))
                        : Value();
        if (source.isNil()) {
            _KXLogVerbose(kKXLogCritical, "Unable to load userDataSourceId: %@", sourceId);
        } else if (auto loading = source.as<KXDataSourceBase>(); onMain && loading && loading->isLoading()) {
            // The main thread does not wait on the record's server: the record is read and
            // applied when its load ends.
            arriving = loading;
        } else {
            user = read(source);
        }
    }

    Weak<KXAppDelegate> weak = selfOf(*this);
    if (arriving) {
        // Held weakly: the source keeps this call until its load ends. Registered before the
        // record counts as arriving, so it is the first of the load's after-load calls (they run
        // in order): whoever waits on this load for the record (a set-up held back because it
        // read it) runs after it is applied.
        Weak<KXDataSourceBase> loaded = arriving;
        arriving->afterLoad([weak, publish, read, loaded] {
            auto me = weak.lock();
            auto source = loaded.lock();
            if (me && source) publish(*me, read(Value(std::static_pointer_cast<Object>(source))));
        });
        arrivingUserSource = arriving;
        std::lock_guard guard(userRecordLock);
        userRecordComing = true;
    } else if (onMain) {
        publish(*this, user);
    } else {
        plat::performOnMainThread(
            [weak, publish, user] {
                if (auto me = weak.lock()) publish(*me, user);
            },
            false);
    }
}

// ---- resigning, background, foreground, memory, termination

void KXAppDelegate::applicationWillResignActive(plat::Application&) {
    double awake = foregroundStateChanged ? now() - *foregroundStateChanged : 0;
    foregroundStateChanged = now();
    _KXLogVerbose(kKXLogInfo, "App will resign active.");
    _KXLogAnalyticVerbose(kKXAnalyticAppSleep, awake);
}

void KXAppDelegate::applicationDidEnterBackground(plat::Application&) {
    _KXLogVerbose(kKXLogInfo, "App did enter background.");
    KXLogger::logProvisionalQuit();
    KXLogger::stopWatchingForCrash();
}

void KXAppDelegate::applicationWillEnterForeground(plat::Application& app) {
    _KXLogVerbose(kKXLogInfo, "App will enter foreground.");
    KXLogger::cancelProvisionalQuit();
    app.setApplicationIconBadgeNumber(0);
    enteredForeground = now();
}

void KXAppDelegate::applicationDidReceiveMemoryWarning(plat::Application&) {
    _KXLogVerbose(kKXLogInfo, "App did receive memory warning");
    _KXLogAnalyticVerbose(kKXAnalyticAppMemoryWarning);
}

void KXAppDelegate::applicationWillTerminate(plat::Application&) {
    _KXLogVerbose(kKXLogInfo, "App will terminate.");
    _KXLogAnalyticVerbose(kKXAnalyticAppQuit);
    removeStartupDownloadsInProgress();
    KXLogSayRepeatCounts();
    // No later write comes for a batch that cannot be written now: the records go with the
    // process, and that is said with their number (the failure itself was said by the write).
    if (!KXLogger::flushLogNow()) {
        if (const std::size_t unwritten = KXLogger::unwrittenLogRecords(); unwritten > 0) {
            _KXLogVerbose(kKXLogWarning, "%@ log records could not be written as the app terminates, and are lost",
                          Value(static_cast<std::int64_t>(unwritten)));
        }
    }
    KXLogger::stopWatchingForCrash();
}

// ---- settling and action completion

void KXAppDelegate::configDidSettle() {
    if (configReady) return;
    _KXLogVerbose(kKXLogInfo, "Config did settle");
    configReady = true;
    regionSyncNeeded = true;
    syncRegions();
    startTakingMotionValues();
    Weak<KXAppDelegate> weak = selfOf(*this);
    plat::performOnMainThread(
        [weak] {
            if (auto d = weak.lock()) {
                d->processSyntheticRegionEntryEvents();
                d->processRegionQueue();
            }
        },
        false);
}

void KXAppDelegate::actionDidComplete(const Value& actionId) { actionRunEnded(actionId); }

void KXAppDelegate::actionDidFailToStart(const Value& actionId) { actionRunEnded(actionId); }

void KXAppDelegate::actionRunEnded(const Value& actionId) {
    Ref<KXConfig> current = KXConfigManager::sharedInstance()->currentConfig();
    if (!current) return;
    Value showId = current->configDidShowAction_ ? current->configDidShowAction_->actionId() : Value();
    // A did-show action that switched the configuration ends while the switch is under way: the
    // switch has stopped what settling starts, and settles the configuration it shows itself.
    if (showId.isPresent() && showId == actionId && KXConfigManager::sharedInstance()->configOperationUnderWay()) {
        showId = Value();
    }
    if (showId.isPresent() && showId == actionId) {
        Weak<KXAppDelegate> weak = selfOf(*this);
        plat::performOnMainThread(
            [weak] {
                if (auto d = weak.lock()) d->configDidSettle();
            },
            false);
        return;
    }
    Weak<KXAppDelegate> weak = selfOf(*this);
    plat::performOnMainThread(
        [weak] {
            if (auto d = weak.lock()) d->processRegionQueue();
        },
        false);
}


// ---- alerts

// The answer goes to the command the question was put for, never to one that came in since.
void KXAppDelegate::answerCommandQuestion(plat::AlertView& alert, bool approved) {
    auto held = questionedCommands.find(&alert);
    if (held == questionedCommands.end()) return;
    QuestionedCommand questioned = held->second;
    questionedCommands.erase(held);
    // A refusal has nothing to undo: the command left with its question. An approval queues
    // the command behind whatever is under way.
    if (approved) approvedCommands.push_back(std::move(questioned));
    // A command under way loads when it finishes.
    if (commandUnderWay) return;
    commandPending = !questionedCommands.empty();
    // A finished command still waiting for its load gets it first; the load's end carries out
    // what was approved meanwhile.
    const bool runNow = approved && command.isNil();
    app_internal::performAfterDelay(selfOf(*this),
                                    runNow ? &KXAppDelegate::runApprovedCommand : &KXAppDelegate::loadConfigurationIfNeeded, 0);
}

void KXAppDelegate::runApprovedCommand() {
    if (approvedCommands.empty() || commandUnderWay || command.isPresent()) return;
    QuestionedCommand next = std::move(approvedCommands.front());
    approvedCommands.pop_front();
    command = next.command;
    commandParams = next.params;
    reloadNeeded = next.reloadNeeded;
    commandApprove = false;
    commandApproveText = Value();
    commandPending = true;
    processCommand();
}

void KXAppDelegate::alertViewDidDismissWithButtonIndex(plat::AlertView& alert, long) {
    // Taken away without an answer: the command it held is dropped.
    if (questionedCommands.contains(&alert)) answerCommandQuestion(alert, false);
}

void KXAppDelegate::alertViewClickedButtonAtIndex(plat::AlertView& alert, long index) {
    Ref<KXAppDelegate> me = selfOf(*this);
    switch (alert.tag()) {
        case kTagCommandApproval:
        case kTagNotifyApproval:
            answerCommandQuestion(alert, alert.tag() == kTagNotifyApproval || index != alert.cancelButtonIndex());
            break;
        case kTagOptIn: {
            auto prefs = defaults();
            prefs->setObjectForKey(Value(true), "kx_preference_optin_answered");
            optInAnswered = true;
            if (index == alert.cancelButtonIndex()) {
                optedIn = false;
                prefs->setObjectForKey(Value(false), "kx_preference_optin");
                // A file that stays is logged, and tried again at the next launch: the question
                // was the application's own, with no run to fail.
                (void)app_internal::deleteLogs();
            } else {
                optedIn = true;
                prefs->setObjectForKey(Value(true), "kx_preference_optin");
            }
            writePreferencesOrLog("the answer to the opt-in question");
            app_internal::performAfterDelay(me, &KXAppDelegate::loadConfigurationIfNeeded, 0);
            break;
        }
        case kTagDeferredMessage:
        default:
            break;
    }
}

bool KXAppDelegate::userRecordArrivesLater() {
    if (!plat::Thread::isMainThread()) {
        // A URL made again on a loading thread because the record was on its way when the main
        // thread made it: made now, it would ask with the value absent all the same.
        std::unique_lock lock(userRecordLock);
        if (!userRecordComing) return false;
        auto limit = std::chrono::duration<double>(KXDataStore::kSynchronousWaitSeconds);
        // The application's end stops the main thread that applies it: no wait then.
        const std::stop_token ended = plat::Thread::endToken();
        if (userRecordApplied.wait_for(lock, ended, limit, [this] { return !userRecordComing; })) return false;
        lock.unlock();
        if (!ended.stop_requested()) _KXLogVerbose(kKXLogWarning, "Timed out waiting for the user record; read as it is");
        return false;
    }
    if (!arrivingUserSource) return false;
    userDrawnBeforeItCame.note();
    // Used where it stays (a source's URL or properties), the record is waited for: whoever
    // used it resolves again once the source's load has ended, after the record is applied.
    KXMacroManager::arrivesAfterLoadOf(arrivingUserSource);
    return true;
}

}  // namespace kx
