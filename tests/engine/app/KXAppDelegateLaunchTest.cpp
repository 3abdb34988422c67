/*
 * Runs application launches in a harness and checks what they leave behind: console lines, log
 * records, preferences, files and the delegate's fields. A test first prepares the device, locale,
 * bundle values, preferences or files that the launch will read, then launches and inspects.
 * Launching again in the same harness plays the next start of the same installation, so stored
 * values persist, while a new harness starts afresh. After a further launch the tests fetch the
 * delegate and preferences from the harness again.
 */
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/app/AppLaunchHarness.h"
#include "engine/app/KXSplashViewController.h"
#include "platform/foundation/Digest.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Window.h"

using app_test::LaunchHarness;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

namespace {

// Written out here rather than through the engine's digest helpers, so that a fault there
// cannot hide.
std::string expectedIdentifier(const std::string& text, const std::string& key) {
    // The raw 16 bytes of the MD5 result, not their hex form, go into the SHA-1 step under the
    // same key. The 20 bytes that come out print as 40 digits.
    kx::Data inner = plat::hmacMD5(key, text);
    kx::Data outer = plat::hmacSHA1(key, inner.view());
    std::string hex;
    // Room for two digits and the terminating null. "%02x" keeps a leading zero, so a byte of 10
    // becomes "0a".
    char two[3];
    for (std::size_t i = 0; i < outer.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", outer.bytes()[i]);
        hex += two;
    }
    return hex;
}

// Changes a copy of the built-in phone, so whatever is not given here keeps that profile's value.
// An empty vendor string plays a device that reports no vendor id.
plat::DeviceProfile profile(plat::UserInterfaceIdiom idiom, double w, double h, std::string version = "8.1",
                            std::string vendor = "6F1C1E4B-7B0E-4D55-9C31-0F5C8E1D2A33") {
    plat::DeviceProfile p = *plat::Device::builtInProfile("phone");
    p.idiom = idiom;
    p.screenWidth = w;
    p.screenHeight = h;
    p.systemVersion = std::move(version);
    p.identifierForVendor = std::move(vendor);
    return p;
}

TEST(KXAppDelegateLaunch, RunsItsStepsInOrderAndShowsTheSplashScreen) {
    LaunchHarness h;
    EXPECT_FALSE(h.launch());
    auto& d = *h.delegate;

    // What the console shows, in the launch's order.
    long finished = h.indexOf("App did finish launching with options:");
    long start = h.indexOf("[A] App start:");
    long settings = h.indexOf("Registering for notification settings (same for push or local).");
    long push = h.indexOf("Registering for push notification.");
    // A line that was not printed has a negative index, so this check and the rising comparisons
    // after it also prove that all four lines are there.
    ASSERT_GE(finished, 0);
    EXPECT_LT(finished, start);
    EXPECT_LT(start, settings);
    EXPECT_LT(settings, push);

    // The app-start record, with the facts of the bundle and the device.
    auto starts = h.recordsOfType(100);
    ASSERT_EQ(starts.size(), 1u);
    std::string args = starts[0]->objectForKey("args").description();
    for (const char* fact : {"launchfixture", "com.example.launch", "uniqueKXIdentifier", "appStarts = 1"}) {
        EXPECT_NE(args.find(fact), std::string::npos) << fact << " in " << args;
    }

    EXPECT_EQ(h.app->registeredUserNotificationTypes(), 7u);
    EXPECT_EQ(h.app->remoteRegistrationRequests(), 1);
    // The status is the text "NO", not a boolean. Registration has been requested once, but a
    // request alone does not count as enabled.
    EXPECT_EQ(d.statusValueForKey("push_enabled"), Value("NO"));
    EXPECT_EQ(d.appId, "launchfixture");
    EXPECT_TRUE(d.launching);
    EXPECT_TRUE(d.blockShake);

    // The boot view is the splash screen, in a key window.
    ASSERT_TRUE(d.window);
    EXPECT_TRUE(d.window->isKeyWindow());
    EXPECT_TRUE(std::dynamic_pointer_cast<kx::KXSplashViewController>(d.rootController));
    EXPECT_EQ(d.window->rootViewController(), d.rootController);

    // The device managers.
    ASSERT_TRUE(d.locationManager);
    EXPECT_TRUE(d.locationAvailable);
    EXPECT_EQ(d.locationManager->distanceFilter(), 50.0);
    // The order is part of the check: permission is asked for before updates start.
    EXPECT_EQ(d.locationManager->calls(),
              (std::vector<std::string>{"requestAlwaysAuthorization", "startUpdatingLocation"}));
    ASSERT_TRUE(d.peripheralManager);
    EXPECT_EQ(d.peripheralManager->delegate(), h.delegate);
    EXPECT_TRUE(d.motionManager);
}

// The bundle gives 3, 1 and true. Preferences override them one by one: 2 replaces 3 and false
// replaces true, while -1 is passed over and leaves the report level at 1.
TEST(KXAppDelegateLaunch, LogSettingsComeFromTheBundleAndPreferencesWin) {
    LaunchHarness h;
    h.launch();
    EXPECT_EQ(h.delegate->logConsoleLevel, 3);
    EXPECT_EQ(h.delegate->logReportLevel, 1);
    EXPECT_TRUE(h.delegate->logAnalyticsToConsole);

    h.prefs()->setObjectForKey(Value(2), "kx_log_console_level");
    h.prefs()->setObjectForKey(Value(-1), "kx_log_report_level");  // negative: ignored
    h.prefs()->setObjectForKey(Value(false), "kx_log_analytics_to_console");
    EXPECT_TRUE(h.prefs()->synchronize());
    h.launch();
    EXPECT_EQ(h.delegate->logConsoleLevel, 2);
    EXPECT_EQ(h.delegate->logReportLevel, 1);
    EXPECT_FALSE(h.delegate->logAnalyticsToConsole);
}

// A log flag that is no flag is said and read as NO. The line saying so goes through the
// logger, which reads these same settings: the launch goes on to its first screen.
TEST(KXAppDelegateLaunch, ALogFlagThatIsNoFlagIsSaidAndTheLaunchGoesOn) {
    struct Case {
        const char* key;
        Value value;
    };
    // A word, a number that is neither 0 nor 1, and an array, which is no flag even though it
    // holds "YES".
    const Case cases[] = {
        {"KXLogAnalyticsToConsole", Value("people")},
        {"KXLogAnalyticsToConsole", Value(7)},
        {"KXLogAnalyticsToConsole", Value(kx::Array::of({Value("YES")}))},
    };
    for (const Case& c : cases) {
        // The parentheses make " = " join a std::string first, since two plain character pointers
        // cannot be added.
        SCOPED_TRACE(c.key + (" = " + c.value.description()));
        LaunchHarness h;
        h.setInfoValue(c.key, c.value);
        h.launch();
        ASSERT_TRUE(h.delegate->window);
        EXPECT_TRUE(std::dynamic_pointer_cast<kx::KXSplashViewController>(h.delegate->rootController));
        EXPECT_GE(h.indexOf("App did finish launching with options:"), 0) << h.all();
    }
    LaunchHarness h;
    h.setInfoValue("KXLogAnalyticsToConsole", Value("people"));
    // Now both sources are bad at once. Each must be reported exactly once, and the flag must
    // still end as NO.
    h.prefs()->setObjectForKey(Value("maybe"), "kx_log_analytics_to_console");
    EXPECT_TRUE(h.prefs()->synchronize());
    h.launch();
    EXPECT_FALSE(h.delegate->logAnalyticsToConsole);
    EXPECT_EQ(h.count("is not YES or NO (people)"), 1) << h.all();
    EXPECT_EQ(h.count("is not YES or NO (maybe)"), 1) << h.all();
}

// On 8.1 the first identifier is the vendor id as it stands. The second is a keyed digest of
// "02:00:00:00:00:00", the constant that systems from 7 on report in place of the real address.
// The profile is set before launching because the identifiers are worked out during the launch.
TEST(KXAppDelegateLaunch, DeviceIdentifiersAreStableAndMatchTheirDigests) {
    LaunchHarness h;
    plat::Device::setProfile(profile(plat::UserInterfaceIdiom::Phone, 320, 568));
    h.launch();
    std::string kxid = h.delegate->uniqueKXIdentifier;
    std::string maid = h.delegate->uniqueKXMAIdentifier;
    EXPECT_EQ(kxid, "6F1C1E4B-7B0E-4D55-9C31-0F5C8E1D2A33");
    EXPECT_EQ(maid, expectedIdentifier("02:00:00:00:00:00", "zazuzor"));
    h.launch();
    EXPECT_EQ(h.delegate->uniqueKXIdentifier, kxid);
    EXPECT_EQ(h.delegate->uniqueKXMAIdentifier, maid);

    // The logger's batch carries them too.
    auto host = kx::KXLogger::host();
    EXPECT_EQ(host->getKXID(), Value(kxid));
    EXPECT_EQ(host->getKXMAID(), Value(maid));
}

// On 6.1 the vendor id goes unused although the profile carries one, so the first identifier is
// empty. On 7.0 an empty vendor id gives the same result but a different console message.
TEST(KXAppDelegateLaunch, IdentifiersOnOlderSystemsAndWithoutVendorId) {
    LaunchHarness h;
    plat::Device::setProfile(profile(plat::UserInterfaceIdiom::Phone, 320, 480, "6.1"));
    h.launch();
    // The address of "en0" (or the reason it could not be read) is what gets digested.
    std::string address = h.delegate->getMacAddress();
    // if_nametoindex returns 0 when the machine has no such interface, so the test holds with or
    // without "en0". On failure the error text takes the place of the address and is digested like
    // one.
    if (::if_nametoindex("en0") == 0) {
        EXPECT_EQ(address, "if_nametoindex failure");
        EXPECT_GE(h.count("Error: if_nametoindex failure"), 1);
    } else {
        // Six bytes of two hex digits and five separators: 12 + 5 = 17.
        EXPECT_EQ(address.size(), 17u);
    }
    EXPECT_EQ(h.delegate->uniqueKXMAIdentifier, expectedIdentifier(address, "zazuzor"));
    EXPECT_EQ(h.delegate->uniqueKXIdentifier, "");
    EXPECT_GE(h.count("Unable to get KXID"), 1);

    plat::Device::setProfile(profile(plat::UserInterfaceIdiom::Phone, 320, 568, "7.0", ""));
    h.launch();
    EXPECT_EQ(h.delegate->uniqueKXIdentifier, "");
    EXPECT_GE(h.count("Unable to get unique vendor ID"), 1);
}

TEST(KXAppDelegateLaunch, CountsLaunchesAcrossProcesses) {
    LaunchHarness h;
    for (long n = 1; n <= 3; ++n) {
        h.launch();
        EXPECT_EQ(h.delegate->appStarts, n);
        // The count must be in the preferences as well as in the delegate, or it would not survive
        // a restart.
        EXPECT_EQ(h.prefs()->integerForKey("kx_appstarts"), n);
    }
    auto starts = h.recordsOfType(100);
    ASSERT_FALSE(starts.empty());
    // Records of earlier launches are still in the list, so the newest is taken from its end.
    EXPECT_NE(starts.back()->objectForKey("args").description().find("appStarts = 3"), std::string::npos);
}

// Plays a first install, a start with the same version and a start with a new one. The registry
// file shows whether the cleanup ran: it must survive the first two launches and go in the third.
// The first launch finds no stored version and must not take that for a change.
TEST(KXAppDelegateLaunch, SettingsDefaultsHoldOnEveryLaunchAndAVersionChangeCleansUp) {
    LaunchHarness h;
    std::filesystem::create_directories(h.documents());
    std::string registry = h.documents() + "/configs.plist";
    EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), registry, true));

    h.launch();
    auto prefs = h.prefs();
    EXPECT_TRUE(prefs->boolForKey("kx_preference_sound"));
    EXPECT_EQ(prefs->stringForKey("kx_preference_nickname"), Value("guest"));
    EXPECT_EQ(prefs->stringForKey("kx_preference_bundle_version"), Value("1.0"));
    EXPECT_EQ(prefs->stringForKey("kx_preference_app_id"), Value("launchfixture"));
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(registry));

    // Same version: the defaults still answer for settings never changed.
    h.launch();
    EXPECT_TRUE(h.prefs()->boolForKey("kx_preference_sound"));
    EXPECT_EQ(h.prefs()->stringForKey("kx_preference_nickname"), Value("guest"));
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(registry));

    // A new version: stored "kx_preference" keys the settings do not know go, the others stay.
    h.prefs()->setObjectForKey(Value("old"), "kx_preference_retired");
    h.prefs()->setObjectForKey(Value("ann"), "kx_preference_nickname");
    h.prefs()->setObjectForKey(Value("kept"), "kx_other");
    EXPECT_TRUE(h.prefs()->synchronize());
    h.setBundleVersion("2.0");
    h.launch();
    prefs = h.prefs();
    EXPECT_TRUE(prefs->objectForKey("kx_preference_retired").isAbsent());
    // "guest" only answers while nothing is stored; a value the user chose outlives the version
    // change.
    EXPECT_EQ(prefs->stringForKey("kx_preference_nickname"), Value("ann"));
    EXPECT_EQ(prefs->stringForKey("kx_other"), Value("kept"));
    EXPECT_TRUE(prefs->boolForKey("kx_preference_sound"));
    EXPECT_EQ(prefs->stringForKey("kx_preference_bundle_version"), Value("2.0"));
    EXPECT_EQ(prefs->stringForKey("kx_preference_app_id"), Value("launchfixture"));
    EXPECT_FALSE(plat::FileManager::fileExistsAtPath(registry));
    // What the launch changed is on disk when it returns, the version with the launch count.
    plat::UserDefaults onDisk(prefs->path());
    // This second object is opened on the same path, so a change held only in the first one's
    // memory would fail here.
    EXPECT_EQ(onDisk.stringForKey("kx_preference_bundle_version"), Value("2.0"));
    EXPECT_EQ(onDisk.stringForKey("kx_preference_app_id"), Value("launchfixture"));
    EXPECT_TRUE(onDisk.objectForKey("kx_preference_retired").isAbsent());
    EXPECT_EQ(onDisk.integerForKey("kx_appstarts"), 3);
}

