#include "platform/foundation/FileManager.h"

#include <memory>
#include <atomic>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <filesystem>
#include <ctime>
#include <cstdlib>
#include <thread>

#include "TestFolder.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/DatabaseFiles.h"
#include "platform/foundation/OutputStream.h"
#include "platform/runtime/Error.h"
#include "support/FlagWait.h"

using plat::FileManager;

namespace {

kx::Data bytes(const std::string& s) { return kx::Data::fromString(s); }

std::vector<std::string> names(const std::string& folder) {
    return FileManager::contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string>{});
}

}  // namespace

TEST(FileManager, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    filestest::TestFolder folder;
    const std::string target = folder / "prefs.plist";
    filestest::writeFile(target, "old contents");
    ASSERT_TRUE(FileManager::writeData(bytes("new"), target, true, nullptr, 0600));
    EXPECT_EQ(filestest::readFile(target), "new");
    EXPECT_EQ(names(folder.path()), std::vector<std::string>{"prefs.plist"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(FileManager::writeData(bytes("plain"), target, false));
    EXPECT_EQ(filestest::readFile(target), "plain");
}

// The write runs out of room half way (a file-size limit, which binds root too): the old
// file must be untouched and no partial file left beside it.
TEST(FileManager, FailedAtomicWriteKeepsTheOldFile) {
    filestest::TestFolder folder;
    const std::string target = folder / "registry.plist";
    filestest::writeFile(target, "precious");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        kx::Ref<kx::Error> error;
        const bool ok = FileManager::writeData(kx::Data(std::vector<std::uint8_t>(64 * 1024, 'x')), target, true, &error);
        ::_exit(!ok && error && error->code() == FileManager::kWriteUnknownError ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(filestest::readFile(target), "precious");
    EXPECT_EQ(names(folder.path()), std::vector<std::string>{"registry.plist"});
}

namespace {

// A process that is gone, and one that runs until it is killed.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

struct RunningProcess {
    pid_t pid = ::fork();
    RunningProcess() {
        if (pid == 0) {
            for (;;) ::pause();
        }
    }
    ~RunningProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

}  // namespace

// What a write killed half way leaves behind goes at the next start: a temporary sibling names
// its writer, and goes once that writer has ended, whenever it was written. A name of the
// earlier form, which names no writer, goes when made before this process started. A write
// under way in another process, a look-alike name and every other file stay.
TEST(FileManager, StaleTemporarySiblingsAreSweptAtAnyDepth) {
    filestest::TestFolder folder;
    ASSERT_TRUE(FileManager::createDirectoryAtPath(folder / "Definitions/deep", true));
    RunningProcess running;
    const std::string ended = std::to_string(endedProcess());
    const std::string live = std::to_string(running.pid);
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool old;  // last written before this process started
        bool swept;
    };
    const Case cases[] = {
        {".masterConfig.plist.tmp-" + ended + "-0123456789abcdef", false, true},
        {"Definitions/.extra.plist.tmp-" + ended + "-fedcba9876543210", true, true},
        {"Definitions/deep/.x.tmp-" + ended + "-00000000000000aa", false, true},
        {".live.plist.tmp-" + live + "-0123456789abcdef", true, false},  // its writer runs
        {".mine.plist.tmp-" + self + "-0123456789abcdef", false, false},  // this process's own write
        {".reused.plist.tmp-" + self + "-0123456789abcdef", true, true},  // an earlier process with this id
        {".earlier.plist.tmp-0123456789abcdef", true, true},
        {".earlier-now.plist.tmp-1111111111111111", false, false},
        {".masterConfig.plist.tmp-0123456789abcdef0", true, false},  // not the writer's name
        {".masterConfig.plist.tmp-0123456789abcdeg", true, false},
        {".masterConfig.plist.tmp-" + ended + "0123456789abcdef", true, false},
        {"masterConfig.plist.tmp-" + ended + "-0123456789abcdef", true, false},
        {"masterConfig.plist", true, false},
    };
    for (const Case& c : cases) {
        filestest::writeFile(folder / c.name, "partial");
        if (c.old) {
            struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimes((folder / c.name).c_str(), times), 0);
        }
    }
    // A copy cut short leaves a folder.
    const std::string copy = ".bundle.tmp-" + ended + "-abcdefabcdefabcd";
    ASSERT_TRUE(FileManager::createDirectoryAtPath(folder / (copy + "/inner"), true));
    filestest::writeFile(folder / (copy + "/inner/f"), "x");

    EXPECT_EQ(FileManager::removeStaleTemporarySiblings(folder.path()), 6u);
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.swept) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder / copy));
    EXPECT_EQ(FileManager::removeStaleTemporarySiblings(folder / "missing"), 0u);
}

