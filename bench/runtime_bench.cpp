// What the object runtime costs: property access by name and a three-step key path, beside
// the same work done directly in C++.
#include <benchmark/benchmark.h>

#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/KeyValueCoding.h"

namespace {

// Times a property read and a write by string key, a chained key path and a plain member read, all
// on one small record type. The type registers its members under string keys, and the benchmarks
// must pass those same strings. Objects are built before each loop, so the timed part holds only
// the access.
class BenchRecord : public kx::Object {
    KX_DECLARE_CLASS(BenchRecord)
    int count = 0;
    std::string title;
    kx::Ref<BenchRecord> child;
};

}  // namespace

KX_CLASS(BenchRecord, kx::Object) {
    c.field("count", &BenchRecord::count);
    c.field("title", &BenchRecord::title);
    c.field("child", &BenchRecord::child);
}

namespace {

void BM_PropertyGetByName(benchmark::State& state) {
    auto r = std::make_shared<BenchRecord>();
    r->count = 7;
    for (auto _ : state) benchmark::DoNotOptimize(r->valueForKey("count"));
}
BENCHMARK(BM_PropertyGetByName);

void BM_PropertySetByName(benchmark::State& state) {
    auto r = std::make_shared<BenchRecord>();
    // Built once, outside the loop, so making the value is not charged to the set.
    kx::Value v(42);
    for (auto _ : state) r->setValueForKey(v, "count");
    benchmark::DoNotOptimize(r->count);
}
BENCHMARK(BM_PropertySetByName);

void BM_PropertyGetDirect(benchmark::State& state) {
    auto r = std::make_shared<BenchRecord>();
    // The int is wrapped in a kx::Value, so the direct read includes boxing and is not a bare
    // load.
    for (auto _ : state) benchmark::DoNotOptimize(kx::Value(r->count));
}
BENCHMARK(BM_PropertyGetDirect);

void BM_KeyPathThreeSteps(benchmark::State& state) {
    // object -> dictionary -> object -> property
    auto leaf = std::make_shared<BenchRecord>();
    leaf->title = "leaf";
    auto mid = std::make_shared<BenchRecord>();
    mid->child = leaf;
    auto dict = kx::Dictionary::of({{"mid", kx::Value(mid)}});
    auto root = std::make_shared<BenchRecord>();
    root->child = std::make_shared<BenchRecord>();
    kx::Value top(kx::Dictionary::of({{"root", kx::Value(dict)}}));
    // "root" gives dict, "mid" gives mid, "child" gives leaf and "title" gives the string "leaf".
    for (auto _ : state) benchmark::DoNotOptimize(kx::valueForKeyPath(top, "root.mid.child.title"));
}
BENCHMARK(BM_KeyPathThreeSteps);

}  // namespace
