// The resource cache: 10,000 loads of configured resources answered from their cached copies,
// beside a plain loop reading files just like them (the floor: a cached load cannot be faster
// than reading the file); and one trimming pass over a folder of 20,000 files.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PairedRuns.h"
#include "BenchSupport.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/net/Reachability.h"

namespace {

constexpr int kLoads = 10000;
constexpr int kTrimFiles = 20000;
constexpr std::size_t kFileSize = 1024;
constexpr int kRounds = 12;
constexpr int kWarmups = 1;
constexpr const char* kFloorFolder = "kxfloor";  // as long a name as the cache's folder

struct CacheWorld {
    std::string root;
    std::vector<std::string> ids;
    std::vector<std::string> paths;
    // The floor reads twins of the cached copies (same sizes, same folder depth, names of the
    // same length) that no load marks: the access dates our loads write would otherwise make
    // the floor's next reads write them again, charging it for part of our work.
    std::vector<std::string> floorPaths;

    CacheWorld() {
        char pattern[] = "/tmp/kxresourcebench.XXXXXX";
        root = ::mkdtemp(pattern);
        plat::ApplicationHome::setRoot(root);
        std::filesystem::create_directories(root + "/Documents/kxcache");
        std::filesystem::create_directories(root + "/Documents/" + kFloorFolder);
        bench::useEnglishUSApp("bench");
        plat::Reachability::setOverride(plat::Reachability::Override::WiFi);
        auto manager = kx::KXResourceManager::sharedInstance();
        manager->removeAllObjects();
        std::string body(kFileSize, 'r');
        for (int i = 0; i < kLoads; ++i) {
            std::string id = "res" + std::to_string(i);
            std::string url = "http://bench.invalid/resources/" + id + ".bin";
            auto definition = std::make_shared<kx::KXResourceDefinition>();
            definition->uid_ = id;
            definition->dataUrl_ = kx::KXURL::initWithString(url);
            definition->cachePolicy_ = 1;
            manager->addResourceDefinition(definition);
            std::string path = manager->cachePathForPolicyAndCacheName(1, kx::KXResourceManager::cacheNameForUrl(definition->dataUrl_));
            std::ofstream(path, std::ios::binary) << body;
            ids.push_back(id);
            paths.push_back(path);
            std::string twin = path;
            twin.replace(twin.rfind("/kxcache/"), 9, std::string("/") + kFloorFolder + "/");
            std::ofstream(twin, std::ios::binary) << body;
            floorPaths.push_back(twin);
        }
    }
    ~CacheWorld() {
        plat::Reachability::setOverride(std::nullopt);
        std::filesystem::remove_all(root);
    }
};

CacheWorld& world() {
    static CacheWorld w;
    return w;
}

void BM_CachedResourceLoads(benchmark::State& state) {
    CacheWorld& w = world();
    auto manager = kx::KXResourceManager::sharedInstance();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string& id : w.ids) {
            auto loaded = manager->loadResourceDataForceReload(kx::Value(id), false);
            if (loaded && loaded->data.isData()) bytes += loaded->data.data()->size();
        }
        if (bytes != kLoads * kFileSize) state.SkipWithError("a cached load missed its copy");
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["loads/s"] = benchmark::Counter(static_cast<double>(kLoads) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CachedResourceLoads)->Unit(benchmark::kMillisecond);

void BM_PlainFileReads(benchmark::State& state) {
    CacheWorld& w = world();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string& path : w.floorPaths) {
            std::ifstream in(path, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), {});
            bytes += data.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["loads/s"] = benchmark::Counter(static_cast<double>(kLoads) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFileReads)->Unit(benchmark::kMillisecond);

// The goal's figure: 10,000 cached loads beside the floor, a stat (the check a cache needs)
// and a read of each file; alternating, after a warm-up pair, the median ratio of 12 rounds.
void BM_CachedResourceLoads_RatioToStatAndRead(benchmark::State& state) {
    CacheWorld& w = world();
    auto manager = kx::KXResourceManager::sharedInstance();
    for (auto _ : state) {
        std::size_t ours = 0, floor = 0;
        auto p = bench::pairedMedians(
            kRounds,
            [&] {
                for (const std::string& id : w.ids) {
                    auto loaded = manager->loadResourceDataForceReload(kx::Value(id), false);
                    if (loaded && loaded->data.isData()) ours += loaded->data.data()->size();
                }
            },
            [&] {
                for (const std::string& path : w.floorPaths) {
                    struct stat st {};
                    if (::stat(path.c_str(), &st) != 0) continue;
                    std::ifstream in(path, std::ios::binary);
                    std::string data((std::istreambuf_iterator<char>(in)), {});
                    floor += data.size();
                }
            },
            kWarmups);
        bench::report(state, p, "statread");
        // Both sides went over the same number of equal files, each time.
        if (ours != floor || ours != (kRounds + kWarmups) * kLoads * kFileSize)
            state.SkipWithError("a cached load missed its copy");
    }
}
BENCHMARK(BM_CachedResourceLoads_RatioToStatAndRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CacheTrimPass(benchmark::State& state) {
    char pattern[] = "/tmp/kxresourcetrim.XXXXXX";
    std::string root = ::mkdtemp(pattern);
    plat::ApplicationHome::setRoot(root);
    std::string folder = root + "/Documents/kxcache/";
    std::filesystem::create_directories(folder);
    auto manager = kx::KXResourceManager::sharedInstance();
    std::string body(100, 't');
    for (auto _ : state) {
        state.PauseTiming();
        double now = static_cast<double>(::time(nullptr));
        for (int i = 0; i < kTrimFiles; ++i) {
            std::string path = folder + "f" + std::to_string(i);
            if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << body;
            timeval times[2];
            times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(now - (i * 7919) % kTrimFiles);
            times[0].tv_usec = times[1].tv_usec = 0;
            ::utimes(path.c_str(), times);
        }
        manager->setCacheLimit(static_cast<std::int64_t>(kTrimFiles) * 100 - 1);
        manager->resetCacheCounters();
        state.ResumeTiming();
        manager->checkCacheSize();
    }
    state.counters["files"] = kTrimFiles;
    state.counters["left"] = static_cast<double>(std::distance(std::filesystem::directory_iterator(folder), {}));
    manager->setCacheLimit(kx::KXResourceManager::kDefaultCacheLimit);
    manager->resetCacheCounters();
    std::filesystem::remove_all(root);
    plat::ApplicationHome::setRoot(world().root);
}
BENCHMARK(BM_CacheTrimPass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
