// The configuration types (show, call, activate, restore, download, delete) and the same
// operations as application methods a configuration calls by name, the older names among them
// with a deprecation notice; and the usage-statistics opt-in question and the opt-out.
#include <functional>
#include <string>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXConfigManagerFiles.h"
#include "engine/config/KXConfig.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

namespace {

// A uid or url that is not a string counts as missing here, even a number.
bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }
Ref<KXConfigManager> configs() { return KXConfigManager::sharedInstance(); }

enum class Switch { Display, Call, Activate };

// The word is placed in the middle of the failure messages that switchOrFail builds.
const char* nameOf(Switch kind) {
    switch (kind) {
        case Switch::Display: return "display";
        case Switch::Call: return "call";
        case Switch::Activate: return "activate";
    }
    return "";
}

// Starts a configuration operation as the run's own: the run goes on until the operation has
// ended (configOperationDidEnd) and fails, starting its reason with `failure`, when nothing was
// shown. Outside a run (a script calling the method by name) the operation is started alone.
// False when `start` started no operation.
bool asTheRunsOwn(KXActionManager& run, const std::string& failure, const std::function<void()>& start) {
    // Without a run there is no token to tie to and nothing to keep open, so the result is true
    // whatever the operation does.
    if (!run.actionRunning()) {
        start();
        return true;
    }
    Ref<KXConfigManager> manager = configs();
    // Set before the start, so that an operation that ends while still inside start() finds a run
    // that is marked as continuing.
    run.setActionContinues(true);
    // The token comes back through configOperationDidEnd, which uses it to tell this run from
    // later ones.
    manager->tieNextOperationToRun(run.runToken(), failure);
    start();
    // The tie is taken off again even if nothing used it; otherwise the next unrelated operation
    // would report to this run.
    bool tied = manager->untieNextOperation();
    // Nothing was started, so no end will be reported. Left continuing, the run would wait
    // forever; cleared, it finishes like an ordinary one.
    if (!tied) run.setActionContinues(false);
    return tied;
}

// Lets a uid that is not a string still appear in a message, through its description.
std::string uidText(const Value& uid) { return uid.isString() ? uid.str() : uid.description(); }

// A bundle's configuration is installed under the uid written inside it, not its file's name:
// a file named as the uid asked for that holds another says which uid to name.
std::string fileHoldingAnotherUid(const Value& uid) {
    // Returns a hint to append to the error, or an empty string when there is none to give. It
    // only explains a failure and never selects a configuration.
    if (!hasText(uid)) return "";
    const std::string file = plat::stringByAppendingPathComponent(configs()->folderName().str(),
                                                                  config_files::configFileName(uid));
    const std::string path = plat::stringByAppendingPathComponent(plat::Bundle::mainBundle()->bundlePath(), file);
    // A file that is absent, unreadable as a property list, not a dictionary or without a textual
    // uid falls through to the empty result, so the caller's message stays as it is.
    std::optional<Data> data = plat::FileManager::contentsAtPath(path);
    std::optional<Value> plist = data ? plat::PropertyList::read(*data) : std::nullopt;
    Ref<Dictionary> record = plist ? plist->dictionary() : nullptr;
    Value inside = record ? record->objectForKey("uid") : Value();
    // Asked for "sales" while the file for "sales" holds "sales2", the hint names "sales2". When
    // both agree there is no mismatch to explain.
    if (!hasText(inside) || inside.str() == uid.str()) return "";
    return "; the bundle's " + file + " holds the configuration \"" + inside.str() + "\": name that uid, or change "
           "the file's";
}