// Without a forced platform the screen size outweighs the idiom: 768 by 1024 is "t" even for a
// phone. A forced "x" ends as "m", even on a tablet. The language is the first preferred one and
// the country comes from the locale, so fr_CA with "en" first gives "en_CA". "US" fills in when
// the locale has no country, and also when only the language is forced: "pt" gives "pt_US", not
// "pt_CA".
TEST(KXAppDelegateLaunch, DecidesPlatformSystemAndLocale) {
    struct Case {
        const char* name;
        plat::UserInterfaceIdiom idiom;
        double w, h;
        const char* forcedPlatform;  // "kx_current_platform", or none
        const char* locale;
        std::vector<std::string> languages;
        const char* forcedLanguage;
        const char* forcedCountry;
        const char* platform;
        const char* localeModifier;
    };
    using I = plat::UserInterfaceIdiom;
    const Case cases[] = {
        {"9.7-inch tablet", I::Pad, 768, 1024, nullptr, "en_US", {"en"}, nullptr, nullptr, "t", "~Len_US"},
        {"4-inch phone", I::Phone, 320, 568, nullptr, "en_US", {"en"}, nullptr, nullptr, "m", "~Len_US"},
        {"large phone-idiom screen", I::Phone, 768, 1024, nullptr, "en_US", {"en"}, nullptr, nullptr, "t", "~Len_US"},
        {"forced to an unknown platform", I::Pad, 768, 1024, "x", "en_US", {"en"}, nullptr, nullptr, "m", "~Len_US"},
        {"forced to tablet", I::Phone, 320, 568, "t", "en_US", {"en"}, nullptr, nullptr, "t", "~Len_US"},
        {"Canadian French", I::Phone, 320, 568, nullptr, "fr_CA", {"fr", "en"}, nullptr, nullptr, "m", "~Lfr_CA"},
        {"first preferred language", I::Phone, 320, 568, nullptr, "fr_CA", {"en", "fr"}, nullptr, nullptr, "m",
         "~Len_CA"},
        {"no country", I::Phone, 320, 568, nullptr, "de", {"de"}, nullptr, nullptr, "m", "~Lde_US"},
        {"forced locale", I::Phone, 320, 568, nullptr, "fr_CA", {"fr"}, "pt", "BR", "m", "~Lpt_BR"},
        {"forced language only", I::Phone, 320, 568, nullptr, "fr_CA", {"fr"}, "pt", nullptr, "m", "~Lpt_US"},
    };
    for (const Case& c : cases) {
        // A new harness keeps one case's forced preferences out of the next. The device and locale
        // are set after it is built and before the launch reads them.
        LaunchHarness h;
        plat::Device::setProfile(profile(c.idiom, c.w, c.h));
        plat::Locale::setCurrent(plat::Locale(c.locale));
        plat::Locale::setPreferredLanguages(c.languages);
        auto prefs = h.prefs();
        // A value that is not forced is left out, not stored empty, because its absence is what
        // the case tests.
        if (c.forcedPlatform) prefs->setObjectForKey(Value(c.forcedPlatform), "kx_current_platform");
        if (c.forcedLanguage) prefs->setObjectForKey(Value(c.forcedLanguage), "kx_current_language");
        if (c.forcedCountry) prefs->setObjectForKey(Value(c.forcedCountry), "kx_current_country");
        EXPECT_TRUE(prefs->synchronize());
        h.launch();
        EXPECT_EQ(h.delegate->currentPlatform, c.platform) << c.name;
        EXPECT_EQ(h.delegate->currentLocaleModifier, c.localeModifier) << c.name;
        // Cuts off "~L", so "~Lfr_CA" must go with a current locale of "fr_CA".
        EXPECT_EQ(h.delegate->currentLocale, std::string(c.localeModifier).substr(2)) << c.name;
    }
}

