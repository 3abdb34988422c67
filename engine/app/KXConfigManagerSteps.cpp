// The configuration step machine. Every change of the configuration on screen is one operation
// dictionary that nextConfigStep moves from step to step on the main thread; steps that wait (a
// download or update thread, the startup resources, a fade) hand it on and get it back later.
// Operations run one at a time: one started while another is under way waits for it to end, so
// two never share the screen, the overlay or the parked startup-resources slot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXNavigationChain.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXRegion.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Color.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Format.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BeaconRegion.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace kx {

namespace {

constexpr long kOverlayTag = -9999;
constexpr long kOverlayIndicatorTag = 1234;
constexpr double kFadeDuration = 0.3;
constexpr double kDidShowRetryDelay = 0.2;
constexpr std::int64_t kDidShowRetryLimit = 21;

// The operation's fence (see admit), kept in the operation itself.
constexpr const char* kFenceKey = "fence";
// The did-show chain an operation started by a did-show action carries (see didShow).
constexpr const char* kDidShowChainKey = "did_show_chain";
// The action run an operation belongs to, and the start of the reason it fails with.
constexpr const char* kRunKey = "run";
constexpr const char* kRunFailureKey = "run_failure";
// Set once the operation has been counted in the chain of what the application shows by itself.
constexpr const char* kChainCountedKey = "chain_counted";

constexpr std::string_view kStepStart = "start";
constexpr std::string_view kStepDownload = "download";
constexpr std::string_view kStepDownloadSucceed = "download_succeed";
constexpr std::string_view kStepDownloadFail = "download_fail";
constexpr std::string_view kStepUpdate = "update";
constexpr std::string_view kStepUpdateDone = "update_done";
constexpr std::string_view kStepResources = "resources";
constexpr std::string_view kStepResourcesSucceed = "resources_succeed";
constexpr std::string_view kStepResourcesFail = "resources_fail";
constexpr std::string_view kStepActivate = "activate";
constexpr std::string_view kStepDisplay = "display";
constexpr std::string_view kStepError = "error";
constexpr std::string_view kStepDone = "done";
constexpr std::string_view kStepEnd = "end";

constexpr const char* kStartupCheckThreadName = "Check Startup Resources thread";

constexpr std::string_view kTypeDownload = "download";
constexpr std::string_view kTypeDownloadActivate = "download_activate";
constexpr std::string_view kTypeDownloadDisplay = "download_display";
constexpr std::string_view kTypeActivate = "activate";
constexpr std::string_view kTypeDisplay = "display";

constexpr std::string_view kAnimationFade = "fade";
constexpr std::string_view kAnimationNone = "none";

// The status values that describe beacon ranging; they go empty while configurations change.
constexpr const char* kRangingStatusKeys[] = {
    "ranging_beacon_region_config", "ranging_beacon_region_detail", "ranging_beacon_region_uid",
    "ranging_beacon_region_uuid",   "nearest_beacon_detail",        "nearest_beacon_major",
    "nearest_beacon_minor",         "nearest_beacon_proximity",
};

Value text(std::string_view s) { return Value(s); }

std::string stringOf(const Dictionary& operation, std::string_view key) { return operation.objectForKey(key).str(); }

void put(Dictionary& operation, std::string_view key, const Value& value) {
    if (value.isAbsent()) {
        operation.removeObjectForKey(Value(key));
    } else {
        operation.setObjectForKey(value, Value(key));
    }
}

bool isDownloadType(std::string_view type) {
    return type == kTypeDownload || type == kTypeDownloadActivate || type == kTypeDownloadDisplay;
}

bool isActivateType(std::string_view type) { return type == kTypeActivate || type == kTypeDownloadActivate; }

bool sameUid(const std::optional<Value>& known, const Value& uid) { return known && KXEqual(*known, uid); }

Ref<plat::Window> keyWindow() { return plat::Application::sharedApplication()->keyWindow(); }

}  // namespace

// The steps' bodies, with access to the manager's operation state.
struct KXConfigSteps {
    // Deferred work holds the manager weakly: a fade or a retry still pending when the
    // process ends must not keep the manager and its overlay alive in a cycle.
    static Weak<KXConfigManager> weakOf(KXConfigManager& manager) {
        return std::static_pointer_cast<KXConfigManager>(manager.self());
    }

    // Hands the operation back to the machine on a later pass of the main run loop.
    static void reenter(KXConfigManager& manager, const Ref<Dictionary>& operation) {
        auto me = weakOf(manager);
        plat::RunLoop::main()->perform([me, operation] {
            if (auto m = me.lock()) m->nextConfigStep(operation);
        });
    }

    // The fades hand the operation back after a delay of 0: on a later turn of the loop.
    static void stepAfterDelay(const Weak<KXConfigManager>& me, const Ref<Dictionary>& operation) {
        plat::RunLoop::main()->performAfterDelay(
            [me, operation] {
                if (auto m = me.lock()) m->nextConfigStep(operation);
            },
            0);
    }

    static void fail(KXConfigManager& manager, const Ref<Dictionary>& operation, std::string_view errorKey) {
        put(*operation, "error", text(errorKey));
        put(*operation, "step", text(kStepError));
        reenter(manager, operation);
    }

    static void next(KXConfigManager& manager, const Ref<Dictionary>& operation, std::string_view step) {
        put(*operation, "step", text(step));
        reenter(manager, operation);
    }

