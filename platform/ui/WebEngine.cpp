#include "platform/ui/WebEngine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/Condition.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Poll.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Lock.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/ui/WebEngineModule.h"
#include "platform/ui/WebPageGate.h"

namespace plat {

namespace {

// The module's file, built beside the platform's code.
constexpr const char* kModuleName = "libkx_webengine.so";
// How long the display server is given to end when asked before it is killed.
constexpr double kDisplayServerEndSeconds = 2.0;

enum class Phase { Idle, Starting, Started, Failed };

// What the engine's thread and the main thread share: whether the thread may go on from the
// module's load to the toolkit's start, and whether it has ended.
struct Gate {
    enum class Answer { Pending, Go, Cancelled };
    plat::Mutex lock;
    Condition changed{"the web engine's thread"};
    Answer answer = Answer::Pending;
    bool ended = false;
    // Turns the main run loop took for the engine's thread.
    std::uint64_t mainTurns = 0;
    // Written to cut the display server's wait short.
    int cancelRead = -1;
    int cancelWrite = -1;

    ~Gate() {
        if (cancelRead >= 0) ::close(cancelRead);
        if (cancelWrite >= 0) ::close(cancelWrite);
    }
    void decide(Answer a) {
        {
            std::lock_guard guard(lock);
            if (answer != Answer::Pending) return;
            answer = a;
        }
        changed.notify_all();
        if (a == Answer::Cancelled && cancelWrite >= 0) {
            const char byte = 0;
            [[maybe_unused]] ssize_t n = ::write(cancelWrite, &byte, 1);
        }
    }
    bool cancelled() {
        std::lock_guard guard(lock);
        return answer == Answer::Cancelled;
    }
    bool awaitGo() {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return answer != Answer::Pending; });
        return answer == Answer::Go;
    }
    // Waits until the main run loop has taken a turn from now on; false once the start is
    // cancelled.
    static bool awaitMainTurn(const std::shared_ptr<Gate>& gate) {
        std::unique_lock guard(gate->lock);
        const std::uint64_t seen = gate->mainTurns;
        // Queued with the lock let go, as the turn takes it; one taken meanwhile is still seen.
        guard.unlock();
        RunLoop::main()->perform([gate] {
            {
                std::lock_guard g(gate->lock);
                ++gate->mainTurns;
            }
            gate->changed.notify_all();
        });
        guard.lock();
        gate->changed.wait(guard, [&] { return gate->mainTurns != seen || gate->answer == Answer::Cancelled; });
        return gate->answer != Answer::Cancelled;
    }
    void end() {
        {
            std::lock_guard guard(lock);
            ended = true;
        }
        changed.notify_all();
    }
    bool awaitEnd(double seconds) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return ended; });
    }
};

struct State {
    Phase phase = Phase::Idle;
    std::string error;
    WebEngineModule* module = nullptr;
    // Told once the start has ended, either way.
    std::vector<std::function<void()>> waiting;
    // The engine's thread runs: an owned thread, stopped by stop() and joined by the end of the
    // application's threads, which names it if it is still running then (the process then leaves
    // without tearing down the libraries under it).
    bool running = false;
    std::shared_ptr<Gate> gate;
};

State& state() {
    // Never destroyed: the thread it holds is joined by stop(), at the latest when the process
    // exits, and nothing may end it before.
    static State* s = new State;
    return *s;
}

// What the engine's thread hands to the main thread once the module is loaded and the display
// is there.
struct Prepared {
    WebEngineModule* module = nullptr;
    std::string moduleError;
    // The display server's number, when one of our own was waited for.
    std::string display;
    std::string displayError;
};

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The dynamic loader that started this program ("" when it has none).
std::string programLoader() {
    const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
    const unsigned long count = ::getauxval(AT_PHNUM);
    if (!headers) return {};
    ElfW(Addr) bias = 0;
    for (unsigned long i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_PHDR) bias = reinterpret_cast<ElfW(Addr)>(headers) - headers[i].p_vaddr;
    }
    for (unsigned long i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_INTERP) return reinterpret_cast<const char*>(bias + headers[i].p_vaddr);
    }
    return {};
}

