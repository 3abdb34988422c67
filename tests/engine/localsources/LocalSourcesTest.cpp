// The sources that make their items on the device: the engine's log, files of the home,
// generated samples, the configuration registry and its analysis, and the registry of the
// engine's applications.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXSerialize.h"
#include "engine/data/DataTestContext.h"
#include "engine/data/KXAnalysisMessage.h"
#include "engine/data/KXAppRegistrySource.h"
#include "engine/data/KXConfigAnalysisSource.h"
#include "engine/data/KXFileInfoSource.h"
#include "engine/data/KXManagedItem.h"
#include "engine/data/KXSystemLogSource.h"
#include "engine/data/SampleDataItem.h"
#include "engine/data/SampleDataNode.h"
#include "engine/data/SampleDataSource.h"
#include "platform/device/SystemLog.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"

using data_test::DataWorld;
using kx::Array;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

namespace {

// Gives the braced pair lists in the tests a parameter type to deduce against, with both halves of
// each pair converted to Value. load writes into the dictionary it is handed, so the table tests
// build a new one for each case.
Ref<Dictionary> dict(std::initializer_list<std::pair<Value, Value>> entries) { return Dictionary::of(entries); }

// Shared ground for the tests of local sources. The store and the managed items are reached
// through statics and outlive a single test, so the fixture resets the managed items on both
// sides, and tests give each source its own id.
class LocalSources : public ::testing::Test {
protected:
    DataWorld world;
    Ref<kx::KXDataStore> store = kx::KXDataStore::sharedInstance();

    // Runs after world and store are built, because members are initialised before the constructor
    // body. The matching reset in the destructor body runs before those members are destroyed, so
    // world still stands at that point.
    LocalSources() { kx::KXManagedItem::reset(); }
    ~LocalSources() override { kx::KXManagedItem::reset(); }