    // Whether the machine takes the operation now; one that arrives while another is under
    // way waits for it. A taken operation gets its fence and its time limit.
    static bool admit(KXConfigManager& manager, const Ref<Dictionary>& operation) {
        if (manager.configOperationInFlight_ && manager.configOperationInFlight_ != operation) {
            if (!manager.configOperationQueue_) manager.configOperationQueue_ = Array::make();
            manager.configOperationQueue_->addObject(Value(operation));
            _KXLogVerbose(kKXLogInfo, "Config operation (type = %@) waits for the one in progress to end.",
                          stringOf(*operation, "type"));
            return false;
        }
        bool fresh = manager.configOperationInFlight_ != operation ||
                     operation->objectForKey(kFenceKey).int64Value() != manager.configOperationFence_ ||
                     manager.configOperationFence_ == 0;
        manager.configOperationInFlight_ = operation;
        if (fresh) {
            manager.configOperationFence_ = ++manager.configOperationFenceCounter_;
            put(*operation, kFenceKey, Value(manager.configOperationFence_));
            manager.configOperationLastPass_ = plat::Clock::date().sinceReferenceDate;
            watch(manager, manager.configOperationFence_, KXConfigManager::kConfigOperationTimeLimit);
        }
        return true;
    }

    // Whether a step of the operation may run: one admitted under a fence that is no longer
    // current was given up (or forgotten) and is dropped. An operation never admitted (entered
    // at a later step by its caller) runs as it is.
    static bool holdsFence(KXConfigManager& manager, const Ref<Dictionary>& operation, std::string_view step) {
        Value fence = operation->objectForKey(kFenceKey);
        if (fence.isAbsent()) return true;
        if (manager.configOperationInFlight_ == operation && fence.int64Value() == manager.configOperationFence_) {
            manager.configOperationLastPass_ = plat::Clock::date().sinceReferenceDate;
            return true;
        }
        _KXLogVerbose(kKXLogWarning, "Config operation (type = %@) was given up; its step %@ is dropped.",
                      stringOf(*operation, "type"), Value(std::string(step)));
        tellRun(operation, std::string("it was given up"));
        return false;
    }

    // Gives the operation under `fence` up when it has not moved for the time limit.
    static void watch(KXConfigManager& manager, std::int64_t fence, double delay) {
        auto me = weakOf(manager);
        plat::RunLoop::main()->performAfterDelay(
            [me, fence] {
                auto m = me.lock();
                if (!m || m->configOperationFence_ != fence || !m->configOperationInFlight_) return;
                double idle = plat::Clock::date().sinceReferenceDate - m->configOperationLastPass_;
                if (idle < KXConfigManager::kConfigOperationTimeLimit) {
                    watch(*m, fence, KXConfigManager::kConfigOperationTimeLimit - idle);
                    return;
                }
                giveUp(*m);
            },
            delay);
    }

    static void giveUp(KXConfigManager& manager) {
        Ref<Dictionary> operation = manager.configOperationInFlight_;
        _KXLogVerbose(kKXLogCritical, "Config operation (type = %@, step = %@) made no progress for %@ s: given up.",
                      stringOf(*operation, "type"), stringOf(*operation, "step"),
                      Value(KXConfigManager::kConfigOperationTimeLimit));
        if (manager.configOperationHold() == operation) manager.setConfigOperationHold(nullptr);
        // Its fade would otherwise cover the window for good.
        if (manager.configOverlay_) {
            manager.configOverlay_->removeFromSuperview();
            manager.configOverlay_.reset();
        }
        manager.configOperationFence_ = 0;
        tellRun(operation, std::string("it made no progress"));
        finish(manager, operation);
    }

    // Tells the action run the operation belongs to how it ended, once: with no cause it
    // succeeded, else it failed for the cause.
    static void tellRun(const Ref<Dictionary>& operation, const std::optional<std::string>& cause) {
        if (!operation) return;
        Value run = operation->objectForKey(kRunKey);
        if (!run.isInteger()) return;
        std::string failure = stringOf(*operation, kRunFailureKey);
        operation->removeObjectForKey(Value(kRunKey));
        operation->removeObjectForKey(Value(kRunFailureKey));
        KXActionManager::sharedInstance()->configOperationDidEnd(static_cast<std::uint64_t>(run.int64Value()),
                                                                  cause ? Value(failure + ": " + *cause) : Value());
    }

    static void finish(KXConfigManager& manager, const Ref<Dictionary>& operation) {
        // An operation that ends here without having shown anything did not do what its run
        // asked, except a download that only downloads and got its configuration.
        if (operation) {
            bool downloaded = stringOf(*operation, "type") == kTypeDownload && operation->objectForKey("error").isAbsent() &&
                              operation->objectForKey("config").isPresent();
            tellRun(operation, downloaded ? std::nullopt : std::optional<std::string>("nothing was shown"));
        }
        if (manager.configOperationInFlight_ == operation) {
            manager.configOperationInFlight_.reset();
            manager.configOperationFence_ = 0;
        }
        Ref<Array>& queue = manager.configOperationQueue_;
        if (manager.configOperationInFlight_ || !queue || queue->count() == 0) return;
        Ref<Dictionary> waiting = queue->objectAtIndex(0).dictionary();
        queue->removeObjectAtIndex(0);
        manager.configOperationInFlight_ = waiting;
        reenter(manager, waiting);
    }