// The forced major version switches on all three values. At 0 it is off: the stored "x" is ignored
// and "8.4.1" gives "i", 8 and 4, with the last number dropped. At 9 the same stored "x" takes
// effect, together with minor 2.
TEST(KXAppDelegateLaunch, SystemVersionFromTheDeviceUnlessAMajorVersionIsForced) {
    LaunchHarness h;
    plat::Device::setProfile(profile(plat::UserInterfaceIdiom::Phone, 320, 568, "8.4.1"));
    h.prefs()->setObjectForKey(Value("x"), "kx_current_system");
    h.prefs()->setObjectForKey(Value(0), "kx_current_system_major");
    EXPECT_TRUE(h.prefs()->synchronize());
    h.launch();
    EXPECT_EQ(h.delegate->currentSystem, "i");
    EXPECT_EQ(h.delegate->currentSystemMajor, 8);
    EXPECT_EQ(h.delegate->currentSystemMinor, 4);

    h.prefs()->setObjectForKey(Value(9), "kx_current_system_major");
    h.prefs()->setObjectForKey(Value(2), "kx_current_system_minor");
    EXPECT_TRUE(h.prefs()->synchronize());
    h.launch();
    EXPECT_EQ(h.delegate->currentSystem, "x");
    EXPECT_EQ(h.delegate->currentSystemMajor, 9);
    EXPECT_EQ(h.delegate->currentSystemMinor, 2);
}