// Two processes on one home: one saves over and over while the other starts and sweeps. The
// sweeper catches the writer between its write and its rename, and sees a file made before it
// started (as a write that takes its time is); every save still lands.
TEST(FileManager, ASweepLeavesAnotherRunningProcesssWriteAlone) {
    filestest::TestFolder folder;
    const std::string target = folder / "masterConfig.plist";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(report[0]);
        const kx::Data body(std::vector<std::uint8_t>(4 << 20, 'c'));
        for (;;) {
            const char result = FileManager::writeData(body, target, true) ? 'y' : 'n';
            if (::write(report[1], &result, 1) != 1) ::_exit(0);
        }
    }
    ::close(report[1]);
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    int caught = 0, failedSaves = 0, saves = 0;
    auto drain = [&] {
        char results[256];
        ssize_t n;
        while ((n = ::read(report[0], results, sizeof results)) > 0) {
            for (ssize_t i = 0; i < n; ++i) (results[i] == 'y' ? saves : failedSaves)++;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (caught < 5 && std::chrono::steady_clock::now() < deadline) {
        ::kill(writer, SIGSTOP);
        ::waitpid(writer, nullptr, WUNTRACED);
        for (const std::string& name : names(folder.path())) {
            if (name.starts_with(".masterConfig.plist.tmp-")) {
                struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
                if (::utimes((folder / name).c_str(), times) == 0) ++caught;
            }
        }
        FileManager::removeStaleTemporarySiblings(folder.path());
        ::kill(writer, SIGCONT);
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The saves that were under way when the writer was last caught have ended.
    const int wanted = saves + failedSaves + 2;
    while (saves + failedSaves < wanted && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30)) {
        drain();
        std::this_thread::yield();
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(report[0]);
    EXPECT_GE(caught, 5);
    EXPECT_GT(saves, 0);
    EXPECT_EQ(failedSaves, 0);
    // Once the writer is gone, what it left goes.
    FileManager::removeStaleTemporarySiblings(folder.path());
    for (const std::string& name : names(folder.path())) EXPECT_EQ(name, "masterConfig.plist");
}

TEST(FileManager, FailedWritesReportErrors) {
    filestest::TestFolder folder;
    kx::Ref<kx::Error> error;
    EXPECT_FALSE(FileManager::writeData(bytes("x"), folder / "missing/file", true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), FileManager::kNoSuchFileError);
    ASSERT_TRUE(error->underlyingError());
    EXPECT_EQ(error->underlyingError()->domain(), "NSPOSIXErrorDomain");

    // A folder in the way is not replaced by a file.
    ASSERT_TRUE(FileManager::createDirectoryAtPath(folder / "dir", false));
    filestest::writeFile(folder / "dir/keep", "k");
    EXPECT_FALSE(FileManager::writeData(bytes("x"), folder / "dir", true));
    EXPECT_EQ(filestest::readFile(folder / "dir/keep"), "k");

    if (::geteuid() != 0) {  // permissions do not bind root
        const std::string locked = folder / "locked";
        ASSERT_TRUE(FileManager::createDirectoryAtPath(locked, false));
        filestest::writeFile(locked + "/f", "old");
        ::chmod(locked.c_str(), 0500);
        EXPECT_FALSE(FileManager::writeData(bytes("new"), locked + "/f", true, &error));
        EXPECT_EQ(error->code(), FileManager::kWriteNoPermissionError);
        EXPECT_EQ(filestest::readFile(locked + "/f"), "old");
    }
}

TEST(FileManager, FoldersAndItems) {
    filestest::TestFolder folder;
    kx::Ref<kx::Error> error;
    const std::string deep = folder / "a/b/c";
    EXPECT_FALSE(FileManager::createDirectoryAtPath(deep, false, &error));
    ASSERT_TRUE(FileManager::createDirectoryAtPath(deep, true));
    EXPECT_TRUE(FileManager::createDirectoryAtPath(deep, true)) << "existing folder with intermediates";
    EXPECT_FALSE(FileManager::createDirectoryAtPath(deep, false, &error));
    EXPECT_EQ(error->code(), FileManager::kWriteFileExistsError);
    filestest::writeFile(folder / "a/file", "12345");
    EXPECT_FALSE(FileManager::createDirectoryAtPath(folder / "a/file", true)) << "a file is not a folder";

    bool isDir = false;
    EXPECT_TRUE(FileManager::fileExistsAtPath(deep, &isDir));
    EXPECT_TRUE(isDir);
    EXPECT_TRUE(FileManager::fileExistsAtPath(folder / "a/file", &isDir));
    EXPECT_FALSE(isDir);
    EXPECT_FALSE(FileManager::fileExistsAtPath(folder / "nothing", &isDir));

    auto attrs = FileManager::attributesOfItemAtPath(folder / "a/file");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->size, 5u);
    EXPECT_FALSE(attrs->isDirectory);
    EXPECT_NEAR(attrs->modificationDate.unixTime(), static_cast<double>(std::time(nullptr)), 5.0);
    EXPECT_FALSE(FileManager::attributesOfItemAtPath(folder / "nothing", &error));
    EXPECT_EQ(error->code(), FileManager::kReadNoSuchFileError);

    EXPECT_EQ(names(folder / "a"), (std::vector<std::string>{"b", "file"}));
    auto content = FileManager::contentsAtPath(folder / "a/file");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->view(), "12345");
    EXPECT_FALSE(FileManager::contentsAtPath(folder / "a", &error)) << "a folder has no contents";
    EXPECT_FALSE(FileManager::contentsAtPath(folder / "nothing", &error));
    EXPECT_EQ(error->code(), FileManager::kReadNoSuchFileError);

    // Copy a tree, refuse an existing destination, move, remove recursively.
    ASSERT_TRUE(FileManager::copyItemAtPath(folder / "a", folder / "copy"));
    EXPECT_EQ(filestest::readFile(folder / "copy/file"), "12345");
    EXPECT_TRUE(FileManager::fileExistsAtPath(folder / "copy/b/c"));
    EXPECT_FALSE(FileManager::copyItemAtPath(folder / "a", folder / "copy", &error));
    EXPECT_EQ(error->code(), FileManager::kWriteFileExistsError);
    EXPECT_FALSE(FileManager::moveItemAtPath(folder / "a/file", folder / "copy/file", &error));
    EXPECT_EQ(filestest::readFile(folder / "copy/file"), "12345");
    ASSERT_TRUE(FileManager::moveItemAtPath(folder / "a/file", folder / "moved"));
    EXPECT_FALSE(FileManager::fileExistsAtPath(folder / "a/file"));
    EXPECT_EQ(filestest::readFile(folder / "moved"), "12345");
    ASSERT_TRUE(FileManager::removeItemAtPath(folder / "copy"));
    EXPECT_FALSE(FileManager::fileExistsAtPath(folder / "copy"));
    EXPECT_FALSE(FileManager::removeItemAtPath(folder / "copy", &error));
    EXPECT_EQ(error->code(), FileManager::kNoSuchFileError);
}