    // An operation a did-show action starts carries the chain of configurations whose did-show
    // actions led to it. The chain lives while that action runs: once it has ended, a later
    // switch (the user's) starts afresh.
    static void carryDidShowChain(KXConfigManager& manager, Dictionary& operation) {
        // Did-show actions run on the main thread; a worker thread's switch is none of theirs.
        if (!plat::Thread::isMainThread() || !manager.didShowChain_) return;
        if (!manager.didShowInvoking_ && KXActionManager::sharedInstance()->canRunAction()) {
            manager.didShowChain_.reset();
            return;
        }
        put(operation, kDidShowChainKey, Value(manager.didShowChain_));
    }

    // Whether showing `uid` would go back to a configuration of the operation's did-show
    // chain: their did-show actions would then show each other for ever, so the display is
    // refused with the cycle named. The last of the chain showing itself again is no cycle:
    // a configuration shown again runs no did-show action.
    static bool closesDidShowCycle(const Dictionary& operation, const Value& uid) {
        Ref<Array> chain = operation.objectForKey(kDidShowChainKey).array();
        if (!chain || NSStringAdditions::isEmpty(uid)) return false;
        for (std::size_t i = 0; i + 1 < chain->count(); ++i) {
            if (!KXEqual(chain->objectAtIndex(i), uid)) continue;
            std::string cycle;
            for (std::size_t j = i; j < chain->count(); ++j) cycle += chain->objectAtIndex(j).description() + " -> ";
            cycle += uid.description();
            _KXLogVerbose(kKXLogWarning, "Display of Config %@ refused: configDidShow actions show each other (%@).",
                          uid, Value(cycle));
            return true;
        }
        return false;
    }

    // The target of an activation or display: the operation's own, else the master or the
    // working configuration by uid, else the one registered under the uid.
    static Ref<KXConfig> find(KXConfigManager& manager, const Dictionary& operation, const Value& uid) {
        if (auto config = operation.objectForKey("config").as<KXConfig>()) return config;
        if (sameUid(manager.masterConfigUid(), uid)) return manager.masterConfig();
        if (sameUid(manager.workingConfigUid(), uid)) return manager.workingConfig();
        return manager.loadConfig(uid);
    }

    static void settle() {
        Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
        plat::RunLoop::main()->perform([delegate] { delegate->configDidSettle(); });
    }

    // An operation refused before it began: the configuration on screen stays, and settles
    // unless an operation under way will settle it.
    static void refuse(KXConfigManager& manager, const Ref<Dictionary>& operation) {
        finish(manager, operation);
        if (!manager.configOperationUnderWay()) settle();
    }

    static Ref<KXActivityIndicatorView> overlayIndicator(KXConfigManager& manager) {
        if (!manager.configOverlay_) return nullptr;
        return std::dynamic_pointer_cast<KXActivityIndicatorView>(
            manager.configOverlay_->viewWithTag(kOverlayIndicatorTag));
    }

    static void switchIndicator(const Ref<KXActivityIndicatorView>& indicator, int waitType) {
        if (!indicator) return;
        indicator->hide();
        indicator->setWaitType(waitType);
        indicator->show();
    }

    static void start(KXConfigManager& manager, const Ref<Dictionary>& operation, const Value& uid,
                      std::string_view type, std::string_view animation) {
        Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
        if (delegate->motionManager) delegate->motionManager->stopAccelerometerUpdates();
        if (delegate->locationManager) {
            for (const char* key : kRangingStatusKeys) delegate->setStatusValueForKey(Value(""), key);
            delegate->rangedRegion = Value("");
            auto ranged = delegate->locationManager->rangedRegions();
            for (const auto& region : ranged) delegate->locationManager->stopRangingBeaconsInRegion(region);
        }
        delegate->configReady = false;

        // Leaving a configuration whose screens the master wants kept: remember its root.
        Ref<KXConfig> current = manager.currentConfig();
        if (current && !KXEqual(current->uid(), uid)) {
            Ref<KXConfig> master = manager.masterConfig();
            // A configuration that is both master and working keeps its root in both places.
            if (sameUid(manager.masterConfigUid(), current->uid()) && master && master->preserveMasterState_) {
                manager.setMasterRoot(delegate->rootController);
            }
            if (sameUid(manager.workingConfigUid(), current->uid()) && master && master->preserveWorkingState_) {
                manager.setWorkingRoot(delegate->rootController);
            }
        }

        put(*operation, "step", text(isDownloadType(type) ? kStepDownload : kStepUpdate));
        put(*operation, "current", Value(current));
        if (animation == kAnimationFade) {
            manager.animateOut(operation);
        } else {
            reenter(manager, operation);
        }
    }

    static void update(KXConfigManager& manager, const Ref<Dictionary>& operation, const Value& uid) {
        Ref<KXConfig> config = operation->objectForKey("config").as<KXConfig>();
        if (!config) {
            if (sameUid(manager.masterConfigUid(), uid)) {
                config = manager.masterConfig();
            } else if (sameUid(manager.workingConfigUid(), uid)) {
                config = manager.workingConfig();
            } else {
                config = manager.loadConfig(uid);
            }
        }
        if (!config) {
            _KXLogVerbose(kKXLogWarning, "Config update requested but no Config provided.");
            next(manager, operation, kStepDone);
            return;
        }
        put(*operation, "config", Value(config));
        manager.updateConfigStep(operation);
    }