// The files of the libraries `path` needs, in the order the loader maps them (those needed first
// come first, those needed only deeper down after): asked of the dynamic loader itself, listing
// them in a process of its own. Empty when it cannot tell, or when `cancel` becomes readable.
std::vector<std::string> librariesOf(const std::string& path, int cancel) {
    const std::string loader = programLoader();
    int out[2];
    if (loader.empty() || ::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {loader.c_str(), "--list", path.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, loader.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    bool cancelled = false;
    while (spawned == 0) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {cancel, POLLIN, 0}};
        int n = pollFor(p, cancel >= 0 ? 2 : 1, -1, WaitKind::Descriptor, "the loader's list of libraries");
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents && !p[0].revents)) {
            cancelled = true;
            break;
        }
        char buffer[4096];
        ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (spawned != 0) return {};
    if (cancelled) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (cancelled || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    // "\tlibname.so.1 => /path/libname.so.1 (0x...)"; the loader itself and the kernel's
    // object have no "=>", a library not found has no path.
    std::vector<std::string> files;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const std::size_t arrow = line.find(" => /");
        if (arrow == std::string_view::npos) continue;
        const std::string_view file = line.substr(arrow + 4);
        files.emplace_back(file.substr(0, file.rfind(" (")));
    }
    return files;
}

// How long the engine's thread loads libraries before the main thread takes a turn.
constexpr std::chrono::milliseconds kLoaderSlice{10};

// The module's libraries, one by one, those needed deeper down first; false once the start is
// cancelled. While the loader maps and binds a library it holds its locks, which also guard
// every thread's start, every symbol looked up and every first use of a loaded library's
// thread-local data, on any thread: loaded in one go, the main thread would wait on them for the
// whole load (hundreds of milliseconds, seconds on a busy machine). A library that cannot load by
// itself is left to the module's own load.
bool loadLibrariesInSteps(const std::string& module, const std::shared_ptr<Gate>& gate) {
    std::vector<std::string> files = librariesOf(module, gate->cancelRead);
    using Clock = std::chrono::steady_clock;
    Clock::time_point slice = Clock::now();
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        // A library's load cannot be cut short: an ending is looked for before each.
        if (gate->cancelled()) return false;
        // Never unloaded, as the module.
        ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
        // The loader's lock is not fair: given back and taken again at once, a thread waiting on
        // it would keep waiting. The main thread takes a turn before the next slice.
        if (Clock::now() - slice >= kLoaderSlice) {
            if (!Gate::awaitMainTurn(gate)) return false;
            slice = Clock::now();
        }
    }
    return true;
}

// Beside the library or program holding this code, else wherever the loader looks.
WebEngineModule* loadModule(const std::shared_ptr<Gate>& gate, std::string& error) {
    std::string directory;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&WebEngine::start), &info) && info.dli_fname) {
        char resolved[PATH_MAX];
        if (::realpath(info.dli_fname, resolved)) directory = directoryOf(resolved);
    }
    if (directory.empty()) {
        char resolved[PATH_MAX];
        if (::realpath("/proc/self/exe", resolved)) directory = directoryOf(resolved);
    }
    const std::string beside = directory + kModuleName;
    if (!loadLibrariesInSteps(::access(beside.c_str(), R_OK) == 0 ? beside : kModuleName, gate)) {
        error = "the application is ending";
        return nullptr;
    }
    // Never unloaded: the engine's threads and objects live as long as the process.
    void* handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = ::dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = std::string("the web engine's module does not load: ") + (why ? why : kModuleName);
        return nullptr;
    }
    using Entry = WebEngineModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "kx_web_engine_module"));
    WebEngineModule* module = entry ? entry() : nullptr;
    if (!module) error = "the web engine's module has no engine";
    return module;
}

// ---- a display server of our own

