// The web view on the web engine: the first page in a process (the display, the engine's
// processes and the page), the next pages, and the memory the view's helper processes hold.
// The probe that chose the engine saw a first page in 0.8-1.5 s, a next one in 40-50 ms, and
// 371 MiB for the three processes with hardware acceleration off; the counters stand beside
// those figures ("probe_*"). Run on demand (./kx bench --benchmark_filter=Web).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/WebEngine.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace {

struct Done : plat::WebViewDelegate {
    int finished = 0;
    void webViewDidFinishLoad(plat::WebView&) override { ++finished; }
    void webViewDidFailLoadWithError(plat::WebView&, const kx::Ref<kx::Error>&) override { ++finished; }
};

struct Page {
    kx::Ref<plat::Window> window;
    kx::Ref<plat::WebView> web;
    std::shared_ptr<Done> done = std::make_shared<Done>();

    Page() {
        window = std::make_shared<plat::Window>();
        window->makeKeyAndVisible();
        web = std::make_shared<plat::WebView>(plat::Rect(0, 0, 320, 480));
        window->addSubview(web);
        web->setDelegate(done);
    }
    // Loads the page and turns the main run loop until it has finished (at most 60 s).
    bool load(const std::string& html) {
        const int before = done->finished;
        web->loadHTMLStringBaseURL(html, "http://bench.test/page.html");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (done->finished == before && std::chrono::steady_clock::now() < deadline) {
            plat::RunLoop::main()->runMode(plat::RunLoop::kDefaultMode, plat::RunLoop::kDistantFuture, true);
        }
        return done->finished > before;
    }
};

Page& page() {
    static Page p;
    return p;
}

std::string html(int n) {
    std::string out = "<html><head><style>li:nth-child(odd){background:#eef} .grid{display:grid;"
                      "grid-template-columns:repeat(3,1fr)}</style></head><body><h1>Page " +
                      std::to_string(n) + "</h1><ul>";
    for (int i = 0; i < 50; ++i) out += "<li>Item " + std::to_string(i) + "</li>";
    out += "</ul><div class=grid><div>a</div><div>b</div><div>c</div></div><script>"
           "document.querySelector('h1').textContent += ' ready';</script></body></html>";
    return out;
}

// The memory of every process below this one (the display server, the engine's network and
// web processes, and the sandbox's launchers between), in MiB: resident and proportional.
struct HelperMemory {
    double rss = 0;
    double pss = 0;
};
HelperMemory helperMemoryMiB() {
    HelperMemory kib;
    std::vector<std::string> pending{"self"};
    while (!pending.empty()) {
        const std::string parent = pending.back();
        pending.pop_back();
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + parent + "/task")) {
            std::ifstream children(task.path() / "children");
            for (std::string pid; children >> pid;) {
                pending.push_back(pid);
                std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
                for (std::string line; std::getline(rollup, line);) {
                    if (line.rfind("Rss:", 0) == 0) kib.rss += std::stod(line.substr(4));
                    if (line.rfind("Pss:", 0) == 0) kib.pss += std::stod(line.substr(4));
                }
            }
        }
    }
    return {kib.rss / 1024, kib.pss / 1024};
}

void BM_WebFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!page().load(html(0))) state.SkipWithError(("no first page: " + plat::WebEngine::lastError()).c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["probe_seconds_low"] = 0.8;
    state.counters["probe_seconds_high"] = 1.5;
}
// Once: only the first page of a process is a first page.
BENCHMARK(BM_WebFirstPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WebNextPage(benchmark::State& state) {
    int n = 1;
    if (!page().load(html(n++))) state.SkipWithError("no page");
    for (auto _ : state) {
        if (!page().load(html(n++))) state.SkipWithError("no page");
    }
    const HelperMemory memory = helperMemoryMiB();
    state.counters["helpers_rss_MiB"] = memory.rss;
    state.counters["helpers_pss_MiB"] = memory.pss;
    state.counters["probe_ms_low"] = 40;
    state.counters["probe_ms_high"] = 50;
    state.counters["probe_helpers_MiB"] = 371;
}
BENCHMARK(BM_WebNextPage)->Unit(benchmark::kMillisecond);

}  // namespace
