// The HTTP request engine beside libcurl on the same loopback nginx: a 1 GiB download to a
// file, and 10,000 small GETs four at a time. Each side runs in a child process of its own,
// so that its wall time and its peak resident memory are its own; the counters give both and
// the ratio (engine / curl). nginx is installed on demand (nginx-light) and started on
// 127.0.0.1 with a configuration in a temporary folder; it is stopped at exit.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <algorithm>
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

#include <curl/curl.h>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Error.h"

namespace {

constexpr std::uint64_t kBigSize = 1ull << 30;
constexpr int kSmallCount = 10000;
constexpr int kConcurrent = 4;

std::string nginxBinary() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    std::string sudo = ::geteuid() == 0 ? "" : "sudo ";
    std::fprintf(stderr, "http_bench: installing nginx-light\n");
    std::system((sudo + "apt-get update -qq && DEBIAN_FRONTEND=noninteractive " + sudo +
                 "apt-get install -y -qq nginx-light >/dev/null")
                    .c_str());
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
        std::ofstream(dir + "/www/small.txt") << std::string(512, 'k');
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

struct Outcome {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs `work` in a child process; its wall time and peak memory are the child's own.
template <class F>
Outcome inChild(F work) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return o;
}

std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

bool kxDownload(const std::string& url, const std::string& dest) {
    plat::Thread::declareMainThread();
    auto r = kx::KXHTTPRequest::requestWithURL(plat::URL::withString(url));
    r->setDownloadDestinationPath(dest);
    r->setTimeOutSeconds(60);
    r->startSynchronous();
    if (r->error()) std::fprintf(stderr, "http_bench: %s\n", r->error()->descriptionText().c_str());
    else if (fileSize(dest) != kBigSize) {
        std::fprintf(stderr, "http_bench: status %d, %llu bytes read, file %llu bytes\n", r->responseStatusCode(),
                     static_cast<unsigned long long>(r->totalBytesRead()),
                     static_cast<unsigned long long>(fileSize(dest)));
    }
    return !r->error() && fileSize(dest) == kBigSize;
}

std::size_t toFile(char* p, std::size_t size, std::size_t n, void* f) {
    return std::fwrite(p, size, n, static_cast<FILE*>(f));
}

bool curlDownload(const std::string& url, const std::string& dest) {
    FILE* f = std::fopen(dest.c_str(), "wb");
    if (!f) return false;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, toFile);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    std::fclose(f);
    return rc == CURLE_OK && status == 200 && fileSize(dest) == kBigSize;
}

void keepMainLoopWaiting();

bool kxSmallGets(const std::string& url) {
    plat::Thread::declareMainThread();
    keepMainLoopWaiting();
    auto u = plat::URL::withString(url);
    int finished = 0, failed = 0, started = 0;
    // Fed as the curl side is: four in flight, the next one added as one ends, all through
    // the shared queue (so its limit of four holds as well).
    std::function<void()> launch = [&] {
        auto r = kx::KXHTTPRequest::requestWithURL(u);
        auto* raw = r.get();
        r->setCompletionBlock([&, raw] {
            if (raw->responseStatusCode() == 200 && raw->responseData().size() == 512) ++finished;
            else ++failed;
            if (started < kSmallCount) launch();
        });
        r->setFailedBlock([&] {
            ++failed;
            if (started < kSmallCount) launch();
        });
        ++started;
        r->startAsynchronous();
    };
    for (int i = 0; i < kConcurrent; ++i) launch();
    auto loop = plat::RunLoop::main();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (finished + failed < kSmallCount && std::chrono::steady_clock::now() < deadline) {
        loop->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.05);
    }
    return finished == kSmallCount;
}

// A source that is never signalled keeps the main loop waiting for deliveries instead of
// returning at once when nothing is queued.
void keepMainLoopWaiting() {
    static auto idle = std::make_shared<plat::RunLoopSource>();
    plat::RunLoop::main()->addSource(idle, plat::RunLoop::kDefaultMode);
}

std::size_t discard(char*, std::size_t size, std::size_t n, void* total) {
    *static_cast<std::size_t*>(total) += size * n;
    return size * n;
}

bool curlSmallGets(const std::string& url) {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    int started = 0, done = 0, failed = 0;
    std::size_t received = 0;
    auto launch = [&](CURL* c) {
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_multi_add_handle(multi, c);
        ++started;
    };
    for (int i = 0; i < kConcurrent; ++i) {
        handles.push_back(curl_easy_init());
        launch(handles.back());
    }
    int running = 0;
    while (done < kSmallCount) {
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            ++done;
            long status = 0;
            curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            if (m->data.result != CURLE_OK || status != 200) ++failed;
            curl_multi_remove_handle(multi, m->easy_handle);
            if (started < kSmallCount) launch(m->easy_handle);
        }
        if (done < kSmallCount) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (auto* c : handles) curl_easy_cleanup(c);
    curl_multi_cleanup(multi);
    return failed == 0 && received == static_cast<std::size_t>(kSmallCount) * 512;
}

// The run of median time; a failed run counts as failed whatever its time.
Outcome median(std::vector<Outcome> runs) {
    std::sort(runs.begin(), runs.end(), [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
    Outcome m = runs[runs.size() / 2];
    for (const auto& r : runs) m.ok = m.ok && r.ok;
    return m;
}

void report(benchmark::State& state, const Outcome& kx, const Outcome& curl) {
    state.SetIterationTime(kx.seconds);
    state.counters["kx_s"] = kx.seconds;
    state.counters["curl_s"] = curl.seconds;
    state.counters["ratio"] = curl.seconds > 0 ? kx.seconds / curl.seconds : 0;
    state.counters["kx_peak_MiB"] = kx.peakMiB;
    state.counters["curl_peak_MiB"] = curl.peakMiB;
    if (!kx.ok || !curl.ok) state.SkipWithError(!kx.ok ? "engine run failed" : "curl run failed");
}

void BM_HTTP_Download1GiBToFile(benchmark::State& state) {
    auto& n = nginx();
    if (!n.ok) {
        state.SkipWithError("nginx could not be started");
        return;
    }
    std::string dest = n.dir + "/download.bin";
    for (auto _ : state) {
        auto kx = inChild([&] { return kxDownload(n.url("/big.bin"), dest); });
        std::filesystem::remove(dest);
        auto curl = inChild([&] { return curlDownload(n.url("/big.bin"), dest); });
        std::filesystem::remove(dest);
        report(state, kx, curl);
    }
}
BENCHMARK(BM_HTTP_Download1GiBToFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HTTP_10000SmallGETsFourAtATime(benchmark::State& state) {
    auto& n = nginx();
    if (!n.ok) {
        state.SkipWithError("nginx could not be started");
        return;
    }
    // Each side five times, alternating which goes first; the medians are compared.
    for (auto _ : state) {
        std::vector<Outcome> kxRuns, curlRuns;
        for (int round = 0; round < 5; ++round) {
            auto kxRun = [&] { kxRuns.push_back(inChild([&] { return kxSmallGets(n.url("/small.txt")); })); };
            auto curlRun = [&] { curlRuns.push_back(inChild([&] { return curlSmallGets(n.url("/small.txt")); })); };
            if (round % 2 == 0) {
                kxRun();
                curlRun();
            } else {
                curlRun();
                kxRun();
            }
        }
        report(state, median(kxRuns), median(curlRuns));
    }
}
BENCHMARK(BM_HTTP_10000SmallGETsFourAtATime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