// Read by the exit handler, on whatever thread ends the process.
std::atomic<pid_t> displayPid{0};

// Whether the child `pid` has ended (not yet reaped) within `seconds`.
bool endsWithin(pid_t pid, double seconds) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int n;
    do {
        const double left = std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
        n = pollFor(&p, 1, left > 0 ? kx::checkedInteger<int>(std::ceil(left)) : 0, WaitKind::Descriptor,
                    "a child process's end");
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0;
}

void stopDisplayServer(int signal) {
    pid_t pid = displayPid.exchange(0);
    if (pid <= 0) return;
    // Bounded, and only when the engine ends or could not start: the server is not left behind.
    DeclaredWait declared("the display server is given a moment to end, then killed");
    ::kill(pid, signal);
    // A server that does not end when asked (one that ignores the signal, or is stopped) would
    // hold the application's end for ever: it is given a moment, then killed, which it cannot
    // refuse. Only the server's own pid is waited for: the engine's helper processes are its own.
    if (signal != SIGKILL && !endsWithin(pid, kDisplayServerEndSeconds)) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void endDisplayServer() { stopDisplayServer(SIGTERM); }

// Xvfb on the first free display it finds, writing the display's number to a pipe once it
// takes connections: the pipe's reading end, or -1 with the reason in `error`. Forked from the
// main thread, whose end is the process's: the server is asked to end with the thread that
// forked it.
int spawnDisplayServer(std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("no pipe for the display server: ") + std::strerror(errno);
        return -1;
    }
    const std::string fd = std::to_string(fds[1]);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start the display server: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // The server ends with the process that started it, however that ends. That process
        // may have ended before the signal was asked for: then nobody is left to end it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(0);
        ::fcntl(fds[1], F_SETFD, 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                              nullptr};
        ::execvp("Xvfb", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    displayPid = pid;
    static const bool registered = (Thread::atExit(endDisplayServer), true);
    (void)registered;
    return fds[0];
}

}  // namespace

std::string web_internal::awaitDisplayNumber(int fd, int cancel, std::chrono::steady_clock::time_point deadline,
                                             std::string& error) {
    std::string number;
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
        // The deadline may have passed while this thread loaded the engine's libraries: what the
        // server wrote meanwhile is still read, and only a server silent at that look timed out.
        pollfd p[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
        int n = pollFor(p, cancel >= 0 ? 2 : 1, left > 0 ? kx::checkedInteger<int>(std::ceil(left)) : 0,
                        WaitKind::Descriptor, "the display server's number");
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            if (left > 0) continue;  // the deadline is looked at again
            timedOut = true;
            break;
        }
        if (p[1].revents && !p[0].revents) break;
        char buffer[32];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
        if (number.find('\n') != std::string::npos) break;
    }
    ::close(fd);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) return number;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", WebEngine::kDisplayDeadline);
    error = timedOut ? std::string("the display server (Xvfb) did not answer within ") + seconds + " s"
                     : "the display server (Xvfb) did not start";
    return {};
}