    // Defines a source under an id and fetches it at once through the same id as share key. The
    // result is null when the source is not a T, so callers assert on it before reading. The
    // default dictionary is made anew for each call, which matters because the function modifies
    // it.
    template <class T>
    Ref<T> load(const char* id, const char* className, const Ref<Dictionary>& properties = Dictionary::make()) {
        // Overwrites the key in the caller's own dictionary. Tests read the items straight after
        // load returns, so the work has to be finished by then and not handed to the background.
        properties->setObjectForKey(Value(false), Value("processAsynchronous"));
        DataWorld::define(id, className, properties);
        return store->getSynchronousSourceWithShareKey(Value(id), {}).as<T>();
    }
    static Ref<Array> items(const Ref<kx::KXLocalDataSource>& source) { return source->items().array(); }
    std::string home() const { return plat::ApplicationHome::root(); }
};

// ---- the system log

TEST_F(LocalSources, TheLogListsThisRunsMessagesByLevelWithTheirIcons) {
    // The log is static and may still hold lines of earlier tests, which would upset the exact
    // lists expected below.
    plat::SystemLog::clear();
    // The engine's own lines of this test are stamped before the start, and stay out.
    auto clock = plat::ManualClock::install(kx::Date{0});
    auto delegate = kx::KXAppDelegate::appDelegate();
    // Message times are Unix seconds while appStart counts from 2001, hence the conversion on the
    // next line: 1000 becomes 978308200.
    delegate->appStart = 1000;  // seconds since 2001
    double start = kx::Date{1000}.unixTime();
    // Times are stored as whole seconds in text form. A null text leaves the Message key out
    // altogether, which is a different case from an empty message.
    auto message = [](double time, const char* text) {
        plat::SystemLog::Message m{{"Time", std::to_string(static_cast<long long>(time))}};
        if (text) m.emplace_back("Message", text);
        plat::SystemLog::appendMessage(m);
    };
    // Five seconds before the start is too old and is missing from every expected list, though as
    // a critical line it would show up as icnError. The next line, one second before the start, is
    // still listed, so the source allows a little slack before appStart.
    message(start - 5, "[C] before the start");
    message(start - 1, "[I] info");
    message(start, "[A] analytic");
    message(start + 1, "[W] warning");
    message(start + 2, "[C] critical");
    message(start + 3, "[D] debug");
    message(start + 4, "plain");
    // A message without text must not break the listing: it counts under "any" and gets the
    // default icon, like the line "plain" that has no level mark.
    message(start + 5, nullptr);
    // An empty level means the same as "any". The others select one level exactly and are no
    // threshold: "warning" does not bring in the critical line. "info" covers both [I] and [A],
    // and the unknown level "verbose" matches nothing, not even unmarked lines.
    struct Case {
        const char* level;
        std::vector<std::string> icons;
    } cases[] = {
        {"any", {"icnInfo", "icnInfo", "icnWarning", "icnError", "icnDebug", "imgDefault", "imgDefault"}},
        {"", {"icnInfo", "icnInfo", "icnWarning", "icnError", "icnDebug", "imgDefault", "imgDefault"}},
        {"info", {"icnInfo", "icnInfo"}},
        {"warning", {"icnWarning"}},
        {"critical", {"icnError"}},
        {"verbose", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Ids run from log0 to log5, so no case can meet the source of an earlier one under the
        // same share key.
        std::string id = "log" + std::to_string(n++);
        auto source = load<kx::KXSystemLogSource>(id.c_str(), "KXSystemLogSource", dict({{"level", c.level}}));
        ASSERT_TRUE(source);
        Ref<Array> list = items(source);
        std::vector<std::string> icons;
        for (const Value& item : *list) icons.push_back(item.dictionary()->objectForKey("icon").str());
        EXPECT_EQ(icons, c.icons);
    }
    // With no level set, the oldest accepted line comes first. That shows both the time limit and
    // the order, oldest to newest.
    auto all = load<kx::KXSystemLogSource>("logAll", "KXSystemLogSource");
    Ref<Dictionary> first = items(all)->objectAtIndex(0).dictionary();
    EXPECT_EQ(first->objectForKey("Message"), Value("[I] info"));
    EXPECT_TRUE(first->objectForKey("Time").isString());
    EXPECT_FALSE(all->processAsynchronous());
    plat::Clock::install(nullptr);
}

TEST_F(LocalSources, TheLogRingKeepsTheNewestMessagesAndTheConsoleFeedsIt) {
    plat::SystemLog::clear();
    // With room for three, the fourth append pushes out "one", so "two" becomes the oldest line
    // kept.
    plat::SystemLog::setCapacity(3);
    for (const char* line : {"one\n", "two\n", "three\n", "four\n"}) plat::SystemLog::append(line);
    auto kept = plat::SystemLog::messagesSince(0);
    ASSERT_EQ(kept.size(), 3u);
    // A message is a list of key and value pairs, with the text in second place. The newline that
    // ended the appended line is gone from the stored text.
    EXPECT_EQ(kept[0][1], (std::pair<std::string, std::string>{"Message", "two"}));
    // The capacity is static too, so it is put back before the engine's own console line is tried
    // and before other tests log.
    plat::SystemLog::setCapacity(plat::SystemLog::kDefaultCapacity);
    kx::KXLogConsole("[W] from the engine\n");
    EXPECT_EQ(plat::SystemLog::messagesSince(0).back()[1].second, "[W] from the engine");
}

// ---- files

class FileInfo : public LocalSources {
protected:
    // Builds a tree with a case for each rule: a hidden empty file, an upper-case extension, a
    // file of two bytes, and a folder that holds both a file and an empty folder.
    void SetUp() override {
        std::string docs = world.resources.documents();
        resource_test::writeFile(docs + "/tree/a.txt", "aa");
        resource_test::writeFile(docs + "/tree/B.TXT", "b");
        resource_test::writeFile(docs + "/tree/.hidden", "");
        resource_test::writeFile(docs + "/tree/sub/c.txt", "ccc");
        std::filesystem::create_directories(docs + "/tree/sub/deeper");
    }
    // Keeps the order of the list, so comparing the result checks the sorting of the source as
    // well as its selection.
    static std::vector<std::string> names(const Ref<Array>& list) {
        std::vector<std::string> out;
        for (const Value& item : *list) out.push_back(item.dictionary()->objectForKey("name").str());
        return out;
    }
};

TEST_F(FileInfo, ListsAFolderWithItsChildrenNarrowedByTypeAndExtension) {
    auto all = load<kx::KXFileInfoSource>("all", "KXFileInfoSource", dict({{"folderPath", "~/Documents/tree"}}));
    Ref<Array> list = items(all);
    // Names sort by character code, not alphabetically: '.' comes before 'B', which comes before
    // 'a'. The indexes 2 and 3 used below, and in the test of stored items, rely on this order.
    EXPECT_EQ(names(list), (std::vector<std::string>{".hidden", "B.TXT", "a.txt", "sub"}));
    Ref<Dictionary> a = list->objectAtIndex(2).dictionary();
    // The comparison covers the order of the keys too, and shows that a plain file has no
    // "children" key.
    EXPECT_EQ(a->allKeys(), (std::vector<Value>{"name", "type", "iconUrl", "description", "extension", "path",
                                                "relativePath", "creationDate", "lastModified", "size"}));
    EXPECT_EQ(a->objectForKey("type"), Value("file"));
    EXPECT_EQ(a->objectForKey("size"), Value(2));
    EXPECT_EQ(a->objectForKey("relativePath"), Value("~/Documents/tree/a.txt"));
    // The path has the links in it resolved, so the home must be made canonical before comparing;
    // a temporary folder may itself lie behind a link. relativePath keeps the "~" form instead.
    EXPECT_EQ(a->objectForKey("path"), Value(std::filesystem::weakly_canonical(home()).string() + "/Documents/tree/a.txt"));
    Ref<Dictionary> sub = list->objectAtIndex(3).dictionary();
    EXPECT_EQ(sub->objectForKey("iconUrl"), Value("icnFolder"));
    EXPECT_EQ(names(sub->objectForKey("children").array()), (std::vector<std::string>{"c.txt", "deeper"}));

    // Empty strings mean no narrowing. The filter works at each level: asking for folders leaves
    // "deeper" but not c.txt inside sub. Asking for regular files drops sub itself, and c.txt is
    // not lifted to the top. The extension is compared with case, so "txt" misses B.TXT, and sub
    // drops out as well.
    struct Case {
        const char* type;
        const char* extension;
        std::vector<std::string> top;
        std::vector<std::string> subChildren;
    } cases[] = {
        {"NSFileTypeDirectory", "", {"sub"}, {"deeper"}},
        {"NSFileTypeRegular", "", {".hidden", "B.TXT", "a.txt"}, {}},
        {"", "txt", {"a.txt"}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + std::string("/") + c.extension);
        std::string id = "f" + std::to_string(n++);
        auto source = load<kx::KXFileInfoSource>(
            id.c_str(), "KXFileInfoSource",
            dict({{"folderPath", "~/Documents/tree"}, {"type", c.type}, {"extension", c.extension}}));
        Ref<Array> got = items(source);
        EXPECT_EQ(names(got), c.top);
        for (const Value& item : *got) {
            // Reached only in the first case, the one whose result still contains sub. The empty
            // lists of the other two are placeholders.
            if (item.dictionary()->objectForKey("name") == Value("sub")) {
                EXPECT_EQ(names(item.dictionary()->objectForKey("children").array()), c.subChildren);
            }
        }
    }
}

TEST_F(FileInfo, FoldersOutsideTheHomeAreRefusedAndLinksAreNotFollowed) {
    // Two links for two checks: "root" sits inside a folder that may be listed, while "outside" is
    // itself given as the folder to list.
    std::filesystem::create_symlink("/", world.resources.documents() + "/tree/root");
    std::filesystem::create_symlink("/etc", world.resources.documents() + "/outside");
    // The paths fail in different ways: absolute ones, ones that climb out with "..", one that
    // looks inside the home but resolves to /etc, and one that does not exist. Each yields an
    // empty list, not a null one.
    for (const char* folder : {"/", "/etc", "~/..", "~/Documents/../../", "~/Documents/outside", "~/Documents/missing"}) {
        SCOPED_TRACE(folder);
        auto source = load<kx::KXFileInfoSource>(folder, "KXFileInfoSource", dict({{"folderPath", folder}}));
        EXPECT_EQ(items(source)->count(), 0u);
    }
    auto tree = load<kx::KXFileInfoSource>("tree", "KXFileInfoSource", dict({{"folderPath", "~/Documents/tree"}}));
    // Stays null if the link is not listed at all, and the assertion below then stops the test
    // before the pointer is used.
    Ref<Dictionary> link;
    for (const Value& item : *items(tree)) {
        if (item.dictionary()->objectForKey("name") == Value("root")) link = item.dictionary();
    }
    ASSERT_TRUE(link);
    // The link still appears as an entry, but with neither a folder's type nor children, so
    // listing the tree cannot wander off into the file system root.
    EXPECT_EQ(link->objectForKey("type"), Value("unknown"));
    EXPECT_FALSE(link->contains("children"));
}

TEST_F(FileInfo, ADeepTreeStopsAtTheDepthLimit) {
    std::string path = world.resources.documents() + "/deep";
    // Five levels more than the limit, so the listing has to be cut short and cannot simply run
    // out of folders.
    for (int i = 0; i < kx::KXFileInfoSource::kMaxDepth + 5; ++i) path += "/d";
    std::filesystem::create_directories(path);
    auto source = load<kx::KXFileInfoSource>("deep", "KXFileInfoSource", dict({{"folderPath", "~/Documents/deep"}}));
    int depth = 0;
    // Follows the first child downwards and counts the lists that are not empty. It ends on an
    // empty list or a missing "children" value, whichever form the cut takes.
    for (Ref<Array> level = items(source); level && !level->empty();
         level = level->objectAtIndex(0).dictionary()->objectForKey("children").array()) {
        ++depth;
    }
    EXPECT_EQ(depth, kx::KXFileInfoSource::kMaxDepth);
    EXPECT_EQ(world.log.count("KXFileInfoSource stopped at"), 1);
}

TEST_F(FileInfo, StoredItemsAndViewedMarksAreJoinedIntoTheTopLevel) {
    // The saved item holds nothing but a name. That is enough, because the source below names
    // "name" as its itemIdKeyPath and uses the same category, which ties the item to the file
    // a.txt.
    Value uid = kx::KXManagedItem::saveManagedItemInCategorySharedUid(Value(dict({{"name", "a.txt"}})),
                                                                     Value("files"), false, {});
    // Spelled out instead of using load, which would fetch the source at once. Here the viewed
    // mark has to go in between the definition and the first fetch.
    DataWorld::define("files", "KXFileInfoSource",
                      dict({{"folderPath", "~/Documents/tree"}, {"itemIdKeyPath", "name"},
                            {"managedItemCategory", "files"}, {"processAsynchronous", false}}));
    kx::KXManagedItem::markItemAsViewedInSourceWithShareKeyWithDate(Value(dict({{"name", "sub"}})), Value("files"), {},
                                                                    Value(kx::Date{9}));
    auto source = store->getSynchronousSourceWithShareKey(Value("files"), {}).as<kx::KXFileInfoSource>();
    Ref<Array> list = items(source);
    // The file rows gain the kxmi_ keys of the managed items: a.txt carries the uid returned by
    // the save, and sub the date of its mark.
    EXPECT_EQ(list->objectAtIndex(2).dictionary()->objectForKey("kxmi_uid"), uid);
    EXPECT_EQ(list->objectAtIndex(3).dictionary()->objectForKey("kxmi_viewDate"), Value(kx::Date{9}));
}

// ---- samples

class Samples : public LocalSources {
protected:
    // Dates are drawn back from now: one moment for every tree of a test.
    void SetUp() override { clock = plat::ManualClock::install(); }
    // The clock is static, so leaving the manual one installed would freeze time for later tests.
    void TearDown() override { plat::Clock::install(nullptr); }
    std::shared_ptr<plat::ManualClock> clock;
    // Passes on a null source as a null root, so tests can assert on the tree alone.
    Ref<kx::SampleDataNode> tree(const char* id, const Ref<Dictionary>& properties) {
        auto source = load<kx::SampleDataSource>(id, "SampleDataSource", properties);
        return source ? source->root() : nullptr;
    }
    // Visits depth first, a branch before its own children. The root is not visited, and leaves
    // are passed to visit like branches, so the callback has to tell them apart by type.
    static void walk(const Ref<kx::SampleDataNode>& node, const std::function<void(const Value&)>& visit) {
        for (const Value& child : *node->children) {
            visit(child);
            if (auto branch = child.as<kx::SampleDataNode>()) walk(branch, visit);
        }
    }
};

TEST_F(Samples, TheSameSeedGivesTheSameTreeAndCountsFollowTheSettings) {
    auto a = tree("a", dict({{"seed", 7}}));
    auto b = tree("b", dict({{"seed", 7}}));
    auto c = tree("c", dict({{"seed", 8}}));
    ASSERT_TRUE(a && b && c);
    // The trees are separate objects, so their property list forms are compared. Dates are part of
    // the samples, and they agree only because the clock stands still between the two calls.
    EXPECT_EQ(kx::KXSerialize::propertyListFromObject(Value(a)), kx::KXSerialize::propertyListFromObject(Value(b)));
    EXPECT_NE(kx::KXSerialize::propertyListFromObject(Value(a)), kx::KXSerialize::propertyListFromObject(Value(c)));
    // Without settings a node gets 10 to 19 children; the exact number comes from the seed.
    EXPECT_GE(a->children->count(), 10u);
    EXPECT_LE(a->children->count(), 19u);
    auto firstNode = a->children->objectAtIndex(0).as<kx::SampleDataNode>();
    ASSERT_TRUE(firstNode);
    EXPECT_EQ(firstNode->name, Value("Node 1"));
    // Uids are the one-based positions along the way down: index 1 under index 0 is "1.2". That
    // this child is an item also shows that the default tree has one layer of nodes below the
    // root.
    EXPECT_EQ(firstNode->children->objectAtIndex(1).as<kx::SampleDataItem>()->uid, Value("1.2"));

    // Depth 0 puts items directly under the root, and an equal minimum and maximum take chance out
    // of the count.
    auto exact = tree("exact", dict({{"seed", 3}, {"depth", 0}, {"minChildCountPerNode", 4}, {"maxChildCountPerNode", 4}}));
    ASSERT_EQ(exact->children->count(), 4u);
    EXPECT_TRUE(exact->children->objectAtIndex(0).as<kx::SampleDataItem>());

    // When a word is both italic and bold, the italic tag is the outer one.
    std::regex markup("(<i>)?(<b>)?[a-z]+(</b>)?(</i>)?");
    int items = 0;
    walk(a, [&](const Value& v) {
        auto item = v.as<kx::SampleDataItem>();
        if (!item) return;
        ++items;
        EXPECT_GE(item->rating.int64Value(), 1);
        EXPECT_LE(item->rating.int64Value(), 5);
        std::string rich = item->richText.str();
        std::size_t space = rich.find(' ');
        // Starts after the first space, so the first word is not tested. For "Abc def ghi" the
        // spaces are at 3 and 7, giving "def" (length 7 - 3 - 1 = 3) and then "ghi". After the
        // last space find returns npos, the length becomes huge, and substr stops at the end of
        // the string.
        for (std::size_t at = space; at != std::string::npos; at = rich.find(' ', at + 1)) {
            std::string word = rich.substr(at + 1, rich.find(' ', at + 1) - at - 1);
            EXPECT_TRUE(std::regex_match(word, markup)) << word;
        }
    });
    // Follows from the defaults: at least 10 nodes with at least 10 items in each.
    EXPECT_GE(items, 100);
}

TEST_F(Samples, SettingsThatWouldNeverEndOrExhaustMemoryAreHeldWithinBounds) {
    struct Case {
        int depth, min, max;
        std::size_t rootChildren;
    } cases[] = {
        {-1, 2, 2, 2},         // a negative depth is a depth of 0
        {9, 1, 1, 1},          // depth held at 4
        {0, 5, 1, 5},          // max below min is min
        {0, 500, 500, 100},    // at most 100 children
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        std::string id = "s" + std::to_string(n++);
        auto root = tree(id.c_str(), dict({{"seed", 1}, {"depth", c.depth}, {"minChildCountPerNode", c.min},
                                           {"maxChildCountPerNode", c.max}}));
        ASSERT_TRUE(root);
        EXPECT_EQ(root->children->count(), c.rootChildren);
    }
    // The root's child count says nothing about depth, so the limit is measured on a tree with one
    // child per node, where following index 0 sees the whole tree.
    auto deep = tree("deep", dict({{"seed", 1}, {"depth", 9}, {"minChildCountPerNode", 1}, {"maxChildCountPerNode", 1}}));
    int levels = 0;
    for (auto node = deep; node && !node->children->empty(); node = node->children->objectAtIndex(0).as<kx::SampleDataNode>()) {
        ++levels;
    }
    // The list under the root already counts as a level at depth 0, hence the one extra: a depth
    // of 4 gives 5 levels. The loop ends at the item, which does not cast to a node.
    EXPECT_EQ(levels, kx::SampleDataSource::kMaxDepth + 1);
}

TEST_F(Samples, ASavedTreeIsReadBackAndNamesThatLeaveTheFolderAreIgnored) {
    auto generated = tree("gen", dict({{"seed", 5}, {"depth", 0}, {"minChildCountPerNode", 2}, {"maxChildCountPerNode", 2}}));
    auto data = kx::KXSerialize::dataFromObject(Value(generated));
    ASSERT_TRUE(data);
    resource_test::writeFile(world.resources.documents() + "/saved.plist", std::string(data->view()));
    // A valid property list that names another class, to show that readable data alone is not
    // enough to be taken as a tree.
    resource_test::writeFile(world.resources.documents() + "/other.plist",
                             std::string(plat::PropertyList::write(Value(dict({{"KXClass", "KXSize"}})))->view()));
    // Holds the same good data one folder above Documents. If "../escape" were followed, the tree
    // would match and the case would fail.
    resource_test::writeFile(home() + "/escape.plist", std::string(data->view()));
    struct Case {
        const char* name;
        bool readBack;
    } cases[] = {{"saved", true}, {"missing", false}, {"other", false}, {"../escape", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seed 99 with the default counts gives at least 10 children, while the saved tree has 2.
        // A fallback to generated data therefore cannot be mistaken for the saved tree, and the
        // root is still not null in that case.
        auto root = tree((std::string("p") + c.name).c_str(), dict({{"persistentName", c.name}, {"seed", 99}}));
        ASSERT_TRUE(root);
        EXPECT_EQ(kx::KXSerialize::objectEqualsObject(Value(root), Value(generated)), c.readBack);
    }
}

// ---- configurations

class Configurations : public LocalSources {
protected:
    void SetUp() override {
        // copy_file throws if the target exists, so this needs a bundle folder without a strings
        // file. The copy is made before the folder becomes the main bundle.
        std::filesystem::copy_file(std::string(KX_SOURCE_DIR) + "/examples/demo/Localizable.strings",
                                   world.resources.bundle() + "/Localizable.strings");
        plat::Bundle::setMainBundlePath(world.resources.bundle());
        auto manager = kx::KXConfigManager::sharedInstance();
        for (auto [uid, type] : {std::pair{"a", "news"}, std::pair{"b", "tools"}, std::pair{"c", "news"}}) {
            manager->addConfigInfo(dict({{"uid", uid}, {"type", type}, {"name", std::string("Config ") + uid}}));
        }
    }
};

TEST_F(Configurations, TheListingIsTheRegistryNarrowedByTypeAndItsItemsAreCopies) {
    auto all = load<kx::KXConfigInfoSource>("all", "KXConfigInfoSource");
    // valueForKey on an array collects the value from each item, which gives the uids in the order
    // they were registered.
    EXPECT_EQ(items(all)->valueForKey("uid"), Value(Array::of({"a", "b", "c"})));
    auto news = load<kx::KXConfigInfoSource>("news", "KXConfigInfoSource", dict({{"configType", "news"}}));
    EXPECT_EQ(items(news)->valueForKey("uid"), Value(Array::of({"a", "c"})));
    auto none = load<kx::KXConfigInfoSource>("none", "KXConfigInfoSource", dict({{"configType", "games"}}));
    EXPECT_EQ(items(none)->count(), 0u);
    EXPECT_EQ(world.log.count("KXDefinitionSource assigning retrieved items, 0 items found"), 1);

    // Changes the item the source handed out. The registry still answers "Config a", so users of a
    // listing cannot alter the configurations through it.
    items(news)->objectAtIndex(0).dictionary()->setObjectForKey(Value("edited"), Value("name"));
    EXPECT_EQ(kx::KXConfigManager::sharedInstance()->getConfigInfo(Value("a"))->objectForKey("name"), Value("Config a"));

    // Setting the value already in force must not trigger a reload. The different type that
    // follows does, and its result can be read at once because load turned asynchronous work off.
    news->applyDataSourceContextProperties(Value(dict({{"configType", "news"}})));
    EXPECT_EQ(world.log.count("New properties for KXDefinitionSource do not require reload"), 1);
    EXPECT_FALSE(news->isLoading());
    news->applyDataSourceContextProperties(Value(dict({{"configType", "tools"}})));
    EXPECT_EQ(items(news)->valueForKey("uid"), Value(Array::of({"b"})));
}

TEST_F(Configurations, AnalysisFindsEveryBrokenReferenceOfAConfiguration) {
    auto manager = kx::KXConfigManager::sharedInstance();
    std::string path = std::string(KX_FIXTURES_DIR) + "/localsources/analysis.plist";
    auto config = manager->loadConfigFromPath(Value(path));
    ASSERT_TRUE(config);
    // The analysis looks a configuration up by its id in the registry, so loading the file is not
    // enough: its info has to be added before the source is fetched.
    manager->addConfigInfo(manager->getInfoForConfigAtPath(config, Value(path)));
    auto source = load<kx::KXConfigAnalysisSource>("analysis", "KXConfigAnalysisSource", dict({{"configId", "broken"}}));
    ASSERT_TRUE(source);
    std::vector<std::string> found;
    for (const Value& v : *items(source)) {
        auto m = v.as<kx::KXAnalysisMessage>();
        found.push_back(std::to_string(m->type) + " " + m->name);
    }
    // The order of the findings is checked as well, and later lines pick the message for ghost by
    // its index. The leading number is the type: 2 shows as an error and 0 as information.
    EXPECT_EQ(found, (std::vector<std::string>{
                         "2 Missing file: localFeed",
                         "2 Style not found: nowhere",
                         "2 Action not defined: ghost",
                         "0 Empty style id: styleId",
                         "2 Screen not defined: rootControllerDefinitionId",
                         "2 Missing file: file://^/no-background.png",
                         "2 Screen not defined: missingScreen",
                         "2 Missing file: file://#/no-such-image.png",
                         "2 Style not found: nostyle",
                         "2 Data source not found: nosuchsource",
                         "0 Empty data source id",
                         "2 Screen not defined: gone",
                         "2 Layout not found: nolayout",
                         "0 Style not used: idle",
                         "0 Built-in style replaced: label",
                     }));
    auto ghost = items(source)->objectAtIndex(2).as<kx::KXAnalysisMessage>();
    EXPECT_EQ(ghost->description, "Layout rows: tapAction runs the action ghost, which is not defined.");
    EXPECT_EQ(ghost->iconUrl(), "icnError");

    auto unknown = load<kx::KXConfigAnalysisSource>("unknown", "KXConfigAnalysisSource", dict({{"configId", "nope"}}));
    // An unknown configuration yields one message that says so. An empty list would look like an
    // analysis that found nothing to report.
    ASSERT_EQ(items(unknown)->count(), 1u);
    EXPECT_EQ(items(unknown)->objectAtIndex(0).as<kx::KXAnalysisMessage>()->name, "Configuration nope not found");
}

TEST_F(Configurations, AFindingsIconFollowsItsType) {
    auto message = std::make_shared<kx::KXAnalysisMessage>();
    EXPECT_EQ(message->name, "");
    EXPECT_EQ(message->description, "");
    // 7 stands for a type outside the known range, which falls back to the information icon.
    for (auto [type, icon] : {std::pair{0u, "icnInfo"}, std::pair{1u, "icnWarning"}, std::pair{2u, "icnError"},
                              std::pair{7u, "icnInfo"}}) {
        message->type = type;
        EXPECT_EQ(message->iconUrl(), icon);
    }
}

// ---- the registry of applications

class AppRegistry : public LocalSources {
protected:
    // Sets up a device with three installed applications, this one among them. Info.plist is
    // written before the bundle is made the main one, and its KXAppId matches both the delegate's
    // appId and the "thisapp:" entry of installed.
    void SetUp() override {
        plat::Pasteboard::setStorageDirectory(home() + "/pasteboards");
        app = std::make_shared<plat::Application>();
        plat::Application::setSharedApplication(app);
        // The handler reads the set at the time of each question and holds the fixture's this
        // pointer. TearDown therefore withdraws the shared application before the fixture and its
        // set are destroyed.
        app->setCanOpenURLHandler([this](const std::string& url) { return installed.count(url) > 0; });
        auto info = Dictionary::of({{"CFBundleIdentifier", "org.example.this"}, {"KXAppId", "thisapp"},
                                    {"KXPublisherId", "pub"}, {"KXGroupId", "g1"}, {"CFBundleName", "This"}});
        resource_test::writeFile(world.resources.bundle() + "/Info.plist",
                                 std::string(plat::PropertyList::write(Value(info))->view()));
        plat::Bundle::setMainBundlePath(world.resources.bundle());
        kx::KXAppDelegate::appDelegate()->appId = "thisapp";
    }
    void TearDown() override {
        plat::Application::setSharedApplication(nullptr);
        plat::Pasteboard::setStorageDirectory({});
    }
    // Puts a registry where the config manager looks for it, on the named pasteboard as a property
    // list, as if other applications had written it earlier.
    void seed(const Value& registry) {
        auto board = plat::Pasteboard::withName(kx::KXConfigManager::kAppRegistryPasteboard, true);
        board->setPersistent(true);
        board->setDataForType(*plat::PropertyList::write(registry), kx::KXConfigManager::kAppRegistryType);
    }
    // Leaves out the application's id, which in the registry is the key and not part of the entry.
    // imgData is set only when an icon is given.
    static Ref<Dictionary> entry(const char* publisher, const char* group, const Value& icon = {}) {
        auto e = dict({{"publisherId", publisher}, {"groupId", group}});
        if (icon.isPresent()) e->setObjectForKey(icon, Value("imgData"));
        return e;
    }
    std::shared_ptr<plat::Application> app;
    // An application counts as installed when its id followed by a colon can be opened. "removed:"
    // is missing here, so its seeded entry has to disappear.
    std::set<std::string> installed{"thisapp:", "other:", "third:"};
};

TEST_F(AppRegistry, UpdatesKeepInstalledApplicationsAndTheSourceNarrowsThem) {
    kx::Data png = plat::Image(1, 1, 1, {0xff00ff00}).pngData();
    seed(Value(dict({{"other", entry("pub", "g1", Value(png))},
                     {"third", entry("pub", "g2", Value(kx::Data::fromString("not an image")))},
                     {"removed", entry("pub", "g1")}})));
    // Empty publisher and group do not narrow. This application appears under "pub" and "g1"
    // because its Info.plist says so, and only while includeThisApp is true.
    struct Case {
        const char* publisher;
        const char* group;
        bool includeThisApp;
        std::vector<std::string> ids;
    } cases[] = {
        {"", "", true, {"other", "third", "thisapp"}},
        {"", "", false, {"other", "third"}},
        {"pub", "g1", true, {"other", "thisapp"}},
        {"nobody", "", true, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        std::string id = "apps" + std::to_string(n++);
        auto source = load<kx::KXAppRegistrySource>(
            id.c_str(), "KXAppRegistrySource",
            dict({{"publisherId", c.publisher}, {"groupId", c.group}, {"includeThisApp", c.includeThisApp}}));
        std::vector<std::string> ids;
        for (const Value& item : *items(source)) {
            Ref<Dictionary> d = item.dictionary();
            // The seeded entries have no appId, so they are told apart by group: "pub" with "g1"
            // is other, the rest is third. This application's own entry does carry its id.
            ids.push_back(d->objectForKey("appId").isString() ? d->objectForKey("appId").str()
                                                              : d->objectForKey("publisherId") == Value("pub") &&
                                                                        d->objectForKey("groupId") == Value("g1")
                                                                    ? "other"
                                                                    : "third");
            EXPECT_FALSE(d->contains("imgData"));
        }
        // The order in which the registry lists applications is not part of what is tested.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids);
    }
    // The icons stay in the registry; the items carry images.
    Ref<Dictionary> registry = kx::KXConfigManager::sharedInstance()->updateAppRegistry();
    EXPECT_TRUE(registry->objectForKey("other").dictionary()->objectForKey("imgData").isData());
    EXPECT_FALSE(registry->contains("removed"));
    auto listed = load<kx::KXAppRegistrySource>("icons", "KXAppRegistrySource", dict({{"publisherId", "pub"}, {"groupId", "g1"}}));
    for (const Value& item : *items(listed)) {
        Ref<Dictionary> d = item.dictionary();
        // In this group other has a real picture and no appId, while this application has an appId
        // and no icon. The check holds for both kinds of item, so it does not depend on the
        // default of includeThisApp.
        EXPECT_EQ(d->objectForKey("iconImage").isObject(), !d->contains("appId"));
    }
}

TEST_F(AppRegistry, ACorruptRegistryIsReplacedByOneOfTheInstalledApplications) {
    auto board = plat::Pasteboard::withName(kx::KXConfigManager::kAppRegistryPasteboard, true);
    board->setPersistent(true);
    // Two kinds of damage: text that does not parse, and a valid property list whose root is an
    // array instead of a dictionary. The second overwrites the good registry that the first pass
    // left behind.
    for (const kx::Data& bad : {kx::Data::fromString("<plist>broken"), *plat::PropertyList::write(Value(Array::of({1})))}) {
        board->setDataForType(bad, kx::KXConfigManager::kAppRegistryType);
        Ref<Dictionary> registry = kx::KXConfigManager::sharedInstance()->updateAppRegistry();
        // Although other and third can be opened, their entries cannot be recovered from the
        // damaged data. What is left is the entry this application makes for itself from its
        // Info.plist.
        EXPECT_EQ(registry->allKeys(), (std::vector<Value>{Value("thisapp")}));
        Ref<Dictionary> own = registry->objectForKey("thisapp").dictionary();
        EXPECT_EQ(own->objectForKey("name"), Value("This"));
        // Info.plist gives neither a display name nor a description. The first is stored as an
        // empty string, the second is left out.
        EXPECT_EQ(own->objectForKey("displayName"), Value(""));
        EXPECT_FALSE(own->contains("description"));
        // What was stored reads back as the same registry.
        auto stored = plat::PropertyList::read(*board->dataForType(kx::KXConfigManager::kAppRegistryType));
        EXPECT_EQ(*stored, Value(registry));
    }
    // Counted over both passes: the two kinds of damage leave one such line between them.
    EXPECT_EQ(world.log.count("Unable to retrieve KX app registry:"), 1);
}

}  // namespace
