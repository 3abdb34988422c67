// The stores another process may hold (the keychain's file, the managed-item store's file) while
// the main thread asks them: the main thread waits only a moment, reports the wait as one on
// another process, and then fails the operation as such, leaving the stored data as it was; a
// hold that ends within the moment lets the operation through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "engine/foundation/KXKeychainUtils.h"
#include "engine/managed/ManagedTestContext.h"
#include "platform/device/Keychain.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/ProcessLockWait.h"
#include "platform/net/CredentialStorage.h"
#include "platform/runtime/Error.h"
#include "support/KeptWaitReports.h"

using kx::Dictionary;
using kx::KXKeychainUtils;
using kx::KXManagedItem;
using kx::Ref;
using kx::Value;
using managed_test::ManagedWorld;

namespace {

// A child process that takes a lock and keeps it until told to let go (or until the test ends).
class ChildHold {
public:
    // `take` runs in the child and answers whether the lock is held; `let` lets it go there.
    ChildHold(const std::function<bool()>& take, const std::function<void()>& let) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            const char held = take() ? 'h' : 'x';
            (void)!::write(fromChild[1], &held, 1);
            char told = 0;
            if (::read(toChild[0], &told, 1) == 1 && told == 'r') {
                let();
                (void)!::write(fromChild[1], "r", 1);
                while (::read(toChild[0], &told, 1) > 0) {
                }
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        tell_ = toChild[1];
        hear_ = fromChild[0];
        char held = 0;
        held_ = pid_ > 0 && ::read(hear_, &held, 1) == 1 && held == 'h';
    }
    ~ChildHold() { end(); }
    ChildHold(const ChildHold&) = delete;
    ChildHold& operator=(const ChildHold&) = delete;
    bool held() const { return held_; }
    // Tells the child to let go, and answers once it has.
    bool release() {
        char done = 0;
        return tell_ >= 0 && ::write(tell_, "r", 1) == 1 && ::read(hear_, &done, 1) == 1 && done == 'r';
    }
    // The child ends (letting go of what it holds, if it still does) and is reaped.
    void end() {
        if (tell_ >= 0) ::close(tell_);
        if (hear_ >= 0) ::close(hear_);
        tell_ = hear_ = -1;
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int tell_ = -1;
    int hear_ = -1;
    bool held_ = false;
};

// The keychain's lock file, as the keychain itself takes it.
ChildHold holdKeychain() {
    static int fd = -1;
    return ChildHold(
        [] {
            const std::string path = plat::ApplicationHome::libraryDirectory() + "/Keychain.lock";
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        },
        [] { ::close(fd); });
}

// The managed-item store's write lock, taken by a connection of the child's own (which makes the
// file where there is none yet).
ChildHold holdStore() {
    static sqlite3* db = nullptr;
    return ChildHold(
        [] {
            return sqlite3_open_v2(KXManagedItem::storePath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr) == SQLITE_OK &&
                   sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        },
        [] {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int64_t codeOf(const Ref<kx::Error>& e) { return e ? e->code() : 0; }

// Lets the child go should the call under test wait on it for ever: the test then fails on the
// call's result rather than hanging.
class Rescue {
public:
    explicit Rescue(ChildHold& hold)
        : thread_([this, &hold] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) hold.release();
          }) {}
    ~Rescue() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

class HeldByAnotherProcess : public ::testing::Test {
protected:
    ManagedWorld world;
};

TEST_F(HeldByAnotherProcess, TheMainThreadWaitsAMomentThenFailsAndAHoldEndingWithinItLetsTheCallThrough) {
    struct Road {
        const char* name;
        std::function<ChildHold()> hold;
        // The stored data the road reads or changes, as it stands.
        std::function<std::string()> stored;
        // Runs the call on the main thread: whether it did its work, and the failure it told of
        // otherwise (a code or the line logged).
        std::function<bool(std::string& failure)> call;
        const char* failure;
    };
    const std::string saved = "kept";
    const auto space = plat::URLProtectionSpace::server("127.0.0.1", 80, "http", std::string("realm"));
    Value uid;
    const Road roads[] = {
        {"keychain read", holdKeychain, [] { return fileText(plat::Keychain::path()); },
         [&](std::string& failure) {
             Ref<kx::Error> error;
             Value password = KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw", &error);
             failure = std::to_string(codeOf(error));
             return password == Value(saved);
         },
         "-25291"},
        {"keychain save", holdKeychain, [] { return fileText(plat::Keychain::path()); },
         [&](std::string& failure) {
             Ref<kx::Error> error;
             const bool ok =
                 KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "new", "kx_pw", true, &error);
             failure = std::to_string(codeOf(error));
             return ok && KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw") == Value("new");
         },
         "-25291"},
        {"saved credentials read", holdKeychain, [] { return fileText(plat::Keychain::path()); },
         [&](std::string& failure) {
             int status = 0;
             auto credential = plat::CredentialStorage::defaultCredentialForProtectionSpace(space, &status);
             failure = std::to_string(status);
             return credential && credential->password == saved;
         },
         "-25291"},
        {"saved credentials replaced", holdKeychain, [] { return fileText(plat::Keychain::path()); },
         [&](std::string& failure) {
             const int status = plat::CredentialStorage::setDefaultCredentialForProtectionSpace({"ann", "new"}, space);
             failure = std::to_string(status);
             if (status != plat::Keychain::kSuccess) return false;
             auto credential = plat::CredentialStorage::defaultCredentialForProtectionSpace(space);
             return credential && credential->password == "new";
         },
         "-25291"},
        {"managed-item save", holdStore,
         [&] {
             return ManagedWorld::query("SELECT properties FROM managed_item WHERE uid = '" + uid.str() + "'");
         },
         [&](std::string& failure) {
             world.data.log.clear();
             const Value stored = KXManagedItem::saveManagedItemInCategorySharedUid(
                 Value(Dictionary::of({{Value("name"), Value("new")}})), Value(""), false, uid);
             failure = world.data.log.count("Error saving ManagedItem: database is locked") ? "locked" : "";
             if (stored != uid) return false;
             auto read = KXManagedItem::getManagedItemPropertiesShared(uid, false);
             return read && read->objectForKey("name") == Value("new");
         },
         "locked"},
    };
    for (const Road& road : roads) {
        for (const bool released : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (released ? ", let go once the call waits" : ", never let go"));
            // What is stored before the hold.
            ASSERT_TRUE(
                KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", saved, "kx_pw", true));
            ASSERT_EQ(plat::CredentialStorage::setDefaultCredentialForProtectionSpace({"ann", saved}, space),
                      plat::Keychain::kSuccess);
            uid = KXManagedItem::saveManagedItemInCategorySharedUid(
                Value(Dictionary::of({{Value("name"), Value(saved)}})), Value(""), false, Value());
            ASSERT_TRUE(uid.isString());
            // The child opens the store file itself: this process holds no connection to it.
            KXManagedItem::reset();
            const std::string before = road.stored();
            ASSERT_FALSE(before.empty());

            ChildHold hold = road.hold();
            ASSERT_TRUE(hold.held());
            bool letGo = false;
            kx_test::KeptWaitReports reports([&] {
                if (released && !letGo) letGo = hold.release();
            });
            std::string failure;
            bool worked = false;
            const auto start = std::chrono::steady_clock::now();
            {
                Rescue rescue(hold);
                worked = road.call(failure);
            }
            const auto took = std::chrono::steady_clock::now() - start;

            EXPECT_EQ(reports.reports().size(), plat::kWaitChecks ? 1u : 0u) << reports.all();
            if (plat::kWaitChecks) {
                EXPECT_NE(reports.all().find("another process's lock"), std::string::npos);
            }
            if (released) {
                EXPECT_TRUE(letGo);
                EXPECT_TRUE(worked) << failure;
            } else {
                EXPECT_FALSE(worked);
                EXPECT_EQ(failure, road.failure);
                // The bound is a fraction of a second; the slack is for a busy machine.
                EXPECT_LT(took, std::chrono::seconds(5));
                hold.end();
                EXPECT_EQ(road.stored(), before);
                // Once the hold has ended, the same call goes through: the failure was the hold's.
                EXPECT_TRUE(road.call(failure)) << failure;
            }
            hold.end();
            KXManagedItem::reset();
        }
    }
}

}  // namespace

namespace {

// Another thread of this process already waiting on the hold (it may wait longer than the main
// thread) does not draw the main thread's wait out to its own: the main thread still gives up
// after its moment.
TEST_F(HeldByAnotherProcess, AnotherThreadWaitingOnTheSameHoldDoesNotHoldUpTheMainThread) {
    struct Road {
        const char* name;
        std::function<ChildHold()> hold;
        // The same store's work, on either thread: whether it was done (the main thread's may
        // find the store held) is not what is asked here, but how long the main thread took.
        std::function<bool()> call;
    };
    const Road roads[] = {
        {"keychain", holdKeychain,
         [] { return KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "new", "kx_pw", true); }},
        {"managed-item store", holdStore,
         [] {
             return KXManagedItem::saveManagedItemInCategorySharedUid(
                        Value(Dictionary::of({{Value("name"), Value("new")}})), Value(""), false, Value())
                 .isString();
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        ASSERT_TRUE(KXManagedItem::saveManagedItemInCategorySharedUid(
                        Value(Dictionary::of({{Value("name"), Value("old")}})), Value(""), false, Value())
                        .isString());
        KXManagedItem::reset();
        ChildHold hold = road.hold();
        ASSERT_TRUE(hold.held());
        const auto waitsBefore = plat::ProcessLockWait::started();
        std::thread worker(road.call);
        // The worker is waiting on the hold once its wait has started.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (plat::ProcessLockWait::started() == waitsBefore && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(plat::ProcessLockWait::started(), waitsBefore);
        kx_test::KeptWaitReports reports;
        const auto start = std::chrono::steady_clock::now();
        road.call();
        const auto took = std::chrono::steady_clock::now() - start;
        // The main thread's moment is a fraction of a second; the other thread's wait is ten.
        EXPECT_LT(took, std::chrono::seconds(5));
        hold.end();
        worker.join();
        KXManagedItem::reset();
    }
}

}  // namespace

namespace {

// A store that another process kept from opening (a second instance making it at the same moment)
// fails that operation only: the next one opens it, once the hold has ended.
TEST_F(HeldByAnotherProcess, AStoreKeptFromOpeningOpensAtTheNextOperation) {
    ASSERT_FALSE(std::filesystem::exists(KXManagedItem::storePath()));
    std::filesystem::create_directories(std::filesystem::path(KXManagedItem::storePath()).parent_path());
    const Value item(Dictionary::of({{Value("name"), Value("first")}}));
    {
        ChildHold hold = holdStore();
        ASSERT_TRUE(hold.held());
        // Whether SQLite waits for the hold here or fails at once depends on the lock it meets.
        kx_test::KeptWaitReports reports;
        EXPECT_TRUE(KXManagedItem::saveManagedItemInCategorySharedUid(item, Value(""), false, Value()).isAbsent());
    }
    const Value uid = KXManagedItem::saveManagedItemInCategorySharedUid(item, Value(""), false, Value());
    ASSERT_TRUE(uid.isString());
    auto read = KXManagedItem::getManagedItemPropertiesShared(uid, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->objectForKey("name"), Value("first"));
}

}  // namespace
