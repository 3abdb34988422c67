// The launch: from the delegate's construction until the launch handler returns. Logging, the
// device identifiers, the app-start record, notification registration, settings defaults and
// version changes, a pending content reset, the device context that decides which variants of
// a configuration apply, the boot screen and the device managers.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXNavigationChain.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXAppDelegateInternal.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXSplashViewController.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXManagedItem.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeychainUtils.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSDataAdditions.h"
#include "engine/foundation/UIDeviceAdditions.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/device/Device.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/Region.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace kx {

namespace {

constexpr const char* kLocaleDidChangeNotification = "NSCurrentLocaleDidChangeNotification";
// The key under which the platform names a locale's identifier in its component dictionaries.
constexpr const char* kLocaleIdentifierKey = "kCFLocaleIdentifierKey";
// Since system 7 every device reports the address "02:00:00:00:00:00"; its identifierDigest with
// kMacAddressKey is worked out once here: the first keyed digest of a process starts the crypto
// library (its configuration and providers), some milliseconds of every launch for a text that
// never changes.
constexpr const char* kFixedMacAddressDigest = "3d0f7a055740cc474023050dd2e6e248cb437a52";
constexpr std::string_view kMacAddressKey = "zazuzor";

std::shared_ptr<plat::UserDefaults> defaults() { return plat::UserDefaults::standardUserDefaults(); }

// Major and minor of a "7.1.2" version text; missing parts are 0.
std::pair<std::int64_t, std::int64_t> versionParts(const std::string& version) {
    std::int64_t major = 0, minor = 0;
    std::size_t dot = version.find('.');
    try {
        major = std::stoll(version.substr(0, dot));
        if (dot != std::string::npos) minor = std::stoll(version.substr(dot + 1));
    } catch (const std::exception&) {
        // a part that is no number counts as 0
    }
    return {major, minor};
}

bool systemIsAtLeast7() { return versionParts(plat::Device::current().systemVersion()).first >= 7; }

// HMAC-MD5 of the text, then HMAC-SHA1 of that digest, both with the key, as hexadecimal text.
std::string identifierDigest(const std::string& text, std::string_view key) {
    Data md5 = NSDataAdditions::md5HMacWithKey(Data::fromString(text), key);
    return NSDataAdditions::hexStringValue(NSDataAdditions::sha1HMacWithKey(md5, key));
}

Value infoValue(std::string_view key) { return plat::Bundle::mainBundle()->objectForInfoDictionaryKey(key); }

// The settings bundle's defaults: "DefaultValue" by "Key" of each specifier that has a key.
Ref<Dictionary> settingsBundleDefaults() {
    auto result = Dictionary::make();
    std::string path = plat::Bundle::mainBundle()->bundlePath() + "/Settings.bundle/Root.plist";
    std::optional<Data> bytes = plat::FileManager::contentsAtPath(path);
    if (!bytes) return result;
    std::optional<Value> plist = plat::PropertyList::read(*bytes);
    Ref<Dictionary> root = plist ? plist->dictionary() : nullptr;
    Ref<Array> specifiers = root ? root->objectForKey("PreferenceSpecifiers").array() : nullptr;
    if (!specifiers) return result;
    for (const Value& entry : *specifiers) {
        Ref<Dictionary> specifier = entry.dictionary();
        if (!specifier) continue;
        Value key = specifier->objectForKey("Key");
        if (!key.isString()) continue;
        Value value = specifier->objectForKey("DefaultValue");
        if (value.isPresent()) result->setObjectForKey(value, key);
    }
    return result;
}

void applyLogSetting(KXAppDelegate& d, const Value& toConsole, const Value& consoleLevel, const Value& reportLevel) {
    auto level = [](const Value& v) -> std::optional<std::int64_t> {
        if (!v.isNumber() && !v.isString()) return std::nullopt;
        std::int64_t n = v.int64Value();
        return n >= 0 ? std::optional(n) : std::nullopt;
    };
    const std::optional<std::int64_t> console = level(consoleLevel), report = level(reportLevel);
    if (console) d.logConsoleLevel = *console;
    if (report) d.logReportLevel = *report;
    // Read at the levels just set: a value that is not a flag is logged.
    if (!toConsole.isPresent()) return;
    d.logAnalyticsToConsole = readFlag(toConsole, "kx_log_analytics_to_console");
}

}  // namespace

