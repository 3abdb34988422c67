// Every action type that can fail, run through its failure (and, where it has one, the user's
// cancel): the run's result, what the run observer (the runner's trace) hears of it, and the
// completion setting, written only for a success. A failure that passes for a success writes
// that setting and tells the trace "success"; a cancel is no failure (result 1, no reason).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXPrompt.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXEventSource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXScanController.h"
#include "engine/types/KXTypeEditViewController.h"
#include "platform/device/AddPassesViewController.h"
#include "platform/device/Device.h"
#include "platform/device/EventEditViewController.h"
#include "platform/device/EventStore.h"
#include "platform/device/Keychain.h"
#include "platform/device/MoviePlayerController.h"
#include "platform/device/PassLibrary.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/MailComposeViewController.h"
#include "support/TestHTTPServer.h"

namespace actions_test {
namespace {

namespace fs = std::filesystem;
using Source = plat::ImagePickerSourceType;

// What the run observer heard: the runner's trace writes these as its "action" lines.
struct Heard {
    // Empty when the id is not a text, so such a run cannot match a search by name.
    std::string id;
    // 0 for a success, 1 for a cancel, 2 for a failure.
    int result;
    // Empty when the run gave no reason, which is what a cancel must show.
    std::string reason;
};

// Guards the list in heard(). Being a local static, it is built on first use, and the language
// makes that first use sound even from two threads at once.
std::mutex& heardLock() {
    static std::mutex lock;
    return lock;
}
// Hands out the list itself and takes no lock, so the caller must hold heardLock() for as long as
// it uses the reference. observe(), heardOf() and the clearing before each case do so.
std::vector<Heard>& heard() {
    static std::vector<Heard> all;
    return all;
}
// Installed by SetUp as the action manager's run observer. It turns the values into plain strings
// on arrival, so the checks compare text and need not ask for a value's kind.
void observe(const Value& id, int result, const Value& reason) {
    std::lock_guard guard(heardLock());
    heard().push_back({id.isString() ? id.str() : std::string(), result, reason.isString() ? reason.str() : std::string()});
}

// Adds to the server fixture the run observer, sources that load or fail, and a way to wait on
// real network work. Much of what it changes is static state of the platform classes, which
// outlives the test object, so set-up and tear-down both put it back.
class ActionFailures : public ServerActionsTest {
protected:
    // The base set-up comes first because the lines after it use the inherited delegate and root.
    // The rest clears what another test in the same process may have left: stored sources,
    // calendar permission, picker sources and the pass library.
    void SetUp() override {
        ServerActionsTest::SetUp();
        kx::KXActionManager::setRunObserver(&observe);
        delegate->activeViewController = root;
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        plat::EventStore::resetAuthorization();
        plat::ImagePickerController::resetSourceTypes();
        plat::PassLibrary::setPassLibraryAvailable(true);
        // Keeps the case that really plays a movie short; TearDown sets the duration to 2.0 again.
        plat::MoviePlayerController::setPlaybackDuration(0.5);
    }
    // The observer goes first, so nothing that ends during tear-down is recorded. The URL handler
    // and the device profile are put back here too, which covers a case that left the test before
    // its own clean-up.
    void TearDown() override {
        kx::KXActionManager::setRunObserver(nullptr);
        plat::ImagePickerController::resetSourceTypes();
        plat::MoviePlayerController::setPlaybackDuration(2.0);
        plat::Device::resetProfile();
        app->setURLHandler(nullptr);
        ServerActionsTest::TearDown();
    }

    // Runs the loop (the clock following real time, so that request time-outs do not fire
    // early under load) until the condition holds; bounded in real time.
    bool until(const std::function<bool()>& condition, double seconds = 60) {
        // The deadline is taken from the real clock, because a worker or the loopback server needs
        // real time however far the test clock has moved.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // The loop turns once before the condition is first asked, and the condition is asked
            // before the deadline, so a result that arrives in the last turn still counts. A
            // time-out returns false and leaves it to the caller to fail the test.
            turn();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Each pass adds 5 ms of test clock and then sleeps for at least 2 ms. Leaving aside
            // what turn() does, the test clock gains at most 2.5 s for each real second, so 60 s
            // of waiting adds no more than 150 s.
            clock->advance(0.005);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // A file served by the loopback server.
    std::string serve(const std::string& name, const kx::Data& bytes) {
        // Writes the bytes under the test's home folder and returns a url that names the file by
        // its path. The path goes into the query as it stands, so a name must not contain
        // characters with a meaning there, such as & or #.
        std::string path = home_ + "/served/" + name;
        fs::create_directories(home_ + "/served");
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the url can be used.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.bytes()), bytes.size());
        return server().url("/file?path=" + path);
    }

