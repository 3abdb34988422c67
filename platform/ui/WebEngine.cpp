#include "platform/ui/WebEngine.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/ui/WebEngineModule.h"
#include "platform/ui/WebPage.h"

namespace plat {

namespace {

// The module's file, built beside the platform's code.
constexpr const char* kModuleName = "libkx_webengine.so";

enum class Phase { Idle, Starting, Started, Failed };

struct State {
    Phase phase = Phase::Idle;
    std::string error;
    WebEngineModule* module = nullptr;
    // Told once the start has ended, either way.
    std::vector<std::function<void()>> waiting;
};

State& state() {
    static State s;
    return s;
}

// What the starting thread hands back to the main thread.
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

// Beside the library or program holding this code, else wherever the loader looks.
WebEngineModule* loadModule(std::string& error) {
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
    // Never unloaded: the engine's threads and objects live as long as the process.
    void* handle = ::dlopen((directory + kModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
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

void stopDisplayServer(int signal) {
    pid_t pid = displayPid.exchange(0);
    if (pid <= 0) return;
    ::kill(pid, signal);
    // Only the server's own pid is waited for: the engine's helper processes are its own.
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
    static const bool registered = (std::atexit(endDisplayServer), true);
    (void)registered;
    return fds[0];
}

// The display's number as the server writes it; "" with the reason when it ended without one
// or did not answer by the deadline. Closes the descriptor.
std::string awaitDisplayNumber(int fd, std::chrono::steady_clock::time_point deadline, std::string& error) {
    std::string number;
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, kx::checkedInteger<int>(std::ceil(left)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) continue;  // the deadline is looked at again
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

// ---- the start's end, on the main thread

void handOver() {
    std::vector<std::function<void()>> waiting = std::move(state().waiting);
    state().waiting.clear();
    for (auto& fn : waiting) RunLoop::main()->perform(std::move(fn));
}

void fail(std::string error) {
    State& s = state();
    s.phase = Phase::Failed;
    s.error = std::move(error);
    handOver();
}

void finishStart(const Prepared& prepared) {
    State& s = state();
    if (s.phase != Phase::Starting) return;
    if (!prepared.displayError.empty()) {
        // A server that never answered may not answer an ending either.
        stopDisplayServer(SIGKILL);
        fail(prepared.displayError);
        return;
    }
    if (!prepared.module) {
        fail(prepared.moduleError);
        return;
    }
    if (!prepared.display.empty()) {
        ::setenv("DISPLAY", (":" + prepared.display).c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
    }
    s.module = prepared.module;
    std::string error;
    if (!s.module->start(error)) {
        fail(std::move(error));
        return;
    }
    RunLoop::main()->setForeignLoop(s.module->mainContext());
    s.phase = Phase::Started;
    handOver();
}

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
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kDisplayDeadline));
    auto work = [displayFd, deadline] {
        auto prepared = std::make_shared<Prepared>();
        prepared->module = loadModule(prepared->moduleError);
        if (displayFd >= 0) prepared->display = awaitDisplayNumber(displayFd, deadline, prepared->displayError);
        RunLoop::main()->perform([prepared] { finishStart(*prepared); });
    };
    // The application's end stops a display server that has not answered yet, which ends the
    // start's wait for it at once.
    static const bool hooked = (Thread::addEndHook([] {
                                    if (Thread::isMainThread() && state().phase == Phase::Starting)
                                        stopDisplayServer(SIGTERM);
                                }),
                                true);
    (void)hooked;
    if (Thread::detach("Web engine start", work)) return;
    if (Thread::ending()) {
        if (displayFd >= 0) ::close(displayFd);
        fail("the application is ending");
        return;
    }
    // Without a thread the start holds up this turn, as it did before there was one.
    work();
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

bool WebEngine::spinUntil(const std::function<bool()>& done, double seconds) {
    if (done()) return true;
    return isStarted() && state().module->spinUntil(done, seconds);
}

std::unique_ptr<WebPage> WebEngine::newPage(WebPageClient& client, int width, int height) {
    return isStarted() ? state().module->newPage(client, width, height) : nullptr;
}

}  // namespace plat
