// The engine and the platform wait only through the primitives the main-thread wait check sees
// (plat::Condition, plat::Mutex, plat::RecursiveMutex, plat::pollFor, plat::Thread, the socket reads of FileHandle, a
// process lock's wait): a raw kind of wait anywhere else in their sources would be a wait of the
// main thread that no test notices, so the sources are read for them here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct RawKind {
    const char* name;
    // Words one of which a line must hold before the pattern is tried (the pattern alone over
    // every line of the sources takes minutes in the sanitizer builds).
    std::vector<std::string> words;
    std::regex pattern;
    // The files (from the sources' root) that are the primitive of this kind, or that wait this
    // way for a stated reason.
    std::set<std::string> allowedIn;
};

const std::vector<RawKind>& rawKinds() {
    static const std::vector<RawKind> kinds = {
        {"a standard condition variable", {"condition_variable"}, std::regex(R"(std::condition_variable)"),
         {"platform/foundation/Condition.h"}},
        {"a future, a promise or an asynchronous call", {"future", "promise", "async", "packaged_task"},
         std::regex(R"(std::(shared_)?future|std::promise|std::async\b|std::packaged_task)"), {}},
        {"a standard thread (joined or not)", {"thread"}, std::regex(R"(std::j?thread\b(?!::))"), {}},
        {"a join of a thread", {"join"}, std::regex(R"(pthread_(timed|try)?join(_np)?\s*\()"),
         {"platform/foundation/Thread.cpp"}},
        {"a poll or select of descriptors", {"poll", "select"},
         std::regex(R"((^|[^A-Za-z0-9_.>:])(poll|ppoll|epoll_wait|epoll_pwait)\s*\(|::(poll|ppoll|epoll_wait|epoll_pwait|select|pselect)\s*\()"),
         // The run loop's own sleep, a socket's read to its end (noted when it starts), and
         // plat::pollFor itself.
         {"platform/foundation/RunLoop.cpp", "platform/foundation/FileHandle.cpp", "platform/foundation/Poll.cpp"}},
        {"a pause of the thread", {"sleep"}, std::regex(R"(sleep_for|sleep_until|\busleep\s*\(|\bnanosleep\s*\(|::sleep\s*\()"),
         // A process lock's wait between its looks at the lock, noted as one on another process.
         {"platform/foundation/ProcessLockWait.cpp"}},
        {"a wait for a child process", {"wait"}, std::regex(R"(\bwaitpid\s*\(|\bwait4\s*\(|\bwaitid\s*\()"),
         // Only for a child whose output has ended or that was just killed (its end is waited
         // for through plat::pollFor first).
         {"platform/ui/WebEngine.cpp"}},
        // A lock another thread holds is a wait of the main thread the check sees only through
        // plat::Mutex and plat::RecursiveMutex.
        {"a standard lock", {"mutex"}, std::regex(R"(std::(recursive_|recursive_timed_|timed_|shared_|shared_timed_)?mutex\b)"),
         {"platform/runtime/Lock.h"}},
        {"a raw lock or semaphore wait of the system", {"pthread_cond", "pthread_mutex", "pthread_rwlock", "sem_", "futex"},
         std::regex(R"(pthread_cond_(timed)?wait|pthread_mutex_(timed)?lock|pthread_rwlock_(timed)?(rd|wr)lock|\bsem_(timed)?wait\s*\(|\bfutex\b)"),
         // plat::Mutex's own wait, which notes a long one.
         {"platform/runtime/Lock.cpp"}},
    };
    return kinds;
}

// The line with its comment cut off: a comment may name a raw kind to say why it is not used.
std::string code(const std::string& line) {
    const auto comment = line.find("//");
    return comment == std::string::npos ? line : line.substr(0, comment);
}

