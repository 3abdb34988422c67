// The HTTP request engine beside what a user would pick instead, on the same loopback nginx
// (started here, on 127.0.0.1, with a configuration in a temporary folder, stopped at exit):
// - a 1 GiB download to a file, beside the `curl` tool;
// - 10,000 small GETs four at a time over kept-alive connections, beside a plain C program on
//   libcurl's multi interface with four reused easy handles (bench/sides/curl_multi_gets.c).
// Every run of either side is a fresh process (bench/sides/kx_http_side.cpp for ours), as a
// user's first run is, so that its wall time and peak resident memory are its own; the sides
// alternate which goes first, and each must report the same result (answers and bytes).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"

namespace {

constexpr std::uint64_t kBigSize = 1ull << 30;
constexpr int kSmallCount = 10000;
constexpr std::size_t kSmallSize = 512;

// nginx comes from deps/apt.txt (nginx-light); the benchmark starts and stops its own.
std::string nginxBinary() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool portOpen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

struct Nginx {
    std::string dir;
    int port = 0;
    pid_t pid = -1;
    bool ok = false;

    Nginx() {
        std::string bin = nginxBinary();
        if (bin.empty()) return;
        char pattern[] = "/tmp/kx-nginx-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir = pattern;
        // nginx's worker may run as another user: the served tree must be readable by all.
        ::chmod(dir.c_str(), 0755);
        std::filesystem::create_directories(dir + "/www");
        std::filesystem::create_directories(dir + "/logs");
        std::filesystem::create_directories(dir + "/tmp");
        {
            // A sparse file: nginx sends zeros without the disk having to hold them.
            int fd = ::open((dir + "/www/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kBigSize)) != 0) return;
            ::close(fd);
        }
        std::ofstream(dir + "/www/small.txt") << std::string(kSmallSize, 'k');
        port = freePort();
        std::ofstream conf(dir + "/nginx.conf");
        conf << "worker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/logs/error.log;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n  access_log off;\n  sendfile on;\n  keepalive_requests 1000000;\n"
             << "  client_body_temp_path " << dir << "/tmp/body;\n  proxy_temp_path " << dir << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << dir << "/tmp/fcgi;\n  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
             << "  server { listen 127.0.0.1:" << port << "; root " << dir << "/www; }\n}\n";
        conf.close();
        pid = ::fork();
        if (pid == 0) {
            ::execl(bin.c_str(), bin.c_str(), "-p", dir.c_str(), "-e", (dir + "/logs/error.log").c_str(), "-c",
                    (dir + "/nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !portOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ok = portOpen(port);
    }
    ~Nginx() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

Nginx& nginx() {
    static Nginx n;
    return n;
}

// Runs both sides and reports the pair; each side's every run must have succeeded with the
// `expected` result.
void runPair(benchmark::State& state, int rounds, const std::vector<std::string>& ours,
             const std::vector<std::string>& peer, const std::string& expected, const char* peerName,
             const std::function<void()>& between = [] {}) {
    bench::ChildPair p = bench::runChildPair(rounds, ours, peer, between);
    bench::report(state, p.paired, peerName);
    state.counters["kx_peak_MiB"] = bench::medianPeakMiB(p.ours);
    state.counters[std::string(peerName) + "_peak_MiB"] = bench::medianPeakMiB(p.peer);
    for (const auto* runs : {&p.ours, &p.peer}) {
        for (const bench::ChildRun& r : *runs) {
            if (r.ok && r.output == expected) continue;
            std::fprintf(stderr, "http_bench: %s side: got \"%s\", expected \"%s\"\n", runs == &p.ours ? "our" : "peer",
                         r.output.c_str(), expected.c_str());
            state.SkipWithError(runs == &p.ours ? "engine run failed" : "peer run failed");
            return;
        }
    }
}

void BM_HTTP_Download1GiBToFile(benchmark::State& state) {
    auto& n = nginx();
    if (!n.ok) {
        state.SkipWithError("nginx could not be started (nginx-light, from deps/apt.txt)");
        return;
    }
    const std::string dest = n.dir + "/download.bin";
    const std::string url = n.url("/big.bin");
    for (auto _ : state) {
        runPair(state, 6, {bench::ownFolder() + "/kx_http_side", "download", url, dest},
                {"/usr/bin/curl", "-s", "-f", "-o", dest, "-w", "1 %{size_download}", url},
                "1 " + std::to_string(kBigSize), "curl", [&] { std::filesystem::remove(dest); });
    }
}
BENCHMARK(BM_HTTP_Download1GiBToFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HTTP_10000SmallGETsFourAtATime(benchmark::State& state) {
    auto& n = nginx();
    if (!n.ok) {
        state.SkipWithError("nginx could not be started (nginx-light, from deps/apt.txt)");
        return;
    }
    const std::string url = n.url("/small.txt");
    const std::string count = std::to_string(kSmallCount);
    for (auto _ : state) {
        // Each side's times fall into two clusters a tenth apart (where the scheduler puts the
        // two threads of ours), and a median of three pairs moved as much between runs; ten pairs
        // move it far less.
        runPair(state, 20, {bench::ownFolder() + "/kx_http_side", "gets", url, count},
                {bench::ownFolder() + "/curl_multi_gets", url, count},
                count + " " + std::to_string(kSmallCount * kSmallSize), "curl_multi");
    }
}
BENCHMARK(BM_HTTP_10000SmallGETsFourAtATime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