    static void activate(KXConfigManager& manager, const Ref<Dictionary>& operation, const Value& uid) {
        Ref<KXConfig> config = find(manager, *operation, uid);
        if (!config) {
            _KXLogVerbose(kKXLogWarning, "Can't activate Config: %@", uid);
            fail(manager, operation, "errCantActivateConfig");
            return;
        }
        // A downloaded target is known by its uid only now.
        if (closesDidShowCycle(*operation, config->uid())) {
            tellRun(operation, std::string("the configurations' did-show actions would show each other"));
            next(manager, operation, kStepDone);
            return;
        }
        if (!sameUid(manager.workingConfigUid(), config->uid())) {
            auto defaults = plat::UserDefaults::standardUserDefaults();
            defaults->setObjectForKey(config->uid(), "kx_working_config_id");
            writePreferencesOrLog("the working configuration's id");
            manager.setWorkingConfig(config);
            manager.setWorkingRoot(nullptr);
        }
        put(*operation, "config", Value(config));
        put(*operation, "uid", config->uid());
        next(manager, operation, kStepDisplay);
    }

    static void display(KXConfigManager& manager, const Ref<Dictionary>& operation, const Value& uid) {
        Ref<KXConfig> config = find(manager, *operation, uid);
        if (!config) {
            _KXLogVerbose(kKXLogWarning, "Can't display Config: %@", uid);
            fail(manager, operation, "errCantDisplayConfig");
            return;
        }
        if (closesDidShowCycle(*operation, config->uid())) {
            tellRun(operation, std::string("the configurations' did-show actions would show each other"));
            next(manager, operation, kStepDone);
            return;
        }
        // The run that asked for it is over once it is shown: showing it ends whatever else
        // the previous configuration was running.
        tellRun(operation, std::nullopt);
        show(manager, config);
        next(manager, operation, kStepDone);
    }

    static Ref<plat::ViewController> keptRoot(KXConfigManager& manager, const KXConfig& config) {
        Ref<KXConfig> saved = manager.savedConfig();
        if (Ref<plat::ViewController> root = manager.savedRoot(); root && saved && KXEqual(saved->uid(), config.uid())) {
            manager.setSavedRoot(nullptr);
            return root;
        }
        Ref<KXConfig> master = manager.masterConfig();
        if (Ref<plat::ViewController> root = manager.masterRoot();
            root && sameUid(manager.masterConfigUid(), config.uid()) && master && master->preserveMasterState_) {
            return root;
        }
        if (Ref<plat::ViewController> root = manager.workingRoot();
            root && sameUid(manager.workingConfigUid(), config.uid()) && master && master->preserveWorkingState_) {
            return root;
        }
        return nullptr;
    }

    static void show(KXConfigManager& manager, const Ref<KXConfig>& config) {
        // Nothing the previous configuration started goes on in this one; the operation
        // showing this one carries whatever did-show chain led to it.
        KXActionManager::sharedInstance()->cancelActionsForConfigurationChange();
        manager.didShowChain_.reset();
        manager.setCurrentConfig(config);
        KXConfig::apply(config);

        Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
        Ref<plat::Window> window = delegate->window;
        if (window) {
            const std::vector<Ref<plat::View>> subviews = window->subviews();
            for (const Ref<plat::View>& view : subviews) {
                if (view->tag() != kOverlayTag) view->removeFromSuperview();
            }
        }
        delegate->rootController = nullptr;

        Ref<plat::ViewController> root = keptRoot(manager, *config);
        if (!root) {
            Ref<plat::ViewController> screen = KXControllerManager::controllerFromDefinition(Value());
            if (std::dynamic_pointer_cast<KXTabBarController>(screen)) {
                root = screen;
            } else {
                root = KXNavigationController::withRootViewController(screen);
            }
        }
        delegate->rootController = root;

        if (window) {
            // A kept root may be the window's root already; its view went with the others
            // above, and setting the same root again would not bring it back.
            if (window->rootViewController() == root) window->setRootViewController(nullptr);
            Ref<plat::ViewController> container = std::dynamic_pointer_cast<KXTabBarController>(root);
            if (!container) container = std::dynamic_pointer_cast<KXNavigationController>(root);
            window->setRootViewController(container ? container : root);
        }

        _KXLogVerbose(kKXLogInfo, "Set currentConfig: %@", config->uid());
        _KXLogAnalyticVerbose(kKXAnalyticConfigStart, config->uid());
    }

    static void error(KXConfigManager& manager, const Ref<Dictionary>& operation) {
        std::string key = stringOf(*operation, "error");
        std::string message = localized(key.empty() ? std::string_view("errUnknown") : std::string_view(key));
        // The fallback shown next is not what the run asked for; what the step that failed
        // knew of why goes with it.
        const std::string cause = stringOf(*operation, "cause");
        tellRun(operation, cause.empty() ? message : message + ": " + cause);
        std::string alertText = format(localized("fmtTryLater"), message);
        plat::AlertView::withTitle(localized("strError"), localized(alertText), nullptr, localized("strOK"), {})
            ->show();

        Ref<KXConfig> fallback = operation->objectForKey("current").as<KXConfig>();
        if (!fallback) fallback = manager.workingConfig();
        if (!fallback) fallback = manager.masterConfig();
        if (!fallback) {
            // Nothing to go back to: the operation ends with the alert, the screen as it is.
            _KXLogVerbose(kKXLogWarning, "No Config to fall back to after error: %@", key);
            next(manager, operation, kStepDone);
            return;
        }
        put(*operation, "config", Value(fallback));
        put(*operation, "uid", fallback->uid());
        next(manager, operation, kStepDisplay);
    }