KXAppDelegate::KXAppDelegate() : status_(Dictionary::make()) {
    appStart = plat::Clock::date().sinceReferenceDate;
    enteredForeground = appStart;
    iPadIdiom = plat::Device::current().userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad;
    currentPlatformModifier = iPadIdiom ? "~Pt" : "";
    regionEventQueue = Array::make();
}

KXAppDelegate::~KXAppDelegate() = default;

// ---- device identifiers

std::string KXAppDelegate::getKXID() {
    if (systemIsAtLeast7()) {
        std::string vendor = plat::Device::current().identifierForVendor();
        if (vendor.empty()) vendor = plat::Device::current().identifierForVendor();
        if (vendor.empty()) {
            _KXLogVerbose(kKXLogCritical, "Unable to get unique vendor ID");
            return {};
        }
        return vendor;
    }
    // Older systems offered a per-device identifier; no device here answers to it, so there is
    // nothing to digest.
    _KXLogVerbose(kKXLogCritical, "Unable to get KXID");
    return {};
}

std::string KXAppDelegate::getKXMAID() {
    if (systemIsAtLeast7()) return kFixedMacAddressDigest;
    return identifierDigest(getMacAddress(), kMacAddressKey);
}

std::string KXAppDelegate::getMacAddress() {
    auto fail = [](const char* reason) {
        KXLogConsole(format("Error: %@\n", reason));
        return std::string(reason);
    };
    unsigned index = ::if_nametoindex("en0");
    if (index == 0) return fail("if_nametoindex failure");
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return fail("sysctl mgmtInfoBase failure");
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    if (::if_indextoname(index, request.ifr_name) == nullptr) {
        ::close(fd);
        return fail("sysctl mgmtInfoBase failure");
    }
    int rc = ::ioctl(fd, SIOCGIFHWADDR, &request);
    ::close(fd);
    if (rc != 0) return fail("sysctl msgBuffer failure");
    const auto* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}

// ---- locale

void KXAppDelegate::setCurrentLocale() {
    auto prefs = defaults();
    Value language = prefs->stringForKey("kx_current_language");
    Value country = prefs->stringForKey("kx_current_country");
    currentLanguage = language.isString() ? language.str() : std::string();
    currentCountry = country.isString() ? country.str() : std::string();
    if (currentLanguage.empty()) {
        std::vector<std::string> preferred = plat::Locale::preferredLanguages();
        currentLanguage = preferred.empty() ? std::string() : preferred.front();
        std::string identifier = plat::Locale::current().identifier();
        std::size_t sep = identifier.find('_');
        if (sep != std::string::npos) {
            std::string rest = identifier.substr(sep + 1);
            currentCountry = rest.substr(0, rest.find('_'));
        }
    }
    if (currentCountry.empty()) currentCountry = "US";
    currentLocale = currentLanguage + "_" + currentCountry;
    currentLocaleModifier = "~L" + currentLocale;
}

void KXAppDelegate::localeDidChange() { setCurrentLocale(); }

// ---- boot view and managers

void KXAppDelegate::displayBootView() {
    plat::Device device = plat::Device::current();
    plat::Rect screen(0, 0, device.screenWidth(), device.screenHeight());
    // The platform normally hands the delegate its window; without one, make the full-screen
    // window the application's interface file would have made.
    if (!window) window = std::make_shared<plat::Window>(screen);
    for (const Ref<plat::View>& view : std::vector<Ref<plat::View>>(window->subviews())) view->removeFromSuperview();
    rootController = nullptr;
    window->setFrame(screen);
    auto splash = std::make_shared<KXSplashViewController>();
    rootController = splash;
    window->setRootViewController(splash);
    window->makeKeyAndVisible();
}

