// A process killed while it writes to the store loses at most the save under way: the test
// binary starts itself as a writer, reads what the writer reports as saved, kills it in the
// middle of a batch, and reopens the store.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "engine/managed/ManagedTestContext.h"
#include "platform/foundation/ApplicationHome.h"

extern char** environ;

using kx::Array;
using kx::Dictionary;
using kx::KXManagedItem;
using kx::Ref;
using kx::Value;

namespace {

constexpr const char* kWriterHomeVariable = "KX_MANAGED_ITEM_WRITER_HOME";
constexpr int kSingleSaves = 40;
constexpr int kBatchSize = 5000;

void report(const std::string& line) {
    std::string out = line + "\n";
    (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

// The writer: single saves, each reported once it returned, then batches of viewed marks, each
// reported before it starts and after it committed. It never returns; it is killed.
[[noreturn]] void runWriter(const char* home) {
    plat::ApplicationHome::setRoot(home);
    config_test::ShownConfig shown("crash");
    kx::KXDataStore::sharedInstance()->removeAllObjects();
    auto definition = std::make_shared<kx::KXDataSourceDefinition>();
    definition->uid_ = "feed";
    definition->className_ = "KXManagedItemSource";
    definition->properties_->setObjectForKey(Value("id"), Value("itemIdKeyPath"));
    kx::KXDataStore::sharedInstance()->addDefinition(definition);

    for (int i = 0; i < kSingleSaves; ++i) {
        Value uid = KXManagedItem::saveManagedItemInCategorySharedUid(
            Value(Dictionary::of({{"n", i}, {"flag", i % 2 == 0}, {"text", "item " + std::to_string(i)}})),
            Value("saved"), false, {});
        report("saved " + uid.str() + " " + std::to_string(i));
    }
    for (int batch = 0;; ++batch) {
        auto items = Array::make();
        for (int k = 0; k < kBatchSize; ++k) {
            items->addObject(Value(Dictionary::of({{"id", "b" + std::to_string(batch) + "-" + std::to_string(k)}})));
        }
        report("batch " + std::to_string(batch));
        Value done = KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(items, Value("feed"), {}, {});
        report((done.isDate() ? "committed " : "failed ") + std::to_string(batch));
    }
}

// Runs before the tests when the binary is started as the writer.
const bool kIsWriter = [] {
    if (const char* home = std::getenv(kWriterHomeVariable)) runWriter(home);
    return false;
}();

// Reads the writer's lines until `stop` says so (or a bounded time passes).
class WriterProcess {
public:
    explicit WriterProcess(const std::string& home) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string variable = std::string(kWriterHomeVariable) + "=" + home;
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(variable.data());
        env.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_list_tests";
        char* argv[] = {self, filter, nullptr};
        if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~WriterProcess() {
        kill();
        if (fd_ >= 0) ::close(fd_);
    }
    bool started() const { return pid_ > 0; }

    // The next line, or "" after the time limit or at the end of the output.
    std::string line(double seconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            if (auto at = buffer_.find('\n'); at != std::string::npos) {
                std::string out = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return out;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

TEST(ManagedItemCrash, AKilledWriterLosesAtMostTheSaveUnderWay) {
    ASSERT_FALSE(kIsWriter);
    managed_test::ManagedWorld world;
    std::string home = plat::ApplicationHome::root();
    std::map<std::string, int> saved;
    int committed = 0;
    {
        WriterProcess writer(home);
        ASSERT_TRUE(writer.started());
        // Every single save, and the first batch whole; then a kill a moment into a later batch.
        while (static_cast<int>(saved.size()) < kSingleSaves || committed < 1) {
            std::string line = writer.line();
            ASSERT_FALSE(line.empty()) << "the writer stopped reporting";
            char uid[64];
            int n = 0;
            if (std::sscanf(line.c_str(), "saved %63s %d", uid, &n) == 2) saved[uid] = n;
            if (std::sscanf(line.c_str(), "committed %d", &n) == 1) committed = n + 1;
        }
        ASSERT_EQ(writer.line(), "batch " + std::to_string(committed));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        writer.kill();
    }

    world.showConfig("crash");
    KXManagedItem::reset();
    EXPECT_EQ(world.query("PRAGMA integrity_check"), "ok");
    for (const auto& [uid, n] : saved) {
        SCOPED_TRACE(uid);
        Ref<Dictionary> item = KXManagedItem::getManagedItemPropertiesShared(Value(uid), false);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->objectForKey("n"), Value(n));
        EXPECT_EQ(item->objectForKey("flag"), Value(n % 2 == 0));
        EXPECT_TRUE(item->objectForKey("flag").isBoolean());
    }
    // Each batch is there whole or not at all.
    Ref<Array> viewed = world.stored("feed(shared)_viewed");
    ASSERT_TRUE(viewed);
    EXPECT_EQ(viewed->count() % kBatchSize, 0u);
    EXPECT_GE(viewed->count(), static_cast<std::size_t>(committed * kBatchSize));
    // The store goes on working.
    EXPECT_TRUE(KXManagedItem::saveManagedItemInCategorySharedUid(Value(Dictionary::of({{"after", true}})),
                                                                 Value("saved"), false, {})
                    .isString());
}

}  // namespace