    static void end(KXConfigManager& manager, const Ref<Dictionary>& operation) {
        Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
        Ref<KXConfig> current = manager.currentConfig();
        if (current) {
            for (const Value& region : current->regions_->items()) {
                delegate->addRegionForConfig(region.as<KXRegion>(), current->uid());
            }
            delegate->removeRegionsForConfigExcept(current->uid(), current->regions_);
        }
        delegate->blockShake = false;
        delegate->forceUpdate = false;

        Ref<KXConfig> before = operation->objectForKey("current").as<KXConfig>();
        Value uid = current ? current->uid() : Value();
        bool shownAgain = before && current && KXEqual(before->uid(), uid);
        if (!shownAgain) {
            _KXLogVerbose(kKXLogInfo, "Raise event: configDidShow - config = '%@'", uid);
            auto me = weakOf(manager);
            plat::RunLoop::main()->perform([me, operation] {
                if (auto m = me.lock()) didShow(*m, operation, Value());
            });
        }

        KXLogConsole(format("Config did show: %@\n", uid));
        delegate->configDidShow(uid);
        KXLogConsole(format("consoleLevel: %ld\n", delegate->logConsoleLevel.load()));
        KXLogConsole(format("reportLevel: %ld\n", delegate->logReportLevel.load()));
        KXLogConsole(format("analyticToConsole: %@\n", delegate->logAnalyticsToConsole ? "YES" : "NO"));

        if (shownAgain) {
            // Shown again: no did-show action, but the configuration settles all the same.
            settle();
            finish(manager, operation);
        }
    }

    // The did-show action of the current configuration. The operation that showed it (when
    // given) stays the one under way until the action has run or been given up and the
    // configuration has settled, so that the next operation starts on a settled screen.
    static void didShow(KXConfigManager& manager, const Ref<Dictionary>& operation, const Value& retryCount) {
        Ref<KXConfig> config = manager.currentConfig();
        if (config && config->configDidShowAction_) {
            Ref<KXActionManager> actions = KXActionManager::sharedInstance();
            if (!actions->canRunAction()) {
                std::int64_t count = retryCount.isNil() ? 0 : retryCount.int64Value();
                if (count < kDidShowRetryLimit) {
                    _KXLogVerbose(kKXLogInfo, "Not safe to run configDidShow action. Will retry in 0.2s");
                    auto me = weakOf(manager);
                    plat::RunLoop::main()->performAfterDelay(
                        [me, operation, count] {
                            if (auto m = me.lock()) didShow(*m, operation, Value(count + 1));
                        },
                        kDidShowRetryDelay);
                    return;
                }
                _KXLogVerbose(kKXLogCritical, "Unable to run configDidShow action after multiple retries.");
            } else {
                Ref<Array> chain = Array::make();
                if (operation) {
                    if (Ref<Array> before = operation->objectForKey(kDidShowChainKey).array()) {
                        chain->addObjectsFromArray(*before);
                    }
                }
                chain->addObject(config->uid());
                manager.didShowChain_ = chain;
                manager.didShowInvoking_ = true;
                config->configDidShowAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(
                    Value(), Value(), Value(), Value(), Value(), Value(config));
                manager.didShowInvoking_ = false;
                // A running action settles the configuration when it completes.
                if (!actions->canRunAction()) {
                    // Its chain lives until it ends.
                    auto me = weakOf(manager);
                    actions->notifyDelegateWhenDone([me, chain] {
                        if (auto m = me.lock(); m && m->didShowChain_ == chain) m->didShowChain_.reset();
                    });
                    if (operation) finish(manager, operation);
                    return;
                }
                manager.didShowChain_.reset();
            }
        }
        settle();
        if (operation) finish(manager, operation);
    }

    static Ref<Dictionary> newOperation(KXConfigManager& manager, std::string_view type, bool animated) {
        Ref<Dictionary> operation = Dictionary::make();
        put(*operation, "type", text(type));
        put(*operation, "animation", text(animated ? kAnimationFade : kAnimationNone));
        carryDidShowChain(manager, *operation);
        if (manager.nextOperationRun_ != 0 && !manager.nextOperationTied_) {
            put(*operation, kRunKey, Value(static_cast<std::int64_t>(manager.nextOperationRun_)));
            put(*operation, kRunFailureKey, Value(manager.nextOperationFailure_));
            manager.nextOperationTied_ = true;
        }
        return operation;
    }

    static Ref<Dictionary> downloadOperation(KXConfigManager& manager, std::string_view type, const Value& url,
                                             const Value& uid, bool animated) {
        Ref<Dictionary> operation = newOperation(manager, type, animated);
        put(*operation, "url", url);
        if (!NSStringAdditions::isEmpty(uid)) put(*operation, "expected_uid", uid);
        return operation;
    }

    // The return point of a called configuration: the first call's stays until it is used.
    static void saveReturnPoint(KXConfigManager& manager) {
        if (manager.savedRoot()) return;
        manager.setSavedConfig(manager.currentConfig());
        manager.setSavedRoot(KXAppDelegate::appDelegate()->rootController);
    }
};

// ---- starters

void KXConfigManager::downloadConfigAsId(const Value& url, const Value& uid) {
    _KXLogVerbose(kKXLogInfo, "Download Config: %@", url);
    nextConfigStep(KXConfigSteps::downloadOperation(*this, kTypeDownload, url, uid, false));
}

void KXConfigManager::downloadConfigAndActivateAsIdAnimated(const Value& url, const Value& uid, bool animated) {
    _KXLogVerbose(kKXLogInfo, "Download and activate Config: %@", url);
    nextConfigStep(KXConfigSteps::downloadOperation(*this, kTypeDownloadActivate, url, uid, animated));
}