TEST(KXAppDelegateLaunch, LaunchOptions) {
    LaunchHarness h;
    auto byUrl = Dictionary::make();
    byUrl->setObjectForKey(Value("launchfixture://prf?lcl=3"), plat::kLaunchOptionsURLKey);
    byUrl->setObjectForKey(Value("com.example.other"), plat::kLaunchOptionsSourceApplicationKey);
    EXPECT_TRUE(h.launch(byUrl));
    EXPECT_EQ(h.count("Launched via OpenUrl by: com.example.other"), 1);

    // A reset URL right after a content reset from the settings goes on to the other options.
    h.prefs()->setObjectForKey(Value(true), "kx_preference_reset_content");
    EXPECT_TRUE(h.prefs()->synchronize());
    auto reset = Dictionary::make();
    reset->setObjectForKey(Value("launchfixture://reset"), plat::kLaunchOptionsURLKey);
    auto payload = Dictionary::make();
    payload->setObjectForKey(Value("msg"), "cmd");
    reset->setObjectForKey(Value(payload), plat::kLaunchOptionsRemoteNotificationKey);
    h.clearLines();
    // The content was already reset during this launch, so the reset URL does not end the handling
    // of options. Going on reaches the push payload, whose "msg" command is held back, and the
    // launch returns false.
    EXPECT_FALSE(h.launch(reset));
    EXPECT_EQ(h.count("Launched via remote push notification."), 1);
    EXPECT_EQ(h.count("Suppressing message command."), 1);
    // The request must be cleared once carried out, or the next launch would reset the content
    // again.
    EXPECT_FALSE(h.prefs()->boolForKey("kx_preference_reset_content"));
}

