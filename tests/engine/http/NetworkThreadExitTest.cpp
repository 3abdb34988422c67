// The network thread runs for the life of the process; at exit it must not read what static
// destruction has already freed (the clock was once read after it was destroyed).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

extern char** environ;

namespace {

// Keeps the network thread reading the clock without pause, so that it is certainly at work
// while the process exits.
void keepReadingTheClock(const kx::Ref<plat::RunLoop>& loop) {
    plat::Clock::now();
    loop->perform([loop] { keepReadingTheClock(loop); });
}

TEST(NetworkThread, ExitsCleanlyWhileTheThreadIsBusy) {
    if (std::getenv("KX_NETWORK_EXIT_CHILD")) {
        auto loop = kx::KXHTTPRequest::threadForRequest(nullptr);
        keepReadingTheClock(loop);
        std::exit(0);
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=NetworkThread.ExitsCleanlyWhileTheThreadIsBusy";
    std::vector<std::string> env = {"KX_NETWORK_EXIT_CHILD=1"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp, argv = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (int run = 0; run < 5; ++run) {
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        // A use after free at exit once hung the child in the sanitizer's report: bounded wait.
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 600 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i) ::usleep(100000);
        if (done == 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the child did not exit within a minute";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << " status " << status;
    }
}

}  // namespace