void KXConfigManager::downloadConfigAndDisplayAsIdAnimated(const Value& url, const Value& uid, bool animated) {
    _KXLogVerbose(kKXLogInfo, "Download and display Config: %@", url);
    nextConfigStep(KXConfigSteps::downloadOperation(*this, kTypeDownloadDisplay, url, uid, animated));
}

void KXConfigManager::downloadConfigAndCallAsIdAnimated(const Value& url, const Value& uid, bool animated) {
    _KXLogVerbose(kKXLogInfo, "Download and call Config: %@", url);
    KXConfigSteps::saveReturnPoint(*this);
    nextConfigStep(KXConfigSteps::downloadOperation(*this, kTypeDownloadDisplay, url, uid, animated));
}

void KXConfigManager::activateConfigAnimated(const Value& uid, bool animated) {
    _KXLogVerbose(kKXLogInfo, "Activate Config: %@", uid);
    logConfigSwitchTo("activate", uid);
    Ref<Dictionary> operation = KXConfigSteps::newOperation(*this, kTypeActivate, animated);
    put(*operation, "uid", uid);
    nextConfigStep(operation);
}

void KXConfigManager::showConfigAnimated(const Ref<KXConfig>& config, bool animated) {
    if (!config) {
        _KXLogVerbose(kKXLogWarning, "Attempt to show nil Config.");
        return;
    }
    Ref<Dictionary> operation = KXConfigSteps::newOperation(*this, kTypeDisplay, animated);
    put(*operation, "config", Value(config));
    nextConfigStep(operation);
}

void KXConfigManager::showConfigIdAnimated(const Value& uid, bool animated) {
    Ref<Dictionary> operation = KXConfigSteps::newOperation(*this, kTypeDisplay, animated);
    put(*operation, "uid", uid);
    nextConfigStep(operation);
}

void KXConfigManager::displayConfigAnimated(const Value& uid, bool animated) {
    _KXLogVerbose(kKXLogInfo, "Display Config: %@", uid);
    logConfigSwitchTo("display", uid);
    showConfigIdAnimated(uid, animated);
}

void KXConfigManager::callConfigAnimated(const Value& uid, bool animated) {
    _KXLogVerbose(kKXLogInfo, "Call Config: %@", uid);
    logConfigSwitchTo("call", uid);
    KXConfigSteps::saveReturnPoint(*this);
    showConfigIdAnimated(uid, animated);
}

void KXConfigManager::makeConfigCurrentAnimated(const Ref<KXConfig>& config, bool animated) {
    if (config && config == currentConfig()) {
        _KXLogVerbose(kKXLogInfo, "Requested Config (%@) is already current", config->uid());
        return;
    }
    showConfigAnimated(config, animated);
}

Ref<KXConfig> KXConfigManager::emergencyConfig() {
    // Without any configuration the window would keep the splash for ever. An empty
    // configuration has no root screen definition, so showing it puts the emergency screen up:
    // the user sees that something is wrong instead of a launch that never ends.
    Ref<KXConfig> current = currentConfig();
    if (current && KXEqual(current->uid(), Value(kKXEmergencyConfigUid))) return current;
    _KXLogVerbose(kKXLogWarning, "No Config available. Showing emergency Config.");
    auto emergency = std::make_shared<KXConfig>();
    emergency->uid_ = std::string(kKXEmergencyConfigUid);
    return emergency;
}

void KXConfigManager::displayMasterConfig(bool animated) {
    _KXLogVerbose(kKXLogInfo, "Display master Config");
    Ref<KXConfig> master = masterConfig();
    logConfigSwitchTo("display", master ? master->uid() : Value());
    makeConfigCurrentAnimated(master, animated);
}

void KXConfigManager::displayWorkingConfig(bool animated) {
    _KXLogVerbose(kKXLogInfo, "Display working Config");
    Ref<KXConfig> working = workingConfig();
    logConfigSwitchTo("display", working ? working->uid() : Value());
    makeConfigCurrentAnimated(working ? working : emergencyConfig(), animated);
}

void KXConfigManager::restoreConfig(bool animated) {
    _KXLogVerbose(kKXLogInfo, "Restore saved Config");
    Ref<KXConfig> saved = savedConfig();
    Ref<KXConfig> target = saved ? saved : workingConfig();
    logConfigSwitchTo("restore", target ? target->uid() : Value());
    if (saved) {
        showConfigAnimated(saved, animated);
    } else {
        displayWorkingConfig(animated);
    }
}

void KXConfigManager::restartCurrentConfig(bool animated) {
    _KXLogVerbose(kKXLogInfo, "Restart current Config");
    Ref<KXConfig> current = currentConfig();
    if (!current) return;
    if (sameUid(masterConfigUid(), current->uid())) {
        setMasterRoot(nullptr);
    } else if (sameUid(workingConfigUid(), current->uid())) {
        setWorkingRoot(nullptr);
    }
    if (Ref<KXConfig> saved = savedConfig(); saved && KXEqual(saved->uid(), current->uid())) {
        setSavedConfig(nullptr);
        setSavedRoot(nullptr);
    }
    showConfigAnimated(current, animated);
}

void KXConfigManager::logConfigSwitchTo(const Value& kind, const Value& uid) {
    std::optional<Value> current = currentConfigUid();
    Value old = current ? Value(NSStringAdditions::descriptiveString(*current)) : Value("[none]");
    _KXLogAnalyticVerbose(kKXAnalyticConfigSwitch, kind, old, NSStringAdditions::descriptiveString(uid));
}

