// Commands from outside: a URL of the application's scheme, a push or a downloaded
// notification, the settings screen. Each becomes the one pending command, which is approved
// when it has to be, carried out, and finished; the finish hands over to the configuration
// load, which shows what the command asked for and delivers messages and notify events. Also
// the engine preferences that commands and the settings screen set, and the "download"
// command's configuration download.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXAppDelegateInternal.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXUserSettingsController.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXURL.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace kx {

namespace {

constexpr long kTagCommandApproval = 1;
constexpr long kTagDeferredMessage = 2;
constexpr long kTagNotifyApproval = 4;
constexpr const char* kDownloadThreadName = "Startup Download Config thread";

struct CommandInfo {
    const char* name;
    const char* shortName;
    const char* approvalKey;  // empty: none (message), or decided elsewhere (download, notify)
    bool reloadNeeded;
    bool keepsParams;
};

constexpr std::array<CommandInfo, 8> kCommands{{
    {"reset", "rst", "strApproveResetApp", true, false},
    {"preferences", "prf", "strApproveModifyPrefs", false, true},
    {"settings", "set", "strApproveDisplaySettings", false, true},
    {"inspector", "insp", "strApproveOpenInspector", true, false},
    {"download", "dl", "", true, true},
    {"install", "inst", "strApproveDownloadAndInstall", true, true},
    {"message", "msg", "", false, true},
    {"notify", "nc", "", false, true},
}};

constexpr std::array<std::pair<const char*, const char*>, 9> kShortParams{{
    {"act", "action"},
    {"lac", "kx_log_analytics_to_console"},
    {"lcl", "kx_log_console_level"},
    {"lrl", "kx_log_report_level"},
    {"mcu", "kx_master_configuration_url"},
    {"cu", "kx_configuration_url"},
    {"pu", "kx_push_registration_url"},
    {"nu", "kx_notification_url"},
    {"um", "kx_update_mode"},
}};

// The engine preferences that commands and the settings screen may set.
constexpr std::array<const char*, 8> kUserPreferenceKeys{
    "kx_log_analytics_to_console", "kx_log_console_level", "kx_log_report_level", "kx_master_configuration_url",
    "kx_configuration_url",        "kx_push_registration_url", "kx_notification_url", "kx_update_mode"};

std::shared_ptr<plat::UserDefaults> defaults() { return plat::UserDefaults::standardUserDefaults(); }

Ref<KXAppDelegate> selfOf(KXAppDelegate& d) { return std::static_pointer_cast<KXAppDelegate>(d.self()); }

bool isText(const Value& v, std::string_view text) { return v.isString() && v.str() == text; }

bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }

// Percent escapes replaced as UTF-8; a text that does not decode is kept as it came, so that
// a message is never lost to a stray "%".
Value unescaped(const Value& v) {
    if (!v.isString()) return v.isNil() ? Value() : Value(v.description());
    std::optional<std::string> text = plat::replacePercentEscapes(v.str());
    return Value(text ? *text : v.str());
}

// A preference value as text: numbers (and booleans) by their number.
std::string preferenceText(const Value& v) {
    if (v.isBoolean()) return v.boolValue() ? "1" : "0";
    if (v.isInteger()) return std::to_string(v.int64Value());
    if (v.isNumber()) return v.description();
    return textOf(v);
}

std::optional<long> levelFrom(const std::string& text, long highest) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '0' + highest) return text[0] - '0';
    return std::nullopt;
}

// The commands that change or remove configurations, preferences or stored data. The others
// only show something (a message, the inspector, the settings screen, whose own buttons
// decide) or raise the configuration's notify event.
bool changesWhatIsStored(const Value& command) {
    for (const char* name : {"reset", "preferences", "download", "install"}) {
        if (isText(command, name)) return true;
    }
    return false;
}

// The question a notify command puts up when it comes without a text of its own.
constexpr const char* kNotifyQuestion = "A notification has arrived.";

