// Our side of the HTTP benchmarks, in a process of its own as a user's app would be, so that its
// time and peak memory are its own. Prints "<ok> <bytes>" on success, as the peer does.
//   kx_http_side gets URL COUNT       COUNT GETs of URL, four at a time through the shared queue
//   kx_http_side download URL FILE    one download of URL into FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Error.h"

namespace {

constexpr int kConcurrent = 4;

int gets(const std::string& url, long count) {
    // A source that is never signalled keeps the main loop waiting for deliveries instead of
    // returning at once when nothing is queued.
    auto idle = std::make_shared<plat::RunLoopSource>();
    plat::RunLoop::main()->addSource(idle, plat::RunLoop::kDefaultMode);
    auto u = plat::URL::withString(url);
    long ok = 0, failed = 0, started = 0;
    std::size_t received = 0;
    // Fed as the peer is: four in flight, the next one added as one ends.
    std::function<void()> launch = [&] {
        auto r = kx::KXHTTPRequest::requestWithURL(u);
        auto* raw = r.get();
        r->setCompletionBlock([&, raw] {
            received += raw->responseData().size();
            if (raw->responseStatusCode() == 200) ++ok;
            else ++failed;
            if (started < count) launch();
        });
        r->setFailedBlock([&] {
            ++failed;
            if (started < count) launch();
        });
        ++started;
        r->startAsynchronous();
    };
    for (int i = 0; i < kConcurrent && started < count; ++i) launch();
    auto loop = plat::RunLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (ok + failed < count && std::chrono::steady_clock::now() < deadline) {
        loop->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 1.0);
    }
    std::printf("%ld %zu\n", ok, received);
    return ok == count ? 0 : 1;
}

int download(const std::string& url, const std::string& dest) {
    auto r = kx::KXHTTPRequest::requestWithURL(plat::URL::withString(url));
    r->setDownloadDestinationPath(dest);
    r->setTimeOutSeconds(60);
    r->startSynchronous();
    if (r->error()) {
        std::fprintf(stderr, "kx_http_side: %s\n", r->error()->descriptionText().c_str());
        return 1;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(dest, ec);
    std::printf("%d %llu\n", r->responseStatusCode() == 200 ? 1 : 0, ec ? 0ull : static_cast<unsigned long long>(size));
    return r->responseStatusCode() == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    plat::Thread::declareMainThread();
    const std::string what = argc > 1 ? argv[1] : "";
    if (argc == 4 && what == "gets") return gets(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 4 && what == "download") return download(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s gets URL COUNT | download URL FILE\n", argv[0]);
    return 2;
}