Ref<plat::LocationManager> KXAppDelegate::getLocationManager() {
    if (!locationManager) {
        locationManager = std::make_shared<plat::LocationManager>();
        locationManager->setDelegate(self());
        locationManager->setDistanceFilter(50.0);
    }
    return locationManager;
}

// ---- content reset

void KXAppDelegate::resetAppData() {
    _KXLogAnalyticVerbose(kKXAnalyticAppReset);
    KXConfigManager::sharedInstance()->removeAllObjects();

    // The managed-item store's file goes with the folder: close it first, so that the next
    // use opens a new one instead of writing into the removed file.
    KXManagedItem::reset();
    _KXLogVerbose(kKXLogInfo, "Deleting contents of Documents folder.");
    std::string documents = plat::ApplicationHome::documentsDirectory();
    if (auto entries = plat::FileManager::contentsOfDirectoryAtPath(documents)) {
        for (const std::string& name : *entries) {
            if (name == kKXLogDir) continue;
            // What stays is said: the reset is not asked again, since running it at every
            // launch would take what the user made since.
            Ref<Error> error;
            if (!plat::FileManager::removeItemAtPath(documents + "/" + name, &error)) {
                _KXLogVerbose(kKXLogCritical, "The content reset could not delete %@: %@", Value(name),
                              Value(error ? error->localizedDescription() : name));
            }
        }
    }
    makeFolder(documents + "/kxcache");
    makeFolder(documents + "/kxcache_perm");

    _KXLogVerbose(kKXLogInfo, "Removing standardUserDefaults settings.");
    auto prefs = defaults();
    static const char* const kept[] = {"kx_first_run_datetime", "kx_lastrun_bundle_version",
                                       "kx_preference_reset_content", "kx_preference_app_id",
                                       "kx_preference_bundle_version"};
    for (const Value& key : prefs->persistentDomain()->allKeys()) {
        if (!key.isString() || !key.str().starts_with("kx_")) continue;
        if (std::find(std::begin(kept), std::end(kept), key.str()) != std::end(kept)) continue;
        Value value = prefs->objectForKey(key.str());
        if (value.isString() && value.str() == "[SECURED]") {
            _KXLogVerbose(kKXLogInfo, "Removing [SECURED] value from keychain: %@", key);
            Ref<Error> error;
            if (!KXKeychainUtils::deleteItemForUsernameAndServiceName(Value(appId), key, &error)) {
                _KXLogVerbose(kKXLogWarning, "Error deleting item from keychain.\nError: %@\nReason: %@",
                              error ? Value(error->descriptionText()) : Value(),
                              error ? error->localizedFailureReason() : Value());
            }
        } else {
            _KXLogVerbose(kKXLogInfo, "Removing: %@", key);
        }
        prefs->removeObjectForKey(key.str());
    }

    _KXLogVerbose(kKXLogInfo, "Resetting all managers.");
    KXResourceManager::sharedInstance()->removeAllObjects();
    KXDataStore::sharedInstance()->removeAllObjects();
    KXLayoutManager::sharedInstance()->removeAllObjects();
    KXActionManager::sharedInstance()->removeAllObjects();
    KXStyleManager::sharedInstance()->removeAllObjects();
    KXControllerManager::sharedInstance()->removeAllObjects();
    KXConfigManager::sharedInstance()->removeAllObjects();

    prefs->setObjectForKey(Value(plat::Clock::date()), "kx_last_reset_datetime");
    writePreferencesOrLog("the reset's date");

    _KXLogVerbose(kKXLogInfo, "Removing all monitored regions");
    if (locationManager) {
        for (const Ref<plat::Region>& region : locationManager->monitoredRegions()) {
            locationManager->stopMonitoringForRegion(region);
        }
    }
}