// What applying a preference dictionary stores, key by key: the question before a command
// shows it, and the command applies it, so the two never differ.
struct PreferenceChange {
    const char* key;
    const char* label;      // as the question names the setting
    const char* logFormat;  // nullptr: no line
    std::string given;      // the value as text
    Value stored;           // absent: the preference is removed
};

std::vector<PreferenceChange> preferenceChanges(const Ref<Dictionary>& preferences) {
    std::vector<PreferenceChange> changes;
    if (!preferences) return changes;
    auto given = [&](const char* key) {
        Value v = preferences->objectForKey(key);
        return v.isNil() ? std::optional<std::string>() : std::optional<std::string>(preferenceText(v));
    };
    if (auto v = given("kx_log_analytics_to_console")) {
        std::string yn = *v == "1" ? "y" : *v == "0" ? "n" : *v;
        changes.push_back({"kx_log_analytics_to_console", "Log analytics to console", "Log analytics to console: %@",
                           yn, yn == "y" || yn == "n" ? Value(yn == "y") : Value()});
    }
    auto level = [&](const char* key, const char* label, const char* message, long highest) {
        auto v = given(key);
        if (!v) return;
        std::optional<long> n = levelFrom(*v, highest);
        changes.push_back({key, label, message, *v, n ? Value(static_cast<std::int64_t>(*n)) : Value()});
    };
    level("kx_log_console_level", "Console logging level", "Setting console logging level: %@", 3);
    level("kx_log_report_level", "Report logging level", "Setting report logging level: %@", 3);
    auto url = [&](const char* key, const char* label, const char* message) {
        auto v = given(key);
        if (!v) return;
        changes.push_back({key, label, v->empty() ? nullptr : message, *v, v->empty() ? Value() : Value(*v)});
    };
    url("kx_master_configuration_url", "Master Configuration URL", "Setting Master Configuration URL: %@");
    url("kx_configuration_url", "Configuration URL", "Setting Configuration URL: %@");
    url("kx_push_registration_url", "Push Registration URL", "Setting Push Registration URL: %@");
    url("kx_notification_url", "Notification URL", "Setting Notification URL: %@");
    level("kx_update_mode", "Configuration update mode", "Setting Configuration update mode: %@", 2);
    return changes;
}

// The lines of a question that name what the command will change: each setting with its new
// value, or that every setting goes.
std::string describedChanges(const Ref<Dictionary>& preferences) {
    if (!preferences || preferences->empty()) return "All of this application's settings will be removed.";
    std::string lines;
    for (const PreferenceChange& change : preferenceChanges(preferences)) {
        if (!lines.empty()) lines += "\n";
        lines += change.label;
        lines += ": ";
        if (change.stored.isAbsent()) {
            lines += "(removed)";
        } else if (change.stored.isBoolean()) {
            lines += change.stored.boolValue() ? "yes" : "no";
        } else {
            lines += preferenceText(change.stored);
        }
    }
    return lines;
}

// The commands a question may hold back; a message never asks.
bool mayAsk(const Value& command) {
    for (const CommandInfo& c : kCommands) {
        if (isText(command, c.name)) return std::string_view(c.name) != "message";
    }
    return false;
}

// The question for a command that comes without its text.
std::string defaultQuestionFor(const Value& command) {
    for (const CommandInfo& c : kCommands) {
        if (isText(command, c.name) && *c.approvalKey) return localized(c.approvalKey);
    }
    return isText(command, "download") ? localized("strApproveDownload") : std::string(kNotifyQuestion);
}

template <typename Fn>
void afterDelay(KXAppDelegate& d, double seconds, Fn fn) {
    Weak<KXAppDelegate> weak = selfOf(d);
    plat::performAfterDelay(
        [weak, fn] {
            if (auto me = weak.lock()) fn(*me);
        },
        seconds);
}

}  // namespace

// ---- preparing

