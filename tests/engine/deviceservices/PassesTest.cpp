// Passes: the library's folder of pass files, the pass source over it, and the pass actions
// that download a pass from the loopback server and offer, replace or remove it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/actions/ActionsFixture.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXPassLib.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "platform/device/AddPassesViewController.h"
#include "platform/device/Pass.h"
#include "platform/device/PassLibrary.h"
#include "platform/foundation/PropertyList.h"
#include "support/TestHTTPServer.h"

using actions_test::dict;
using kx::Array;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

namespace {

// Builds a pass file as a property list with just four fields. Type and serial number together
// identify the pass, so two files that differ only in description stand for an older and a newer
// state of the same pass.
kx::Data passFile(const std::string& type, const std::string& serial, const std::string& organization,
                  const std::string& description = "A pass") {
    auto fields = Dictionary::of({{"passTypeIdentifier", Value(type)},
                                  {"serialNumber", Value(serial)},
                                  {"organizationName", Value(organization)},
                                  {"description", Value(description)}});
    return *plat::PropertyList::write(Value(fields));
}

// Passes reach the tests in two ways: install() puts them straight into the library, while serve()
// offers them over HTTP for the actions to download. Sources are read through source(), and
// actions are defined, invoked and waited for with the base fixture's helpers.
class Passes : public actions_test::ActionsTest {
protected:
    // Library availability and the data store are shared by the whole process, so both are put
    // into a known state before each test, after the base fixture is ready.
    void SetUp() override {
        ActionsTest::SetUp();
        plat::PassLibrary::setPassLibraryAvailable(true);
        kx::KXDataStore::sharedInstance()->removeAllObjects();
    }
    // Undoes SetUp in reverse, with the base fixture last. Availability must be restored because
    // two of the tests switch it off and end that way.
    void TearDown() override {
        plat::PassLibrary::setPassLibraryAvailable(true);
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        ActionsTest::TearDown();
    }

    // Makes a new library object on each call. What is installed does not live in the object:
    // install() adds through one and the tests look through another.
    static Ref<plat::PassLibrary> library() { return std::make_shared<plat::PassLibrary>(); }

    static void install(const std::string& type, const std::string& serial, const std::string& organization,
                        const std::string& description = "A pass") {
        auto pass = plat::Pass::withData(passFile(type, serial, organization, description), nullptr);
        ASSERT_TRUE(pass);
        ASSERT_TRUE(library()->addPass(pass));
    }

