#include "support/KxrunProcess.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kxtest {

std::string runnerPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kxrun").string();
}

RunResult runKxrun(const std::vector<std::string>& args) {
    // The libraries' own caches (fontconfig) are no leaks of ours, in the runner as here.
    std::string cmd = std::getenv("LSAN_OPTIONS")
                          ? std::string()
                          : "LSAN_OPTIONS=suppressions=" + std::string(KX_SOURCE_DIR) + "/tests/lsan.supp ";
    cmd += runnerPath();
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    RunResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace kxtest