bool KXAppDelegate::prepCommandWithParamsAndApprovalDetail(const Value& name, const Ref<Dictionary>& params,
                                                          const Value& detail) {
    command = Value();
    commandParams = nullptr;
    commandApproveText = Value();
    reloadNeeded = false;

    const CommandInfo* info = nullptr;
    for (const CommandInfo& c : kCommands) {
        if (isText(name, c.name) || isText(name, c.shortName)) info = &c;
    }
    if (!info) {
        if (hasText(name)) _KXLogVerbose(kKXLogInfo, "Unknown command: %@", name);
        return false;
    }
    const std::string long_ = info->name;
    command = Value(long_);
    reloadNeeded = info->reloadNeeded;
    auto param = [&](std::string_view key) { return params ? params->objectForKey(key) : Value(); };
    Value given = param("text");
    std::string approval = *info->approvalKey ? localized(info->approvalKey) : std::string();
    Ref<Dictionary> kept = info->keepsParams ? Dictionary::make() : nullptr;
    if (long_ == "message") {
        Value text = unescaped(given);
        if (text.isPresent()) kept->setObjectForKey(text, "text");
        setStatusValueForKey(text, "last_command_message");
    } else if (long_ == "notify") {
        if (param("cfg").isPresent()) kept->setObjectForKey(param("cfg"), "config");
        if (param("ctx").isPresent()) kept->setObjectForKey(param("ctx"), "context");
        approval = textOf(unescaped(given));
        if (approval.empty()) approval = kNotifyQuestion;
    }
    _KXLogVerbose(kKXLogInfo, "Received command: %@", command);

    if (kept && params) {
        for (const auto& [key, value] : *params) {
            std::string longKey;
            for (const auto& [shortKey, full] : kShortParams) {
                if (isText(key, shortKey)) longKey = full;
            }
            if (!longKey.empty()) {
                kept->setObjectForKey(value, Value(longKey));
            } else if (!kept->objectForKey(key).isPresent()) {
                kept->setObjectForKey(value, key);
            }
        }
    }
    if (kept) commandParams = kept;

    if (long_ == "download") {
        Value action = kept->objectForKey("action");
        const char* key = isText(action, "master")     ? "strApproveDownloadAndViewMaster"
                          : isText(action, "inspector") ? "strApproveDownloadAndViewInspector"
                          : isText(action, "activate")  ? "strApproveDownloadAndActivateConfig"
                          : isText(action, "display")   ? "strApproveDownloadAndDisplayConfig"
                          : isText(action, "call")      ? "strApproveDownloadAndCallConfig"
                                                        : "strApproveDownload";
        approval = localized(key);
        // The question names where the configuration comes from and every setting the command
        // changes on the way.
        Value url = kept->objectForKey("url");
        approval += "\n\nFrom: " + (hasText(url) ? url.str() : std::string("(no URL)"));
        if (std::string changes = describedChanges(kept); !changes.empty()) approval += "\n" + changes;
    } else if (long_ == "preferences") {
        if (std::string changes = describedChanges(kept); !changes.empty()) approval += "\n\n" + changes;
    }
    if (long_ != "message") {
        if (hasText(detail)) approval = detail.str() + "\n\n" + approval;
        commandApproveText = Value(approval);
        setStatusValueForKey(commandApproveText, "last_command_message");
    }
    if (!launching) setAppModal(Value());
    commandPending = true;
    setStatusValueForKey(command, "last_command");
    setStatusValueForKey(param("cfg"), "last_notify_config");
    setStatusValueForKey(param("ctx"), "last_notify_context");
    return true;
}

