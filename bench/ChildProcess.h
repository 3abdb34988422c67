#pragma once
// Runs a side of a paired benchmark as a process of its own, as a user starts a program: its
// wall time and peak resident memory are its own (nothing inherited from kxbench), and what
// it prints is kept, so that both sides' results can be compared.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PairedRuns.h"

namespace bench {

struct ChildRun {
    double seconds = 0;  // from the start of the process to its end
    double peakMiB = 0;
    std::string output;  // what it printed, without the trailing line end
    bool ok = false;     // it exited with status 0
};

// The folder kxbench runs from, where the side programs are built beside it.
inline std::string ownFolder() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// What the process writes to its error stream (an application's log) goes nowhere. It is
// started through own_peak (bench/sides), which times it and reads its peak memory: a process
// forked from kxbench would count kxbench's resident memory as its own.
inline ChildRun runChild(const std::vector<std::string>& argv) {
    ChildRun o;
    int out[2], report[2];
    if (::pipe(out) != 0) return o;
    if (::pipe(report) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return o;
    }
    const std::string launcher = ownFolder() + "/own_peak";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
        ::dup2(report[1], 3);
        std::vector<char*> args{const_cast<char*>(launcher.c_str())};
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(report[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) o.output.append(buffer, std::size_t(n));
    ::close(out[0]);
    std::string measured;
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) measured.append(buffer, std::size_t(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (!o.output.empty() && (o.output.back() == '\n' || o.output.back() == ' ')) o.output.pop_back();
    long peakKiB = 0;
    // No report: the launcher or the program could not start, and the run is not ok.
    const bool reported = std::sscanf(measured.c_str(), "%lf %ld", &o.seconds, &peakKiB) == 2;
    o.peakMiB = static_cast<double>(peakKiB) / 1024.0;
    o.ok = reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return o;
}

struct ChildPair {
    std::vector<ChildRun> ours, peer;
    Paired paired;
};

// Runs each side `rounds` times after one untimed round each, alternating which goes first
// (ours first on even rounds); `between` runs after each process, outside its time.
inline ChildPair runChildPair(int rounds, const std::vector<std::string>& ours, const std::vector<std::string>& peer,
                              const std::function<void()>& between = [] {}) {
    ChildPair p;
    auto one = [&](const std::vector<std::string>& argv, std::vector<ChildRun>& into) {
        into.push_back(runChild(argv));
        between();
    };
    for (int round = -1; round < rounds; ++round) {
        if (round >= 0 && round % 2 == 0) {
            one(ours, p.ours);
            one(peer, p.peer);
        } else {
            one(peer, p.peer);
            one(ours, p.ours);
        }
        if (round == -1) {
            p.ours.clear();
            p.peer.clear();
        }
    }
    std::vector<double> a, b;
    for (const auto& r : p.ours) a.push_back(r.seconds);
    for (const auto& r : p.peer) b.push_back(r.seconds);
    p.paired = summarise(a, b);
    return p;
}

// A document written to a temporary file, for side processes to read; removed when it goes.
class TempDocument {
public:
    TempDocument(const char* prefix, const std::string& text) {
        std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return;
        path_ = name;
        written_ = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
    }
    TempDocument(const TempDocument&) = delete;
    TempDocument& operator=(const TempDocument&) = delete;
    ~TempDocument() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // Empty when no temporary file could be made.
    const std::string& path() const { return path_; }
    bool written() const { return written_; }

private:
    std::string path_;
    bool written_ = false;
};

inline double medianPeakMiB(const std::vector<ChildRun>& runs) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.peakMiB);
    return medianOf(v);
}

}  // namespace bench
