/*
 * Follows a configuration through its life: read from a property list, written back, applied to
 * the managers and saved to disk, together with the smaller records it holds. KXSerialize turns
 * the stored form into objects and back, KXConfig::apply hands the parts to the shared managers,
 * and the tests then query those managers or read the files written. The managers, user defaults,
 * application home and main bundle path are process-wide. TempHome and ShownConfig therefore set
 * the scene for one test, and a test that swaps a shared object or path puts it back itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXRegion.h"
#include "engine/config/ConfigTestContext.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPathRef.h"
#include "engine/config/KXPoint.h"
#include "engine/config/KXPrompt.h"
#include "engine/config/KXRect.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXSize.h"
#include "engine/config/KXSerialize.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXOScr.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"

using kx::Dictionary;
using kx::KXConfig;
using kx::KXSerialize;
using kx::Value;

namespace {

const std::string kFixture = std::string(KX_FIXTURES_DIR) + "/config/everyKey.plist";

// A fresh application home for the test's lifetime.
class TempHome {
public:
    // mkdtemp fills in the X's in place, so the pattern is a local array. The defaults are reset
    // so that values from an earlier test's home are not carried into this one.
    TempHome() {
        char pattern[] = "/tmp/kxconfigtest.XXXXXX";
        root = ::mkdtemp(pattern);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::ApplicationHome::setRoot(root);
    }
    // The defaults are dropped before their folder is removed, so the next test does not start
    // with values from a home that is gone.
    ~TempHome() {
        plat::UserDefaults::resetStandardUserDefaults();
        std::filesystem::remove_all(root);
    }
    std::string documents() const { return root + "/Documents"; }
    std::string root;
};

// Gives an empty string for a file that cannot be opened, so a comparison with the expected text
// fails rather than throws.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A failed read is reported here but does not stop the test, as EXPECT only records it. The result
// can then be null, so callers assert on it or pass it to something that reports the failure.
kx::Ref<KXConfig> loadFixture() {
    auto config = KXSerialize::objectFromDataAtPath(kFixture).as<KXConfig>();
    EXPECT_TRUE(config) << kFixture;
    return config;
}

// Reads the stored configuration, writes it, reads that and writes it again. The first result is
// then examined as objects, as raw text and by a separate property list reader, since each view
// can show a loss that the others hide.
TEST(KXConfigFile, EveryKeyRoundTripsAndIsWrittenInTheExpectedForm) {
    config_test::ShownConfig shown;
    TempHome home;
    log_test::ConsoleLogCapture log;
    auto first = loadFixture();
    ASSERT_TRUE(first);
    // Nothing in the fixture is refused.
    EXPECT_EQ(log.count("[C]"), 0) << (log.lines.empty() ? "" : log.lines.front());
    EXPECT_TRUE(first->orientationLandscapeLeft_);
    EXPECT_TRUE(first->preserveMasterState_);

    auto written = KXSerialize::dataFromObject(Value(first));
    ASSERT_TRUE(written);
    auto second = KXSerialize::objectFromData(*written).as<KXConfig>();
    ASSERT_TRUE(second);
    // Both sides descend from the first object, so this shows what a write and a second read lose,
    // but not what the first read dropped. The key and text checks further down cover that.
    EXPECT_EQ(KXSerialize::propertyListFromObject(Value(first)), KXSerialize::propertyListFromObject(Value(second)));
    auto again = KXSerialize::dataFromObject(Value(second));
    ASSERT_TRUE(again);
    // Writing has to be stable byte for byte: saving an unchanged configuration again must not
    // alter the file.
    EXPECT_EQ(again->view(), written->view());

    // Every key is written, "KXClass" first, then in the declared order.
    auto plist = KXSerialize::propertyListFromObject(Value(second)).dictionary();
    std::vector<Value> keys = plist->allKeys();
    const auto& declared = second->serializableProperties();
    // The extra entry is "KXClass", which is written in front and is not among the declared
    // properties. It also shifts the comparison below by one, so declared[0] is compared with
    // keys[1].
    ASSERT_EQ(keys.size(), declared.size() + 1);
    EXPECT_EQ(keys[0], Value("KXClass"));
    for (std::size_t i = 0; i < declared.size(); ++i) EXPECT_EQ(keys[i + 1], Value(declared[i]));

    // Keys read but not declared for writing survive a save.
    std::string text(written->view());
    // Searched for in the text itself, because the comparison with the declared keys above looks
    // only at the outermost dictionary.
    EXPECT_NE(text.find("<key>selectedImage</key>"), std::string::npos);
    EXPECT_NE(text.find("<key>displayActualValues</key>"), std::string::npos);
    // The values of every record kind are back.
    auto res = second->resourceDefinitions_->objectAtIndex(0).as<kx::KXResourceDefinition>();
    ASSERT_TRUE(res && res->dataUrl_);
    EXPECT_EQ(res->dataUrl_->urlString, "http://127.0.0.1:9/r.png");
    EXPECT_TRUE(res->lastModified_.has_value());
    auto tabs = second->controllerDefinitions_->objectAtIndex(0).as<kx::KXControllerDefinition>()->properties_->objectForKey("tabs");
    EXPECT_EQ(tabs.array()->objectAtIndex(0).as<kx::KXTabDefinition>()->selectedImage_, "i_sel");

    // Only tabs and line feeds separate the elements, and the class name comes first.
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        if (n <= 2) continue;  // declaration and document type
        // Finds the first character that is not a tab. A line indented with spaces stops at the
        // space and fails the test for "<", and an empty line gives npos and fails the assertion.
        std::size_t at = line.find_first_not_of('\t');
        ASSERT_NE(at, std::string::npos) << "line " << n;
        EXPECT_EQ(line[at], '<') << "line " << n << ": " << line;
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
    // Equal positions mean that the first plist element opens with exactly this text, so the class
    // name is the first entry of the outermost dictionary.
    EXPECT_EQ(text.find("<plist version=\"1.0\">\n<dict>\n\t<key>KXClass</key>\n\t<string>KXConfig</string>\n"),
              text.find("<plist"));

    // An independent reader agrees.
    std::string path = home.root + "/written.plist";
    ASSERT_TRUE(plat::FileManager::writeData(*written, path, true));
    // Needs python3 on the path of the machine that runs the tests. The script prints the first
    // key, the class, the number of keys and one value from deep inside the actions, so order,
    // size and nesting are checked in one line of output.
    std::string cmd = "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                      "print(list(d)[0], d['KXClass'], len(d), d['actions'][0]['prompts'][0]['displayActualValues'])\" " +
                      path;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[256] = {};
    std::string out;
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // A status other than 0 means that Python did not start or that plistlib refused the file,
    // which tells such a failure apart from a wrong value.
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(out, "KXClass KXConfig " + std::to_string(declared.size() + 1) + " True\n");
}

// Regions, scripts and records of classes this build does not have (the sample records) all
// come back byte for byte when a configuration is read and saved again.
TEST(KXConfigFile, RegionsScriptsAndUnknownRecordsSurviveASave) {
    using kx::Array;
    // The written form of a new action serves as every nested action below. It already holds the
    // keys in the order the writer uses, which the byte comparison needs.
    auto action = KXSerialize::propertyListFromObject(Value(std::make_shared<kx::KXConfiguredAction>())).dictionary();
    // Every key of a region, in its written order, so that a faithful save is byte-equal.
    auto region = Dictionary::of({{"KXClass", "KXRegion"},
                                  {"uid", "door"},
                                  {"description", "Front door"},
                                  {"enabled", true},
                                  {"type", 2},
                                  {"latitude", 51.5},
                                  {"longitude", -0.25},
                                  {"radius", 150.0},
                                  {"uuid", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"},
                                  {"majorId", 5},
                                  {"minorId", -1},
                                  {"range", true},
                                  {"entryOnStartup", true},
                                  {"wakeOnEntry", false},
                                  {"wakeOnExit", true},
                                  {"wakeOperation", "call"},
                                  {"entryAlert", "Welcome"},
                                  {"exitAlert", "Bye"},
                                  {"entryButton", "Open"},
                                  {"exitButton", "Close"},
                                  {"entrySound", "[default]"},
                                  {"exitSound", "chime"},
                                  {"entryAction", Value(action)},
                                  {"exitAction", Value(action)},
                                  {"nearestBeaconChangedAction", Value(action)},
                                  {"bumpBeaconAction", Value(action)},
                                  {"approachBeaconAction", Value(action)},
                                  {"retreatBeaconAction", Value(action)},
                                  {"approachBeaconProximity", "near"},
                                  {"retreatBeaconProximity", "far"},
                                  {"approachBeaconCoolDown", "30"},
                                  {"retreatBeaconCoolDown", "45"},
                                  {"dwellThreshold", 4},
                                  {"defaultEnabled", true},
                                  {"configId", "shop"}});
    // The count is stored as an integer and has to come back as one, since a real number is
    // written as a different element and would break the byte comparison.
    auto oscr = Dictionary::of({{"KXClass", "KXOScr"}, {"ostringId", "greetScript"},
                                {"inputs", Value(Dictionary::of({{"name", "World"}, {"count", 2}}))}});
    auto item = Dictionary::of({{"KXClass", "SampleDataItem"}, {"uid", "i1"}, {"rating", 4.5}, {"boolean", true}, {"boolean2", false}});
    auto node = Dictionary::of({{"KXClass", "SampleDataNode"}, {"name", "root"},
                                {"children", Value(Array::of({Value(item)}))}});
    // Starts from what a new configuration writes, so that the other keys are already present in
    // their written form and only regions, tags and oscrs carry test data.
    auto plist = KXSerialize::propertyListFromObject(Value(std::make_shared<KXConfig>())).dictionary();
    ASSERT_TRUE(plist);
    // A known and an unknown region stand in the same array, so the unknown one has to keep its
    // place between reading and writing and not only its content.
    plist->setObjectForKey(Value(Array::of({Value(region), Value(Dictionary::of({{"KXClass", "KXFutureRegion"},
                                                                                   {"uid", "later"}}))})),
                           Value("regions"));
    plist->setObjectForKey(Value(Dictionary::of({{"sample", Value(node)}})), Value("tags"));
    plist->setObjectForKey(Value(Dictionary::of({{"greet", Value(oscr)}})), Value("oscrs"));
    // Written straight from the property list and not through the record classes, so the bytes do
    // not depend on the classes being tested.
    kx::Data original = *plat::PropertyList::write(Value(plist));

    auto config = KXSerialize::objectFromData(original).as<KXConfig>();
    ASSERT_TRUE(config);
    auto saved = KXSerialize::dataFromObject(Value(config));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->view(), original.view());

    // The records built here are real objects, not kept property lists.
    ASSERT_EQ(config->regions_->count(), 2u);
    // The second region is left out here because its class does not exist in this build; it counts
    // toward the two regions but cannot be cast to KXRegion.
    auto door = config->regions_->objectAtIndex(0).as<kx::KXRegion>();
    ASSERT_TRUE(door);
    EXPECT_EQ(door->majorId_, 5);
    EXPECT_EQ(door->minorId_, -1);
    EXPECT_TRUE(door->entryAction_);
    auto greet = config->oscrs_->objectForKey("greet").as<kx::KXOScr>();
    ASSERT_TRUE(greet);
    EXPECT_EQ(greet->ostringId_, "greetScript");
    EXPECT_EQ(greet->inputs_->objectForKey("count"), Value(2));

    // A new region starts at the documented defaults.
    kx::KXRegion fresh;
    EXPECT_EQ(fresh.majorId_, -1);
    // -1 is the starting value for both numbers, while the region above was given 5 for majorId. A
    // region without the numbers can therefore be told from one that has them.
    EXPECT_EQ(fresh.minorId_, -1);
    EXPECT_EQ(fresh.approachBeaconProximity_, "immediate");
    EXPECT_EQ(fresh.retreatBeaconCoolDown_, "60");
    EXPECT_EQ(fresh.dwellThreshold_, 3u);
}

// Reading a file finds the class from the name stored under "KXClass". A record whose class is not
// found by name is kept as a plain property list, as the unknown records in the previous test are,
// so a lost registration would not show up as a read error.
TEST(KXConfigFile, EveryStorableClassIsFoundByName) {
    const char* names[] = {"KXConfig", "KXControllerDefinition", "KXDataSourceDefinition", "KXDisplayDefinition",
                           "KXTabDefinition", "KXResourceDefinition", "KXPoint", "KXSize", "KXRect", "KXAction",
                           "KXConfiguredAction", "KXLookup", "KXPrompt", "KXURL", "KXStyle", "KXLayout",
                           "KXLayoutRoot", "KXLayoutNode", "KXLayoutSplit", "KXLayoutLeaf", "KXLayoutPanel",
                           "KXRegion", "KXOScr"};
    for (const char* name : names) {
        const kx::Class* cls = kx::Class::named(name);
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_TRUE(cls->conformsTo(kx::kKXSerializeInfo)) << name;
        // Created without arguments, as a reader must do before it knows any values. The new
        // object also has to be writable at once, with its fields still at their defaults.
        kx::Ref<kx::Object> made = cls->create();
        ASSERT_TRUE(made) << name;
        // A new record writes as a dictionary naming its class first.
        auto plist = KXSerialize::propertyListFromObject(Value(made)).dictionary();
        ASSERT_TRUE(plist) << name;
        EXPECT_EQ(plist->allKeys().front(), Value("KXClass")) << name;
        EXPECT_EQ(plist->objectForKey("KXClass"), Value(name));
    }
}

TEST(KXConfigFile, ConfigWithPropertyListRefusesOtherLists) {
    log_test::ConsoleLogCapture log;
    // A record of another class, an array, a string and a dictionary without a class name. Each
    // one gives null and exactly one log line, which makes the four counted below.
    const Value wrong[] = {Value(Dictionary::of({{"KXClass", "KXAction"}})), Value(kx::Array::make()), Value("x"),
                           Value(Dictionary::make())};
    for (const Value& v : wrong) EXPECT_FALSE(KXConfig::configWithPropertyList(v)) << v;
    EXPECT_EQ(log.count("[C] Attempt to deserialize an KXConfig from an incorrect plist."), 4);
}

TEST(KXConfigFile, OnCreateKeepsTheAnalyticsThatCannotBeSuppressed) {
    struct Case {
        std::vector<int> listed;
        std::vector<int> kept;
        bool warned;
    };
    // 50, 100, 510, 600 and 700 are taken out of the list wherever they occur, while 140 may stay.
    // The last case loses six entries, the repeated 50 among them, and still logs a single
    // warning. A list with nothing to remove logs none.
    const Case cases[] = {{{100, 140}, {140}, true}, {{140}, {140}, false}, {{50, 510, 600, 700, 100, 50}, {}, true}};
    for (const Case& c : cases) {
        // Captured anew for each case, so that the count of 0 or 1 below is not raised by the
        // warnings of the case before.
        log_test::ConsoleLogCapture log;
        auto list = kx::Array::make();
        for (int code : c.listed) list->addObject(Value(code));
        auto config = KXConfig::configWithPropertyList(
            Value(Dictionary::of({{"KXClass", "KXConfig"}, {"uid", "u"}, {"suppressAnalytics", Value(list)}})));
        ASSERT_TRUE(config);
        // Finished before it is answered, with no turn of the main loop: the thread that made it
        // goes on to name and save it, and no other thread may still be writing it.
        auto expected = kx::Array::make();
        for (int code : c.kept) expected->addObject(Value(code));
        EXPECT_EQ(Value(config->suppressAnalytics_), Value(expected));
        EXPECT_EQ(log.count("[W] Certain analytics cannot be suppressed (Config - u)"), c.warned ? 1 : 0);
    }
}

// Records the calls of the action step.
class TracingActionManager : public kx::KXActionManager {
public:
    void removeAllObjects() override {
        // Each override notes the call first and then passes it on, so the trace shows the order
        // while the manager still stores what it is given.
        trace.push_back("remove");
        KXActionManager::removeAllObjects();
    }
    void addAction(const kx::Ref<kx::KXAction>& a) override {
        trace.push_back("action " + a->uid().str());
        KXActionManager::addAction(a);
    }
    void addGlobalPrompt(const kx::Ref<kx::KXPrompt>& p) override {
        trace.push_back("prompt " + p->uid().str());
        KXActionManager::addGlobalPrompt(p);
    }
    void addGlobalLookup(const kx::Ref<kx::KXLookup>& l) override {
        trace.push_back("lookup " + l->uid().str());
        KXActionManager::addGlobalLookup(l);
    }
    std::vector<std::string> trace;
};

TEST(KXConfigApply, FillsEveryRegistryOfTheShownConfigurationReplacingWhatWasThere) {
    config_test::ShownConfig shown("fixture");
    TempHome home;
    auto manager = std::make_shared<TracingActionManager>();
    // Installed before apply runs, so that the calls apply makes on the shared manager go through
    // the recording overrides.
    kx::KXActionManager::setSharedInstance(manager);
    // Leftovers of an earlier apply in the same slot.
    kx::KXStyleManager::sharedInstance()->addStyle([] {
        auto s = std::make_shared<kx::KXStyle>();
        s->uid_ = "stale";
        return s;
    }());
    // Set beforehand so that finding "c1" after the apply shows that the root was replaced and not
    // merely filled in where there was none.
    kx::KXControllerManager::sharedInstance()->setRootControllerDefinitionId(Value("old"));

    auto config = loadFixture();
    ASSERT_TRUE(KXConfig::apply(config));
    // The clearing has to come first: after any of the additions it would throw away what this
    // same apply had just added.
    EXPECT_EQ(manager->trace, (std::vector<std::string>{"remove", "action act1", "prompt gp", "lookup gl"}));
    // Takes the tracing manager out again so that it does not serve later tests. The checks below
    // ask for the shared manager anew and still expect act1, gp and gl.
    kx::KXActionManager::setSharedInstance(nullptr);

    EXPECT_FALSE(kx::KXStyleManager::sharedInstance()->getStyle(Value("stale")));
    EXPECT_TRUE(kx::KXStyleManager::sharedInstance()->getStyle(Value("s1")));
    EXPECT_TRUE(kx::KXLayoutManager::sharedInstance()->getLayout(Value("l1")));
    EXPECT_TRUE(kx::KXResourceManager::sharedInstance()->getResourceDefinition(Value("res")));
    // A start-up resource that is neither cached nor local must be loaded before showing.
    EXPECT_TRUE(kx::KXResourceManager::sharedInstance()->needsStartupResources());
    EXPECT_TRUE(kx::KXDataStore::sharedInstance()->getDefinition(Value("src")));
    EXPECT_TRUE(kx::KXControllerManager::sharedInstance()->getDefinition(Value("c1")));
    EXPECT_EQ(kx::KXControllerManager::sharedInstance()->rootControllerDefinitionId(), Value("c1"));
    auto actions = kx::KXActionManager::sharedInstance();
    EXPECT_TRUE(actions->getAction(Value("act1")));
    EXPECT_TRUE(actions->activePrompts()->objectForKey("gp").isPresent());
    EXPECT_TRUE(actions->activeLookups()->objectForKey("gl").isPresent());
    // An empty root id is not handed on: the previous one stays.
    config->rootControllerDefinitionId_ = "";
    // With the styles emptied, the second apply has none to add. That s1 is gone afterwards shows
    // that apply clears the registry and does not merely add to it.
    config->styles_->removeAllObjects();
    KXConfig::apply(config);
    EXPECT_EQ(kx::KXControllerManager::sharedInstance()->rootControllerDefinitionId(), Value("c1"));
    EXPECT_FALSE(kx::KXStyleManager::sharedInstance()->getStyle(Value("s1")));
}

TEST(KXConfigApply, WithoutAShownConfigurationNothingIsKept) {
    // Leaves no configuration shown. The apply below still reports success, although the style it
    // passes on is not found afterwards.
    kx::KXConfigManager::sharedInstance()->removeAllObjects();
    auto config = std::make_shared<KXConfig>();
    auto style = std::make_shared<kx::KXStyle>();
    style->uid_ = "s";
    config->addStyle(style);
    EXPECT_TRUE(KXConfig::apply(config));
    EXPECT_FALSE(kx::KXStyleManager::sharedInstance()->getStyle(Value("s")));
}

TEST(KXConfigSave, PathsInTheDocumentsFolder) {
    TempHome home;
    log_test::ConsoleLogCapture log;
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "cfg";
    struct Case {
        Value path;
        std::string file;  // relative to the documents folder, or absolute
    };
    // A bare name goes into Definitions and gets the ending ".plist", while a name that already
    // ends so lies directly in the documents folder. Without a path the uid is the bare name. An
    // absolute path is taken as it is, even with another ending, and "~" stands for the
    // application home and not for the documents folder.
    const Case cases[] = {
        {Value("masterConfig.plist"), "masterConfig.plist"},
        {Value("plain"), "Definitions/plain.plist"},
        {Value(), "Definitions/cfg.plist"},
        {Value(home.root + "/abs.xml"), home.root + "/abs.xml"},
        {Value("~/tilde.plist"), home.root + "/tilde.plist"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(config->saveAs(c.path));
        std::string full = c.file.starts_with("/") ? c.file : home.documents() + "/" + c.file;
        // Reads the class name back from the file, so an empty or broken file at the right path
        // does not pass.
        EXPECT_EQ(KXSerialize::classNameFromSerializedDataAtPath(full), "KXConfig") << c.path;
    }
    // A uid (from a downloaded file) names a definition file only: "~" is not the home, and a
    // uid ending in "plist" is not another file of the documents folder.
    for (const char* uid : {"~", "configs.plist", "~root"}) {
        // The ending is added whatever the uid looks like: "configs.plist" becomes
        // Definitions/configs.plist.plist.
        config->uid_ = uid;
        EXPECT_TRUE(config->saveAs(Value()));
        EXPECT_EQ(KXSerialize::classNameFromSerializedDataAtPath(home.documents() + "/Definitions/" + uid + ".plist"),
                  "KXConfig")
            << uid;
    }
    EXPECT_FALSE(std::filesystem::exists(home.documents() + "/configs.plist"));
    // With neither a path nor a uid there is nothing to name the file after, so the save must fail
    // and say so.
    config->uid_.reset();
    EXPECT_FALSE(config->saveAs(Value()));
    EXPECT_EQ(log.count("[C] Unable to save Config without path or uid."), 1);
}

// Every save stays inside the home once links are followed: an absolute path elsewhere, a
// name that climbs out, and a link inside the documents folder that points outside are all
// refused, and nothing is written where they point.
TEST(KXConfigSave, NothingIsWrittenOutsideTheHome) {
    TempHome home;
    char pattern[] = "/tmp/kxconfigoutside.XXXXXX";
    // Made beside the home in /tmp, so that the climbing paths below can reach it by name.
    const std::string outside = ::mkdtemp(pattern);
    std::filesystem::create_directories(home.documents() + "/Definitions");
    std::filesystem::create_symlink(outside, home.documents() + "/away");
    // This file stands behind the link in Definitions. A save that followed the link would
    // overwrite the word "kept".
    std::ofstream(outside + "/linked.plist") << "kept";
    std::filesystem::create_symlink(outside + "/linked.plist", home.documents() + "/Definitions/linked.plist");
    // Both halves are needed: the content shows whether the linked file was overwritten, and the
    // count of one entry shows whether a new file or folder was added.
    auto outsideUntouched = [&] {
        return readFile(outside + "/linked.plist") == "kept" &&
               std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()) == 1;
    };
    log_test::ConsoleLogCapture log;
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "cfg";
    struct Case {
        Value path;
        std::string file;  // where the save would land; empty when it is refused
    };
    // Relative paths start at the documents folder, so "../../" climbs from Documents past the
    // home to /tmp and then into the outside folder. "linked" is a harmless name whose file,
    // Definitions/linked.plist, is a link leading out. The last path also contains "..", but it
    // ends inside the home and is accepted: what counts is where the path ends, not how it is
    // spelled.
    const Case cases[] = {
        {Value(outside + "/abs.plist"), ""},
        {Value("../../" + std::filesystem::path(outside).filename().string() + "/climb.plist"), ""},
        {Value("~/../" + std::filesystem::path(outside).filename().string() + "/tilde.plist"), ""},
        {Value("away/through.plist"), ""},
        {Value(home.documents() + "/away/deeper/through.plist"), ""},
        {Value("linked"), ""},
        {Value(home.root + "/tmp/../Documents/inside.plist"), home.documents() + "/inside.plist"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config->saveAs(c.path), !c.file.empty()) << c.path;
        if (!c.file.empty()) {
            EXPECT_EQ(KXSerialize::classNameFromSerializedDataAtPath(c.file), "KXConfig") << c.path;
        }
    }
    EXPECT_TRUE(outsideUntouched());
    // The configuration manager's saves go the same way.
    EXPECT_FALSE(KXConfig::saveConfigInFolder(config, Value("away")));
    // From the documents folder this leads to the parent of the home.
    EXPECT_FALSE(KXConfig::saveConfigInFolder(config, Value("../..")));
    EXPECT_TRUE(KXConfig::saveConfigInFolder(config, Value("Definitions")));
    EXPECT_TRUE(outsideUntouched());
    // Six refused paths in the table and the two refused folders make 8.
    EXPECT_GE(log.count("[C] Unable to save Config"), 8);
    // TempHome removes only its own root, and this folder lies outside it.
    std::filesystem::remove_all(outside);
}

TEST(KXConfigSave, SaveDataChoosesTheFileName) {
    TempHome home;
    log_test::ConsoleLogCapture log;
    kx::Data data = kx::Data::fromString("<plist version=\"1.0\"><dict></dict></plist>");
    struct Case {
        const char* root;
        const char* folder;
        const char* masterId;  // preference "kx_master_config_id"
        const char* file;      // null: refused
    };
    // The name comes from the root and the folder alone: "abc" without a folder gives abc.plist
    // whether or not a master id is stored. Roots that contain a slash, and the names "." and
    // "..", are refused, while an empty root is refused with a milder message.
    const Case cases[] = {
        // Without a folder a configuration is saved under its own name: a save made before
        // the master's id is stored never replaces the installed default master.
        {"abc", "", nullptr, "abc.plist"},
        {"inspector", "", nullptr, "inspector.plist"},
        {"abc", "", "m1", "abc.plist"},
        {"abc", "Definitions", nullptr, "Definitions/abc.plist"},
        {"", "", nullptr, nullptr},
        {"../escape", "Definitions", nullptr, nullptr},
        {"..", "Definitions", nullptr, nullptr},
        {".", "", "m1", nullptr},
        {"a/b", "Definitions", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto defaults = plat::UserDefaults::standardUserDefaults();
        // The preference is written in each round, with an absent value where the case has no id,
        // so that "m1" does not carry over to the cases after it.
        defaults->setObjectForKey(c.masterId ? Value(c.masterId) : Value(), "kx_master_config_id");
        // Removes the whole documents folder, so a file of an earlier case cannot satisfy a later
        // one. The save also has to create the folders it needs.
        std::filesystem::remove_all(home.documents());
        bool ok = KXConfig::saveDataWithNameRootInFolder(data, Value(c.root), Value(c.folder));
        EXPECT_EQ(ok, c.file != nullptr) << c.root;
        if (c.file) {
            EXPECT_EQ(readFile(home.documents() + "/" + c.file), std::string(data.view())) << c.root;
        } else {
            // Nothing was written anywhere in the home.
            EXPECT_FALSE(std::filesystem::exists(home.documents() + "/Definitions/abc.plist"));
            EXPECT_FALSE(std::filesystem::exists(home.root + "/escape.plist"));
        }
    }
    // Only the case with the empty root logs this line.
    EXPECT_EQ(log.count("[W] Unable to save Config with missing file name."), 1);
    // The four are "../escape", "..", "." and "a/b".
    EXPECT_EQ(log.count("[C] Unable to save Config with unsafe uid"), 4);
    // The length is passed explicitly, since the text would otherwise end at the zero character
    // and become just "a". A file system call would cut the name at the same place, so such a root
    // must not pass as safe.
    std::string withNul("a\0b", 3);
    EXPECT_FALSE(KXConfig::isSafeFileNameRoot(withNul));
    // Leading dots alone do no harm. This is an ordinary file name, unlike "." and "..", which
    // name folders.
    EXPECT_TRUE(KXConfig::isSafeFileNameRoot("...x"));
    // A configuration whose uid would leave the folder is not saved by its uid either.
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "../../evil";
    EXPECT_FALSE(config->saveAs(Value()));
    EXPECT_EQ(log.count("[C] Unable to save Config with unsafe uid: ../../evil"), 1);
    // Saving into a folder takes the name from the uid too, so the same uid has to be refused on
    // this way as well.
    EXPECT_FALSE(KXConfig::saveConfigInFolder(config, Value("Definitions")));
}

// The geometry records and the platform's geometry convert both ways (as floats); a path
// holder keeps the path it was given.
TEST(GeometryRecords, ConvertToAndFromThePlatformTypes) {
    // The sample values, such as 1.5, -2.25 and 480.5, have exact float forms, so the conversions
    // can be compared for equality without a tolerance.
    auto point = kx::KXPoint::pointFromCGPoint({1.5, -2.25});
    EXPECT_EQ(point->x, 1.5f);
    EXPECT_EQ(point->y, -2.25f);
    EXPECT_EQ(point->point(), (plat::Point{1.5, -2.25}));

    auto size = kx::KXSize::sizeFromCGSize({320, 480.5});
    EXPECT_EQ(size->size(), (plat::Size{320, 480.5}));
    EXPECT_EQ(kx::KXSize::sizeWithWidthAndHeight(3, 4)->size(), (plat::Size{3, 4}));

    // A rectangle keeps its origin and size as given, a negative width included.
    auto rect = kx::KXRect::rectFromCGRect(plat::Rect(10, 20, -30, 40));
    EXPECT_EQ(rect->x, 10.f);
    // The platform's rectangle could also be described from its other corner, as x = -20 with
    // width 30. The record must not rewrite it that way.
    EXPECT_EQ(rect->width, -30.f);
    EXPECT_EQ(rect->rect(), plat::Rect(10, 20, -30, 40));
    rect->setFromCGRect(plat::Rect(1, 2, 3, 4));
    EXPECT_EQ(rect->rect(), plat::Rect(1, 2, 3, 4));
    // Comparing the written forms shows that the changed record is the same as a new one and that
    // nothing of the earlier rectangle is left.
    EXPECT_EQ(KXSerialize::propertyListFromObject(Value(rect)),
              KXSerialize::propertyListFromObject(Value(kx::KXRect::rectFromCGRect(plat::Rect(1, 2, 3, 4)))));

    plat::Path triangle;
    triangle.addLines({{0, 0}, {10, 0}, {0, 10}});
    triangle.close();
    auto holder = kx::KXPathRef::initWithCGPathRef(triangle);
    EXPECT_TRUE(holder->pathRef().contains({2, 2}, plat::FillRule::NonZero));
    // (9, 9) lies within the 10 by 10 box around the triangle but beyond its slanted edge, where x
    // + y is 10. (2, 2) adds up to 4 and is inside. The holder therefore kept the outline itself
    // and not just its bounds.
    EXPECT_FALSE(holder->pathRef().contains({9, 9}, plat::FillRule::NonZero));
    EXPECT_TRUE(kx::Class::named("KXPathRef"));
}

TEST(DisplayDefinitions, SizeRules) {
    // A style is kept only while a configuration is shown, and the cases below have to find
    // "medium" again by its id.
    config_test::ShownConfig shown;
    auto style = std::make_shared<kx::KXStyle>();
    style->uid_ = "medium";
    style->elementSize_ = -4;
    kx::KXStyleManager::sharedInstance()->addStyle(style);
    struct Case {
        float pw, ph, mw, mh;
        const char* styleId;
        double prefW, prefH, minW, minH;
    };
    // A positive size is used as given, and a negative whole number picks a size from a table: a
    // preferred width of -4 gives 160 and a minimum width of -6 gives 320, while a minimum height
    // of -1 gives 0. Zero without a style falls back to 100 by 30. For "medium", the element size
    // -4 gives the width 160, its half 80 as the minimum, and the height 90 for both.
    const Case cases[] = {
        {0, 0, 0, 0, nullptr, 100, 30, 100, 30},
        {-4, -2, -6, -1, nullptr, 160, 30, 320, 0},
        {-7, -7, -3.5f, 0, nullptr, 100, 30, 100, 30},  // outside the table; -3.5 truncates to -3
        {250, 44, 10, 5, nullptr, 250, 44, 10, 5},
        // From the style: its element size sets the width guess (the minimum is half of it)
        // and, through the type system, the height of a value of no type (-4: 90).
        {0, 0, 0, 0, "medium", 160, 90, 80, 90},
        // A style that is not registered counts as an unset size (-3) for the width; the
        // height is that of "global" (-3: 60).
        {0, 0, 0, 0, "missing", 100, 60, 50, 60},
    };
    for (const Case& c : cases) {
        auto d = std::make_shared<kx::KXDisplayDefinition>();
        d->preferredWidth_ = c.pw;
        d->preferredHeight_ = c.ph;
        d->minimumWidth_ = c.mw;
        d->minimumHeight_ = c.mh;
        // Set only when the case names a style, because an id that is set but unknown follows
        // different rules from no id at all.
        if (c.styleId) d->styleId_ = c.styleId;
        auto pref = d->preferredSize();
        auto min = d->minimumSize();
        EXPECT_DOUBLE_EQ(pref.width, c.prefW) << c.pw;
        EXPECT_DOUBLE_EQ(pref.height, c.prefH) << c.ph;
        EXPECT_DOUBLE_EQ(min.width, c.minW) << c.mw;
        EXPECT_DOUBLE_EQ(min.height, c.minH) << c.mh;
    }
    // The tap action is the definition's own copy.
    auto d = std::make_shared<kx::KXDisplayDefinition>();
    auto tap = std::make_shared<kx::KXConfiguredAction>();
    tap->actionId_ = "a";
    // Goes through the key instead of the field, as assigning the field directly would store the
    // caller's own object.
    d->setValueForKey(Value(tap), "tapAction");
    ASSERT_TRUE(d->tapAction_);
    // A different object with equal content: changing the original action later must not change
    // the definition.
    EXPECT_NE(d->tapAction_.get(), tap.get());
    EXPECT_TRUE(Value(d->tapAction_) == Value(tap));
}

// Dates a file back by the given number of seconds, counted from the platform's clock. The moment
// is split into whole seconds and microseconds, so 1000.25 becomes 1000 and 250000. Access and
// modification time are both set. The function returns void because ASSERT needs that, and a
// failure ends only this function and not the calling test.
void setAge(const std::string& path, double seconds) {
    double when = plat::Clock::date().unixTime() - seconds;
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>((when - static_cast<double>(times[0].tv_sec)) * 1e6);
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(ResourceDefinitions, ExpiryByPolicyAndAge) {
    TempHome home;
    config_test::ShownConfig shown;
    // Each case gets a new definition, so no cache check of an earlier case is remembered. The
    // expiry of 60 seconds is what the ages 59 and 61 in the table stand on either side of.
    auto make = [](const std::string& url, int policy) {
        auto r = std::make_shared<kx::KXResourceDefinition>();
        r->uid_ = "r";
        r->dataUrl_ = kx::KXURL::initWithString(url);
        r->cachePolicy_ = policy;
        r->expiry_ = 60;
        return r;
    };
    // A local file is its own cached copy; a remote one is cached under its safe name.
    std::string local = home.root + "/local.bin";
    ASSERT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), local, true));
    std::string remoteUrl = "http://127.0.0.1:9/data.bin";
    std::string cached = kx::KXResourceManager::sharedInstance()->cachePathForPolicyAndCacheName(3, Value(remoteUrl));
    // A search that may begin only at position 0 is a test for a prefix: the copy has to lie in
    // the trimmed cache folder and not in the permanent one.
    EXPECT_EQ(cached.rfind(home.documents() + "/kxcache/", 0), 0u) << cached;
    // The manager made its cache folders in the home it first saw.
    std::filesystem::create_directories(home.documents() + "/kxcache");
    ASSERT_TRUE(plat::FileManager::writeData(kx::Data::fromString("y"), cached, true));
    struct Case {
        std::string url;
        int policy;
        double age;
        bool expired;
    };
    // Policies 3 and 4 go by age: with an expiry of 60 a copy aged 61 seconds is expired and one
    // aged 59 is not. Policies 1, 5 and 7 keep a copy of 100000 seconds, and policy 0 counts even
    // a copy one second old as expired. Policy 2 does not expire the local file here.
    const Case cases[] = {
        {"file://" + local, 3, 61, true},       {"file://" + local, 3, 59, false},
        {"file://" + local, 1, 100000, false},  {"file://" + local, 5, 100000, false},
        {"file://" + local, 0, 1, true},        {"file://" + local, 4, 59, false},
        {"file://" + local, 4, 61, true},       {"file://" + local, 2, 10, false},
        {remoteUrl, 3, 61, true},               {remoteUrl, 3, 59, false},
        {remoteUrl, 1, 100000, false},          {remoteUrl, 2, 1, false},  // a server that cannot be reached changed nothing
        {remoteUrl, 7, 100000, false},
    };
    for (const Case& c : cases) {
        auto r = make(c.url, c.policy);
        // The cases share one local and one cached file, so the age has to be set again before
        // each question.
        setAge(c.url.starts_with("file://") ? local : cached, c.age);
        EXPECT_EQ(r->isExpired(), c.expired) << c.url << " policy " << c.policy << " age " << c.age;
        EXPECT_TRUE(r->cacheState().cached);
        // The size is that of the single byte written into each file above.
        EXPECT_EQ(r->cacheState().size, 1u);
    }
    // Without a copy every policy is expired.
    for (int policy : {0, 1, 2, 3, 4, 5}) {
        // Policies 1 and 5, which kept a very old copy above, are included on purpose: the lack of
        // a copy outweighs the rule of the policy.
        auto r = make("file://" + home.root + "/missing.bin", policy);
        EXPECT_TRUE(r->isExpired()) << policy;
        EXPECT_FALSE(r->cacheState().path.has_value());
    }
}

TEST(ResourceDefinitions, RegistryRefusesIncompleteDefinitionsAndMarksStartupLoads) {
    TempHome home;
    config_test::ShownConfig shown;
    log_test::ConsoleLogCapture log;
    auto manager = kx::KXResourceManager::sharedInstance();
    // The manager is shared, so definitions added by earlier tests could otherwise make it ask for
    // startup resources at the end.
    manager->removeAllObjects();
    auto noUrl = std::make_shared<kx::KXResourceDefinition>();
    noUrl->uid_ = "nourl";
    manager->addResourceDefinition(noUrl);
    EXPECT_EQ(log.count("[C] Attempt to add an incomplete resource definition: nourl"), 1);
    EXPECT_FALSE(manager->isResourceId(Value("nourl")));
    auto local = std::make_shared<kx::KXResourceDefinition>();
    local->uid_ = "local";
    local->loadPolicy_ = 2;
    local->dataUrl_ = kx::KXURL::initWithString("file://#/x.png");
    manager->addResourceDefinition(local);
    EXPECT_TRUE(manager->isResourceId(Value("local")));
    EXPECT_FALSE(manager->needsStartupResources());
}

TEST(ResourceDefinitions, StandardResourcesOfTheBundle) {
    TempHome home;
    config_test::ShownConfig shown;
    std::string bundle = home.root + "/bundle";
    std::filesystem::create_directories(bundle + "/Images");
    // Two images, one of them with a doubled ending, a text file that must not be offered, and the
    // script, which lies outside the Images folder.
    for (const char* f : {"Images/NoImage.png", "Images/a.png.png", "Images/notes.txt", "KXBridge.js"}) {
        ASSERT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), bundle + "/" + f, true));
    }
    // The main bundle is switched only while the manager is being made. The lookups below run
    // after it is back at ".", so they rely on what the manager took in at its construction.
    plat::Bundle::setMainBundlePath(bundle);
    kx::KXResourceManager manager;
    plat::Bundle::setMainBundlePath(".");
    struct Case {
        const char* id;
        Value url;
    };
    // An id is the file name without its image ending, and "a" shows that a doubled ".png.png" is
    // dropped whole. The script has an id of its own, "kxBridge", whose first letters differ in
    // case from the file's.
    const Case cases[] = {{"NoImage", "file://#/Images/NoImage.png"},
                          {"a", "file://#/Images/a.png.png"},
                          {"kxBridge", "file://#/KXBridge.js"},
                          {"notes", {}},
                          {"missing", {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(manager.resolveStandardResourceUrlString(Value(c.id)), c.url) << c.id;
        // No definition was added for these ids, so the manager has to make one itself for a
        // standard id and answer null for the others.
        auto definition = manager.getResourceDefinition(Value(c.id));
        EXPECT_EQ(definition != nullptr, c.url.isPresent()) << c.id;
        if (definition) {
            EXPECT_TRUE(definition->standard);
            EXPECT_EQ(definition->cachePolicy_, 0);
            // The URL template expands the bundle form when it is made.
            EXPECT_TRUE(definition->urlString().ends_with(c.url.str().substr(std::string("file://#").size())))
                << definition->urlString();
        }
    }
    // Nothing was registered for the id that is neither configured nor standard.
    EXPECT_FALSE(manager.activeResources()->contains("missing"));
    // A configured definition of a standard id wins.
    auto mine = std::make_shared<kx::KXResourceDefinition>();
    mine->uid_ = "NoImage";
    mine->dataUrl_ = kx::KXURL::initWithString("http://127.0.0.1:9/no.png");
    manager.addResourceDefinition(mine);
    // The same id was already answered with a standard definition in the loop above. The
    // configured one must still take its place, and it has to be the very object that was added.
    EXPECT_EQ(manager.getResourceDefinition(Value("NoImage")), mine);
}

}  // namespace