bool KXAppDelegate::applicationHandleOpenURL(plat::Application&, const std::string& url) {
    _KXLogAnalyticVerbose(kKXAnalyticProcessUrl, Value(url));
    bool prepared = false;
    if (!url.empty()) {
        // A link from outside is data: parsed as it stands, never read for macros.
        Ref<KXURL> template_ = KXURL::URLWithResolvedString(url);
        Ref<plat::URL> parsed = template_->URL();
        Value host = parsed && parsed->host() ? Value(*parsed->host()) : Value();
        // A parameter that is itself a URL with a query (a download's "url") can only travel
        // escaped: values are taken with their escapes replaced. The "text" of a message or a
        // notify is left as it came, since the preparation replaces its escapes itself: twice
        // would turn an escaped "%" into whatever followed it.
        bool textUnescapedLater = false;
        for (const char* name : {"message", "msg", "notify", "nc"}) textUnescapedLater |= isText(host, name);
        Ref<Dictionary> params = Dictionary::make();
        Ref<Dictionary> query = template_->allQueryParameters();
        for (const auto& [key, value] : *query) {
            bool later = textUnescapedLater && isText(key, "text");
            params->setObjectForKey(later ? value : unescaped(value), key);
        }
        prepared = prepCommandWithParamsAndApprovalDetail(host, params, Value());
        // Any web page or other application can open a URL of the scheme: what would change
        // or remove configurations, preferences or data waits for the user, as from a push.
        commandApprove = prepared && changesWhatIsStored(command);
    }
    app_internal::performAfterDelay(selfOf(*this), &KXAppDelegate::processCommand, 0);
    return prepared;
}

// ---- processing, approval and finishing

void KXAppDelegate::processCommand() {
    if (commandApprove && mayAsk(command)) {
        bool notify = isText(command, "notify");
        std::string approval = textOf(commandApproveText);
        if (approval.empty()) approval = defaultQuestionFor(command);
        std::shared_ptr<plat::AlertViewDelegate> me = selfOf(*this);
        auto alert = notify ? plat::AlertView::withTitle("", approval, me, "", {localized("strOK")})
                            : plat::AlertView::withTitle("", approval, me, localized("strCancel"), {localized("strOK")});
        alert->setTag(notify ? kTagNotifyApproval : kTagCommandApproval);
        // The question holds its own command: a command that comes in before the answer
        // neither replaces it nor is carried out by it.
        questionedCommands[alert.get()] = QuestionedCommand{command, commandParams, reloadNeeded};
        command = Value();
        commandParams = nullptr;
        reloadNeeded = false;
        commandApprove = false;
        commandApproveText = Value();
        alert->show();
        return;
    }
    if (isText(command, "reset")) {
        resetAppData();
        // A reset asked for in the settings is done only now: its request goes after the work.
        auto prefs = defaults();
        prefs->setObjectForKey(Value(false), "kx_preference_reset_content");
        writePreferencesOrLog("the content reset done");
    } else if (isText(command, "preferences")) {
        processUserPreferences(commandParams);
    } else if (isText(command, "settings")) {
        if (window) {
            for (const Ref<plat::View>& view : std::vector<Ref<plat::View>>(window->subviews())) {
                view->removeFromSuperview();
            }
        }
        rootController = nullptr;
        auto settings = std::make_shared<KXUserSettingsController>();
        settings->settings = commandParams ? commandParams->copy() : nullptr;
        settings->delegate = selfOf(*this);
        auto navigation = KXNavigationController::withRootViewController(settings);
        rootController = navigation;
        if (window) {
            window->setRootViewController(navigation);
            window->makeKeyAndVisible();
        }
        commandUnderWay = true;
        return;  // the screen's answer finishes the command
    } else if (isText(command, "download")) {
        processUserPreferences(commandParams);
        Ref<KXAppDelegate> me = selfOf(*this);
        Ref<Dictionary> params = commandParams ? commandParams->copy() : Dictionary::make();
        commandUnderWay = true;
        if (plat::Thread::detach(kDownloadThreadName, [me, params] { me->asyncConfigDownload(params); })) return;
        _KXLogVerbose(kKXLogCritical, "Can't start thread: %@", Value(kDownloadThreadName));
        finishCommand(false);
        return;
    }
    finishCommand(true);
}

void KXAppDelegate::finishCommand(bool success) {
    commandUnderWay = false;
    // A question still on screen holds the load back until it is answered.
    commandPending = !questionedCommands.empty();
    if (!success) {
        command = Value();
        commandParams = nullptr;
        commandApproveText = Value();
        reloadNeeded = false;
    }
    app_internal::performAfterDelay(selfOf(*this), &KXAppDelegate::loadConfigurationIfNeeded, 0);
}