// A reader that keeps access dates itself asks the read to leave them alone; a plain read is
// free to stamp one that is older than the file's last change.
TEST(FileManager, AReadThatKeepsTheAccessDateLeavesItAlone) {
    filestest::TestFolder folder;
    const std::string path = folder / "kept";
    filestest::writeFile(path, "kept bytes");
    const std::time_t now = std::time(nullptr);
    timespec times[2] = {{now - 3600, 0}, {now - 60, 0}};  // last read an hour ago, changed a minute ago
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    plat::FileAttributes attributes;
    auto kept = FileManager::contentsAtPath(path, nullptr, attributes, true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->view(), "kept bytes");
    EXPECT_NEAR(attributes.accessDate.unixTime(), static_cast<double>(now - 3600), 1.0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, now - 3600);

    kx::Ref<kx::Error> error;
    EXPECT_FALSE(FileManager::contentsAtPath(folder / "nothing", &error, attributes, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), FileManager::kReadNoSuchFileError);
}

// A reader that checks where a file really lies sees it as opened, links followed, before a
// byte is read; a file it refuses reads as a permission error.
TEST(FileManager, AReadCanCheckTheFileItOpened) {
    filestest::TestFolder folder;
    const std::string real = folder / "real.txt";
    filestest::writeFile(real, "real bytes");
    std::filesystem::create_symlink(real, folder / "link.txt");
    static std::string seen;
    static const std::string* allowed = nullptr;
    const std::string resolved = std::filesystem::canonical(real).string();
    allowed = &resolved;
    auto admit = [](const std::string& opened) {
        seen = opened;
        return opened == *allowed;
    };
    plat::FileAttributes attributes;
    kx::Ref<kx::Error> error;
    auto bytes = FileManager::contentsAtPath(folder / "link.txt", &error, attributes, false, admit);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->view(), "real bytes");
    EXPECT_EQ(seen, resolved) << "the link's target, not the link";

    // Whatever way the path takes (a plain one, "..", a linked folder on the way), the check
    // sees the file's own name.
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_directory_symlink(folder.path(), folder / "sub/up");
    for (const std::string& given : {real, folder / "sub/../real.txt", folder / "sub/up/real.txt", folder / "sub//../real.txt"}) {
        seen.clear();
        auto read = FileManager::contentsAtPath(given, &error, attributes, false, admit);
        ASSERT_TRUE(read) << given;
        EXPECT_EQ(seen, resolved) << given;
    }

    const std::string other = std::filesystem::canonical(folder.path()).string() + "/other.txt";
    allowed = &other;
    EXPECT_FALSE(FileManager::contentsAtPath(folder / "link.txt", &error, attributes, false, admit));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), FileManager::kReadNoPermissionError);
}

