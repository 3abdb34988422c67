/*
 * Runs the password helper through store, read and delete on a keychain kept in a file, checking
 * both the answer and the error left in the caller's out-parameter. The two must be read together:
 * an absent password without an error means nothing is stored, and with an error it means the read
 * failed. The fixture points the application home at a fresh temporary directory, which the helper
 * and the direct Keychain calls share, so one can prepare or inspect what the other sees. That
 * home is state of the whole process, so tests using it cannot overlap within one process. Later
 * tests damage the store, make writes fail, and set several processes and threads writing at once.
 */
#include "engine/foundation/KXKeychainUtils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/device/Keychain.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Error.h"

using kx::KXKeychainUtils;
using kx::Value;
using plat::Keychain;

namespace {

// Each test gets its own home, so its keychain starts empty.
class KeychainTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the final
    // path is known only after the call. The root is set last, once the directory exists.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-keychain-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home_ = pattern;
        plat::ApplicationHome::setRoot(home_);
    }
    // The root is reset before the directory goes away, so the application home does not point at
    // a deleted path. The error_code overload keeps a failed removal from throwing out of the
    // teardown.
    void TearDown() override {
        plat::ApplicationHome::setRoot("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // Modification time of the store file in nanoseconds, or 0 when there is no file. A file
    // changed at 2 s and 5 ns gives 2000000005. Equal stamps before and after a call are taken to
    // mean that the file was not written.
    static long storeStamp() {
        struct stat st {};
        return ::stat(Keychain::path().c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec : 0;
    }
    std::string home_;
};

// Maps a missing error to 0, so comparing with a nonzero code fails as a normal expectation
// instead of dereferencing null.
std::int64_t codeOf(const kx::Ref<kx::Error>& e) { return e ? e->code() : 0; }

}  // namespace

TEST_F(KeychainTest, NeverStoredReadsAsNoneWithoutError) {
    // Starts with an old error in the variable, so the test proves that the read clears it rather
    // than just leaving it alone.
    kx::Ref<kx::Error> error = kx::Error::make("stale", 1);
    EXPECT_TRUE(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_secret", &error).isAbsent());
    EXPECT_FALSE(error);
}

// A value of the wrong type counts as missing: the number 12 as a user is refused with the same
// -2000 as an absent one.
TEST_F(KeychainTest, MissingArgumentsAreRefused) {
    struct Case {
        const char* name;
        Value user, password, service;
    };
    const Case cases[] = {
        {"no user", Value(), "pw", "svc"},
        {"no service", "app", "pw", Value()},
        {"no password", "app", Value(), "svc"},
        {"number for a user", 12, "pw", "svc"},
    };
    for (const auto& c : cases) {
        kx::Ref<kx::Error> error;
        EXPECT_FALSE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting(c.user, c.password,
                                                                                           c.service, true, &error))
            << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), "KXKeychainUtilsErrorDomain");
        EXPECT_EQ(error->code(), -2000) << c.name;
        // Read and delete take no password, so the row lacking only that is a valid request for
        // them and is left out.
        if (c.password.isPresent()) {
            EXPECT_TRUE(KXKeychainUtils::getPasswordForUsernameAndServiceName(c.user, c.service, &error).isAbsent());
            EXPECT_EQ(codeOf(error), -2000) << c.name;
            EXPECT_FALSE(KXKeychainUtils::deleteItemForUsernameAndServiceName(c.user, c.service, &error));
            EXPECT_EQ(codeOf(error), -2000) << c.name;
        }
    }
}