void KXAppDelegate::userDidSaveSettings(const Ref<Dictionary>& settings) {
    processUserPreferences(settings);
    userDidCancelSettings();
}

void KXAppDelegate::userDidCancelSettings() {
    if (!launching) {
        command = Value("restart");
        commandParams = nullptr;
        commandApprove = false;
        commandApproveText = Value();
        reloadNeeded = true;
    }
    displayBootView();
    finishCommand(true);
}

// ---- preferences

void KXAppDelegate::processUserPreferences(const Ref<Dictionary>& preferences) {
    auto prefs = defaults();
    Value masterUrl = prefs->stringForKey("kx_master_configuration_url");
    Value configUrl = prefs->stringForKey("kx_configuration_url");

    if (!preferences || preferences->empty()) {
        _KXLogVerbose(kKXLogInfo, "Removing user preferences.");
        for (const char* key : kUserPreferenceKeys) prefs->removeObjectForKey(key);
        writePreferencesOrLog("the user preferences removed");
    } else {
        const std::vector<PreferenceChange> changes = preferenceChanges(preferences);
        const bool any = !changes.empty();
        for (const PreferenceChange& change : changes) {
            const std::string_view key = change.key;
            if (change.logFormat) {
                _KXLogVerbose(kKXLogInfo, change.logFormat, Value(change.given));
            }
            if (change.stored.isAbsent()) {
                prefs->removeObjectForKey(change.key);
                continue;
            }
            prefs->setObjectForKey(change.stored, change.key);
            if (key == "kx_log_analytics_to_console") logAnalyticsToConsole = change.stored.boolValue();
            if (key == "kx_log_console_level") logConsoleLevel = static_cast<long>(change.stored.int64Value());
            if (key == "kx_log_report_level") logReportLevel = static_cast<long>(change.stored.int64Value());
        }
        if (any) writePreferencesOrLog("the user preferences given");
    }

    if (prefs->stringForKey("kx_master_configuration_url") != masterUrl ||
        prefs->stringForKey("kx_configuration_url") != configUrl) {
        forceUpdate = true;
        prefs->removeObjectForKey("kx_working_config_id");
        writePreferencesOrLog("the working configuration's id removed");
        _KXLogVerbose(kKXLogInfo, "User specified update URLs have changed. Next config update will be forced.");
    }
}

// ---- the "download" command

