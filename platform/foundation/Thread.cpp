#include "platform/foundation/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/foundation/Condition.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

thread_local std::string tlsName;

std::atomic<long>& mainId() {
    static std::atomic<long> id{static_cast<long>(::getpid())};
    return id;
}

// The OS limit is 15 bytes plus the terminator; cut on a character boundary so the OS name
// stays valid UTF-8.
std::string osName(const std::string& name) {
    if (name.size() <= 15) return name;
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace

namespace {

// The owned threads. Never destroyed: a thread still running at exit may finish into it.
struct Registry {
    plat::Mutex mutex;
    Condition changed{"an owned thread's work to return"};  // a thread's work has returned
    struct Entry {
        std::string name;
        pthread_t handle{};
        bool done = false;  // its work has returned and let go of what it held
        Thread::Lifetime lifetime = Thread::Lifetime::Application;
    };
    std::list<Entry> threads;
    std::atomic<bool> ending{false};
    std::atomic<bool> forGood{false};
    std::stop_source stop;
    std::map<std::uint64_t, std::function<void()>> hooks;
    std::uint64_t nextHook = 1;
    // The hooks running now, each with the thread running it: once removeEndHook returns, its
    // hook is not running and never will, so it waits for a run of its own hook on another
    // thread, and for nothing else (no lock is held while a hook runs: a hook may wait for a
    // thread that is letting go of its own hook, or let go of a hook itself).
    std::multimap<std::uint64_t, pthread_t> runningHooks;
    // `changed` tells of a hook's end too.

    // Joins, without waiting, the threads that have ended altogether.
    void reapLocked() {
        std::erase_if(threads, [](Entry& e) { return e.done && ::pthread_tryjoin_np(e.handle, nullptr) == 0; });
    }
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

struct Start {
    std::list<Registry::Entry>::iterator entry;
    std::string name;
    std::function<void()> fn;
};

void* runOwned(void* arg) {
    std::list<Registry::Entry>::iterator entry;
    {
        // What the work holds is let go of before the thread counts as returned.
        std::unique_ptr<Start> start(static_cast<Start*>(arg));
        entry = start->entry;
        Thread::setCurrentName(std::move(start->name));
        start->fn();
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    entry->done = true;
    r.changed.notify_all();
    return nullptr;
}

// The process whose threads the registry lists: a forked child has none of them.
pid_t registryPid = 0;

// A process that leaves through exit() without ending its threads (a tool, a test program)
// ends them as far as it can without their owners: waits are cut short, the application's
// threads are given the end's bound to return before the static objects go (one of the process
// is ended by its own owner's exit handler), and those that returned are joined.
void joinReturnedAtExit() {
    if (::getpid() != registryPid) return;
    Registry& r = registry();
    std::stop_source stop;
    {
        std::lock_guard lock(r.mutex);
        r.ending.store(true);
        r.forGood.store(true);
        stop = r.stop;
    }
    stop.request_stop();
    const pthread_t me = ::pthread_self();
    std::vector<pthread_t> returned;
    {
        DeclaredWait declared("the process's exit gives its threads the end's bound to return");
        std::unique_lock lock(r.mutex);
        r.changed.wait_for(lock, std::chrono::duration<double>(Thread::kEndSeconds), [&] {
            return std::all_of(r.threads.begin(), r.threads.end(), [&](const Registry::Entry& e) {
                return e.done || e.lifetime == Thread::Lifetime::Process || ::pthread_equal(e.handle, me) != 0;
            });
        });
        std::erase_if(r.threads, [&](Registry::Entry& e) {
            if (!e.done) return false;
            returned.push_back(e.handle);
            return true;
        });
    }
    // Bounded too: a thread's last step (its thread-local objects going) must not hold the exit.
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(Thread::kEndSeconds);
    for (pthread_t handle : returned) ::pthread_timedjoin_np(handle, nullptr, &until);
}

// Exit handlers run in the reverse order of their asking: the join is asked for before any
// thread starts and before any owner's handler, so that it runs after them.
void joinAtExit() {
    static const bool asked = (registryPid = ::getpid(), std::atexit(joinReturnedAtExit), true);
    (void)asked;
}

}  // namespace

void Thread::atExit(void (*fn)()) {
    joinAtExit();
    std::atexit(fn);
}

bool Thread::detach(std::string name, std::function<void()> fn, Lifetime lifetime) {
    joinAtExit();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.ending.load()) return false;
    r.reapLocked();
    auto entry = r.threads.insert(r.threads.end(), Registry::Entry{name, {}, false, lifetime});
    auto start = std::make_unique<Start>(Start{entry, std::move(name), std::move(fn)});
    if (::pthread_create(&entry->handle, nullptr, runOwned, start.get()) != 0) {
        r.threads.erase(entry);
        return false;
    }
    start.release();
    return true;
}

bool Thread::ending() { return registry().ending.load(); }

bool Thread::endingForGood() { return registry().forGood.load(); }

std::stop_token Thread::endToken() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.stop.get_token();
}

bool Thread::pause(double seconds) {
    const std::stop_token ended = endToken();
    plat::Mutex m;
    Condition never{"the time to pass", WaitKind::Pause};
    std::unique_lock lock(m);
    never.wait_for(lock, ended, std::chrono::duration<double>(std::max(0.0, seconds)), [] { return false; });
    return !ended.stop_requested();
}

std::uint64_t Thread::addEndHook(std::function<void()> hook) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const std::uint64_t id = r.nextHook++;
    r.hooks.emplace(id, std::move(hook));
    return id;
}