namespace {

// ---- the start's steps, on the main thread

void handOver() {
    std::vector<std::function<void()>> waiting = std::move(state().waiting);
    state().waiting.clear();
    for (auto& fn : waiting) RunLoop::main()->perform(std::move(fn));
}

void fail(std::string error) {
    State& s = state();
    s.phase = Phase::Failed;
    s.error = std::move(error);
    if (s.gate) s.gate->decide(Gate::Answer::Cancelled);
    handOver();
}

// The module is loaded and the display is there: the environment the toolkit reads is set here,
// where nothing reads it meanwhile, and the engine's thread goes on to start the toolkit.
void prepared(const Prepared& p) {
    State& s = state();
    if (s.phase != Phase::Starting) return;
    if (!p.displayError.empty()) {
        // A server that never answered may not answer an ending either.
        stopDisplayServer(SIGKILL);
        fail(p.displayError);
        return;
    }
    if (!p.module) {
        fail(p.moduleError);
        return;
    }
    if (!p.display.empty()) {
        ::setenv("DISPLAY", (":" + p.display).c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
    }
    p.module->prepareEnvironment();
    s.module = p.module;
    s.gate->decide(Gate::Answer::Go);
}

void started(bool ok, std::string error) {
    State& s = state();
    if (s.phase != Phase::Starting) return;
    if (!ok) {
        fail(std::move(error));
        return;
    }
    s.phase = Phase::Started;
    handOver();
}

// The engine's thread: the module and the display, then (once the main thread has set the
// environment) the toolkit and its loop, until stop() quits it.
thread_local bool onEngineThread = false;

void engineThread(std::shared_ptr<Gate> gate, int displayFd, std::chrono::steady_clock::time_point deadline) {
    onEngineThread = true;
    auto p = std::make_shared<Prepared>();
    p->module = loadModule(gate, p->moduleError);
    if (p->module) {
        for (const std::string& file : p->module->librariesLoadedAtStart()) {
            // Not there, or not loadable: the toolkit does without it or fails as it would.
            if (::access(file.c_str(), R_OK) != 0) continue;
            if (!loadLibrariesInSteps(file, gate) || gate->cancelled()) break;
            ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    }
    if (displayFd >= 0) {
        p->display = web_internal::awaitDisplayNumber(displayFd, gate->cancelRead, deadline, p->displayError);
    }
    RunLoop::main()->perform([p] { prepared(*p); });
    if (gate->awaitGo()) {
        std::string error;
        const bool ok = p->module->start(error);
        RunLoop::main()->perform([ok, error] { started(ok, error); });
        if (ok) p->module->run();
    }
    gate->end();
}

void stopAtExit() { WebEngine::stop(); }

}  // namespace

void WebEngine::start(std::function<void()> done) {
    State& s = state();
    if (done) s.waiting.push_back(std::move(done));
    if (s.phase == Phase::Starting) return;
    if (s.phase != Phase::Idle) {
        handOver();
        return;
    }
    s.phase = Phase::Starting;
    int displayFd = -1;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::string error;
        displayFd = spawnDisplayServer(error);
        if (displayFd < 0) {
            fail(std::move(error));
            return;
        }
    }
    // Registered after the display server's own ending, so that the engine's thread, whose
    // toolkit holds a connection to that server, ends first.
    static const bool registered = (Thread::atExit(stopAtExit), true);
    (void)registered;
    static auto* terminating = new NotificationCenter::Token(NotificationCenter::defaultCenter().addObserver(
        kApplicationWillTerminateNotification, nullptr, [](const Notification&) { WebEngine::stop(); }));
    (void)terminating;

    auto gate = std::make_shared<Gate>();
    int cancel[2];
    if (::pipe2(cancel, O_CLOEXEC) == 0) {
        gate->cancelRead = cancel[0];
        gate->cancelWrite = cancel[1];
    }
    s.gate = gate;
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kDisplayDeadline));
    // The ending of the application's threads cuts the start short and quits the engine's loop
    // at once; the thread is joined by stop().
    static const bool hooked = (Thread::addEndHook([] {
                                    State& st = state();
                                    if (st.gate) st.gate->decide(Gate::Answer::Cancelled);
                                    if (st.module) st.module->quit();
                                }),
                                true);
    (void)hooked;
    if (Thread::ending()) {
        if (displayFd >= 0) ::close(displayFd);
        stopDisplayServer(SIGTERM);
        fail("the application is ending");
        return;
    }
    if (!Thread::detach("Web engine", [gate, displayFd, deadline] { engineThread(gate, displayFd, deadline); })) {
        if (displayFd >= 0) ::close(displayFd);
        stopDisplayServer(SIGTERM);
        fail("no thread for the web engine");
        return;
    }
    s.running = true;
}