void KXAppDelegate::asyncConfigDownload(const Ref<Dictionary>& params) {
    if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName(kDownloadThreadName);
    _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(plat::Thread::currentName()));
    Value url = params->objectForKey("url");
    Value uid = params->objectForKey("uid");
    Value action = params->objectForKey("action");
    Value since;
    Ref<Dictionary> info;
    if (hasText(uid)) {
        _KXLogVerbose(kKXLogInfo, "Request to download Config (%@) from: %@", uid, url);
        info = KXConfigManager::loadConfigInfoDirectly(uid);
        if (info && info->objectForKey("lastModified").isPresent()) {
            _KXLogVerbose(kKXLogInfo, "Config was downloaded previously. Checking if changed.");
            since = info->objectForKey("lastModified");
        }
    } else {
        _KXLogVerbose(kKXLogInfo, "Request to download unspecified Config from: %@", url);
    }

    Value result;  // the uid on success
    Value data = KXConfigManager::downloadConfigDataIfChangedSince(url, since);
    if (data.isPresent()) {
        Ref<KXConfig> config = KXConfigManager::configFromConfigData(data);
        if (config && !hasText(config->uid())) {
            _KXLogVerbose(kKXLogInfo, "Downloaded Config is missing a uid. Can't save.");
        } else if (config) {
            bool saved;
            if (isText(action, "master")) {
                // The id follows its file: stored only once the file is in place, since any
                // synchronize meanwhile would persist an id without its file, and every later
                // launch would fall to the emergency configuration.
                saved = KXConfig::saveConfigInFolder(config, Value(""));
                if (saved) {
                    auto prefs = defaults();
                    prefs->setObjectForKey(config->uid(), "kx_master_config_id");
                    prefs->removeObjectForKey("kx_working_config_id");
                    writePreferencesOrLog("the master configuration's id");
                }
            } else if (isText(action, "inspector")) {
                if (!isText(config->uid(), "inspector")) {
                    _KXLogVerbose(kKXLogWarning, "Incorrect uid in inspectorConfig. Using 'inspector'.");
                    config->uid_ = "inspector";
                }
                saved = KXConfig::saveConfigInFolder(config, Value(""));
            } else {
                saved = KXConfig::saveConfigInFolder(config, KXConfigManager::sharedInstance()->folderName());
            }
            if (saved) result = config->uid();
        }
    } else if (since.isPresent()) {
        _KXLogVerbose(kKXLogInfo, "Config not downloaded, using existing data.");
        if (Ref<KXConfig> config = KXConfigManager::loadConfigDirectly(info)) result = config->uid();
    } else {
        _KXLogVerbose(kKXLogInfo, "Config not downloaded.");
    }

    Weak<KXAppDelegate> weak = selfOf(*this);
    plat::performOnMainThread(
        [weak, result, url] {
            auto me = weak.lock();
            if (!me) return;
            if (hasText(result)) {
                me->asyncConfigDownloadDidSucceed(result);
            } else {
                me->asyncConfigDownloadDidFail(url);
            }
        },
        false);
    _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(plat::Thread::currentName()));
}

void KXAppDelegate::asyncConfigDownloadDidSucceed(const Value& uid) {
    _KXLogVerbose(kKXLogInfo, "Config data available: %@", uid);
    Ref<Dictionary> params = commandParams ? commandParams->mutableCopy() : Dictionary::make();
    params->setObjectForKey(uid, "configId");
    commandParams = params;
    finishCommand(true);
}

void KXAppDelegate::asyncConfigDownloadDidFail(const Value& url) {
    _KXLogVerbose(kKXLogWarning, "Failed to download config from %@", url);
    finishCommand(false);
}

// ---- messages and notify events

void KXAppDelegate::deferredMessage(const Value& text) {
    auto alert = plat::AlertView::withTitle("", textOf(text), nullptr, "", {localized("strOK")});
    alert->setTag(kTagDeferredMessage);
    alert->show();
}

void KXAppDelegate::deferredNotify(const Value& configUid) {
    Ref<KXConfig> current = KXConfigManager::sharedInstance()->currentConfig();
    if (!current) {
        afterDelay(*this, 0.2, [configUid](KXAppDelegate& me) { me.deferredNotify(configUid); });
        return;
    }
    if (hasText(configUid) && current->uid() != configUid) return;
    plat::performOnMainThread(
        [weak = Weak<KXAppDelegate>(selfOf(*this))] {
            if (auto me = weak.lock()) me->invokeNotifyWasReceivedAction(Value());
        },
        false);
}

void KXAppDelegate::invokeNotifyWasReceivedAction(const Value& retryCount) {
    Ref<KXConfig> current = KXConfigManager::sharedInstance()->currentConfig();
    if (!current || !current->notifyWasReceivedAction_) return;
    if (KXActionManager::sharedInstance()->actionRunning()) {
        std::int64_t count = retryCount.isNumber() ? retryCount.int64Value() : 0;
        if (count >= 21) {
            _KXLogVerbose(kKXLogCritical, "Unable to run notifyWasReceived action after multiple retries.");
            return;
        }
        _KXLogVerbose(kKXLogInfo, "Not safe to run notifyWasReceived action. Will retry in 0.2s");
        afterDelay(*this, 0.2, [count](KXAppDelegate& me) { me.invokeNotifyWasReceivedAction(Value(count + 1)); });
        return;
    }
    current->notifyWasReceivedAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(Value(), Value(), Value(),
                                                                                          Value(), Value(), Value(current));
}

}  // namespace kx