    // A JSON source whose document is not there, loaded on a worker or at once.
    static void defineMissingSource(const char* uid, bool asynchronous) {
        // The server does answer, with a 404, so the load fails on its status and not on a lost
        // connection. The flag decides whether that failure arrives while the run is waiting or
        // within the load call itself, and the table has a case for each.
        auto def = std::make_shared<kx::KXDataSourceDefinition>();
        def->uid_ = uid;
        def->className_ = "KXJsonSource";
        def->properties_->setObjectForKey(Value(server().url("/status?code=404")), Value("dataUrl"));
        def->properties_->setObjectForKey(Value(asynchronous), Value("processAsynchronous"));
        kx::KXDataStore::sharedInstance()->addDefinition(def);
    }
    static void defineGoodSource(const char* uid) {
        // The counterpart that loads. It declares an array as the root of the served text and
        // leaves processAsynchronous unset.
        auto def = std::make_shared<kx::KXDataSourceDefinition>();
        def->uid_ = uid;
        def->className_ = "KXJsonSource";
        def->properties_->setObjectForKey(Value(server().url("/text?hex=5b312c325d")), Value("dataUrl"));
        def->properties_->setObjectForKey(Value("array"), Value("rootType"));
        kx::KXDataStore::sharedInstance()->addDefinition(def);
    }

    // Returns copies made under the lock, so the caller can read them while further runs report.
    // Filtering by id keeps a run of another name, such as a member of a list, out of the count
    // for "act".
    std::vector<Heard> heardOf(const std::string& id) const {
        std::lock_guard guard(heardLock());
        std::vector<Heard> out;
        for (const Heard& h : heard()) {
            if (h.id == id) out.push_back(h);
        }
        return out;
    }