void WebEngine::stop() {
    State& s = state();
    if (!s.running) return;
    // The toolkit ends the process from its own thread when its display goes away.
    if (onEngineThread) return;
    s.running = false;
    s.gate->decide(Gate::Answer::Cancelled);
    if (s.module) s.module->quit();
    DeclaredWait declared("the application's end joins the web engine's thread within its bound");
    if (!s.gate->awaitEnd(kStopDeadline)) {
        // Stuck inside the engine's libraries: the end of the threads names it, and the process
        // leaves around it.
        std::fprintf(stderr, "the web engine's thread did not end within %g s\n", kStopDeadline);
    }
    // No page loads from here on: their gates end with the engine.
    WebPageGate::stopAll(kStopDeadline);
    if (s.phase == Phase::Starting || s.phase == Phase::Started) {
        s.phase = Phase::Failed;
        s.error = "the web engine has stopped";
        handOver();
    }
}

bool WebEngine::isStarted() { return state().phase == Phase::Started; }

bool WebEngine::hasFailed() { return state().phase == Phase::Failed; }

void WebEngine::refuse(const std::string& reason) {
    State& s = state();
    if (s.phase != Phase::Idle) return;
    s.phase = Phase::Failed;
    s.error = reason;
}

const std::string& WebEngine::lastError() { return state().error; }

int WebEngine::displayServerPid() { return displayPid.load(); }

// ---- pages

// A page's two sides: the module's page and its client on the engine's thread, what the main
// thread knows of it on the main thread.
struct WebEnginePage::Shared : WebPageClient, std::enable_shared_from_this<WebEnginePage::Shared> {
    explicit Shared(WebEngineModule* m) : module(m) {}

    WebEngineModule* module;
    // The page's gate, set before the page is made and let go of on the engine's thread with
    // it; its port, for the main thread.
    std::shared_ptr<WebPageGate> gate;
    int gatePort = 0;

    // ---- the engine's thread
    std::unique_ptr<WebPage> page;
    // The requests run so far: what the page tells is stamped with it.
    std::uint64_t run = 0;
    // A damage is on its way to the main thread.
    std::atomic<bool> damageSent{false};
    // The URLs of navigations decided already.
    std::deque<std::string> approved;
    bool consumeApproved(const std::string& uri) {
        for (auto it = approved.begin(); it != approved.end(); ++it) {
            // The engine writes a URL in its normal form ("http://host" gets its "/").
            if (*it == uri || *it + "/" == uri) {
                approved.erase(approved.begin(), it + 1);
                return true;
            }
        }
        return false;
    }

    // A script's answer, given on the engine's thread and waited for on the main thread.
    struct Answer {
        plat::Mutex lock;
        Condition ready{"a script's answer from the web engine's thread"};
        bool done = false;
        std::optional<std::string> value;
        void give(std::optional<std::string> v) {
            {
                std::lock_guard guard(lock);
                done = true;
                value = std::move(v);
            }
            ready.notify_all();
        }
    };

    // ---- the main thread
    // Null once the page is gone.
    WebPageClient* client = nullptr;
    // The answer of a script that was not given by its deadline.
    std::shared_ptr<Answer> unanswered;
    std::uint64_t sent = 0;
    // Load events stamped before this request ran are of a load replaced or stopped since.
    std::uint64_t barrier = 0;
    WebPageHistory history;
    int width = 0;
    int height = 0;

    // From the engine's thread: `fn` runs on the main run loop while the page is there.
    void toMain(std::function<void(Shared&)> fn) {
        RunLoop::main()->perform([self = shared_from_this(), fn = std::move(fn)] {
            if (self->client) fn(*self);
        });
    }
    void loadNews(std::function<void(WebPageClient&)> fn) {
        toMain([stamp = run, history = page ? page->history() : WebPageHistory{}, fn = std::move(fn)](Shared& s) {
            s.history = history;
            if (stamp >= s.barrier) fn(*s.client);
        });
    }