    // A pass file served by the loopback server.
    std::string serve(const std::string& name, const kx::Data& bytes) {
        std::string path = home_ + "/served/" + name;
        std::filesystem::create_directories(home_ + "/served");
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is complete before its URL is handed out.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.bytes()), bytes.size());
        return kx_test::TestHTTPServer::shared().url("/file?path=" + path);
    }

    // Keeps the order of the items, and gives an empty list when the value holds no array.
    static std::vector<std::string> serials(const Value& items) {
        std::vector<std::string> out;
        if (auto list = items.array()) {
            for (const Value& v : *list) out.push_back(v.as<plat::Pass>()->serialNumber);
        }
        return out;
    }

    // Registers a new definition under the fixed name "passes" on each call and returns the source
    // loaded from it. The caller's dictionary gains processAsynchronous = false, which must be set
    // before its entries are added to the definition. With that, the tests can read the items as
    // soon as this returns.
    Ref<kx::KXPassLib> source(const Ref<Dictionary>& properties) {
        auto definition = std::make_shared<kx::KXDataSourceDefinition>();
        definition->uid_ = "passes";
        definition->className_ = "KXPassLib";
        properties->setObjectForKey(Value(false), Value("processAsynchronous"));
        definition->properties_->addEntriesFromDictionary(*properties);
        auto store = kx::KXDataStore::sharedInstance();
        store->addDefinition(definition);
        return store->getSynchronousSourceWithShareKey(Value("passes"), {}).as<kx::KXPassLib>();
    }

    // Polls up to 400 times for the add-passes sheet over the navigation controller and returns
    // null if it never comes, so callers must check. Any other kind of presented screen is passed
    // over.
    Ref<plat::AddPassesViewController> waitForSheet() {
        for (int i = 0; i < 400; ++i) {
            runFor(0.05);
            if (auto sheet = std::dynamic_pointer_cast<plat::AddPassesViewController>(nav->presentedViewController())) {
                return sheet;
            }
            // Real time has to pass as well, since the download depends on the loopback server;
            // over all 400 rounds these pauses come to at least two seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }

    std::string reason() const { return manager()->errorReason().str(); }
};

// Passes are expected in the order they were installed. The organization must match as a whole:
// "Air" keeps B1 but not B2, whose organization is "Other Air".
TEST_F(Passes, TheSourceListsTheLibrarysPassesNarrowedByTypeAndOrganization) {
    install("pass.com.air", "B1", "Air");
    install("pass.com.rail", "R1", "Rail");
    install("pass.com.air", "B2", "Other Air");
    struct Case {
        const char* name;
        Ref<Dictionary> properties;
        std::vector<std::string> expected;
    };
    Case cases[] = {
        {"everything", Dictionary::make(), {"B1", "R1", "B2"}},
        {"one type", dict({{"passTypeIds", Value(Array::of({"pass.com.air"}))}}), {"B1", "B2"}},
        {"type and organization", dict({{"passTypeIds", Value(Array::of({"pass.com.air", "pass.com.rail"}))}, {"organizationName", "Air"}}),
         {"B1"}},
    };
    for (const Case& c : cases) {
        auto s = source(c.properties);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(serials(s->items()), c.expected) << c.name;
    }
    // Only the third case logs this line: the first keeps all 3 passes and the second keeps 2.
    EXPECT_EQ(log.count("Loaded 1 of 3 entitled passes"), 1);

    // A context repeating the types without an organization keeps the listing.
    auto s = source(dict({{"passTypeIds", Value(Array::of({"pass.com.air"}))}}));
    // Repeats the types the source was defined with, so nothing changes and the line about no
    // reload is logged.
    s->applyDataSourceContextProperties(Value(dict({{"passTypeIds", Value(Array::of({"pass.com.air"}))}})));
    EXPECT_EQ(log.count("New properties for KXPassLib do not require reload"), 1);
    s->applyDataSourceContextProperties(Value(dict({{"organizationName", "Rail"}})));
    // The types from the definition still apply: R1 belongs to Rail but is not of type
    // pass.com.air, and no pass meets both conditions.
    EXPECT_TRUE(serials(s->items()).empty());

    // Managed-item keys are refused with a warning; no library lists nothing.
    source(dict({{"itemIdKeyPath", "serialNumber"}}));
    EXPECT_EQ(log.count("KXPassLib can't participate in managed item tracking"), 1);
    // With the library unavailable a source is still created and returned; only its list is empty.
    plat::PassLibrary::setPassLibraryAvailable(false);
    EXPECT_TRUE(serials(source(Dictionary::make())->items()).empty());
    EXPECT_EQ(log.count("Can't load KXPassLib, Pass Library not available on this device"), 1);
}

TEST_F(Passes, AnOfferedPassAddedEndsTheRunWellAndOneDeclinedIsACancel) {
    std::string url = serve("boarding.pkpass", passFile("pass.com.air", "SN-7", "Air"));
    // Declining comes first on purpose. Were the pass added in the first round, the library would
    // already hold it, and neither containsPass() nor kx_last_pass_added could show that declining
    // leaves nothing behind.
    for (bool add : {false, true}) {
        define("add", "addPass", dict({{"pass", Value(url)}}));
        invoke("add");
        auto sheet = waitForSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->pass()->serialNumber, "SN-7");
        // The run stays open while the sheet is up, because its result depends on the user's
        // answer.
        EXPECT_TRUE(manager()->actionRunning());
        if (add) {
            sheet->add();
        } else {
            sheet->cancel();
        }
        waitIdle();
        // Declined, nothing was added: the user's cancel, not a success.
        EXPECT_EQ(manager()->actionResult(), add ? 0 : 1) << reason();
        EXPECT_FALSE(nav->presentedViewController());
        // The test's own reference keeps the sheet alive after it is dismissed, so its pass can
        // still be asked for here.
        EXPECT_EQ(library()->containsPass(sheet->pass()), add);
        Value last = kx::KXMacroManager::sharedInstance()->getValueForVar("kx_last_pass_added");
        EXPECT_EQ(last, add ? Value("SN-7") : Value()) << last.description();
    }
    EXPECT_EQ(log.count("Pass NOT added: SN-7"), 1);
    EXPECT_EQ(log.count("Pass added: SN-7"), 1);
    // The file comes through the manager's one URL worker.
    EXPECT_EQ(log.count("Starting thread: Process URL Action thread"), 2);
    // The pass kept in the screen's user dictionary under this key must be gone once the runs are
    // over.
    EXPECT_TRUE(root->userDict_->objectForKey("kx_addpass_pass").isAbsent());
}