// A NUL cuts a path short at the system's calls, so "<real file>\0<anything>" would act on the
// real file whatever check was made on the whole: every entry point refuses such a path.
TEST(FileManager, PathsWithANulAreRefusedEverywhere) {
    filestest::TestFolder folder;
    const std::string real = folder / "real.txt";
    filestest::writeFile(real, "kept");
    const std::string cut = real + std::string(1, '\0') + "/../other.txt";
    kx::Ref<kx::Error> error;
    EXPECT_FALSE(FileManager::fileExistsAtPath(cut));
    EXPECT_FALSE(FileManager::attributesOfItemAtPath(cut, &error));
    EXPECT_FALSE(FileManager::contentsAtPath(cut, &error));
    ASSERT_TRUE(error);
    for (bool atomically : {true, false}) EXPECT_FALSE(FileManager::writeData(kx::Data::fromString("x"), cut, atomically));
    EXPECT_FALSE(FileManager::removeItemAtPath(cut));
    EXPECT_FALSE(FileManager::copyItemAtPath(cut, folder / "copy.txt"));
    EXPECT_FALSE(FileManager::moveItemAtPath(real, folder / ("moved" + std::string(1, '\0'))));
    EXPECT_FALSE(FileManager::moveItemAtPath(cut, folder / "moved.txt"));
    EXPECT_FALSE(FileManager::createDirectoryAtPath(folder / ("d" + std::string(1, '\0') + "/e"), true));
    EXPECT_FALSE(FileManager::contentsOfDirectoryAtPath(folder.path() + std::string(1, '\0')));
    EXPECT_EQ(filestest::readFile(real), "kept");
    EXPECT_FALSE(std::filesystem::exists(folder / "copy.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "moved.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "moved"));
    EXPECT_FALSE(std::filesystem::exists(folder / "d"));
}

