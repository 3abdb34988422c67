#include "support/KxrunProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/foundation/MainThreadWait.h"

extern char** environ;

namespace kxtest {

namespace {

// Every thread's stack of the running process, through gdb when there is one (bounded too:
// an attach that cannot proceed must not become the next hang).
std::string stacksOf(pid_t pid) {
    if (::access("/usr/bin/gdb", X_OK) != 0) return "(no gdb to take the stacks)\n";
    std::string cmd = "timeout 60 /usr/bin/gdb -p " + std::to_string(pid) +
                      " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace

std::string runnerPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kxrun").string();
}

bool& waitReportsFailTests() {
    static bool fail = false;
    return fail;
}

RunResult runKxrun(const std::vector<std::string>& args, int boundSeconds) {
    RunResult r;
    std::string path = runnerPath();
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> words = args;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The libraries' own caches (fontconfig) are no leaks of ours, in the runner as here.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    if (!std::getenv("LSAN_OPTIONS"))
        env.push_back("LSAN_OPTIONS=suppressions=" + std::string(KX_SOURCE_DIR) + "/tests/lsan.supp");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        r.output = std::string("kxrun not started: pipe: ") + std::strerror(errno) + "\n";
        return r;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    // Its own process group, so a kill reaches whatever it started too.
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        r.output = "kxrun not started: " + std::string(std::strerror(spawned)) + "\n";
        return r;
    }

#if defined(__SANITIZE_THREAD__)
    // The race detector's programs run several times slower (the demo's tour takes two minutes
    // there): the safety net rises with them, still below CTest's time-out of a test with the
    // minute the stacks may take.
    boundSeconds = boundSeconds * 4 / 3;
#endif
    // Reads until the pipe closes (every writer gone) or the bound passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.output.append(buf, static_cast<std::size_t>(n));
    }

    int status = 0;
    if (r.timedOut) {
        std::string stacks = stacksOf(pid);
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // What it printed after the stacks were taken, up to its end.
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
        r.output += "\n---- kxrun killed: still running after " + std::to_string(boundSeconds) +
                    " s; its threads were:\n" + stacks + "----\n";
        std::fprintf(stderr, "kxrun hung; what it printed:\n%s", r.output.c_str());
        std::fflush(stderr);
    }
    ::close(fds[0]);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = !r.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The runner's main thread waited on the network or on another thread without declaring
    // it: a fault of the run, whatever else the test looks at, in a program whose own waits
    // fail its tests (elsewhere it is said on the standard error). A blank line ends each report.
    for (std::size_t at = r.output.find(plat::kWaitReportStart); at != std::string::npos;
         at = r.output.find(plat::kWaitReportStart, at + 1)) {
        const std::size_t end = r.output.find("\n\n", at);
        const std::string report = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (waitReportsFailTests()) {
            ADD_FAILURE() << "kxrun: " << report;
        } else {
            std::fprintf(stderr, "kxrun: %s\n\n", report.c_str());
        }
    }
    return r;
}

}  // namespace kxtest