// ---- the launch

bool KXAppDelegate::applicationDidFinishLaunchingWithOptions(plat::Application& app, const Ref<Dictionary>& options) {
    Ref<KXAppDelegate> me = std::static_pointer_cast<KXAppDelegate>(self());
    // Worker threads reach the delegate through the installed one.
    setAppDelegate(me);
    app_internal::installLogHost(me);
    Weak<KXAppDelegate> weak = me;
    plat::NotificationCenter::defaultCenter().removeObserver(*this, kLocaleDidChangeNotification);
    plat::NotificationCenter::defaultCenter().addObserver(me, kLocaleDidChangeNotification, nullptr,
                                                          [weak](const plat::Notification&) {
                                                              if (auto d = weak.lock()) d->localeDidChange();
                                                          });

    // Whatever an earlier life showed by itself is no part of this one's chain.
    KXNavigationChain::reset();
    launchOrientation = statusBarOrientation();
    reportLoggingEnabled = KXLogger::setupLogging();

    auto prefs = defaults();
    Value plistLevel = infoValue("KXLogConsoleLevel");
    applyLogSetting(*this, infoValue("KXLogAnalyticsToConsole"), plistLevel, infoValue("KXLogReportLevel"));
    applyLogSetting(*this, prefs->objectForKey("kx_log_analytics_to_console"),
                    prefs->objectForKey("kx_log_console_level"), prefs->objectForKey("kx_log_report_level"));

    if (options) {
        _KXLogVerbose(kKXLogInfo, "App did finish launching with options:\n %@.", Value(options));
    } else {
        _KXLogVerbose(kKXLogInfo, "App did finish launching with options: none.");
    }
    // A kill during an atomic write leaves its temporary sibling behind, and nothing else ever
    // removes it.
    std::size_t swept = 0;
    for (const std::string& folder : {plat::ApplicationHome::documentsDirectory(), plat::ApplicationHome::libraryDirectory()})
        swept += plat::FileManager::removeStaleTemporarySiblings(folder);
    // So does a kill during a request's body or a download.
    swept += removeRequestFilesOfEndedProcesses() + removeDownloadsOfEndedProcesses();
    if (swept > 0) _KXLogVerbose(kKXLogInfo, "Removed %@ unfinished temporary files.", Value(static_cast<std::int64_t>(swept)));
    if (const std::size_t old = removePermanentCopiesUnderOldNames(); old > 0)
        _KXLogVerbose(kKXLogInfo, "Removed %@ permanent cache copies kept under their old names.", Value(old));
    if (const std::size_t old = removeCopiesNamedWithTheirQuery(); old > 0)
        _KXLogVerbose(kKXLogInfo, "Removed %@ cache copies whose names held their URL's query.", Value(old));

    std::string maid = getKXMAID();
    std::string kxid = getKXID();

    // The app-start record.
    appStarts = static_cast<long>(prefs->integerForKey("kx_appstarts")) + 1;
    auto start = Dictionary::make();
    auto put = [&](const char* key, const Value& value) {
        if (value.isPresent()) start->setObjectForKey(value, Value(key));
    };
    put("KXAppId", infoValue("KXAppId"));
    put("KXPublisherId", infoValue("KXPublisherId"));
    put("KXGroupId", infoValue("KXGroupId"));
    put("KXAccountId", infoValue("KXAccountId"));
    put("CFBundleIdentifier", infoValue("CFBundleIdentifier"));
    put("CFBundleVersion", infoValue("CFBundleVersion"));
    put("CFBundleShortVersionString", infoValue("CFBundleShortVersionString"));
    put(kLocaleIdentifierKey, Value(plat::Locale::current().identifier()));
    plat::Device device = plat::Device::current();
    put("model", Value(device.model()));
    put("manufacturer", Value("Apple"));
    put("brand", Value("Apple"));
    put("platform", Value(UIDeviceAdditions::platform()));
    put("platformRaw", Value(UIDeviceAdditions::platformRaw()));
    put("systemName", Value(device.systemName()));
    put("systemVersion", Value(device.systemVersion()));
    put("uniqueKXIdentifier", Value(kxid));
    put("appStarts", Value(static_cast<std::int64_t>(appStarts)));
    put("firstRunDatetime", prefs->objectForKey("kx_first_run_datetime"));
    put("lastResetDatetime", prefs->objectForKey("kx_last_reset_datetime"));
    _KXLogAnalyticVerbose(kKXAnalyticAppStart, start);

    KXLogger::checkIfCrashed();

    setStatusValueForKey(Value("NO"), "push_enabled");
    Value enablePush = infoValue("KXEnablePush");
    bool push = readFlag(enablePush, "KXEnablePush");
    constexpr unsigned kBadgeSoundAlert = plat::NotificationTypeBadge | plat::NotificationTypeSound |
                                          plat::NotificationTypeAlert;
    if (app.offersUserNotificationSettings()) {
        _KXLogVerbose(kKXLogInfo, "Registering for notification settings (same for push or local).");
        app.registerUserNotificationSettings(kBadgeSoundAlert);
        if (push) {
            _KXLogVerbose(kKXLogInfo, "Registering for push notification.");
            app.registerForRemoteNotifications();
        } else {
            _KXLogVerbose(kKXLogInfo, "This app not configured for push notification");
        }
    } else if (push) {
        _KXLogVerbose(kKXLogInfo, "Registering for push notification.");
        app.registerForRemoteNotificationTypes(kBadgeSoundAlert);
    } else {
        _KXLogVerbose(kKXLogInfo, "This app not configured for push notification");
    }
    // Formatters here always behave as the modern formatters do; there is no older behaviour
    // to choose.

    Value appIdValue = infoValue("KXAppId");
    appId = appIdValue.isString() ? appIdValue.str() : std::string();
    uniqueKXIdentifier = kxid;
    uniqueKXMAIdentifier = maid;

    // Settings defaults and version change. The registration domain lives only as long as the
    // process, so the defaults are registered at every launch: a setting the user never
    // changed must read its default on the second launch just as on the first.
    Ref<Dictionary> settingDefaults = settingsBundleDefaults();
    prefs->registerDefaults(*settingDefaults);
    std::string version = plat::Bundle::mainBundle()->bundleVersion();
    Value storedVersion = prefs->stringForKey("kx_preference_bundle_version");
    // What the launch changes in the preferences is written once, with the launch count below:
    // each write is a file and folder sync, and one write leaves the file either as it was or
    // with all of it, never with the version gone and not yet put back.
    if (!storedVersion.isString()) {
        prefs->setObjectForKey(Value(version), "kx_preference_bundle_version");
        prefs->setObjectForKey(Value(appId), "kx_preference_app_id");
    } else if (storedVersion.str() != version) {
        for (const Value& key : prefs->persistentDomain()->allKeys()) {
            if (!key.isString() || !key.str().starts_with("kx_preference")) continue;
            if (!settingDefaults->contains(key.str())) prefs->removeObjectForKey(key.str());
        }
        // Stored anew, after the others.
        prefs->removeObjectForKey("kx_preference_bundle_version");
        prefs->removeObjectForKey("kx_preference_app_id");
        prefs->setObjectForKey(Value(version), "kx_preference_bundle_version");
        prefs->setObjectForKey(Value(appId), "kx_preference_app_id");
        std::string registry = plat::ApplicationHome::documentsDirectory() + "/configs.plist";
        // A cache of the configurations' records, rebuilt from their files: one that stays is
        // read only for files unchanged since, and says so.
        if (Ref<Error> error; plat::FileManager::fileExistsAtPath(registry) && !plat::FileManager::removeItemAtPath(registry, &error)) {
            _KXLogVerbose(kKXLogWarning, "Unable to remove the Config list: %@",
                          Value(error ? error->localizedDescription() : registry));
        }
    }

    bool contentReset = false;
    if (readFlag(prefs->objectForKey("kx_preference_reset_content"), "kx_preference_reset_content")) {
        resetAppData();
        prefs->setObjectForKey(Value(false), "kx_preference_reset_content");
        contentReset = true;
    }

    app.setApplicationIconBadgeNumber(0);
    prefs->setObjectForKey(Value(static_cast<std::int64_t>(appStarts)), "kx_appstarts");
    writePreferencesOrLog("the count of launches");

    if (currentPlatform.empty()) {
        Value forced = prefs->stringForKey("kx_current_platform");
        if (forced.isString()) {
            currentPlatform = forced.str() == "t" ? "t" : "m";
        } else {
            double ppi = iPadIdiom ? 132.0 : 163.0;
            double scale = device.screenScale();
            plat::Rect bounds = orientationRelativeScreenBounds();
            double w = (scale * bounds.size.width) / (scale * ppi);
            double h = (scale * bounds.size.height) / (scale * ppi);
            currentPlatform = std::sqrt(w * w + h * h) > 6.0 ? "t" : "m";
        }
        Value system = prefs->stringForKey("kx_current_system");
        currentSystem = system.isString() ? system.str() : std::string();
        currentSystemMajor = prefs->integerForKey("kx_current_system_major");
        currentSystemMinor = prefs->integerForKey("kx_current_system_minor");
        if (currentSystemMajor == 0) {
            currentSystem = "i";
            auto [major, minor] = versionParts(device.systemVersion());
            currentSystemMajor = major;
            currentSystemMinor = minor;
        }
        setCurrentLocale();
    }

    blockShake = true;
    displayBootView();

    setupRegions();
    locationAvailable = true;
    getLocationManager()->requestAlwaysAuthorization();
    locationManager->startUpdatingLocation();
    if (!peripheralManager) peripheralManager = std::make_shared<plat::PeripheralManager>(self());
    if (!motionManager) motionManager = std::make_shared<plat::MotionManager>();

    if (!options) return false;
    Value url = options->objectForKey(plat::kLaunchOptionsURLKey);
    std::string urlText = url.isString() ? url.str() : url.isPresent() ? url.description() : std::string();
    if (!urlText.empty()) {
        _KXLogVerbose(kKXLogInfo, "Launched via OpenUrl by: %@\nURL: %@",
                      options->objectForKey(plat::kLaunchOptionsSourceApplicationKey), Value(urlText));
        if (!(contentReset && urlText.find("://reset") != std::string::npos)) return true;
    }
    if (Ref<Dictionary> payload = options->objectForKey(plat::kLaunchOptionsRemoteNotificationKey).dictionary()) {
        _KXLogVerbose(kKXLogInfo, "Launched via remote push notification.");
        Value cmd = payload->objectForKey("cmd");
        if (cmd.isNil()) cmd = payload->objectForKey("command");
        bool message = cmd.isString() && (cmd.str() == "msg" || cmd.str() == "message");
        if (cmd.isNil() || message) {
            _KXLogVerbose(kKXLogInfo, "App was launched by user tapping View notification. Suppressing message command.");
        } else {
            _KXLogAnalyticVerbose(kKXAnalyticProcessPush, payload);
            if (processPushPayload(Value(payload))) {
                // The user opened the application from this push: it is approved already.
                commandApprove = false;
                app_internal::performAfterDelay(std::static_pointer_cast<KXAppDelegate>(self()), &KXAppDelegate::processCommand, 0);
                return false;
            }
        }
    }
    Value local = options->objectForKey(plat::kLaunchOptionsLocalNotificationKey);
    if (local.isPresent()) {
        auto notification = local.as<plat::LocalNotification>();
        _KXLogVerbose(kKXLogInfo, "Launched via local notification: %@",
                      notification ? notification->userInfo() : local);
        processLocalNotification(notification);
    }
    return false;
}

}  // namespace kx