// A configuration held under the uid is shown, called or activated; otherwise one at the URL is
// downloaded first (kept under the uid). With neither there is nothing to switch to, and the
// run fails naming the uid, so that the author sees the typo.
void switchOrFail(KXActionManager& run, Switch kind, const Value& uid, const Value& url) {
    Ref<KXConfigManager> manager = configs();
    const std::string verb = std::string("Unable to ") + nameOf(kind) + " the configuration ";
    // A configuration already held wins even when a url is given too; the url is then ignored and
    // nothing is downloaded.
    if (hasText(uid) && manager->configAvailable(uid)) {
        // The lambda captures by reference, which holds because asTheRunsOwn calls it before
        // returning. Keeping it for later would leave it pointing at dead locals.
        asTheRunsOwn(run, verb + uidText(uid), [&] {
            switch (kind) {
                case Switch::Display: return manager->displayConfigAnimated(uid, true);
                case Switch::Call: return manager->callConfigAnimated(uid, true);
                case Switch::Activate: return manager->activateConfigAnimated(uid, true);
            }
        });
        return;
    }
    // Nothing is started on this path, so the error is set on the run directly. A uid that was
    // given is named, with the bundle hint if there is one; otherwise the message says that both
    // are missing.
    if (!hasText(url)) {
        run.setActionError(Value(hasText(uid) ? verb + uidText(uid) + ": no configuration has that uid" +
                                                    fileHoldingAnotherUid(uid)
                                              : verb + "without a uid or a url"));
        return;
    }
    // The uid may be empty here, so the failure text names the url, which is known to have text at
    // this point.
    asTheRunsOwn(run, verb + "from " + url.str(), [&] {
        switch (kind) {
            case Switch::Display: return manager->downloadConfigAndDisplayAsIdAnimated(url, uid, true);
            case Switch::Call: return manager->downloadConfigAndCallAsIdAnimated(url, uid, true);
            case Switch::Activate: return manager->downloadConfigAndActivateAsIdAnimated(url, uid, true);
        }
    });
}

void deprecated(const char* notice) { _KXLogVerbose(kKXLogInfo, notice); }

}  // namespace

void KXActionManager::configOperationDidEnd(std::uint64_t token, const Value& failure) {
    // An operation can outlast its run. A late report carries an old token and is ignored, so that
    // it cannot fail or end the run that is now current.
    if (!isCurrentRun(token)) return;
    // The error has to be set before the run is ended, so that the run ends as failed. An absent
    // failure means that the operation succeeded.
    if (failure.isPresent()) setActionError(failure);
    endContinuedRun();
}

// Checks the parameters that each code needs and hands over to the method that scripts can also
// call by name. An unlisted code does nothing.
void KXActionManager::performConfigAction(int code) {
    Value uid = parameterValueForName("uid");
    Value url = parameterValueForName("url");
    switch (code) {
        case 400:
        case 405:
        case 410:
            // Either one is enough for these three codes. switchOrFail tries the uid first and
            // falls back to the url.
            if (!hasText(uid) && !hasText(url)) {
                return setActionError(Value("Must supply uid, url, or both in order to use display, call, or activate actions."));
            }
            if (code == 400) return displayConfigByIdOrUrl(uid, url);
            if (code == 405) return callConfigByIdOrUrl(uid, url);
            return activateConfigByIdOrUrl(uid, url);
        case 415: return restoreConfigAction();
        case 420: return restartCurrentConfigAction();
        case 425: return displayMasterConfigAction();
        case 430: return displayWorkingConfigAction();
        case 435: return activateMasterConfigAction();
        case 440:
            // Only the url is required; the uid is passed on as it is, present or not.
            if (!hasText(url)) return setActionError(Value("Must supply url for downloadConfig action."));
            return downloadConfigAsId(url, uid);
        case 445:
            if (!hasText(uid)) return setActionError(Value("Must supply uid for deleteConfig action."));
            return deleteConfig(uid);
        case 450: return deleteAllConfigs();
        default: return;
    }
}