    // ---- WebPageClient, on the engine's thread
    void pageDecides(std::shared_ptr<WebPageDecision> decision, const std::string& url, int navigationType,
                     bool newWindow) override;
    void pageLoadChanged(WebPageLoadEvent event) override {
        if (event == WebPageLoadEvent::Committed && gate && page) gate->committed(page->history().uri);
        loadNews([event](WebPageClient& c) { c.pageLoadChanged(event); });
    }
    void pageLoadFailed(const std::string& url, WebPageFailure failure, const std::string& message) override {
        // A load the gate did not connect fails as it would have without the gate.
        std::string why = message;
        if ((failure == WebPageFailure::Other || failure == WebPageFailure::ConnectionLost) && gate) {
            if (auto known = gate->failureOf(url)) std::tie(failure, why) = *known;
        }
        loadNews([url, failure, why](WebPageClient& c) { c.pageLoadFailed(url, failure, why); });
    }
    void pageDamaged() override {
        if (damageSent.exchange(true)) return;
        toMain([](Shared& s) {
            s.damageSent = false;
            s.client->pageDamaged();
        });
    }
    void pageHistoryChanged() override {
        toMain([history = page ? page->history() : WebPageHistory{}](Shared& s) {
            s.history = history;
            s.client->pageHistoryChanged();
        });
    }
    void pageAsks(std::shared_ptr<WebPageDialog> dialog, WebPageDialogKind kind, const std::string& message,
                  const std::string& defaultText) override;
    void pageProcessEnded(WebPageProcessEnd why, bool loadGoesOn) override;
    void pageRefusedLoad(const std::string& pageURL, const std::string& url) override {
        toMain([pageURL, url](Shared& s) { s.client->pageRefusedLoad(pageURL, url); });
    }
};

namespace {

// A navigation of the engine's page answered on the main thread: the answer, and the
// decision's end, go back to the engine's thread.
class MainDecision : public WebPageDecision {
public:
    MainDecision(WebEngineModule* module, std::shared_ptr<WebPageDecision> inner)
        : module_(module), inner_(std::move(inner)) {}
    ~MainDecision() override {
        // Dropped unanswered there, it is refused.
        module_->post([inner = std::move(inner_)] {});
    }
    void use() override {
        module_->post([inner = inner_] { inner->use(); });
    }
    void ignore() override {
        module_->post([inner = inner_] { inner->ignore(); });
    }

private:
    WebEngineModule* module_;
    std::shared_ptr<WebPageDecision> inner_;
};

// A navigation the page makes itself: once it goes ahead, the page is judged with its target's
// origin too (see WebPageGate).
class GatedDecision : public WebPageDecision {
public:
    GatedDecision(std::shared_ptr<WebPageDecision> inner, std::shared_ptr<WebPageGate> gate, std::string url)
        : inner_(std::move(inner)), gate_(std::move(gate)), url_(std::move(url)) {}
    void use() override {
        if (gate_) gate_->addPage(url_);
        inner_->use();
    }
    void ignore() override { inner_->ignore(); }

private:
    std::shared_ptr<WebPageDecision> inner_;
    std::shared_ptr<WebPageGate> gate_;
    std::string url_;
};

// A page's question answered on the main thread: the answer, and the question's end, go back
// to the engine's thread, where the page's script waits for them.
class MainDialog : public WebPageDialog {
public:
    MainDialog(WebEngineModule* module, std::shared_ptr<WebPageDialog> inner)
        : module_(module), inner_(std::move(inner)) {}
    ~MainDialog() override {
        // Dropped unanswered there, it is cancelled.
        module_->post([inner = std::move(inner_)] {});
    }
    void answer(bool accepted, const std::string& text) override {
        module_->post([inner = inner_, accepted, text] { inner->answer(accepted, text); });
    }

private:
    WebEngineModule* module_;
    std::shared_ptr<WebPageDialog> inner_;
};

}  // namespace

void WebEnginePage::Shared::pageAsks(std::shared_ptr<WebPageDialog> dialog, WebPageDialogKind kind,
                                     const std::string& message, const std::string& defaultText) {
    auto answer = std::make_shared<MainDialog>(module, std::move(dialog));
    toMain([answer, kind, message, defaultText](Shared& s) { s.client->pageAsks(answer, kind, message, defaultText); });
}