TEST(KXAppDelegateLaunch, ContentResetKeepsLogsAndTheKeysThatSurviveIt) {
    LaunchHarness h;
    h.launch();
    std::string docs = h.documents();
    EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), docs + "/masterConfig.plist", true));
    std::filesystem::create_directories(docs + "/Definitions");
    auto prefs = h.prefs();
    prefs->setObjectForKey(Value("http://example.com/c"), "kx_configuration_url");
    prefs->setObjectForKey(Value("keep"), "other_key");
    prefs->setObjectForKey(Value(true), "kx_preference_reset_content");
    EXPECT_TRUE(prefs->synchronize());
    // Flushes pending log lines so that the folder has files to count; for an empty folder the
    // comparison after the reset would prove nothing.
    kx::KXLogger::flushLogNow();
    auto logsBefore = plat::FileManager::contentsOfDirectoryAtPath(docs + "/kxlog")->size();
    ASSERT_GT(logsBefore, 0u);
    // A file the reset cannot delete is named, and the rest still goes.
    EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), docs + "/stuck.bin", true));
    // Set only after the file has been written, because the failure would hit that write too.
    plat::FileManager::failWritesUnder(docs + "/stuck.bin", EACCES);
    // The failures belong to FileManager as a whole, not to this harness, so a destructor lifts
    // them even when an ASSERT leaves the test early.
    struct Clear {
        ~Clear() { plat::FileManager::clearWriteFailures(); }
    } clear;

    h.launch();
    prefs = h.prefs();
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(docs + "/stuck.bin"));
    EXPECT_EQ(h.count("The content reset could not delete stuck.bin: "), 1);
    EXPECT_FALSE(plat::FileManager::fileExistsAtPath(docs + "/masterConfig.plist"));
    EXPECT_FALSE(plat::FileManager::fileExistsAtPath(docs + "/Definitions"));
    // The reset must not leave the application without its cache folders: both have to exist when
    // the launch is over.
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(docs + "/kxcache"));
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(docs + "/kxcache_perm"));
    // At least as many, since the second launch may write logs of its own.
    EXPECT_GE(plat::FileManager::contentsOfDirectoryAtPath(docs + "/kxlog")->size(), logsBefore);
    EXPECT_TRUE(prefs->objectForKey("kx_configuration_url").isAbsent());
    EXPECT_EQ(prefs->stringForKey("other_key"), Value("keep"));
    EXPECT_EQ(prefs->stringForKey("kx_preference_bundle_version"), Value("1.0"));
    EXPECT_FALSE(prefs->boolForKey("kx_preference_reset_content"));
    EXPECT_TRUE(prefs->objectForKey("kx_last_reset_datetime").isDate());
    EXPECT_EQ(h.recordsOfType(130).size(), 1u);  // "App reset"
    // The launch counter is written after the reset, so it keeps counting.
    EXPECT_EQ(prefs->integerForKey("kx_appstarts"), 2);
}