void Thread::removeEndHook(std::uint64_t id) {
    Registry& r = registry();
    std::function<void()> released;  // let go of outside the lock
    const pthread_t me = ::pthread_self();
    std::unique_lock lock(r.mutex);
    if (auto it = r.hooks.find(id); it != r.hooks.end()) {
        released = std::move(it->second);
        r.hooks.erase(it);
    }
    // A hook let go of by the thread running it (itself, or a hook before it) does not wait.
    auto notRunningElsewhere = [&] {
        auto [from, to] = r.runningHooks.equal_range(id);
        return std::all_of(from, to, [&](const auto& run) { return ::pthread_equal(run.second, me) != 0; });
    };
    // Waits only while another thread is running the hook, which is rare.
    if (!notRunningElsewhere()) r.changed.wait(lock, notRunningElsewhere);
}

std::vector<std::string> Thread::endAll(double seconds, bool forGood) {
    // The application's end joins its threads, within the bound its caller gives.
    DeclaredWait declared("the end of the application joins its threads within its bound");
    Registry& r = registry();
    std::stop_source stop;
    {
        std::lock_guard lock(r.mutex);
        r.ending.store(true);
        if (forGood) r.forGood.store(true);
        stop = r.stop;
    }
    stop.request_stop();
    // A worker waiting for a call it queued on the main thread would wait for this very thread.
    if (isMainThread()) RunLoop::main()->releaseWaiters();
    {
        std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
        {
            std::lock_guard lock(r.mutex);
            for (const auto& [id, hook] : r.hooks) hooks.emplace_back(id, hook);
        }
        const pthread_t me = ::pthread_self();
        for (const auto& [id, hook] : hooks) {
            std::multimap<std::uint64_t, pthread_t>::iterator run;
            {
                std::lock_guard lock(r.mutex);
                if (!r.hooks.contains(id)) continue;  // let go of meanwhile: it never runs again
                run = r.runningHooks.emplace(id, me);
            }
            struct Ran {
                Registry& r;
                std::multimap<std::uint64_t, pthread_t>::iterator run;
                ~Ran() {
                    std::lock_guard lock(r.mutex);
                    r.runningHooks.erase(run);
                    r.changed.notify_all();
                }
            } ran{r, run};
            hook();
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(std::max(0.0, seconds)));
    const pthread_t me = ::pthread_self();
    // The calling thread, when it is an owned one, cannot wait for itself; a thread of the
    // process's lifetime is ended only for good.
    auto isMe = [&](const Registry::Entry& e) {
        return ::pthread_equal(e.handle, me) != 0 || (e.lifetime == Lifetime::Process && !r.forGood.load());
    };
    std::vector<std::string> running;
    std::vector<pthread_t> returned;
    {
        std::unique_lock lock(r.mutex);
        r.changed.wait_until(lock, deadline, [&] {
            return std::all_of(r.threads.begin(), r.threads.end(),
                               [&](const Registry::Entry& e) { return e.done || isMe(e); });
        });
        std::erase_if(r.threads, [&](Registry::Entry& e) {
            if (!e.done) return false;
            returned.push_back(e.handle);
            return true;
        });
        for (const auto& e : r.threads) {
            if (!isMe(e)) running.push_back(e.name);
        }
        if (!r.forGood.load()) {
            r.ending.store(false);
            r.stop = std::stop_source();
        }
    }
    // A thread whose work has returned is past its last step: joining it waits only for its
    // thread-local objects to go.
    for (pthread_t handle : returned) ::pthread_join(handle, nullptr);
    for (const std::string& name : running) {
        std::fprintf(stderr, "Thread \"%s\" did not end within %g s of the application's end\n", name.c_str(), seconds);
    }
    return running;
}

void Thread::exitProcess(int status, double seconds) {
    const bool allJoined = endAll(seconds, true).empty();
    if (allJoined) std::exit(status);
    // The static objects and the libraries' state stay as they are under the threads still running.
    std::fflush(nullptr);
    std::_Exit(status);
}

std::string Thread::currentName() { return tlsName; }

void Thread::setCurrentName(std::string name) {
    tlsName = std::move(name);
    ::pthread_setname_np(::pthread_self(), osName(tlsName).c_str());
}

bool Thread::isMainThread() { return currentId() == mainThreadId(); }

void Thread::declareMainThread() { mainId().store(currentId()); }

namespace {
// The kernel's id of this thread, asked once per thread. A forked child's only thread asks
// again: it keeps the forking thread's cache but has an id of its own.
thread_local long tlsId = 0;
}  // namespace

long Thread::currentId() {
    if (tlsId == 0) {
        static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, [] { tlsId = 0; }) == 0;
        (void)forkHandled;
        tlsId = static_cast<long>(::gettid());
    }
    return tlsId;
}

long Thread::mainThreadId() { return mainId().load(); }

}  // namespace plat