// The raw kinds `text` (a file's lines) uses outside the files allowed them, one finding a line.
std::vector<std::string> findings(const std::string& relative, const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string c = code(line);
        for (const RawKind& kind : rawKinds()) {
            if (kind.allowedIn.contains(relative)) continue;
            const bool mayHold = std::any_of(kind.words.begin(), kind.words.end(),
                                             [&](const std::string& word) { return c.find(word) != std::string::npos; });
            if (mayHold && std::regex_search(c, kind.pattern)) {
                found.push_back(relative + ":" + std::to_string(number) + ": " + kind.name + ": " + line);
            }
        }
    }
    return found;
}

TEST(RawWaits, EachRawKindIsFoundAndTheWordsAroundThemAreNot) {
    struct Case {
        const char* line;
        bool found;
    };
    const Case cases[] = {
        {"    std::condition_variable_any cv;", true},
        {"    std::condition_variable cv;", true},
        {"    auto f = std::async(std::launch::async, work);", true},
        {"    std::future<int> answer = promise.get_future();", true},
        {"    std::promise<void> done;", true},
        {"    std::thread worker(run);", true},
        {"    std::jthread worker(run);", true},
        {"    ::pthread_join(handle, nullptr);", true},
        {"    ::pthread_timedjoin_np(handle, nullptr, &until);", true},
        {"    int n = ::poll(&p, 1, -1);", true},
        {"    int n = poll(&p, 1, -1);", true},
        {"    n = ::epoll_wait(fd, events, 32, ms);", true},
        {"    ::select(n, &read, nullptr, nullptr, &tv);", true},
        {"    std::this_thread::sleep_for(std::chrono::milliseconds(20));", true},
        {"    ::usleep(1000);", true},
        {"    ::waitpid(pid, &status, 0);", true},
        {"    pthread_cond_wait(&cond, &mutex);", true},
        {"    ::pthread_mutex_lock(&m);", true},
        {"    pthread_rwlock_wrlock(&rw);", true},
        {"    std::mutex lock;", true},
        {"    mutable std::recursive_mutex lock_;", true},
        {"    std::unique_lock<std::recursive_mutex> held;", true},
        {"    std::timed_mutex lock;", true},
        {"    std::recursive_timed_mutex lock;", true},
        {"    std::shared_mutex lock_;", true},
        {"    std::shared_timed_mutex lock_;", true},
        // What only looks like one.
        {"    const auto me = std::this_thread::get_id();", false},
        {"    std::thread::id holder;", false},
        {"    static const bool mayPay = std::thread::hardware_concurrency() > 2;", false},
        {"    Use select(s.byCategory());", false},
        {"    return deselect();", false},
        {"    int n = plat::pollFor(&p, 1, -1, WaitKind::AnotherProcess, \"a child\");", false},
        {"    unsigned short events = 0;   // poll(2) bits", false},
        {"    plat::RecursiveMutex lock_;", false},
        {"    std::lock_guard guard(mutex_);", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(findings("engine/any/File.cpp", c.line).size(), c.found ? 1u : 0u);
    }
    // A primitive's own file may use its kind, and only its kind.
    EXPECT_TRUE(findings("platform/foundation/Condition.h", "    std::condition_variable_any cv_;").empty());
    EXPECT_EQ(findings("platform/foundation/Condition.h", "    int n = ::poll(&p, 1, -1);").size(), 1u);
}

TEST(RawWaits, TheEngineAndThePlatformWaitOnlyThroughThePrimitivesTheCheckSees) {
    namespace fs = std::filesystem;
    const fs::path root(KX_SOURCE_DIR);
    std::vector<std::string> found;
    bool readAny = false;
    for (const char* layer : {"engine", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            // The web engine's module links none of the platform's code, and waits on nothing.
            if (relative.starts_with("platform/webkit/")) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            readAny = true;
            for (auto& f : findings(relative, text.str())) found.push_back(std::move(f));
        }
    }
    EXPECT_TRUE(readAny) << "no sources under " << root;
    std::string all;
    for (const auto& f : found) all += f + "\n";
    EXPECT_TRUE(found.empty()) << "raw waits the main-thread wait check does not see:\n" << all;
}

}  // namespace