void KXActionManager::displayConfigByIdOrUrl(const Value& uid, const Value& url) { switchOrFail(*this, Switch::Display, uid, url); }
void KXActionManager::callConfigByIdOrUrl(const Value& uid, const Value& url) { switchOrFail(*this, Switch::Call, uid, url); }
void KXActionManager::activateConfigByIdOrUrl(const Value& uid, const Value& url) {
    switchOrFail(*this, Switch::Activate, uid, url);
}
void KXActionManager::restoreConfigAction() {
    asTheRunsOwn(*this, "Unable to restore the configuration", [] { configs()->restoreConfig(true); });
}

void KXActionManager::restartCurrentConfigAction() {
    // Tested up front so that the run fails with the exact reason and not with the general text
    // below.
    if (!configs()->currentConfig()) return setActionError(Value("Unable to restart the configuration: none is shown"));
    asTheRunsOwn(*this, "Unable to restart the configuration", [] { configs()->restartCurrentConfig(true); });
}

void KXActionManager::displayMasterConfigAction() {
    // The master already on screen is shown: nothing to do.
    if (!configs()->masterConfig()) return setActionError(Value("Unable to display the master configuration: there is none"));
    asTheRunsOwn(*this, "Unable to display the master configuration", [] { configs()->displayMasterConfig(true); });
}

void KXActionManager::displayWorkingConfigAction() {
    asTheRunsOwn(*this, "Unable to display the working configuration", [] { configs()->displayWorkingConfig(true); });
}

void KXActionManager::activateMasterConfigAction() {
    // With no master uid a nil value is passed on, and the outcome is left to the configuration
    // manager.
    std::optional<Value> master = configs()->masterConfigUid();
    asTheRunsOwn(*this, "Unable to activate the master configuration",
                 [&] { configs()->activateConfigAnimated(master ? *master : Value(), true); });
}

// Fetches without asking for the configuration to be displayed, called or activated. The older
// method below calls it with a nil uid.
void KXActionManager::downloadConfigAsId(const Value& url, const Value& uid) {
    asTheRunsOwn(*this, "Unable to download the configuration from " + uidText(url),
                 [&] { configs()->downloadConfigAsId(url, uid); });
}

void KXActionManager::deleteConfig(const Value& uid) {
    // Deletion answers at once through its result and the reason in `why`, so the run is not kept
    // open as it is for a switch. The reason is appended only when one was given.
    if (std::string why; !configs()->deleteConfig(uid, &why)) {
        setActionError(Value("Unable to delete the configuration " + uidText(uid) + (why.empty() ? "" : ": " + why)));
    }
}
void KXActionManager::deleteAllConfigs() {
    if (std::string why; !configs()->deleteAllConfigs(&why)) setActionError(Value("Unable to delete every configuration: " + why));
}

void KXActionManager::markDataSourceForReloadWithShareKey(const Value& sourceId, const Value& shareKey) {
    KXDataStore::sharedInstance()->markReloadForSourceWithShareKey(sourceId, shareKey);
}

// Unlike the choosers, this run stays open while the question is on screen.
void KXActionManager::promptForOptIn() {
    actionContinues_ = true;
    // Remembers which run asked, so that the answer can be matched to it even if another run has
    // become current by then. This and the flag above are set before the question is shown.
    optInToken_ = runToken_;
    showActionChooser();
    KXAppDelegate::appDelegate()->promptForOptInWithDelegate(alertDelegate());
}

void KXActionManager::optOutNow() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    // The choice is recorded in memory and in the defaults before the logs are touched, so a
    // failed deletion does not leave the user opted in.
    delegate->optedIn = false;
    auto defaults = plat::UserDefaults::standardUserDefaults();
    defaults->setObjectForKey(Value(false), "kx_preference_optin");
    // The logs that stay would still be sent by a later opt-in's upload, or read by anyone with the
    // device: the opt-out is not done.
    if (std::string why; !delegate->deleteLogs(&why)) setActionError(Value("Unable to delete the logs: " + why));
    // Runs even when deleting the logs failed, so that the opt-out is still written out.
    if (std::string why; !writePreferences("the opt-out", &why)) setActionError(Value("Unable to keep the opt-out: " + why));
}

