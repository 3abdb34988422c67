/*
 * Exercises a preferences store that keeps its values in a property list file. Most tests let one
 * instance take changes on a path in a temporary folder, then open a second instance on that path
 * to see what reached the disk. The inner braces matter, because destroying an instance also saves
 * it. Later tests add threads, forked processes, a simulated write failure and process exit. The
 * last two work on the process-wide standard instance, whose location depends on the home root and
 * the main bundle path, so they reset all three when done.
 */
#include "platform/foundation/UserDefaults.h"

#include <memory>
#include <atomic>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "support/FlagWait.h"

using kx::Array;
using kx::Dictionary;
using kx::Value;
using plat::UserDefaults;

namespace {

// Keeps the dictionary's own order, so comparing the result checks order and the absence of extra
// keys as well as presence.
std::vector<std::string> keysOf(const Dictionary& d) {
    std::vector<std::string> out;
    for (const auto& k : d.allKeys()) out.push_back(k.str());
    return out;
}

}  // namespace

TEST(UserDefaults, SurvivesAReloadFromDisk) {
    filestest::TestFolder folder;
    // The folder is new and holds no Library/Preferences, so the save has to create both levels.
    const std::string path = folder / "Library/Preferences/com.example.plist";
    {
        UserDefaults defaults(path);
        // Arguments run value first, then key, here and in the tests below.
        defaults.setObjectForKey("text", "kx_name");
        defaults.setObjectForKey(42, "kx_count");
        defaults.setObjectForKey(true, "kx_flag");
        defaults.setObjectForKey(kx::Date{123.0}, "kx_when");
        defaults.setObjectForKey(kx::Data::fromString("\x01\x02"), "kx_blob");
        defaults.setObjectForKey(Dictionary::of({{"b", 1}, {"a", Array::of({"x"})}}), "kx_nested");
        defaults.setObjectForKey("gone", "kx_removed");
        // Removing a key and setting it to an absent value are two ways to the same end. Both
        // happen before the first save, so neither key may reach the file.
        defaults.removeObjectForKey("kx_removed");
        defaults.setObjectForKey("also gone", "kx_cleared");
        defaults.setObjectForKey(Value(), "kx_cleared");  // absent removes
        // Called explicitly so that a failed save is noticed here; the destructor has no result to
        // check.
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reloaded(path);
    auto stored = reloaded.persistentDomain();
    EXPECT_EQ(keysOf(*stored), (std::vector<std::string>{"kx_name", "kx_count", "kx_flag", "kx_when", "kx_blob",
                                                         "kx_nested"}));
    EXPECT_EQ(reloaded.objectForKey("kx_name"), Value("text"));
    // The kind must survive as well as the value: 42 may not come back as a real, nor true as the
    // integer 1.
    EXPECT_TRUE(reloaded.objectForKey("kx_count").isInteger());
    EXPECT_TRUE(reloaded.objectForKey("kx_flag").isBoolean());
    EXPECT_EQ(reloaded.objectForKey("kx_when"), Value(kx::Date{123.0}));
    EXPECT_EQ(reloaded.dataForKey("kx_blob"), Value(kx::Data::fromString("\x01\x02")));
    EXPECT_EQ(keysOf(*reloaded.dictionaryForKey("kx_nested")), (std::vector<std::string>{"b", "a"}));

    // Unsynchronized changes are still written when the instance goes away.
    { UserDefaults later(path); later.setObjectForKey("late", "kx_late"); }
    // This instance has only the file to go by, so the value proves that the destructor of `later`
    // wrote it.
    EXPECT_EQ(UserDefaults(path).objectForKey("kx_late"), Value("late"));
}

// Registered values are a fallback beneath the stored ones: a lookup reaches them only when
// nothing is stored under the key.
TEST(UserDefaults, RegisteredValuesAnswerButAreNeitherStoredNorEnumerated) {
    filestest::TestFolder folder;
    const std::string path = folder / "prefs.plist";
    {
        UserDefaults defaults(path);
        defaults.registerDefaults(*Dictionary::of({{"kx_preference_optin", true}, {"kx_shared", "registered"}}));
        defaults.setObjectForKey("stored", "kx_shared");
        EXPECT_TRUE(defaults.boolForKey("kx_preference_optin"));
        EXPECT_EQ(defaults.objectForKey("kx_shared"), Value("stored"));
        // persistentDomain shows the stored layer alone. dictionaryRepresentation merges both, and
        // the stored value wins for a key found in each.
        EXPECT_EQ(keysOf(*defaults.persistentDomain()), std::vector<std::string>{"kx_shared"});
        auto all = defaults.dictionaryRepresentation();
        EXPECT_EQ(all->objectForKey("kx_preference_optin"), Value(true));
        EXPECT_EQ(all->objectForKey("kx_shared"), Value("stored"));
        // Removing the stored value uncovers the registered one.
        defaults.removeObjectForKey("kx_shared");
        EXPECT_EQ(defaults.objectForKey("kx_shared"), Value("registered"));
        defaults.setObjectForKey("again", "kx_shared");
        ASSERT_TRUE(defaults.synchronize());
    }
    // Reads the file with PropertyList and not through UserDefaults, so that a registered value
    // written by mistake could not be hidden by the lookup.
    auto onDisk = plat::PropertyList::read(kx::Data::fromString(filestest::readFile(path)));
    ASSERT_TRUE(onDisk && onDisk->isDictionary());
    EXPECT_EQ(keysOf(*onDisk->dictionary()), std::vector<std::string>{"kx_shared"});
    // Nothing was registered on this new instance, so the flag falls back to false. Registration
    // belongs to the instance and has to be repeated after each start.
    EXPECT_FALSE(UserDefaults(path).boolForKey("kx_preference_optin"));
}

TEST(UserDefaults, TypedGettersConvertLikeThePlatform) {
    filestest::TestFolder folder;
    UserDefaults d(folder / "p.plist");
    d.setObjectForKey("12abc", "numText");
    d.setObjectForKey("YES", "yes");
    d.setObjectForKey("true", "trueText");
    d.setObjectForKey("no", "no");
    d.setObjectForKey("3", "threeText");
    d.setObjectForKey(2.75, "real");
    d.setObjectForKey(true, "flag");
    d.setObjectForKey(Array::of({1}), "list");
    // The expected answers of four getters for the same key, so one row shows how a single stored
    // value converts to each type.
    struct Case {
        const char* key;
        Value string;
        std::int64_t integer;
        double real;
        bool flag;
    };
    // Text gives the number it starts with: "12abc" yields 12, "YES" yields 0. As a flag, "YES",
    // "true" and text starting with a nonzero number count as true, and "no" as false. The real
    // 2.75 loses its fraction as an integer. A list gives the same answers as a missing key, so a
    // plain 0 or false does not tell whether anything is stored.
    const Case cases[] = {
        {"numText", "12abc", 12, 12.0, true},
        {"yes", "YES", 0, 0.0, true},
        {"trueText", "true", 0, 0.0, true},
        {"no", "no", 0, 0.0, false},
        {"threeText", "3", 3, 3.0, true},
        {"real", "2.75", 2, 2.75, true},
        {"flag", "1", 1, 1.0, true},
        {"list", Value(), 0, 0.0, false},
        {"missing", Value(), 0, 0.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.stringForKey(c.key), c.string) << c.key;
        EXPECT_EQ(d.integerForKey(c.key), c.integer) << c.key;
        EXPECT_DOUBLE_EQ(d.doubleForKey(c.key), c.real) << c.key;
        EXPECT_EQ(d.boolForKey(c.key), c.flag) << c.key;
    }
    // The container and data getters do not convert: a value of another kind counts as missing.
    EXPECT_TRUE(d.arrayForKey("list"));
    EXPECT_FALSE(d.arrayForKey("real"));
    EXPECT_FALSE(d.dictionaryForKey("list"));
    EXPECT_TRUE(d.dataForKey("list").isAbsent());
}

TEST(UserDefaults, StoresCopiesAndRefusesWhatIsNotAPropertyList) {
    filestest::TestFolder folder;
    UserDefaults d(folder / "p.plist");
    auto mine = Array::of({1});
    d.setObjectForKey(mine, "list");
    // Changes the caller's array after it was stored. The store must hold a copy, so its count
    // stays 1.
    mine->addObject(2);
    EXPECT_EQ(d.arrayForKey("list")->count(), 1u);
    EXPECT_FALSE(d.arrayForKey("list")->isMutable());

    // Refused as soon as it is set, not at the next save, and also when the null is nested. A null
    // placeholder differs from an absent Value, which removes the key.
    EXPECT_THROW(d.setObjectForKey(Value::null(), "bad"), kx::Exception);
    EXPECT_THROW(d.setObjectForKey(Array::of({Value::null()}), "bad"), kx::Exception);
    EXPECT_TRUE(d.objectForKey("bad").isAbsent());
}

// A file that does not parse must not stop the store from working, and its bytes must not be lost.
// Once the save is done they are found beside the new file under the suffix .unreadable.
TEST(UserDefaults, UnreadableFileIsKeptAside) {
    filestest::TestFolder folder;
    const std::string path = folder / "p.plist";
    filestest::writeFile(path, "not a property list");
    {
        UserDefaults d(path);
        d.setObjectForKey(1, "k");
        ASSERT_TRUE(d.synchronize());
    }
    EXPECT_EQ(filestest::readFile(path + ".unreadable"), "not a property list");
    EXPECT_EQ(UserDefaults(path).objectForKey("k"), Value(1));
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    filestest::TestFolder folder;
    const std::string path = folder / "p.plist";
    {
        UserDefaults d(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is copied because the loop goes on changing it while the thread runs. d can be
            // taken by reference because the threads are joined before it goes out of scope.
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 50; ++i) {
                    // The thread number makes the keys disjoint: "k2_17" is set by thread 2 alone.
                    // No set replaces another, so the file must end with 4 * 50 = 200 keys.
                    const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                    d.setObjectForKey(i, key);
                    (void)d.integerForKey(key);
                    (void)d.dictionaryRepresentation();
                    // Saves at i = 0, 10, 20, 30 and 40, while the other threads are still setting
                    // values, so that writing the file overlaps with changes.
                    if (i % 10 == 0) {
                        EXPECT_TRUE(d.synchronize());
                    }
                }
            });
        }
        // The last save counts only after the joins, as a thread still running could set a value
        // after it.
        for (auto& th : threads) th.join();
        ASSERT_TRUE(d.synchronize());
    }
    EXPECT_EQ(UserDefaults(path).persistentDomain()->count(), 200u);
}

