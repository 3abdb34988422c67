#pragma once
// The engine's application delegate: the one object that sees the application's whole life.
// It launches the engine (logging, device identifiers, settings defaults and version changes,
// device context, the boot screen), loads and shows the first configuration when the
// application becomes active, follows activation, background and termination, and gives every
// subsystem its small shared services: the status values, orientations, the navigation
// containers of the root screen, obfuscated strings, and the decorated asset ids by which
// registries store a configuration's variants of one asset for this device.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Condition.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/LocationManagerDelegate.h"
#include "platform/ui/MapGeometry.h"
#include "engine/app/KXUserSettingsDelegate.h"
#include "engine/macros/KXMacroManager.h"

namespace plat {
class Beacon;
class BeaconRegion;
class Geocoder;
class LocalNotification;
class Location;
class LocationManager;
class MotionManager;
class PassLibrary;
class PeripheralManager;
class NavigationController;
class Placemark;
class Region;
class ViewController;
class Window;
}  // namespace plat

namespace kx {

class Array;
class Dictionary;
class KXConfig;
class KXDataSourceBase;
class KXNavigationController;
class KXPoint;
class KXRegion;
class KXTabBarController;

// The orientation modifier of the screens shown ("~Op", "~Ou", "~Or" or "~Os"; empty until a
// screen sets it). Screens set it on the application's thread while resource look-ups read it
// on worker threads too (a map's pins are made on one), so it is kept as one word, written and
// read whole. Any other text leaves it empty.
class KXOrientationModifier {
public:
    KXOrientationModifier& operator=(std::string_view modifier) {
        const char* which = nullptr;
        for (const char* known : {"~Op", "~Ou", "~Or", "~Os"}) {
            if (modifier == known) which = known;
        }
        which_.store(which, std::memory_order_relaxed);
        return *this;
    }
    void clear() { which_.store(nullptr, std::memory_order_relaxed); }
    std::string_view view() const {
        const char* which = which_.load(std::memory_order_relaxed);
        return which ? std::string_view(which) : std::string_view();
    }
    bool empty() const { return view().empty(); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }

private:
    std::atomic<const char*> which_{nullptr};
};

class KXAppDelegate : public Object,
                      public plat::ApplicationDelegate,
                      public KXUserSettingsDelegate,
                      public plat::AlertViewDelegate,
                      public plat::LocationManagerDelegate,
                      public plat::PeripheralManagerDelegate {
    KX_DECLARE_CLASS(KXAppDelegate)

public:
    KXAppDelegate();
    ~KXAppDelegate() override;

    // The running delegate: the shared application's delegate when it is one, else the one
    // installed here, else one made on first use.
    static Ref<KXAppDelegate> appDelegate();
    static void setAppDelegate(Ref<KXAppDelegate> delegate);

    // ---- state (main thread unless said)
    std::string appId;
    std::string uniqueKXIdentifier;
    std::string uniqueKXMAIdentifier;
    double appStart = 0;  // when the delegate was made (clock seconds since 2001)
    Ref<plat::Window> window;
    Ref<plat::ViewController> rootController;
    Weak<plat::ViewController> activeViewController;
    Ref<plat::LocationManager> locationManager;
    bool locationAvailable = false;
    // Written on the main thread, read by loader threads.
    std::atomic<Ref<Dictionary>> placemark;
    // The screens that drew where the device is (its fix, or its place) before it came, told as
    // each comes.
    KXMacroManager::DrawnBeforeItCame whereaboutsDrawnBeforeTheyCame;
    // Set on the main thread, cleared by the reverse-lookup thread.
    std::atomic<bool> placemarkUpdating{false};
    Ref<plat::PeripheralManager> peripheralManager;
    long peripheralState = 0;
    Ref<plat::MotionManager> motionManager;
    long appStarts = 0;
    // Read by the log upload thread.
    std::atomic<bool> optedIn{false};
    bool optInAnswered = false;
    bool reportLoggingEnabled = false;
    bool userAvailable = false;
    Ref<Dictionary> userData;
    // The user source whose load a refresh on the main thread reads the record from when it
    // ends: held until then, since showing the master empties the registry that held it.
    Ref<KXDataSourceBase> arrivingUserSource;
    // Whether that record is still to be applied, for other threads (under userRecordLock), and
    // the signal they wait for.
    bool userRecordComing = false;
    plat::Mutex userRecordLock;
    plat::Condition userRecordApplied{"the user record applied on the main thread"};
    // The screens that drew the record, or drew it while it was on its way, told once a record
    // is applied.
    KXMacroManager::DrawnBeforeItCame userDrawnBeforeItCame;
    bool blockShake = false;
    bool launching = true;
    bool reloadNeeded = false;
    bool startupActionInvoked = false;
    // The registry load that the configuration load waited for (its network part ran on a
    // worker) has ended and loads the configuration again: that pass does not load it anew.
    bool startupLoadHandedBack = false;
    bool configReady = false;
    // Device context, decided at launch.
    std::string currentPlatform;   // "t" tablet, "m" mobile
    std::string currentSystem;     // system letter, "i"
    std::int64_t currentSystemMajor = 0;
    std::int64_t currentSystemMinor = 0;
    std::string currentLocale;     // language + "_" + country
    std::string currentLanguage;
    std::string currentCountry;
    bool iPadIdiom = false;
    std::string currentPlatformModifier;     // "~Pt" on a tablet, else empty
    long launchOrientation = 0;
    long appOrientation = 1;
    KXOrientationModifier currentOrientationModifier;
    std::string currentLocaleModifier;       // "~L" + currentLocale
    // The token the platform handed over at registration; read by registration workers too.
    Value deviceToken() const;
    void setDeviceToken(const Value& token);
    // Found absent: whether the push token is still to come, and then the screen drawing it on
    // the main thread now is told when the platform hands it over. False elsewhere.
    bool deviceTokenArrivesLater();
    // The screens that drew the push token before the platform handed it over.
    KXMacroManager::DrawnBeforeItCame deviceTokenDrawnBeforeItCame;
    // The pending command.
    Value command;
    Ref<Dictionary> commandParams;
    bool commandApprove = false;
    Value commandApproveText;
    // A command whose question is on screen, kept with the question: the answer carries out or
    // drops this command, whatever came in since.
    struct QuestionedCommand {
        Value command;
        Ref<Dictionary> params;
        bool reloadNeeded = false;
    };
    std::map<const plat::AlertView*, QuestionedCommand> questionedCommands;
    // Approved commands waiting for the one under way (or its configuration load) to finish.
    std::deque<QuestionedCommand> approvedCommands;
    // A command is being carried out (a download, the settings screen) and has not finished.
    bool commandUnderWay = false;
    double enteredForeground = 0;
    std::optional<double> foregroundStateChanged;
    // The logger reads these from whichever thread logs; the launch, the master and a command's
    // preferences set them on the main thread.
    std::atomic<bool> logAnalyticsToConsole{false};
    std::atomic<long> logConsoleLevel{1};
    std::atomic<long> logReportLevel{1};
    // Read by the configuration download and update threads.
    std::atomic<bool> forceUpdate{false};
    Ref<Dictionary> regions;
    bool regionSyncNeeded = true;
    Ref<Array> regionEventQueue;
    // The shown configuration's queued events while another configuration is woken: given back
    // when the wake-up fails, dropped (each with a line) once the other configuration shows.
    Ref<Array> regionEventsHeldForWake;
    Value regionEventsHeldFor;
    Value rangedRegion;

    // The device's pass library, made on first use; null where the device has none. Any
    // thread.
    Ref<plat::PassLibrary> passLibrary();

    // ---- status values (shown through the status macros)
    // Absent or empty values are stored as empty text.
    void setStatusValueForKey(const Value& value, std::string_view key);
    Value statusValueForKey(std::string_view key) const;

    // ---- orientations and containers
    unsigned supportedInterfaceOrientationsForConfigOrApp();
    unsigned applicationSupportedInterfaceOrientationsForWindow(plat::Application&, plat::Window*) override;
    // The root controller when it is a KXNavigationController / a tab bar controller.
    Ref<KXNavigationController> navigationController() const;
    Ref<KXTabBarController> tabBarController() const;
    // The container of the screens shown under the root (the navigation stack, or the tab's):
    // what is presented modally may cover it.
    Ref<plat::ViewController> activeNavigationController() const;
    // The stack in front, where new screens, editors and pickers go and whose screens a cancel
    // or a pop reaches: the active container, or the engine's own modal stack presented last
    // over it, whichever container presented it. Null, with why in `why`, when there is no
    // container or when something that is no stack of screens (a composer, a picker, an event
    // editor) is in front.
    Ref<plat::NavigationController> frontNavigationController(std::string* why = nullptr) const;
    // The same in front of a given container.
    static Ref<plat::NavigationController> frontNavigationControllerOver(const Ref<plat::ViewController>& container,
                                                                          std::string* why = nullptr);
    // A rectangle at 0,0: the screen's longer side across in landscape, the shorter in portrait.
    plat::Rect orientationRelativeScreenBounds() const;
    bool currentOrientationIsLandscape() const;

    // ---- launch
    bool applicationDidFinishLaunchingWithOptions(plat::Application&, const Ref<Dictionary>& options) override;
    std::string getKXID();
    std::string getKXMAID();
    std::string getMacAddress();
    void setCurrentLocale();
    void localeDidChange();
    void displayBootView();
    Ref<plat::LocationManager> getLocationManager();
    // The content reset.
    void resetAppData();

    // ---- log upload (the log upload thread)
    // Starts the upload thread once, with the storage key pair (logging set-up does this when
    // keys, bucket name and bucket path are configured).
    bool startLogUpload(const std::string& accessKey, const std::string& secretKey);
    // The thread body: sleeps sleepInterval seconds, runs a cycle, for ever.
    void processLogs();
    // One upload cycle: the oldest batch is stored in the bucket, each file deleted only once
    // the service confirmed it; the first failure keeps that file and the rest.
    void processLogsCycle();
    // The names of at most `count` log files, oldest first; trims an overfull folder first.
    std::vector<std::string> getNextLogBatch(unsigned count);
    // Removes every queued log file; false, with the first file that stayed and why in `why`,
    // when one could not be removed (each is logged).
    [[nodiscard]] bool deleteLogs(std::string* why = nullptr);

    // ---- activation, background and shutdown
    void applicationDidBecomeActive(plat::Application&) override;
    void applicationWillResignActive(plat::Application&) override;
    void applicationDidEnterBackground(plat::Application&) override;
    void applicationWillEnterForeground(plat::Application&) override;
    void applicationDidReceiveMemoryWarning(plat::Application&) override;
    void applicationWillTerminate(plat::Application&) override;
    bool applicationHandleOpenURL(plat::Application&, const std::string& url) override;
    void loadConfigurationIfNeeded();
    void promptForOptIn(const Ref<Object>& alertDelegate);
    // The same question, answered to a delegate that is not an object of its own.
    void promptForOptInWithDelegate(const std::shared_ptr<plat::AlertViewDelegate>& alertDelegate);
    void invokeAppDidStartAction();
    void waitOnActions();
    void refreshUserData();
    void refreshUserDataSynchronously();
    // Whether the user record is on its way to the main thread: then the screen drawing it
    // there now is told when it is applied. Another thread, which may wait, waits for it
    // (boundedly) and answers false: it reads the record as it is then.
    bool userRecordArrivesLater();
    // Where the device is (its fix, or its place) was found absent while the location service
    // runs: whether it is still to come, and then the screen drawing it now is told when it
    // comes. Main thread only (false elsewhere).
    bool whereaboutsArriveLater();
    virtual void configDidSettle();
    virtual void actionDidComplete(const Value& actionId);
    // The configuration's screen is in the window, once per configuration shown (the runner's
    // trace watches this; the engine itself does nothing more here).
    virtual void configDidShow(const Value& uid) { (void)uid; }
    // A start refused while another action ran: treated like the end of a run of that id (a
    // did-show action that cannot start must not keep its configuration from settling).
    virtual void actionDidFailToStart(const Value& actionId);
    bool isAppModal() const;
    void setAppModal(const Value& message);
    void layoutAppModal();
    void clearAppModal();
    void fadeAppWithDuration(double seconds);
    void unfadeApp();
    void alertViewClickedButtonAtIndex(plat::AlertView& alert, long index) override;
    void alertViewDidDismissWithButtonIndex(plat::AlertView& alert, long index) override;
    // Carries out (approved) or drops the command the question holds.
    void answerCommandQuestion(plat::AlertView& alert, bool approved);
    // Carries out the first approved command, unless another one is under way or waits for
    // its configuration load.
    void runApprovedCommand();

    // ---- regions (main thread): the registry of every configuration's regions, kept in the
    // preferences; monitoring of the enabled ones; the queue of their entry and exit events.
    void setupRegions();
    Ref<Dictionary> getRegions();
    void putRegions();
    void addRegionForConfig(const Ref<KXRegion>& region, const Value& configUid);
    void removeRegion(const Ref<KXRegion>& region);
    // Unregisters the configuration's regions that are not among the declared ones (every one
    // for none), so that a removed or replaced configuration's regions stop being monitored.
    void removeRegionsForConfigExcept(const Value& configUid, const Ref<Array>& declared);
    // An empty configuration uid means the shown configuration's.
    Ref<KXRegion> findRegionForConfigId(const Value& uid, const Value& configUid);
    // False (with a line) when no region has the id.
    bool enableRegionForConfigId(const Value& uid, const Value& configUid);
    bool disableRegionForConfigId(const Value& uid, const Value& configUid);
    // Type 0 and an empty configuration uid match any.
    Ref<Array> getRegionsOfTypeForConfig(unsigned type, const Value& configUid);
    Ref<KXRegion> getKXRegionFromFullIdentifier(const std::string& identifier);
    Ref<plat::Region> getCLRegionFromKXRegion(const KXRegion& region);
    bool isGeofenceMonitoringSupported();
    bool isGeofenceMonitoringEnabled();
    bool isBeaconMonitoringSupported();
    bool isBeaconMonitoringEnabled();
    void syncRegions();
    void addRegionEventForRegion(const std::string& event, const Ref<KXRegion>& region);
    void addEntryEventForRegion(const Ref<KXRegion>& region);
    void addExitEventForRegion(const Ref<KXRegion>& region);
    void createRegionNotificationForEntry(const Ref<KXRegion>& region, bool entry);
    void simplifyRegionQueue();
    void processRegionQueue();
    void manageRegionEntry(const Ref<KXRegion>& region);
    void manageRegionExit(const Ref<KXRegion>& region);
    void processSyntheticRegionEntryEvents();
    void throwSyntheticEntryEventForRegion(const Ref<plat::Region>& region);
    // YES until the first synchronisation of the run ends.
    bool initialRegionSync = true;
    int syntheticEntryRetries = 0;
    // Region-monitoring failures in a row, by platform region identifier (main thread).
    std::unordered_map<std::string, int> regionMonitoringFailures;
    // At most this many state requests follow monitoring failures of one region in a row.
    static constexpr int kMaxRegionMonitoringRetries = 5;

    void locationManagerDidStartMonitoringForRegion(plat::LocationManager&, const Ref<plat::Region>&) override;
    void locationManagerDidDetermineStateForRegion(plat::LocationManager&, plat::RegionState,
                                                   const Ref<plat::Region>&) override;
    void locationManagerMonitoringDidFailForRegion(plat::LocationManager&, const Ref<plat::Region>&,
                                                   const Ref<Error>&) override;
    void locationManagerDidChangeAuthorizationStatus(plat::LocationManager&, int status) override;
    void locationManagerDidEnterRegion(plat::LocationManager&, const Ref<plat::Region>&) override;
    void locationManagerDidExitRegion(plat::LocationManager&, const Ref<plat::Region>&) override;

    // ---- beacons and the bump gesture (main thread)
    void startRangingForRegion(const Ref<KXRegion>& region);
    void restartRanging();
    void stopRangingRegion(const Ref<plat::Region>& region, bool clearStatus);
    void handleDidRangeBeaconsWithParameters(const Ref<Dictionary>& params);
    void invokeNearestBeaconChangedActionWithParams(const Ref<Dictionary>& params);
    void invokeApproachBeaconActionWithParams(const Ref<Dictionary>& params);
    void invokeRetreatBeaconActionWithParams(const Ref<Dictionary>& params);
    void startTakingMotionValues();
    void handleAccelerometerSample(const std::optional<plat::MotionManager::Acceleration>& sample);
    void locationManagerDidRangeBeaconsInRegion(plat::LocationManager&, const std::vector<Ref<plat::Beacon>>&,
                                                const Ref<plat::BeaconRegion>&) override;
    void locationManagerRangingBeaconsDidFailForRegion(plat::LocationManager&, const Ref<plat::BeaconRegion>&,
                                                       const Ref<Error>&) override;
    void peripheralManagerDidUpdateState(plat::PeripheralManager&) override;

    // ---- geocoding and the placemark
    static Ref<Dictionary> placemarkDictionaryWithCLPlacemark(const Ref<plat::Placemark>& placemark);
    static plat::Coordinate2D coordinateFromString(const Value& text);
    // An address is geocoded (near the hint, when given) and the caller, a worker, waits for the
    // answer, which the geocoder gives on the main thread: on the main thread itself an address
    // finds nothing (logged). A text of numbers with a comma is read as "latitude,longitude" at
    // once, on any thread.
    plat::Coordinate2D locationFromStringNearLocationHint(const Value& text, const Ref<KXPoint>& hint);
    void updatePlacemarkWithNewLocation(const Ref<plat::Location>& location);
    void updatePlacemark(const Ref<plat::Placemark>& placemark);
    void locationManagerDidUpdateLocations(plat::LocationManager&, const std::vector<Ref<plat::Location>>&) override;
    void locationManagerDidFailWithError(plat::LocationManager&, const Ref<Error>&) override;

    // ---- commands from outside (URLs, pushes, downloaded notifications, the settings screen)
    // Makes the named command (long or short name) the pending one, with its parameters and
    // approval text (the detail first, when given). NO for an unknown name.
    bool prepCommandWithParamsAndApprovalDetail(const Value& name, const Ref<Dictionary>& params, const Value& detail);
    // Asks for approval when the command needs it (the answer goes on), else carries it out.
    void processCommand();
    // A failure clears the command; either way the configuration load follows.
    void finishCommand(bool success);
    // Applies engine preferences (URLs, update mode, log settings); nil or empty removes them.
    void processUserPreferences(const Ref<Dictionary>& preferences);
    // The settings screen's answers.
    void userDidSaveSettings(const Ref<Dictionary>& settings) override;
    void userDidCancelSettings() override;
    // The "download" command's worker-thread body (with the command's parameters) and results.
    void asyncConfigDownload(const Ref<Dictionary>& params);
    void asyncConfigDownloadDidSucceed(const Value& uid);
    void asyncConfigDownloadDidFail(const Value& url);
    void deferredMessage(const Value& text);
    // An empty uid or the shown configuration's raises the notify event; another is dropped.
    void deferredNotify(const Value& configUid);
    // Absent: the first try.
    void invokeNotifyWasReceivedAction(const Value& retryCount);
    // A prepared command has not finished yet: a configuration load waits for its finish, so
    // that a load scheduled meanwhile (by the activation) neither shows over it nor clears it.
    bool commandPending = false;

    // ---- pushes, notification downloads and local notifications
    // Turns a push or downloaded payload into the pending command; NO when it carries none.
    bool processPushPayload(const Value& payload);
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(plat::Application&, const Data& token) override;
    void applicationDidFailToRegisterForRemoteNotificationsWithError(plat::Application&, const Ref<Error>&) override;
    void applicationDidReceiveRemoteNotification(plat::Application&, const Value& userInfo) override;
    // Worker-thread body: registers with the push-registration server when its URL changed.
    void asyncRegisterForPush();
    void applicationDidReceiveLocalNotification(plat::Application&, const Ref<plat::LocalNotification>&) override;
    // Drops the pending region-event notifications, keeps every other.
    void processLocalNotification(const Ref<plat::LocalNotification>& notification);
    // Starts the notification download, which waits for a configuration to be shown; one at a
    // time: a request while one waits or downloads is already served by it.
    void checkForNotificationDownload();
    // Whether a notification-download thread is alive (any thread).
    bool notificationDownloadRunning() const { return notificationDownloadBusy_->load(); }
    // Worker-thread body.
    void asyncNotificationDownload();
    void asyncNotificationDownloadDidSucceed(const Value& payload);
    void asyncNotificationDownloadDidFail(const Value& url);
    // The last push or downloaded payload accepted (any thread).
    Value lastPayload() const;
    void setLastPayload(const Value& payload);

    // The interface orientation of the status bar (1 portrait, 2 upside down, 3 landscape
    // right, 4 landscape left), read when no screen has set an orientation modifier.
    virtual int statusBarOrientation() const { return 1; }

    // Adds one variant of an asset under its decorated id ("title~Pt~Lfr~Ol"); variants that
    // do not fit this device are logged and dropped, and a lighter variant never replaces a
    // heavier one already stored under the same key.
    void addAssetWithDecoratedIdToDict(const Value& asset, std::string_view decoratedId, Dictionary& dict) const;
    // The entry for the current locale and orientation, or absent (also for an empty id).
    Value getAssetWithSimpleIdFromDict(std::string_view simpleId, const Dictionary& dict) const;
    // The same, as for a portrait screen.
    Value getUnorientedAssetWithSimpleIdFromDict(std::string_view simpleId, const Dictionary& dict) const;
    // The stored key a lookup of the id finds, or none.
    std::optional<std::string> contextualAssetIdFromIdInDict(std::string_view assetId, const Dictionary& dict) const;
    // An empty modifier stands for the status-bar orientation.
    std::optional<std::string> contextualAssetIdFromIdInDictWithOrientationModifier(
        std::string_view assetId, const Dictionary& dict, std::string_view orientationModifier) const;
    bool assetExistsInDict(std::string_view assetId, const Dictionary& dict) const;
    // Every key but the weights kept beside the entries.
    Ref<Array> assetKeysFromDict(const Dictionary& dict) const;
    static std::string baseIdFromId(std::string_view assetId);

    // A stored string in clear: the key's value in the configuration's "ostrings", else in the
    // master configuration's, else in the information property list, turned back by rotating
    // by 18 and scrambling. Absent when there is none or it is empty.
    Value obfuscatedStringForConfig(std::string_view key, const Ref<KXConfig>& config) const;
    // The same for the current configuration.
    Value obfuscatedString(std::string_view key) const;

    // The modifier for an interface orientation: "~Ou", "~Or", "~Os", else "~Op".
    static std::string orientationModifierForOrientation(int orientation);

private:
    std::string effectiveOrientationModifier() const;
    // What the end of a run (or a refused start) of the action means here: the configuration's
    // did-show action settles it; any other lets the region queue go on.
    void actionRunEnded(const Value& actionId);

    Ref<Dictionary> status_;
    std::string localeModifierForKeys() const;
    bool applicationIsActive() const;
    // Beacon and bump state that lasts for the whole run.
    Ref<Dictionary> coolDowns_;
    float bumpFilter_[3] = {0, 0, 0};
    std::optional<double> lastBump_;
    plat::Mutex passLibraryLock_;
    Ref<plat::PassLibrary> passLibrary_;
    mutable plat::Mutex payloadLock_;
    Value lastPayloadProcessed_;
    mutable plat::Mutex deviceTokenLock_;
    Value deviceToken_;
    // Held by the notification-download thread too, which may outlive the delegate.
    std::shared_ptr<std::atomic<bool>> notificationDownloadBusy_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kx