// Each failing run must end with result 2, where 0 is success and 1 the user's cancel, and with a
// reason for the caller. The more exact cause is looked for in the log where the table gives a
// line; nullptr means the log is not checked.
TEST_F(Passes, FailuresEndWithTheirReasons) {
    std::string notAPass = serve("junk.pkpass", kx::Data::fromString("not a pass at all"));
    // A pass of a few hundred kilobytes that makes more values than a pass may.
    std::string many = "<plist><dict><key>passTypeIdentifier</key><string>pass.com.x</string><key>pad</key><array>";
    // 70000 empty dictionaries exceed the limit of 65536 values, yet at 7 bytes each they add only
    // 490000 bytes. It is the number of values that makes this pass fail.
    for (int i = 0; i < 70000; ++i) many += "<dict/>";
    std::string tooMuch = serve("many.pkpass", kx::Data::fromString(many + "</array></dict></plist>"));
    struct Case {
        const char* name;
        const char* type;
        Ref<Dictionary> properties;
        const char* reason;
        const char* logLine;
    };
    // The cases fail at different stages: nothing usable is downloaded, the bytes are not an
    // acceptable pass, the properties do not name a pass, or the named pass is not installed.
    // Removal without a file needs both typeId and serialNumber, so typeId alone is refused.
    Case cases[] = {
        {"not a pass", "addPass", dict({{"pass", Value(notAPass)}}), "addPass failed", "Unable to load PKPass data."},
        {"a pass that makes too much", "addPass", dict({{"pass", Value(tooMuch)}}), "addPass failed",
         "The pass makes more than 65536 values, the most for a pass."},
        {"not found", "addPass", dict({{"pass", Value(kx_test::TestHTTPServer::shared().url("/status?code=404"))}}),
         "addPass failed", nullptr},
        {"nothing served", "replacePass", dict({{"pass", Value(kx_test::TestHTTPServer::shared().url("/bytes?n=0"))}}),
         "replacePass failed", "Unable to load PKPass data from: "},
        {"remove by a file that is not a pass", "removePass", dict({{"pass", Value(notAPass)}}), "removePass failed",
         "Unable to load PKPass data."},
        {"replace with no URL", "replacePass", dict({{"pass", Value(Array::make())}}), "Invalid URL for addPass action", nullptr},
        {"remove a pass not installed", "removePass", dict({{"typeId", "pass.com.x"}, {"serialNumber", "9"}}),
         "Unable to delete pass: typeId - pass.com.x, serialNumber - 9", "Pass not found: passTypeId = pass.com.x, serialNumber = 9"},
        {"remove without a name", "removePass", dict({{"typeId", "pass.com.x"}}), "Either 'pass' or 'typeId/serialNumber' required",
         nullptr},
    };
    // The action "bad" is defined again for each case. The log is not cleared in between and some
    // lines belong to several cases, so the check asks for at least one occurrence instead of an
    // exact count.
    for (const Case& c : cases) {
        define("bad", c.type, c.properties);
        invoke("bad");
        waitIdle();
        EXPECT_EQ(manager()->actionResult(), 2) << c.name;
        EXPECT_EQ(reason(), c.reason) << c.name;
        if (c.logLine) {
            EXPECT_GE(log.count(c.logLine), 1) << c.name;
        }
    }
    // A pass offered while another screen is presented over the stack: the sheet cannot come
    // up, and the run ends rather than wait for its answer.
    std::string good = serve("good.pkpass", passFile("pass.com.air", "SN-8", "Air"));
    auto over = std::make_shared<plat::ViewController>();
    nav->presentViewControllerAnimatedCompletion(over, false, {});
    runFor(0.1);
    // The screen under it made active again (as a showController action does).
    delegate->activeViewController = root;
    define("bad", "addPass", dict({{"pass", Value(good)}}));
    invoke("bad");
    waitIdle(10);
    EXPECT_FALSE(manager()->actionRunning());
    EXPECT_EQ(reason(), "addPass failed");
    EXPECT_EQ(log.count("is presented already"), 1) << log.all();
    // The screen that was there first stays presented, and nothing has been stacked on top of it.
    EXPECT_EQ(nav->presentedViewController(), over);
    EXPECT_FALSE(over->presentedViewController());
    // The other screen is taken away before the next part, which ends by checking that nothing is
    // presented.
    nav->dismissViewControllerAnimatedCompletion(false, {});
    runFor(0.1);

    // A pass with no screen to offer it on.
    delegate->activeViewController.reset();
    define("bad", "addPass", dict({{"pass", Value(good)}}));
    invoke("bad");
    waitIdle();
    EXPECT_EQ(reason(), "addPass failed");
    // The file is the same good pass as before, so this failure comes from the lack of a screen
    // and not from the download.
    EXPECT_EQ(log.count("Cannot present PKAddPassesViewController"), 1);
    EXPECT_FALSE(nav->presentedViewController());

    // The same junk file gave "addPass failed" above. Now the reason names the library, so its
    // absence is what gets reported, whatever the file holds.
    plat::PassLibrary::setPassLibraryAvailable(false);
    define("bad", "addPass", dict({{"pass", Value(notAPass)}}));
    invoke("bad");
    waitIdle();
    EXPECT_EQ(reason(), "Pass Library not available");
}