void WebEnginePage::Shared::pageProcessEnded(WebPageProcessEnd why, bool loadGoesOn) {
    std::string what = why == WebPageProcessEnd::Crashed          ? "crashed"
                       : why == WebPageProcessEnd::ExceededMemory ? "used more memory than it may"
                                                                  : "stopped answering";
    if (why == WebPageProcessEnd::StoppedAnswering) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, " for %g s", kWebPageAnswerDeadline);
        what += seconds;
    }
    std::string uri = page ? page->history().uri : std::string();
    if (uri.size() > 300) uri = uri.substr(0, 300) + "...";
    const std::string line = "web engine: the process showing " + (uri.empty() ? std::string("a page") : uri) + " " +
                             what + " and was ended; " +
                             (loadGoesOn ? "the page's load goes on in a new one\n"
                                         : "the page's next load starts a new one\n");
    std::fputs(line.c_str(), stderr);
    // A load asked for since then has a process of its own.
    toMain([stamp = run, why, loadGoesOn](Shared& s) {
        if (stamp >= s.barrier) s.client->pageProcessEnded(why, loadGoesOn);
    });
}

void WebEnginePage::Shared::pageDecides(std::shared_ptr<WebPageDecision> decision, const std::string& url,
                                        int navigationType, bool newWindow) {
    if (!newWindow && consumeApproved(url)) {
        decision->use();
        return;
    }
    auto answer = std::make_shared<MainDecision>(module, std::make_shared<GatedDecision>(std::move(decision), gate, url));
    toMain([answer, url, navigationType, newWindow](Shared& s) {
        s.client->pageDecides(answer, url, navigationType, newWindow);
    });
}

std::unique_ptr<WebEnginePage> WebEngine::newPage(WebPageClient& client, int width, int height) {
    if (!isStarted()) return nullptr;
    auto shared = std::make_shared<WebEnginePage::Shared>(state().module);
    std::weak_ptr<WebEnginePage::Shared> weak = shared;
    shared->gate = WebPageGate::open([weak](const std::string& pageURL, const std::string& url) {
        if (auto s = weak.lock()) s->toMain([pageURL, url](WebEnginePage::Shared& page) { page.client->pageRefusedLoad(pageURL, url); });
    });
    // A page whose loads cannot be judged loads nothing.
    if (!shared->gate) return nullptr;
    shared->gatePort = shared->gate->port();
    shared->client = &client;
    shared->width = width;
    shared->height = height;
    state().module->post([shared, width, height] {
        shared->page = shared->module->newPage(*shared, width, height, shared->gatePort);
    });
    return std::make_unique<WebEnginePage>(shared);
}