namespace {

// Runs `work` in a process of its own (forked); true when it ended with success.
template <class Work>
bool inAnotherProcess(Work work) {
    // Returns only when the child has ended, so its work is finished by the time the caller goes
    // on. A failed fork, a child killed by a signal and work that returns false all give false.
    const pid_t child = ::fork();
    if (child < 0) return false;
    // _exit runs no exit handlers or static destructors and does not unwind the stack. Instances
    // copied from the parent by the fork are therefore not destroyed in the child, where that
    // would save them a second time.
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Two processes on one home: each save writes its own changes over what the file holds then,
// so what the other saved meanwhile stays saved (a setting, a removal), and of two changes to
// one key the later save wins.
TEST(UserDefaults, ASaveKeepsWhatAnotherProcessSavedMeanwhile) {
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, Value>> before;  // in the file when both start
        std::vector<std::pair<const char*, Value>> other;   // the other process's changes (absent: removed)
        std::vector<std::pair<const char*, Value>> mine;    // this one's, saved after
        std::vector<std::pair<const char*, Value>> after;   // the file at the end (absent: not there)
    };
    // In the third row the file starts with Rome and zip 1. The other process saves Oslo, then
    // this one, created while the file still said Rome, removes zip. Writing out its whole view
    // would bring Rome back; writing only its own change leaves Oslo and no zip.
    const Case cases[] = {
        {"a key each", {}, {{"city", Value("Oslo")}}, {{"units", Value("metric")}},
         {{"city", Value("Oslo")}, {"units", Value("metric")}}},
        {"a removal there and a key here", {{"old", Value(1)}}, {{"old", Value()}}, {{"units", Value("metric")}},
         {{"old", Value()}, {"units", Value("metric")}}},
        {"a key there changed, another removed here", {{"city", Value("Rome")}, {"zip", Value("1")}},
         {{"city", Value("Oslo")}}, {{"zip", Value()}}, {{"city", Value("Oslo")}, {"zip", Value()}}},
        {"one key twice: the later save wins", {}, {{"city", Value("Oslo")}}, {{"city", Value("Bergen")}},
         {{"city", Value("Bergen")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        filestest::TestFolder folder;
        const std::string path = folder / "Library/Preferences/com.example.plist";
        // The pairs hold the key first while setObjectForKey takes the value first. An absent
        // value in a row removes the key.
        auto apply = [](UserDefaults& d, const std::vector<std::pair<const char*, Value>>& changes) {
            for (const auto& [key, value] : changes) d.setObjectForKey(value, key);
        };
        if (!c.before.empty()) {
            UserDefaults seed(path);
            apply(seed, c.before);
            ASSERT_TRUE(seed.synchronize());
        }
        UserDefaults mine(path);  // started before the other process saves
        // The child has exited when this returns, so its save falls between the creation of `mine`
        // and the save of `mine`.
        ASSERT_TRUE(inAnotherProcess([&] {
            UserDefaults other(path);
            apply(other, c.other);
            return other.synchronize();
        }));
        apply(mine, c.mine);
        ASSERT_TRUE(mine.synchronize());
        UserDefaults reread(path);
        for (const auto& [key, value] : c.after) {
            // Checked on two sides: the new instance shows the file, and `mine` shows that a save
            // also takes the other process's changes into memory.
            EXPECT_EQ(reread.objectForKey(key), value) << key;
            EXPECT_EQ(mine.objectForKey(key), value) << key << ", as this process reads it after its save";
        }
    }
}

// Processes saving at once, each a key of its own many times over: the lock lets no save read
// the file while another writes it, so no key is lost.
TEST(UserDefaults, ProcessesSavingAtOnceLoseNothing) {
    filestest::TestFolder folder;
    const std::string path = folder / "p.plist";
    constexpr int kProcesses = 4;
    constexpr int kSaves = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // All the children are started before the first wait, so their saves can overlap.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child has to end inside this block. Falling out of it would let it go on with the
        // loop, fork children of its own and run the remaining tests.
        if (child == 0) {
            bool ok = true;
            // Created after the fork, so each process has its own instance and they meet only
            // through the file.
            UserDefaults d(path);
            for (int i = 0; i < kSaves; ++i) {
                d.setObjectForKey(i, "p" + std::to_string(p) + "_" + std::to_string(i));
                // synchronize stands on the left of && so that it still runs after an earlier save
                // has failed.
                ok = d.synchronize() && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    }
    // The children use separate keys, so each save must have kept the others': 4 * 25 = 100.
    EXPECT_EQ(UserDefaults(path).persistentDomain()->count(), static_cast<std::size_t>(kProcesses * kSaves));
}

// A home that cannot be written: the preferences still read, and a save fails with the
// system's reason and keeps the file as it was.
TEST(UserDefaults, AReadOnlyHomeReadsAndASaveSaysWhy) {
    filestest::TestFolder folder;
    const std::string path = folder / "p.plist";
    {
        UserDefaults d(path);
        d.setObjectForKey("Oslo", "city");
        ASSERT_TRUE(d.synchronize());
    }
    // Removes the lock file so that the save below would have to create it again where writing is
    // refused. The check on the result also shows that a save leaves this file beside the
    // preferences.
    ASSERT_EQ(::unlink((path + ".lock").c_str()), 0) << "made by the save";
    // The failure is simulated in FileManager, as folder permissions would not hold back a root
    // user. It stays in force until clearWriteFailures is called.
    plat::FileManager::failWritesUnder(folder.path(), EROFS);
    UserDefaults d(path);
    EXPECT_EQ(d.objectForKey("city"), Value("Oslo"));
    d.setObjectForKey("Bergen", "city");
    kx::Ref<kx::Error> error;
    // The failed save must keep the change pending. "Bergen" stays in d and goes out with the
    // second synchronize below, without being set again.
    EXPECT_FALSE(d.synchronize(&error));
    ASSERT_TRUE(error);
    // Asks strerror for the text because its wording differs between systems.
    EXPECT_NE(error->localizedDescription().find(std::strerror(EROFS)), std::string::npos) << error->localizedDescription();
    plat::FileManager::clearWriteFailures();
    EXPECT_EQ(UserDefaults(path).objectForKey("city"), Value("Oslo")) << "the file keeps what it had";
    // Once the home can be written again, the change is saved.
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(UserDefaults(path).objectForKey("city"), Value("Bergen"));
}

TEST(UserDefaults, StandardDefaultsLiveInTheHomeUnderTheBundleIdentifier) {
    filestest::TestFolder folder;
    // The root and the bundle path decide where the standard instance keeps its file, so both are
    // set before the reset makes room for a new one.
    plat::ApplicationHome::setRoot(folder / "home");
    plat::Bundle::setMainBundlePath(std::string(KX_FIXTURES_DIR) + "/files/Sample.bundle");
    UserDefaults::resetStandardUserDefaults();
    UserDefaults::standardUserDefaults()->setObjectForKey("v", "kx_key");
    UserDefaults::resetStandardUserDefaults();  // saves
    const std::string expected = folder / "home/Library/Preferences/com.example.sample.plist";
    // After the reset this call makes a new instance, so the value checked next has been through
    // the file.
    EXPECT_EQ(UserDefaults::standardUserDefaults()->path(), expected);
    EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey("kx_key"), Value("v"));
    // Comes before the root is changed, so that the instance tied to this test's home is gone
    // first.
    UserDefaults::resetStandardUserDefaults();
    plat::Bundle::setMainBundlePath(".");
    plat::ApplicationHome::setRoot("");
}

// A worker still reading the standard defaults while the process exits (a download started as
// the application quits) must not find them freed; what was set and not yet saved is still
// written out at exit.
TEST(UserDefaults, StandardDefaultsOutliveTheExitAndAreSavedByIt) {
    // Forked where it stands, so the child writes under this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    filestest::TestFolder folder;
    const std::string home = folder / "home";
    // The block runs in a forked child, so the root and bundle path it sets do not reach this
    // process. It leaves through std::exit, which, unlike _exit, runs exit handlers and static
    // destructors; the unsaved value has to be written during those. A crash while the worker
    // reads ends the child by a signal and fails the check for code 0.
    EXPECT_EXIT(
        {
            plat::ApplicationHome::setRoot(home);
            plat::Bundle::setMainBundlePath(std::string(KX_FIXTURES_DIR) + "/files/Sample.bundle");
            UserDefaults::resetStandardUserDefaults();
            UserDefaults::standardUserDefaults()->setObjectForKey("at exit", "kx_unsaved");
            auto reading = std::make_shared<std::atomic<bool>>(false);
            std::thread([reading] {
                // Runs without end on purpose: the detached thread has to be reading still when
                // the process goes down. It holds its own reference to the flag, which therefore
                // does not depend on the block's local variable.
                for (;;) {
                    (void)UserDefaults::standardUserDefaults()->objectForKey("kx_unsaved");
                    // Set after a read has finished, so the exit starts only once the worker has
                    // reached the defaults. If that does not happen, the child ends with code 2,
                    // which is told apart from the expected 0.
                    reading->store(true);
                }
            }).detach();
            // The exit comes while the worker is at it.
            if (!kx_test::becomes(*reading)) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // This process repeats the setup and drops its own standard instance, so that the value below
    // can only come from the file the child left.
    plat::ApplicationHome::setRoot(home);
    plat::Bundle::setMainBundlePath(std::string(KX_FIXTURES_DIR) + "/files/Sample.bundle");
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey("kx_unsaved"), Value("at exit"));
    UserDefaults::resetStandardUserDefaults();
    plat::Bundle::setMainBundlePath(".");
    plat::ApplicationHome::setRoot("");
}