// ---- the older names

void KXActionManager::displayConfigDeprecated(const Value& uid) {
    deprecated("Deprecated: displayConfig via invokeAppMethod.\n Use displayConfig action with a uid instead.");
    // No url is passed, so a uid that is not held fails at once and nothing is downloaded. The
    // call and activate forms below do the same.
    switchOrFail(*this, Switch::Display, uid, Value());
}

void KXActionManager::callConfigDeprecated(const Value& uid) {
    deprecated("Deprecated: callConfig via invokeAppMethod.\n Use callConfig action with a uid instead.");
    switchOrFail(*this, Switch::Call, uid, Value());
}

void KXActionManager::activateConfigDeprecated(const Value& uid) {
    deprecated("Deprecated: activateConfig via invokeAppMethod.\n Use activateConfig action with a uid instead.");
    switchOrFail(*this, Switch::Activate, uid, Value());
}

void KXActionManager::restoreConfigDeprecated() {
    deprecated("Deprecated: restoreConfig via invokeAppMethod.\n Use restoreConfig action instead.");
    // Goes through the same method as the configuration type, so inside a run the operation is
    // tied to it in the same way. The other older names that take no argument do likewise.
    restoreConfigAction();
}

void KXActionManager::restartCurrentConfigDeprecated() {
    deprecated("Deprecated: restartCurrentConfig via invokeAppMethod.\n Use restartCurrentConfig action instead.");
    restartCurrentConfigAction();
}

void KXActionManager::displayMasterConfigDeprecated() {
    deprecated("Deprecated: displayMasterConfig via invokeAppMethod.\n Use displayMasterConfig action instead.");
    displayMasterConfigAction();
}

void KXActionManager::displayWorkingConfigDeprecated() {
    deprecated("Deprecated: displayWorkingConfig via invokeAppMethod.\n Use displayWorkingConfig action instead.");
    displayWorkingConfigAction();
}

void KXActionManager::activateMasterConfigDeprecated() {
    deprecated("Deprecated: activateMasterConfig via invokeAppMethod.\n Use activateMasterConfig action instead.");
    activateMasterConfigAction();
}

void KXActionManager::downloadConfigDeprecated(const Value& url) {
    deprecated("Deprecated: downloadConfig via invokeAppMethod.\n Use downloadConfig action instead.");
    // These older names carry no uid, so the download is requested without one.
    downloadConfigAsId(url, Value());
}

void KXActionManager::downloadConfigAndActivateDeprecated(const Value& url) {
    deprecated("Deprecated: downloadConfigAndActivate via invokeAppMethod.\n Use activateConfig action with a url instead.");
    // With a nil uid the lookup among the held configurations is skipped and switchOrFail goes
    // straight to the download; an empty url fails the run. The display and call forms below
    // follow the same path.
    switchOrFail(*this, Switch::Activate, Value(), url);
}

void KXActionManager::downloadConfigAndDisplayDeprecated(const Value& url) {
    deprecated("Deprecated: downloadConfigAndDisplay via invokeAppMethod.\n Use displayConfig action with a url instead.");
    switchOrFail(*this, Switch::Display, Value(), url);
}

void KXActionManager::downloadConfigAndCallDeprecated(const Value& url) {
    deprecated("Deprecated: downloadConfigAndCall via invokeAppMethod.\n Use callConfig action with a url instead.");
    switchOrFail(*this, Switch::Call, Value(), url);
}

void KXActionManager::markDataSourceForReloadDeprecated(const Value& sourceId) {
    deprecated("Deprecated: markDataSourceForReload: via invokeAppMethod.\n Use markDataSourceForReload:withShareKey: instead.");
    // The older form has no share key, so a nil one is passed to the same data store call.
    KXDataStore::sharedInstance()->markReloadForSourceWithShareKey(sourceId, Value());
}

}  // namespace kx