    // Accepts null and answers null, so a waiting condition can call it again and again before
    // there is a screen to ask.
    static Ref<plat::ViewController> presented(const Ref<plat::ViewController>& on) {
        return on ? on->presentedViewController() : nullptr;
    }
};

// Breaks the keychain's store: every later write to it fails.
void breakKeychain() {
    // The folder may not exist yet, and opening the file would then fail without a word. The text
    // replaces whatever the store held; the case that uses this removes the file afterwards, so
    // later cases start with no store.
    fs::create_directories(fs::path(plat::Keychain::path()).parent_path());
    std::ofstream(plat::Keychain::path(), std::ios::trunc) << "not a keychain";
}

// Builds a pass as a property list with four fields, of which just the serial number varies. It is
// served as offer.pkpass for the case in which the user declines it.
kx::Data passFile(const std::string& serial) {
    auto fields = kx::Dictionary::of({{"passTypeIdentifier", Value("pass.com.air")},
                                      {"serialNumber", Value(serial)},
                                      {"organizationName", Value("Air")},
                                      {"description", Value("A pass")}});
    return *plat::PropertyList::write(Value(fields));
}

// Runs in three parts: the table of cases, a check of that table against the engine's own list of
// types, and the loop that runs the cases. All cases share one fixture, so a case that changes the
// device or the screens has to put them back for the next.
TEST_F(ActionFailures, EveryTypeThatCanFailEndsAsFailedOrCancelledAndRecordsNothing) {
    const std::string notFound = server().url("/status?code=404");
    const std::string pass = serve("offer.pkpass", passFile("SN-1"));
    // A resource whose url answers 404, for the fetchResource case. The action defined as "broken"
    // further down is a separate thing of the same name.
    auto resource = std::make_shared<kx::KXResourceDefinition>();
    resource->uid_ = "broken";
    resource->dataUrl_ = std::make_shared<kx::KXURL>(notFound);
    resource->cachePolicy_ = 0;
    kx::KXResourceManager::sharedInstance()->addResourceDefinition(resource);
    defineMissingSource("remote", true);
    defineMissingSource("remoteNow", false);
    defineGoodSource("good");
    // An action of a misspelt type, used as the member that makes an actionList fail. The list
    // must then end with the member's own reason.
    define("broken", "fetchDta");
    auto hidden = configured("m");
    hidden->visibleTest_ = 1;  // visible only with an item, which the run has not
    const double start = 800000000;  // 2026-05-09, seconds since 2001

    // This finder and the ones after it look the screen up afresh at each call and give null while
    // it is absent or of another class. One finder therefore serves both to wait for a screen and
    // to reach it. The table keeps them by reference, so they must live as long as it does.
    auto editor = [this] { return std::dynamic_pointer_cast<kx::KXTypeEditViewController>(nav->topViewController()); };
    auto eventEditor = [this] { return std::dynamic_pointer_cast<plat::EventEditViewController>(presented(nav)); };
    auto scanner = [this] { return std::dynamic_pointer_cast<kx::KXScanController>(presented(nav)); };
    auto passSheet = [this] { return std::dynamic_pointer_cast<plat::AddPassesViewController>(presented(nav)); };
    // The prompt's form sits inside a navigation controller of its own, so it takes two steps to
    // find: the presented controller first, then the screen on top of it.
    auto form = [this]() -> Ref<kx::KXFormViewController> {
        auto modal = std::dynamic_pointer_cast<plat::NavigationController>(presented(nav));
        return modal ? std::dynamic_pointer_cast<kx::KXFormViewController>(modal->topViewController()) : nullptr;
    };
    // A handler that returns false stands for a device on which nothing opens the url. Its partner
    // removes the handler again and serves as the clean-up of the same cases.
    auto refuseUrls = [this] { app->setURLHandler([](const std::string&) { return false; }); };
    auto acceptUrls = [this] { app->setURLHandler(nullptr); };
    auto item = Value(dict({{Value("name"), Value("Ann")}}));

    // The members from before onwards have defaults, so a row can stop after its reason. A row
    // that sets shown must set user too, because the loop calls user without checking it, and
    // calling an empty std::function throws.
    struct Case {
        // More than a caption: the loop compares it with "form cancelled" to decide how many
        // prompts to expect, so renaming that row changes what is checked.
        const char* label;
        const char* type;
        Ref<kx::Dictionary> properties;
        int result;
        // With a null here, a cancelled run must have an empty reason, while for a success or a
        // failure the reason is not looked at.
        const char* reason;                  // what the reason begins with (null: none is given)
        std::function<void()> before = {};   // the device's facts for the case
        std::function<bool()> shown = {};    // the type's screen is up, waiting for the user
        std::function<void()> user = {};     // what the user does there
        std::function<void()> after = {};    // the facts put back
        Value item = {};
        Value key = {};
    };
    // Rows of one type may differ in result, as with sendMail, which is both cancelled and failed.
    // For the coverage check below, only a row with result 2 counts as the type's failure.
    const Case cases[] = {
        // Successes, to show what a success records.
        {"invokeUrl: found", "invokeUrl", dict({{Value("url"), Value(server().url("/bytes?n=5"))}}), 0, nullptr},
        {"loadDataSource: loaded", "loadDataSource", dict({{Value("uid"), Value("good")}}), 0, nullptr},
        // Transfers.
        {"invokeUrl: not found", "invokeUrl", dict({{Value("url"), Value(notFound)}}), 2, "invokeUrl failed"},
        {"fetchData: not found", "fetchData", dict({{Value("url"), Value(notFound)}}), 2, "fetchData failed"},
        {"uploadData: not found", "uploadData",
         dict({{Value("url"), Value(notFound)}, {Value("form"), Value(dict({{Value("a"), Value("1")}}))}}), 2,
         "uploadData failed"},
        {"loadDataSource: its load fails", "loadDataSource",
         dict({{Value("uid"), Value("remote")}, {Value("succeedMessage"), Value("Loaded!")}}), 2,
         "loadDataSource failed: remote"},
        {"loadDataSource: its load failed at once", "loadDataSource", dict({{Value("uid"), Value("remoteNow")}}), 2,
         "loadDataSource failed: remoteNow"},
        {"fetchResource: the resource does not load", "fetchResource", dict({{Value("uid"), Value("broken")}}), 2,
         "fetchResource failed: broken"},
        // The movie.
        {"playMovie: cannot play", "playMovie", dict({{Value("contentUrl"), Value("file://" + home_ + "/no-such.mp4")}}),
         2, "Unable to play the movie: "},
        // Settings, tags.
        {"saveSetting: a key of the engine's", "saveSetting", dict({{Value("key"), Value("kx_mode")}, {Value("value"), Value("x")}}),
         2, "Unable to save the setting kx_mode"},
        {"saveSetting: the keychain refuses", "saveSetting",
         dict({{Value("key"), Value("pin")}, {Value("value"), Value("1234")}, {Value("keychain"), Value("YES")}}), 2,
         "Unable to save the setting pin", breakKeychain, {}, {}, [] { fs::remove(plat::Keychain::path()); }},
        {"saveSettings: a key of the engine's", "saveSettings",
         dict({{Value("settings"), Value(dict({{Value("kx_mode"), Value("x")}, {Value("city"), Value("Oslo")}}))}}), 2,
         "Unable to save settings"},
        {"clearSetting: a key of the engine's", "clearSetting", dict({{Value("key"), Value("kx_mode")}}), 2,
         "Unable to clear the setting kx_mode"},
        {"clearSettings: a key of the engine's", "clearSettings", dict({{Value("keys"), Value(kx::Array::of({Value("kx_mode")}))}}),
         2, "Unable to clear settings"},
        {"incrementViewTag: a step out of 32 bits", "incrementViewTag", dict({{Value("tag"), Value("n")}}), 2,
         "Unable to incrementViewTag: the step would leave",
         [this] { root->tags_ = dict({{Value("n"), Value(2147483647LL)}}); }},
        {"setViewTag: not a screen of ours", "setViewTag", dict({{Value("tag"), Value("t")}, {Value("value"), Value("v")}}), 2,
         "Unable to setViewTag for non-KXViewController", [this] { delegate->activeViewController = nav; }, {}, {},
         [this] { delegate->activeViewController = root; }},
        // Editing.
        {"editItemProperty: cancelled", "editItemProperty", dict({{Value("format"), Value("t[A9@]")}}), 1, nullptr, {},
         [&] { return editor() != nullptr; }, [&] { editor()->cancel(); }, {}, item, Value("name")},
        // Configurations.
        {"displayConfig: no such uid", "displayConfig", dict({{Value("uid"), Value("nosuch")}}), 2,
         "Unable to display the configuration nosuch"},
        {"callConfig: no such uid", "callConfig", dict({{Value("uid"), Value("nosuch")}}), 2,
         "Unable to call the configuration nosuch"},
        {"activateConfig: no such uid", "activateConfig", dict({{Value("uid"), Value("nosuch")}}), 2,
         "Unable to activate the configuration nosuch"},
        {"deleteConfig: no such uid", "deleteConfig", dict({{Value("uid"), Value("nosuch")}}), 2,
         "Unable to delete the configuration nosuch"},
        {"deleteAllConfigs: a file that cannot be removed", "deleteAllConfigs", nullptr, 2,
         "Unable to delete every configuration: stuck.plist could not be removed (",
         [this] {
             // The folder name is asked of the manager, so the file lands where deleteAllConfigs
             // will look for it.
             const std::string folder =
                 home_ + "/Documents/" + kx::KXConfigManager::sharedInstance()->folderName().str();
             fs::create_directories(folder);
             // The file is put in place before its path is made to fail, so there is something to
             // delete that will not go. EROFS is the error of a read-only file system, and the
             // expected reason names the file.
             std::ofstream(folder + "/stuck.plist") << "kept";
             plat::FileManager::failWritesUnder(folder + "/stuck.plist", EROFS);
         },
         {}, {}, [] { plat::FileManager::clearWriteFailures(); }},
        // Screens.
        {"pushController: no such screen", "pushController", dict({{Value("controllerId"), Value("nosuch")}}), 2,
         "Unable to create target controller: nosuch"},
        {"modalController: no such screen", "modalController", dict({{Value("controllerId"), Value("nosuch")}}), 2,
         "Unable to create target controller: nosuch"},
        {"showController: no such screen", "showController", dict({{Value("controllerId"), Value("nosuch")}}), 2,
         "Unable to create target controller: nosuch"},
        // Types nothing performs.
        {"a misspelt type", "fetchDta", dict({{Value("url"), Value(notFound)}}), 2, "Undefined action type: \"fetchDta\""},
        {"twitterUpdate", "twitterUpdate", dict({{Value("tweet"), Value("hi")}}), 2, "Undefined action type: \"twitterUpdate\""},
        {"fbLogin", "fbLogin", nullptr, 2, "Undefined action type: \"fbLogin\""},
        {"fbPublishMessage", "fbPublishMessage", dict({{Value("message"), Value("hi")}}), 2,
         "Undefined action type: \"fbPublishMessage\""},
        {"undefined", "undefined", nullptr, 2, "Undefined action type: \"undefined\""},
        // Calendar.
        {"createEditEvent: cancelled", "createEditEvent",
         dict({{Value("title"), Value("Draft")}, {Value("start"), Value(kx::Date{start})}}), 1, nullptr, {},
         [&] { return eventEditor() != nullptr; }, [&] { eventEditor()->cancel(); }},
        {"createEvent: access refused", "createEvent", dict({{Value("title"), Value("T")}, {Value("start"), Value(kx::Date{start})}}),
         2, "Failed to create calendar event",
         [] {
             // The reset comes first, so that a permission settled in an earlier case does not
             // stand and the refusal set next is the answer the action meets.
             plat::EventStore::resetAuthorization();
             plat::EventStore::setAccessAnswer(plat::EntityType::Event, false);
         },
         {}, {},
         [] { plat::EventStore::resetAuthorization(); }},
        {"getEventAccess: refused", "getEventAccess", nullptr, 2, nullptr,
         [] {
             // The row gives result 2 with a null reason: a refused access request must fail, but
             // the loop does not check what it says.
             plat::EventStore::resetAuthorization();
             plat::EventStore::setAccessAnswer(plat::EntityType::Event, false);
         },
         {}, {},
         [] { plat::EventStore::resetAuthorization(); }},
        {"viewEvent: no such event", "viewEvent", dict({{Value("id"), Value("nosuch")}}), 2, "Valid event id required"},
        // Hand-overs.
        {"sendMail: cancelled", "sendMail", dict({{Value("subject"), Value("Hi")}}), 1, nullptr, {},
         [] { return plat::MailComposeViewController::presentedComposer() != nullptr; },
         [] { plat::MailComposeViewController::presentedComposer()->finishWithResult(plat::MailComposeResult::Cancelled); }},
        {"sendMail: failed", "sendMail", dict({{Value("subject"), Value("Hi")}}), 2, "Unable to send email", {},
         [] { return plat::MailComposeViewController::presentedComposer() != nullptr; },
         [] { plat::MailComposeViewController::presentedComposer()->finishWithResult(plat::MailComposeResult::Failed); }},
        {"dialPhone: no phone", "dialPhone", dict({{Value("number"), Value("555")}}), 2, "Attempt to dial on device without phone.",
         [] { plat::Device::useProfileNamed("tablet"); }, {}, {}, [] { plat::Device::resetProfile(); }},
        {"customUrl: refused", "customUrl", dict({{Value("customUrl"), Value("other://x")}}), 2, "Failed to open Custom URL",
         refuseUrls, {}, {}, acceptUrls},
        {"browserUrl: refused", "browserUrl", dict({{Value("baseUrl"), Value("http://h/x")}}), 2, "Failed to open Browser URL",
         refuseUrls, {}, {}, acceptUrls},
        {"mapQuery: refused", "mapQuery", dict({{Value("query"), Value("Oslo")}}), 2, "Failed to open map URL", refuseUrls, {}, {},
         acceptUrls},
        // Camera.
        {"fetchImage: cancelled", "fetchImage", dict({{Value("source"), Value("album")}}), 1, nullptr, {},
         [] { return plat::ImagePickerController::visiblePicker() != nullptr; },
         [] { plat::ImagePickerController::visiblePicker()->cancelPicking(); }},
        {"fetchImage: no camera", "fetchImage", dict({{Value("source"), Value("camera")}}), 2, "No camera available",
         [] { plat::ImagePickerController::setSourceTypeAvailable(Source::Camera, false); }, {}, {},
         [] { plat::ImagePickerController::resetSourceTypes(); }},
        {"scanCode: cancelled", "scanCode", nullptr, 1, nullptr, {}, [&] { return scanner() != nullptr; },
         [&] { scanner()->cancelScan(); }},
        // Passes.
        {"addPass: declined", "addPass", dict({{Value("pass"), Value(pass)}}), 1, nullptr, {},
         [&] { return passSheet() != nullptr; }, [&] { passSheet()->cancel(); }},
        {"addPass: not found", "addPass", dict({{Value("pass"), Value(notFound)}}), 2, "addPass failed"},
        // Methods and scripts.
        {"invokeMethod: no such method", "invokeMethod", dict({{Value("method"), Value("noSuchMethod")}}), 2,
         "Invalid selector for invoke method action"},
        {"invokeScript: no such script", "invokeScript", dict({{Value("oscrId"), Value("nosuch")}}), 2,
         "Error invoking script: nosuch"},
        {"invokeAppMethod: an image that does not load", "invokeAppMethod",
         dict({{Value("method"), Value("saveImageUrlToAlbum:")}, {Value("parameter"), Value(notFound)}}), 2,
         "Unable to load the image "},
        // Choosers, managed items, drill-down.
        {"showPopoverMenu: nothing to offer", "showPopoverMenu", dict({{Value("actions"), Value(kx::Array::of({Value(hidden)}))}}),
         2, "No visible actions for showPopoverMenu action"},
        {"saveCurrentItem: no item", "saveCurrentItem", dict({{Value("category"), Value("notes")}}), 2,
         "saveCurrentItem action requires an item context"},
        {"drilldown: no such source", "drilldown", dict({{Value("sourceId"), Value("nosuch")}}), 2,
         "The drillDown action requires a valid datasource"},
        // Lists.
        {"actionList: a member fails", "actionList", dict({{Value("actions"), Value(kx::Array::of({Value(configured("broken"))}))}}),
         2, "Undefined action type: \"fetchDta\""},
        {"actionList: a member that is not an action", "actionList", dict({{Value("actions"), Value(kx::Array::of({Value("ghost")}))}}),
         2, "Member 1 of the action list act is not an action: the text \"ghost\""},
        // The rest of the hand-overs.
        {"safariUrl: refused", "safariUrl", dict({{Value("baseUrl"), Value("http://h/x")}}), 2, "Failed to open Browser URL",
         refuseUrls, {}, {}, acceptUrls},
        {"mapDirections: refused", "mapDirections", dict({{Value("start"), Value("Oslo")}, {Value("destination"), Value("Bergen")}}),
         2, "Failed to open map URL", refuseUrls, {}, {}, acceptUrls},
        {"mapLocation: refused", "mapLocation", dict({{Value("location"), Value("Oslo")}}), 2, "Failed to open map URL", refuseUrls,
         {}, {}, acceptUrls},
        {"mapPin: refused", "mapPin", dict({{Value("label"), Value("Here")}, {Value("position"), Value("59.9,10.7")}}), 2,
         "Failed to open map URL", refuseUrls, {}, {}, acceptUrls},
        // A movie the server does not have fails as a missing file does; one it has plays.
        {"playMovie: the server has no such movie", "playMovie", dict({{Value("contentUrl"), Value(notFound)}}), 2,
         "Unable to play the movie: "},
        {"playMovie: the server has it", "playMovie", dict({{Value("contentUrl"), Value(server().url("/bytes?n=5"))}}), 0, nullptr},
        // Variables and tags.
        {"setVar: no value", "setVar", dict({{Value("var"), Value("v")}}), 2, "One or more missing action parameters"},
        {"setVars: not a dictionary", "setVars", dict({{Value("vars"), Value("v")}}), 2, "Invalid setVars parameters"},
        {"incrementVar: no such variable", "incrementVar", dict({{Value("var"), Value("nosuch")}}), 2,
         "Unable to incrementVar: there is no variable nosuch"},
        {"decrementVar: no such variable", "decrementVar", dict({{Value("var"), Value("nosuch")}}), 2,
         "Unable to decrementVar: there is no variable nosuch"},
        {"setViewTags: not a screen of ours", "setViewTags", dict({{Value("tags"), Value(dict({{Value("a"), Value(1)}}))}}), 2,
         "Unable to setViewTags for non-KXViewController", [this] { delegate->activeViewController = nav; }, {}, {},
         [this] { delegate->activeViewController = root; }},
        {"decrementViewTag: no such tag", "decrementViewTag", dict({{Value("tag"), Value("nosuch")}}), 2,
         "Unable to find tag for decrementViewTag"},
        {"editItemProperty: no field", "editItemProperty", dict({{Value("format"), Value("t[A9@]")}}), 2,
         "The editItemProperty action requires a valid field context", {}, {}, {}, {}, item},
        // Configurations: a run that switches or downloads ends with its work.
        {"restartCurrentConfig: none shown", "restartCurrentConfig", nullptr, 2, "Unable to restart the configuration: none is shown"},
        {"displayMasterConfig: there is none", "displayMasterConfig", nullptr, 2,
         "Unable to display the master configuration: there is none"},
        {"activateMasterConfig: there is none", "activateMasterConfig", nullptr, 2,
         "Unable to activate the master configuration: nothing was shown"},
        {"downloadConfig: not found", "downloadConfig", dict({{Value("url"), Value(notFound)}}), 2,
         "Unable to download the configuration from "},
        {"displayConfig: not held, not found", "displayConfig", dict({{Value("uid"), Value("nosuch")}, {Value("url"), Value(notFound)}}),
         2, "Unable to display the configuration from "},
        {"callConfig: not held, not found", "callConfig", dict({{Value("uid"), Value("nosuch")}, {Value("url"), Value(notFound)}}), 2,
         "Unable to call the configuration from "},
        {"activateConfig: not held, not found", "activateConfig",
         dict({{Value("uid"), Value("nosuch")}, {Value("url"), Value(notFound)}}), 2, "Unable to activate the configuration from "},
        // Methods, passes, reminders, items.
        {"invokeRootMethod: no such method", "invokeRootMethod", dict({{Value("method"), Value("noSuchMethod")}}), 2,
         "Invalid selector for invoke method action"},
        {"removePass: no pass library", "removePass", dict({{Value("pass"), Value(notFound)}}), 2, "Pass Library not available",
         [] { plat::PassLibrary::setPassLibraryAvailable(false); }, {}, {}, [] { plat::PassLibrary::setPassLibraryAvailable(true); }},
        {"replacePass: not found", "replacePass", dict({{Value("pass"), Value(notFound)}}), 2, "replacePass failed"},
        {"createReminder: access refused", "createReminder", dict({{Value("title"), Value("T")}}), 2, "Failed to create reminder",
         [] {
             // Reminders have a permission apart from events, so the refusal is set for that kind.
             plat::EventStore::resetAuthorization();
             plat::EventStore::setAccessAnswer(plat::EntityType::Reminder, false);
         },
         {}, {},
         [] { plat::EventStore::resetAuthorization(); }},
        {"createEditEvent: access refused", "createEditEvent",
         dict({{Value("title"), Value("Draft")}, {Value("start"), Value(kx::Date{start})}}), 2, "Failed to create calendar event",
         [] {
             // An earlier row opens the editor for the same type and cancels it, which gives 1.
             // Here access is refused, the result is 2, and the row names no screen to wait for.
             plat::EventStore::resetAuthorization();
             plat::EventStore::setAccessAnswer(plat::EntityType::Event, false);
         },
         {}, {},
         [] { plat::EventStore::resetAuthorization(); }},
        {"scanCode: no screen to show it on", "scanCode", nullptr, 2, "No screen to show the scanner on",
         [this] {
             // Both the root and the active controller are taken away, so that no screen is left
             // on which the scanner could be presented.
             delegate->rootController = nullptr;
             delegate->activeViewController.reset();
         },
         {}, {},
         [this] {
             // Put back because later rows show alerts and forms and look for what nav presents.
             delegate->rootController = nav;
             delegate->activeViewController = root;
         }},
        {"getReminderAccess: refused", "getReminderAccess", nullptr, 2, nullptr,
         [] {
             // As with event access, the result is checked and the reason is not.
             plat::EventStore::resetAuthorization();
             plat::EventStore::setAccessAnswer(plat::EntityType::Reminder, false);
         },
         {}, {},
         [] { plat::EventStore::resetAuthorization(); }},
        {"fbLogout", "fbLogout", nullptr, 2, "Undefined action type: \"fbLogout\""},
        {"fbAddComment", "fbAddComment", dict({{Value("comment"), Value("hi")}, {Value("postId"), Value("1")}}), 2,
         "Undefined action type: \"fbAddComment\""},
        {"fbAddLike", "fbAddLike", dict({{Value("postId"), Value("1")}}), 2, "Undefined action type: \"fbAddLike\""},
        {"saveItem: an empty item", "saveItem", dict({{Value("category"), Value("notes")}, {Value("item"), Value(dict({}))}}), 2,
         "Invalid category or item dictionary for saveItem action"},
        {"removeItem: no such item", "removeItem", dict({{Value("kxmi_uid"), Value("nosuch")}}), 2, "Unable to remove specified item"},
        {"markCurrentItemViewed: no item", "markCurrentItemViewed", dict({{Value("sourceId"), Value("s")}}), 2,
         "markCurrentItemViewed action requires an item context"},
        // What every type can meet: the approval refused, a prompt's form cancelled.
        {"approval refused", "none", dict({{Value("approveAction"), Value("Sure?")}}), 1, nullptr, {},
         [this] { return topAlert() != nullptr; }, [this] { app->answerAlert("Cancel"); }},
        {"form cancelled", "setVar", dict({{Value("var"), Value("v")}, {Value("value"), Value("$PROMPT(city)")}}), 1, nullptr, {},
         [&] { return form() != nullptr; }, [&] { form()->cancel(); }},
    };
    // The types no run can fail or cancel, each with why. Every other type is run above through
    // its failure and, where a person can cancel it, its cancel (an approval refused and a
    // prompt's form cancelled, run here with "none" and "setVar", are every type's).
    const std::pair<const char*, const char*> cannotFail[] = {
        {"none", "does nothing"},
        {"restoreConfig", "shows the saved configuration, else the working one, else the emergency one: there is always one"},
        {"displayWorkingConfig", "shows the working configuration, else the emergency one"},
        {"showActionSheet", "its run ends once the sheet is up; what the user picks, or dismisses, is no part of it"},
        {"showPopupMessage", "its run ends once the message is up, as the sheet's"},
        {"fetchDataSource", "does nothing here"},
        {"fetchItem", "does nothing here"},
        {"fetchList", "does nothing here"},
        {"fetchPass", "does nothing here"},
        {"fetchPasses", "does nothing here"},
    };
    // Counted only for the test report; no check depends on the number.
    std::size_t failing = 0;
    // Goes through the engine's own table of types, not the cases, so a type added to the engine
    // fails this test until it has a failing case or a place in the list above.
    for (const kx::KXActionTypeEntry& type : kx::KXActionTypeTable()) {
        SCOPED_TRACE(type.name);
        // Just result 2 counts. The type "none" appears in the table with a refused approval,
        // result 1, so run is false for it and its place in the list above is right.
        bool run = std::any_of(std::begin(cases), std::end(cases),
                               [&](const Case& c) { return c.result == 2 && std::string_view(c.type) == type.name; });
        bool listed = std::any_of(std::begin(cannotFail), std::end(cannotFail),
                                  [&](const auto& entry) { return std::string_view(entry.first) == type.name; });
        // The two flags must differ. False and false means a type nobody has covered, true and
        // true a type that is called unable to fail although a case makes it fail; both are
        // errors.
        EXPECT_NE(run, listed) << "a type is run through its failure here or named as one that cannot fail, not both";
        if (run) ++failing;
    }
    // Puts the two totals into the test report as properties, where a change in coverage can be
    // seen without reading the table.
    RecordProperty("types_run_through_failure", static_cast<int>(failing));
    RecordProperty("types_that_cannot_fail", static_cast<int>(std::size(cannotFail)));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        {
            // The lock is held for this block alone. The run started below reports through
            // observe(), which takes the same lock, and a std::mutex must not be locked twice by
            // one thread.
            std::lock_guard guard(heardLock());
            heard().clear();
        }
        // The successes come first and write this setting, so without the removal the failing
        // cases after them would find it present.
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_done");
        // Sets the scene before the action exists. The incrementViewTag case, for one, puts the
        // tag n at 2147483647, the largest 32-bit value, so any step upwards leaves the range and
        // must be refused.
        if (c.before) c.before();
        auto action = define("act", c.type, c.properties);
        // An approval is a field of the action itself, so the text is copied there from the
        // properties. The null check comes first because several rows have no properties at all.
        if (c.properties && c.properties->objectForKey("approveAction").isString()) {
            action->approveAction_ = kx::KXTemplateText::fromValue(c.properties->objectForKey("approveAction"));
        }
        // Every case asks for the completion setting, so its absence afterwards shows that the run
        // withheld it. Item and key are empty except in the rows that edit a field or lack one.
        invoke("act", {.item = c.item, .key = c.key, .completeKey = Value("done"), .completeValue = Value("yes")});
        if (c.shown) {
            // ASSERT and not EXPECT, since user() goes straight to the screen that shown has just
            // found and would dereference null without it.
            ASSERT_TRUE(until(c.shown)) << "the type's screen never came";
            EXPECT_TRUE(manager()->actionRunning());
            // Runs after the check that the action is still going, so it is this step that ends
            // the run, or lets it end.
            c.user();
        }
        // Waits for both flags, because some rows run an actionList, which has a running state
        // beside that of the single action.
        EXPECT_TRUE(until([&] { return !manager()->actionRunning() && !manager()->listRunning(); })) << "the run never ended";
        // Another half second of clock, so that a second report or a late write of the setting
        // would arrive before the counts below.
        runFor(0.5);
        // Placed before the checks because the ASSERT on the number of reports leaves the test at
        // once, and the device should be back to normal by then.
        if (c.after) c.after();

        EXPECT_EQ(manager()->actionResult(), c.result) << manager()->errorReason().description();
        std::vector<Heard> ends = heardOf("act");
        // Exactly one report is needed, and the ASSERT also protects the ends[0] used below. The
        // result is compared twice, once as the manager keeps it and once as the observer heard
        // it, so the two cannot drift apart.
        ASSERT_EQ(ends.size(), 1u) << "the trace hears of the run once";
        EXPECT_EQ(ends[0].result, c.result) << ends[0].reason;
        if (c.reason) {
            // rfind with position 0 can match only at the start and gives 0 or npos. The row's
            // "invokeUrl failed" therefore accepts a longer reason that begins so, but not one
            // that has it further on. The rest often holds a url or a system error.
            EXPECT_EQ(ends[0].reason.rfind(c.reason, 0), 0u) << ends[0].reason;
        } else if (c.result == 1) {
            EXPECT_EQ(ends[0].reason, "") << "a cancel is no failure";
        }
        EXPECT_EQ(completions("act"), 1);
        // Reads the same key that was removed before the run, so a value found here was written by
        // this run.
        EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_done").isPresent(), c.result == 0)
            << "the completion setting records a success only";
        // Only the "form cancelled" row has a prompt in its properties, $PROMPT(city), so it alone
        // expects 1. The label is turned into a std::string because == on two char pointers would
        // compare addresses, not text.
        EXPECT_EQ(log.count("Resolving action prompts"), std::string(c.label) == "form cancelled" ? 1 : 0)
            << "nothing is asked for a run that cannot do its work";

        // Clears the screen from the top down: alerts, then a presented controller, then pushed
        // screens. Nothing is animated, so no transition runs into the next case.
        for (const auto& alert : app->visibleAlerts()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        if (presented(nav)) nav->dismissViewControllerAnimatedCompletion(false, {});
        // The editor's finder looks at the top of this stack, so an editor left there would
        // satisfy the next case that waits for one before its own had come.
        if (nav->viewControllers().size() > 1) nav->popToRootViewControllerAnimated(false);
        // Lets the dismissals finish, so that the next case does not find the old screen still
        // presented.
        runFor(0.5);
    }
}

}  // namespace
}  // namespace actions_test