// ---- the machine

bool KXConfigManager::configOperationUnderWay() const {
    // A start-up load waiting for the server is the first switch's beginning: what it shows is
    // not settled before it has ended.
    return configOperationInFlight_ || (configOperationQueue_ && configOperationQueue_->count() > 0) ||
           startupLoadPending();
}

void KXConfigManager::nextConfigStep(const Ref<Dictionary>& operation) {
    if (!plat::Thread::isMainThread()) {
        _KXLogVerbose(kKXLogInfo, "Moving nextConfigStep: to main thread. Called from subthread: %@",
                      plat::Thread::currentName());
        auto me = KXConfigSteps::weakOf(*this);
        plat::performOnMainThread(
            [me, operation] {
                if (auto m = me.lock()) m->nextConfigStep(operation);
            },
            false);
        return;
    }
    if (!operation) return;

    std::string step = stringOf(*operation, "step");
    if (step.empty()) step = kStepStart;
    if (step == kStepStart) {
        Value target = operation->objectForKey("uid");
        if (NSStringAdditions::isEmpty(target)) {
            if (auto given = operation->objectForKey("config").as<KXConfig>()) target = given->uid();
        }
        if (KXConfigSteps::closesDidShowCycle(*operation, target)) {
            KXConfigSteps::refuse(*this, operation);
            return;
        }
        if (operation->objectForKey(kChainCountedKey).isAbsent() && stringOf(*operation, "type") != kTypeDownload) {
            put(*operation, kChainCountedKey, Value(true));
            if (NSStringAdditions::isEmpty(target)) target = operation->objectForKey("url");
            if (std::optional<std::string> refused = KXNavigationChain::admitConfigSwitch(target)) {
                KXConfigSteps::tellRun(operation, refused);
                KXConfigSteps::refuse(*this, operation);
                return;
            }
        }
    }
    if (step == kStepStart ? !KXConfigSteps::admit(*this, operation)
                           : !KXConfigSteps::holdsFence(*this, operation, step))
        return;

    std::string type = stringOf(*operation, "type");
    std::string animation = stringOf(*operation, "animation");
    if (animation.empty()) animation = kAnimationNone;
    Value uid = operation->objectForKey("uid");
    Value url = operation->objectForKey("url");
    Ref<KXConfig> config = operation->objectForKey("config").as<KXConfig>();
    if (NSStringAdditions::isEmpty(uid)) {
        uid = config ? config->uid() : Value("");
        if (uid.isAbsent()) uid = Value("");
    } else if (config && !KXEqual(uid, config->uid())) {
        _KXLogVerbose(kKXLogWarning, "Specified uid (%@) and uid of specified Config (%@) should match.", uid,
                      config->uid());
    }
    _KXLogVerbose(kKXLogInfo, "configOperation: step = %@, type = %@, animation = %@, uid = %@, url = %@", step, type,
                  animation, uid, url.isAbsent() ? Value("") : url);

    if (step == kStepStart) {
        KXConfigSteps::start(*this, operation, uid, type, animation);
    } else if (step == kStepDownload) {
        downloadConfigStep(operation);
    } else if (step == kStepDownloadSucceed) {
        KXConfigSteps::next(*this, operation, type == kTypeDownload ? kStepDone : kStepUpdate);
    } else if (step == kStepDownloadFail) {
        KXConfigSteps::fail(*this, operation, "errDownloadConfig");
    } else if (step == kStepUpdate) {
        KXConfigSteps::update(*this, operation, uid);
    } else if (step == kStepUpdateDone) {
        if (config && config->startupResourceCheckAsksServer()) {
            checkStartupResourcesStep(operation);
        } else if (config && config->missingOrExpiredStartupResources()) {
            KXConfigSteps::next(*this, operation, kStepResources);
        } else {
            KXConfigSteps::next(*this, operation, isActivateType(type) ? kStepActivate : kStepDisplay);
        }
    } else if (step == kStepResources) {
        resourcesConfigStep(operation);
    } else if (step == kStepResourcesSucceed) {
        KXConfigSteps::next(*this, operation, isActivateType(type) ? kStepActivate : kStepDisplay);
    } else if (step == kStepResourcesFail) {
        KXConfigSteps::fail(*this, operation, "errStartupConfigResources");
    } else if (step == kStepActivate) {
        KXConfigSteps::activate(*this, operation, uid);
    } else if (step == kStepDisplay) {
        KXConfigSteps::display(*this, operation, uid);
    } else if (step == kStepError) {
        KXConfigSteps::error(*this, operation);
    } else if (step == kStepDone) {
        put(*operation, "step", text(kStepEnd));
        // Only the fade hands the operation back by itself; any other animation name would
        // leave the operation stranded, so it runs unanimated.
        if (animation == kAnimationFade) {
            animateIn(operation);
        } else {
            KXConfigSteps::reenter(*this, operation);
        }
    } else if (step == kStepEnd) {
        KXConfigSteps::end(*this, operation);
    } else {
        KXConfigSteps::fail(*this, operation, "errUnknown");
    }
}

// ---- startup resources