TEST_F(KeychainTest, StoreReadUpdateDelete) {
    kx::Ref<kx::Error> error;
    // The secret holds a two-byte UTF-8 character, which must come back unchanged.
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "s3cr\xC3\xA9t", "kx_pw",
                                                                                      false, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw", &error), Value("s3cr\xC3\xA9t"));

    // The same password again writes nothing.
    const auto before = storeStamp();
    // Updating is allowed here, so an unchanged stamp can only come from the passwords being
    // equal, not from the flag.
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "s3cr\xC3\xA9t", "kx_pw",
                                                                                      true, &error));
    EXPECT_EQ(storeStamp(), before);

    // Updating not allowed: YES, and the old password stays.
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "other", "kx_pw", false,
                                                                                      &error));
    EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw"), Value("s3cr\xC3\xA9t"));

    // The same call as before with the flag set to true now replaces the password.
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "other", "kx_pw", true,
                                                                                      &error));
    EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw"), Value("other"));

    // Items are told apart by account and service.
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app2", "x", "kx_pw", true));
    // Differs from the first item only in its service, as the one above differs only in its
    // account; neither may touch "other".
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "y", "kx_pw2", true));
    EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw"), Value("other"));
    EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app2", "kx_pw"), Value("x"));

    plat::KeychainItem item;
    // Asks the keychain directly, with the service before the account, the reverse of the helper's
    // order. It shows that the helper labels an item with its service name.
    ASSERT_EQ(Keychain::copyMatching({"kx_pw", "app", std::nullopt}, &item), Keychain::kSuccess);
    EXPECT_EQ(item.label, "kx_pw");

    // After a delete the read is back to absent without error, while a second delete fails with
    // kItemNotFound. The item of app2 under the same service must remain.
    ASSERT_TRUE(KXKeychainUtils::deleteItemForUsernameAndServiceName("app", "kx_pw", &error));
    EXPECT_TRUE(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw", &error).isAbsent());
    EXPECT_FALSE(error);
    EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app2", "kx_pw"), Value("x"));
    EXPECT_FALSE(KXKeychainUtils::deleteItemForUsernameAndServiceName("app", "kx_pw", &error));
    EXPECT_EQ(codeOf(error), Keychain::kItemNotFound);
}

// An item can exist without a password. Reading it gives -1999, unlike an item never stored, which
// gives no error.
TEST_F(KeychainTest, ItemWithoutDataIsReportedAndReplacedByAStore) {
    ASSERT_EQ(Keychain::add({"kx_pw", "app", "kx_pw", std::nullopt}), Keychain::kSuccess);
    // The first item counts as a duplicate even without data, so a plain add cannot fill it in.
    EXPECT_EQ(Keychain::add({"kx_pw", "app", "kx_pw", std::nullopt}), Keychain::kDuplicateItem);
    kx::Ref<kx::Error> error;
    EXPECT_TRUE(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw", &error).isAbsent());
    EXPECT_EQ(codeOf(error), -1999);

    // Updating is not allowed, yet the store succeeds and takes effect, because there is no old
    // password to keep.
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "fresh", "kx_pw", false,
                                                                                      &error));
    EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw", &error), Value("fresh"));
    EXPECT_FALSE(error);
}

TEST_F(KeychainTest, StoreFileIsPrivateAndApartFromPreferences) {
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "pw", "kx_pw", true));
    EXPECT_EQ(Keychain::path(), home_ + "/Library/Keychain");
    struct stat st {};
    ASSERT_EQ(::stat(Keychain::path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Preferences may be missing or empty. The existence test comes first because is_empty throws
    // on a path that does not exist.
    EXPECT_FALSE(std::filesystem::exists(home_ + "/Library/Preferences") &&
                 !std::filesystem::is_empty(home_ + "/Library/Preferences"));
}

// Saving over a store that cannot be decoded would lose whatever it held, so both store and read
// must fail with kDecode and leave the bytes as they were.
TEST_F(KeychainTest, UnreadableStoreIsReportedNotOverwritten) {
    // Nothing has been stored in this home yet, and fopen does not create missing directories.
    std::filesystem::create_directories(home_ + "/Library");
    { std::FILE* f = std::fopen(Keychain::path().c_str(), "w"); std::fputs("garbage", f); std::fclose(f); }
    kx::Ref<kx::Error> error;
    EXPECT_FALSE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "pw", "kx_pw", true, &error));
    EXPECT_EQ(codeOf(error), Keychain::kDecode);
    EXPECT_TRUE(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw", &error).isAbsent());
    EXPECT_EQ(codeOf(error), Keychain::kDecode);
    std::ifstream in(Keychain::path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "garbage");
}