TEST(FileManager, MoveAcrossFileSystems) {
    filestest::TestFolder folder;
    struct stat a {}, b {};
    if (::stat(folder.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    std::string shm = "/dev/shm/kx-files-XXXXXX";
    ASSERT_TRUE(::mkdtemp(shm.data()));
    filestest::writeFile(shm + "/f", "across");
    ASSERT_TRUE(FileManager::createDirectoryAtPath(shm + "/tree/sub", true));
    filestest::writeFile(shm + "/tree/sub/g", "deep");
    EXPECT_TRUE(FileManager::moveItemAtPath(shm + "/f", folder / "f"));
    EXPECT_TRUE(FileManager::moveItemAtPath(shm + "/tree", folder / "tree"));
    EXPECT_EQ(filestest::readFile(folder / "f"), "across");
    EXPECT_EQ(filestest::readFile(folder / "tree/sub/g"), "deep");
    EXPECT_FALSE(FileManager::fileExistsAtPath(shm + "/f"));
    EXPECT_FALSE(FileManager::fileExistsAtPath(shm + "/tree"));
    EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"f", "tree"}));
    EXPECT_TRUE(FileManager::removeItemAtPath(shm));
}

TEST(ApplicationHomeExit, AWorkerAskingForTheHomeDuringExitDoesNotCrashIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    filestest::TestFolder folder;
    EXPECT_EXIT(
        {
            plat::ApplicationHome::setRoot(folder / "home");
            auto asking = std::make_shared<std::atomic<bool>>(false);
            std::thread([asking] {
                for (;;) {
                    (void)plat::ApplicationHome::cachesDirectory();
                    asking->store(true);
                }
            }).detach();
            // The exit comes while the worker is at it.
            if (!kx_test::becomes(*asking)) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A home the process made for itself (none was given) is gone once the process ends, whoever
// of the two made it; a forked child's end leaves its parent's.
TEST(ApplicationHomeExit, AHomeMadeForWantOfOneGoesWithTheProcessThatMadeIt) {
    filestest::TestFolder folder;
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    auto exitChild = [](bool makesItsOwn) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (makesItsOwn) {
                plat::ApplicationHome::setRoot("");
                (void)FileManager::writeData(bytes("kept?"), plat::ApplicationHome::temporaryDirectory() + "/f", true);
            }
            std::exit(0);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    ASSERT_TRUE(exitChild(true));
    EXPECT_EQ(names(folder.path()), std::vector<std::string>{});

    plat::ApplicationHome::setRoot("");
    const std::string home = plat::ApplicationHome::root();
    ASSERT_EQ(names(folder.path()).size(), 1u);
    ASSERT_TRUE(exitChild(false));
    bool isDir = false;
    EXPECT_TRUE(FileManager::fileExistsAtPath(home, &isDir) && isDir);

    plat::ApplicationHome::setRoot("");
    if (before) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(ApplicationHome, FoldersAreMadeOnDemandUnderTheRoot) {
    filestest::TestFolder folder;
    plat::ApplicationHome::setRoot(folder / "home/");
    EXPECT_EQ(plat::ApplicationHome::documentsDirectory(), folder / "home/Documents");
    EXPECT_EQ(plat::ApplicationHome::preferencesDirectory(), folder / "home/Library/Preferences");
    EXPECT_EQ(plat::ApplicationHome::cachesDirectory(), folder / "home/Library/Caches");
    EXPECT_EQ(plat::ApplicationHome::temporaryDirectory(), folder / "home/tmp");
    for (const char* sub : {"Documents", "Library/Preferences", "Library/Caches", "tmp"}) {
        bool isDir = false;
        EXPECT_TRUE(FileManager::fileExistsAtPath(folder / "home/" + sub, &isDir) && isDir) << sub;
    }
    plat::ApplicationHome::setRoot("");
}

// Writes made to fail on demand, as a full disk fails them: every kind of write under the
// prefix fails with the file error of a full disk and leaves what was there whole; writes
// elsewhere, and a folder already there, go ahead; a count of failures runs out.
TEST(FileManager, WritesMadeToFailLeaveWhatWasThereWhole) {
    filestest::TestFolder folder;
    const std::string kept = folder / "kept";
    const std::string other = folder / "other";
    struct Case {
        const char* label;
        std::function<bool(kx::Ref<kx::Error>*)> write;  // a write of "new" over `kept`
    };
    const Case cases[] = {
        {"an atomic write", [&](kx::Ref<kx::Error>* e) { return FileManager::writeData(bytes("new"), kept, true, e); }},
        {"a plain write", [&](kx::Ref<kx::Error>* e) { return FileManager::writeData(bytes("new"), kept, false, e); }},
        {"a replacement",
         [&](kx::Ref<kx::Error>* e) {
             filestest::writeFile(other, "new");
             return FileManager::replaceItemAtPath(other, kept, e);
         }},
        {"a stream's open",
         [&](kx::Ref<kx::Error>* e) {
             auto out = plat::OutputStream::toFileAtPath(kept, false);
             out->open();
             if (out->status() == plat::StreamStatus::Error && e) *e = out->error();
             return out->status() != plat::StreamStatus::Error;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        filestest::writeFile(kept, "old");
        FileManager::failWritesUnder(kept, ENOSPC);
        kx::Ref<kx::Error> error;
        EXPECT_FALSE(c.write(&error));
        ASSERT_TRUE(error);
        if (error->domain() == "NSCocoaErrorDomain") {
            EXPECT_EQ(error->code(), FileManager::kWriteOutOfSpaceError);
        } else {
            EXPECT_EQ(error->code(), ENOSPC);
        }
        EXPECT_EQ(filestest::readFile(kept), "old");
        // Elsewhere, writes go on; a folder already there is made as on any full disk.
        EXPECT_TRUE(FileManager::writeData(bytes("x"), folder / "elsewhere", true));
        EXPECT_TRUE(FileManager::createDirectoryAtPath(folder.path(), true));
        FileManager::clearWriteFailures();
        EXPECT_TRUE(c.write(nullptr));
        EXPECT_EQ(filestest::readFile(kept).substr(0, 3), c.label == std::string("a stream's open") ? "" : "new");
    }

    // A count: the next two writes fail, the third goes ahead.
    FileManager::failWritesUnder(folder.path(), EROFS, 2);
    EXPECT_FALSE(FileManager::writeData(bytes("1"), kept, true));
    EXPECT_FALSE(FileManager::createDirectoryAtPath(folder / "fresh", true));
    EXPECT_TRUE(FileManager::writeData(bytes("3"), kept, true));
    EXPECT_EQ(filestest::readFile(kept), "3");
}

// A database opened through the application's file layer meets the failure too: the change
// fails as on a full disk and the rows kept before stay.
TEST(FileManager, ADatabaseMeetsWritesMadeToFail) {
    filestest::TestFolder folder;
    const std::string path = folder / "store.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, plat::databaseFileLayerName()),
              SQLITE_OK);
    for (const char* journal : {"PRAGMA journal_mode=DELETE", "PRAGMA journal_mode=WAL"}) {
        SCOPED_TRACE(journal);
        ASSERT_EQ(sqlite3_exec(db, journal, nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        FileManager::failWritesUnder(path, ENOSPC);
        EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES ('lost')", nullptr, nullptr, nullptr) & 0xff, SQLITE_FULL);
        FileManager::clearWriteFailures();
        std::string rows;
        sqlite3_exec(
            db, "SELECT group_concat(v) FROM t",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &rows, nullptr);
        EXPECT_EQ(rows, "kept");
    }
    sqlite3_close(db);
}