void KXConfigManager::checkStartupResourcesStep(const Ref<Dictionary>& operation) {
    // Whether a copy changed on its server is a request with a time-out: it is asked once per
    // resource, on a worker thread, and the answer comes back to the main thread with the list
    // of what to download.
    auto me = std::static_pointer_cast<KXConfigManager>(self());
    auto check = [me, operation] {
        Ref<KXConfig> config = operation->objectForKey("config").as<KXConfig>();
        Ref<Array> downloads = config ? config->expiredStartupDownloads() : Array::make();
        plat::performOnMainThread(
            [me, operation, downloads] {
                std::string type = stringOf(*operation, "type");
                if (downloads->count() > 0) {
                    put(*operation, "startup_downloads", Value(downloads));
                    KXConfigSteps::next(*me, operation, kStepResources);
                } else {
                    KXConfigSteps::next(*me, operation, isActivateType(type) ? kStepActivate : kStepDisplay);
                }
            },
            false);
    };
    if (!plat::Thread::detach(kStartupCheckThreadName, check)) {
        _KXLogVerbose(kKXLogCritical, "Can't start thread: %@", kStartupCheckThreadName);
        check();
    }
}

void KXConfigManager::resourcesConfigStep(const Ref<Dictionary>& operation) {
    if (Ref<KXConfig> config = operation->objectForKey("config").as<KXConfig>()) {
        Ref<KXActivityIndicatorView> indicator = KXConfigSteps::overlayIndicator(*this);
        KXConfigSteps::switchIndicator(indicator, KXActivityIndicatorView::kWaitTypeProgress);
        Ref<Array> checked = operation->objectForKey("startup_downloads").array();
        operation->removeObjectForKey(Value("startup_downloads"));
        if (config->loadStartupResourcesWithProgressDelegateAndNotifyDelegate(indicator, self(), checked)) {
            setConfigOperationHold(operation);
            return;
        }
        KXConfigSteps::switchIndicator(indicator, KXActivityIndicatorView::kWaitTypeSpinner);
    }
    KXConfigSteps::next(*this, operation, kStepResourcesSucceed);
}

void KXConfigManager::noteConfigOperationProgress() {
    if (configOperationInFlight_) configOperationLastPass_ = plat::Clock::date().sinceReferenceDate;
}

void KXConfigManager::configResourcesDidLoad(const Ref<KXConfig>& config) {
    Ref<Dictionary> operation = configOperationHold();
    if (!operation) {
        _KXLogVerbose(kKXLogWarning, "Startup resources loaded, but no Config operation waits for them.");
        return;
    }
    Ref<KXConfig> loaded = config ? config : operation->objectForKey("config").as<KXConfig>();
    bool missing = loaded && loaded->missingStartupResources();
    setConfigOperationHold(nullptr);
    KXConfigSteps::next(*this, operation, missing ? kStepResourcesFail : kStepResourcesSucceed);
}

// ---- did-show action

void KXConfigManager::invokeConfigDidShowAction(const Value& retryCount) {
    KXConfigSteps::didShow(*this, nullptr, retryCount);
}

// ---- the action run an operation belongs to

void KXConfigManager::tieNextOperationToRun(std::uint64_t runToken, std::string failure) {
    nextOperationRun_ = runToken;
    nextOperationFailure_ = std::move(failure);
    nextOperationTied_ = false;
}

bool KXConfigManager::untieNextOperation() {
    bool tied = nextOperationTied_;
    nextOperationRun_ = 0;
    nextOperationFailure_.clear();
    nextOperationTied_ = false;
    return tied;
}

// ---- fades

void KXConfigManager::animateOut(const Ref<Dictionary>& operation) {
    if (stringOf(*operation, "animation") != kAnimationFade) return;
    // Never two overlays: one left behind by anything else goes first.
    if (configOverlay_) configOverlay_->removeFromSuperview();

    Ref<plat::Window> key = keyWindow();
    auto overlay = std::make_shared<plat::View>(key ? key->bounds() : plat::Rect());
    overlay->setBackgroundColor(plat::Color::blackColor());
    overlay->setTag(kOverlayTag);
    overlay->setAlpha(0);
    auto indicator = std::make_shared<KXActivityIndicatorView>(plat::Rect());
    indicator->setTag(kOverlayIndicatorTag);
    overlay->addSubview(indicator);
    if (key) key->addSubview(overlay);
    indicator->setWaitType(KXActivityIndicatorView::kWaitTypeSpinner);
    indicator->show();
    configOverlay_ = overlay;

    double alpha = stringOf(*operation, "type") == kTypeDownload ? 0.5 : 1.0;
    auto me = KXConfigSteps::weakOf(*this);
    plat::View::animateWithDurationAnimationsCompletion(
        kFadeDuration, [overlay, alpha] { overlay->setAlpha(alpha); },
        [me, operation](bool) {
            KXConfigSteps::stepAfterDelay(me, operation);
        });
}

void KXConfigManager::animateIn(const Ref<Dictionary>& operation) {
    if (stringOf(*operation, "animation") != kAnimationFade) return;
    auto me = KXConfigSteps::weakOf(*this);
    Ref<plat::View> overlay = configOverlay_;
    if (!overlay) {
        KXConfigSteps::stepAfterDelay(me, operation);
        return;
    }
    if (Ref<plat::View> parent = overlay->superview()) parent->bringSubviewToFront(overlay);
    if (Ref<KXActivityIndicatorView> indicator = KXConfigSteps::overlayIndicator(*this)) indicator->hide();
    plat::View::animateWithDurationAnimationsCompletion(
        kFadeDuration, [overlay] { overlay->setAlpha(0); },
        [me, operation, overlay](bool) {
            overlay->removeFromSuperview();
            if (auto m = me.lock(); m && m->configOverlay_ == overlay) m->configOverlay_.reset();
            KXConfigSteps::stepAfterDelay(me, operation);
        });
}

}  // namespace kx