// On a home that cannot be written a saved secret still reads (a read takes no lock it would
// have to make), and a save fails naming the system's reason, where every access failed as
// "error -36".
TEST_F(KeychainTest, AReadOnlyHomeReadsAndASaveSaysWhy) {
    // Must come before writes are made to fail, so that there is a secret to read.
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "1111", "kx_pin", true));
    struct Case {
        const char* label;
        bool lockFileThere;  // left by an earlier change, or not (a keychain copied in)
    };
    for (const Case c : {Case{"with the lock file", true}, Case{"without it", false}}) {
        SCOPED_TRACE(c.label);
        // Removed before the failure is switched on, so the read has to manage with no lock file
        // and no way to make one.
        if (!c.lockFileThere) std::filesystem::remove(home_ + "/Library/Keychain.lock");
        plat::FileManager::failWritesUnder(home_, EROFS);
        kx::Ref<kx::Error> error;
        EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pin", &error), Value("1111"));
        EXPECT_FALSE(error) << error->localizedDescription();
        EXPECT_FALSE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "2222", "kx_pin", true, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), Keychain::kIO);
        // Looks for the system's own wording through strerror, as the text of an error number
        // differs between platforms.
        EXPECT_NE(error->localizedDescription().find(std::strerror(EROFS)), std::string::npos) << error->localizedDescription();
        // The simulated failure belongs to FileManager, not to this test, so it is lifted before
        // the next pass. The read after it shows that the failed save left the old secret in
        // place.
        plat::FileManager::clearWriteFailures();
        EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pin"), Value("1111"));
    }
}

// Another process sees what this one stored, and writers in several processes and threads
// at once lose no item. Every writer is a worker thread, which waits out the others' turns; a
// main thread gives up after a moment instead (HeldByAnotherProcessTest).
TEST_F(KeychainTest, SharedAcrossProcessesAndThreads) {
    // Stored before any fork, so each child can check that it sees the parent's item.
    ASSERT_TRUE(KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting("app", "parent", "kx_pw", true));
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        // All forks happen before the parent starts its threads. A child gets a copy of only the
        // forking thread, so a lock held by another thread at that moment would stay locked in the
        // child.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = false;
            std::thread writer([&] {
                ok = KXKeychainUtils::getPasswordForUsernameAndServiceName("app", "kx_pw") == Value("parent");
                for (int i = 0; i < 5; ++i)
                    ok = ok && KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting(
                                   "app", "v", "proc" + std::to_string(p) + "_" + std::to_string(i), true);
            });
            // The flag is a plain bool, so it may be read only after the join. The child reports
            // through its exit status and leaves by _exit, which skips the rest of the test run,
            // including the teardown that would delete the shared home.
            writer.join();
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    std::vector<std::thread> threads;
    // Atomic because three threads add to it; each failed store adds 1.
    std::atomic<int> failedStores{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t, &failedStores] {
            for (int i = 0; i < 5; ++i)
                failedStores += !KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting(
                    "app", "v", "thread" + std::to_string(t) + "_" + std::to_string(i), true);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failedStores.load(), 0);
    // Waiting for every child makes sure that all writes are finished before the items are read
    // back. WIFEXITED is tested first, since the exit status means nothing for a child ended by a
    // signal.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Two kinds of writer, three of each and five items apiece make 30 separate services, from
    // proc0_0 to thread2_4. If one writer saved an older copy of the store over another's change,
    // the lost item would read as absent here even though its store had reported success.
    for (const char* who : {"proc", "thread"})
        for (int n = 0; n < 3; ++n)
            for (int i = 0; i < 5; ++i) {
                const std::string service = who + std::to_string(n) + "_" + std::to_string(i);
                EXPECT_EQ(KXKeychainUtils::getPasswordForUsernameAndServiceName("app", service), Value("v")) << service;
            }
}