// The served file has the type and serial number of the installed SN-1 but another description, so
// "New gate" after the run proves that the stored pass was exchanged.
TEST_F(Passes, ReplaceAndRemoveWorkOnInstalledPasses) {
    install("pass.com.air", "SN-1", "Air", "Old gate");
    install("pass.com.air", "SN-2", "Air");
    std::string newer = serve("newer.pkpass", passFile("pass.com.air", "SN-1", "Air", "New gate"));
    define("replace", "replacePass", dict({{"pass", Value(newer)}}));
    invoke("replace");
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    EXPECT_EQ(library()->passWithPassTypeIdentifierSerialNumber("pass.com.air", "SN-1")->localizedDescription, "New gate");

    // Removal by the pass file, and by type and serial number, which needs no download.
    define("remove", "removePass", dict({{"pass", Value(newer)}}));
    // The file only tells which pass to remove; its type and serial number are those of the
    // installed SN-1.
    invoke("remove");
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    define("remove2", "removePass", dict({{"typeId", "pass.com.air"}, {"serialNumber", "SN-2"}}));
    invoke("remove2");
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    // SN-1 went by its file and SN-2 by its type and serial number, so the library must now be
    // empty.
    EXPECT_TRUE(library()->passes().empty());

    // A pass that is not installed cannot be replaced.
    invoke("replace");
    // The "replace" action defined at the start is used again. Its file is still served and valid,
    // but SN-1 has been removed: replacing does not fall back to adding, and the run fails.
    waitIdle();
    EXPECT_EQ(reason(), "replacePass failed");
    EXPECT_EQ(log.count("Failed to replace pass"), 1);
}

}  // namespace