WebEnginePage::WebEnginePage(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

WebEnginePage::~WebEnginePage() {
    shared_->client = nullptr;
    // The module's page goes where it was made, its gate after it.
    shared_->module->post([shared = shared_] {
        shared->page.reset();
        shared->gate.reset();
    });
}

void WebEnginePage::send(std::function<void(WebPage&)> request, bool replacesLoad) {
    Shared& s = *shared_;
    const std::uint64_t number = ++s.sent;
    if (replacesLoad) s.barrier = number;
    s.module->post([shared = shared_, request = std::move(request)] {
        ++shared->run;
        if (shared->page) request(*shared->page);
    });
}

bool WebEnginePage::resize(int width, int height) {
    if (width == shared_->width && height == shared_->height) return false;
    shared_->width = width;
    shared_->height = height;
    send([width, height](WebPage& page) { page.resize(width, height); }, false);
    return true;
}

void WebEnginePage::addStartScript(const std::string& source) {
    send([source](WebPage& page) { page.addStartScript(source); }, false);
}

void WebEnginePage::loadHTML(const std::string& html, const std::string& baseURL) {
    send(
        [shared = shared_, html, baseURL](WebPage& page) {
            if (shared->gate) shared->gate->startPage(baseURL.empty() ? std::string("about:blank") : baseURL);
            page.loadHTML(html, baseURL);
        },
        true);
}

void WebEnginePage::loadURI(const std::string& url, bool askedByPage) {
    send(
        [shared = shared_, url, askedByPage](WebPage& page) {
            if (shared->gate) {
                if (askedByPage) {
                    shared->gate->addPage(url);
                } else {
                    shared->gate->startPage(url);
                }
            }
            page.loadURI(url);
        },
        true);
}

void WebEnginePage::stopLoading() {
    send(
        [shared = shared_](WebPage& page) {
            shared->approved.clear();
            page.stopLoading();
        },
        true);
}

void WebEnginePage::approve(const std::string& url) {
    send([shared = shared_, url](WebPage&) { shared->approved.push_back(url); }, false);
}

void WebEnginePage::goBack() {
    send(
        [shared = shared_](WebPage& page) {
            if (shared->gate) shared->gate->startPage(page.history().backURI);
            page.goBack();
        },
        true);
}

void WebEnginePage::goForward() {
    send(
        [shared = shared_](WebPage& page) {
            if (shared->gate) shared->gate->startPage(page.history().forwardURI);
            page.goForward();
        },
        true);
}

int WebEnginePage::gatePort() const { return shared_->gatePort; }

void WebEnginePage::reload() {
    send([](WebPage& page) { page.reload(); }, true);
}

const WebPageHistory& WebEnginePage::history() const { return shared_->history; }

void WebEnginePage::evaluate(std::string_view script, std::function<void(std::string)> done) {
    send(
        [shared = shared_, script = std::string(script), done = std::move(done)](WebPage& page) {
            // Moved on to the main thread with the answer, so that what it holds goes there.
            page.evaluate(script, [shared, done = std::move(done)](std::string text) mutable {
                shared->toMain([done = std::move(done), text = std::move(text)](Shared&) { done(text); });
            });
        },
        false);
}

std::optional<std::string> WebEnginePage::evaluateAndWait(std::string_view script, double seconds) {
    if (!WebEngine::isStarted()) return std::nullopt;
    Shared& s = *shared_;
    if (s.unanswered) {
        std::lock_guard guard(s.unanswered->lock);
        if (!s.unanswered->done) return std::nullopt;
    }
    auto answer = std::make_shared<Shared::Answer>();
    ++s.sent;
    s.module->post([shared = shared_, answer, script = std::string(script)] {
        ++shared->run;
        if (!shared->page) {
            answer->give(std::nullopt);
            return;
        }
        shared->page->evaluate(script, [answer](std::string text) { answer->give(std::move(text)); });
    });
    std::unique_lock guard(answer->lock);
    answer->ready.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return answer->done; });
    if (!answer->done) {
        s.unanswered = answer;
        return std::nullopt;
    }
    s.unanswered.reset();
    return std::move(answer->value);
}

void WebEnginePage::run(std::string_view script) {
    send([script = std::string(script)](WebPage& page) { page.evaluate(script, [](std::string) {}); }, false);
}

void WebEnginePage::snapshot(std::function<void(kx::Ref<Image>)> done) {
    const int width = shared_->width;
    send(
        [shared = shared_, width, done = std::move(done)](WebPage& page) {
            page.snapshot([shared, width, done](WebPagePicture picture) {
                // Copied into an image here, off the main thread.
                kx::Ref<Image> image;
                if (!picture.pixels.empty()) {
                    // The picture holds the device's pixels whatever scale the engine reports.
                    image = std::make_shared<Image>(picture.width, picture.height,
                                                    static_cast<double>(picture.width) / std::max(1, width),
                                                    picture.pixels);
                }
                shared->toMain([done, image](Shared&) { done(image); });
            });
        },
        false);
}

void WebEnginePage::click(double x, double y) {
    send([x, y](WebPage& page) { page.click(x, y); }, false);
}

}  // namespace plat