// A kill during an atomic write leaves its temporary sibling, a kill during a request its body
// file or unfinished download; the next launch sweeps those of earlier processes that are gone
// from Documents, Library and the temporary folder, and leaves everything else.
TEST(KXAppDelegateLaunch, ALaunchSweepsWhatKilledWritesLeftBehind) {
    LaunchHarness h;
    h.launch();
    // Yields the id of a process that has ended. Without waitpid the child would remain as a
    // zombie and its id would still count as taken.
    const pid_t gone = [] {
        const pid_t child = ::fork();
        // _exit skips the exit handlers and the buffered output that the child inherited from the
        // test process.
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    const std::string docs = h.documents();
    const std::string library = plat::ApplicationHome::libraryDirectory();
    const std::string tmp = plat::ApplicationHome::temporaryDirectory();
    const std::string dead = std::to_string(gone);
    // Three names carry only sixteen hex digits and three also carry the ended process's id. They
    // lie in nested folders too, so the sweep has to descend.
    const std::vector<std::string> stale = {docs + "/.masterConfig.plist.tmp-0123456789abcdef",
                                            docs + "/Definitions/.extra.plist.tmp-00000000deadbeef",
                                            library + "/Preferences/.prefs.plist.tmp-fedcba9876543210",
                                            docs + "/.masterConfig.plist.tmp-" + dead + "-0123456789abcdef",
                                            tmp + "/kxhttp-" + dead + "-123456789-1",
                                            tmp + "/kxdownloads/" + dead + "-0.part"};
    // A running process's download (the first process's id is always taken), and files of other names.
    const std::vector<std::string> keptOld = {tmp + "/kxhttp-1-123456789-1", tmp + "/kxdownloads/1-0.part",
                                              docs + "/.masterConfig.plist.tmp-1-0123456789abcdef",
                                              tmp + "/kxhttp-notes", tmp + "/kxdownloads/" + dead + "-0.partial"};
    // "short" is not sixteen hex digits, so this hidden file is not taken for an unfinished write.
    const std::vector<std::string> kept = {docs + "/masterConfig.plist", docs + "/.notes.tmp-short"};
    for (const auto* list : {&stale, &keptOld}) {
        for (const std::string& path : *list) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path) << std::string(4096, 'p');
            // Moves both access and modification time far into the past. The temporary ofstream
            // above has closed by now; a write still pending would renew the date.
            struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimes(path.c_str(), times), 0);
        }
    }
    for (const std::string& path : kept) std::ofstream(path) << "k";

    h.launch();
    for (const std::string& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto* list : {&kept, &keptOld}) {
        for (const std::string& path : *list) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    // Six is the length of the stale list, so a higher number would mean that something else was
    // removed as well.
    EXPECT_EQ(h.count("Removed 6 unfinished temporary files."), 1);
}

}  // namespace
