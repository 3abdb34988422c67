// An action list of 10,000 setVar members, run by the action manager on the main run loop from
// its start to its completion report, beside the same 10,000 variables set directly: the floor,
// since it prepares, approves, records and reports nothing. Members follow each other as soon
// as each one's end is reported, so the list takes as long as its members' runs; the ratio says
// what a run of its own costs each member.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PairedRuns.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace {

constexpr int kMembers = 10000;

kx::Ref<kx::KXAction> defineAction(const std::string& uid, const std::string& type, const kx::Ref<kx::Dictionary>& props) {
    auto action = std::make_shared<kx::KXAction>();
    action->uid_ = uid;
    action->type_ = type;
    action->properties_->addEntriesFromDictionary(*props);
    kx::KXActionManager::sharedInstance()->addAction(action);
    return action;
}

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-listbench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) plat::ApplicationHome::setRoot(pattern);
    bench::useEnglishUSApp("bench");
    defineAction("set", "setVar", kx::Dictionary::of({{kx::Value("var"), kx::Value("step")}, {kx::Value("value"), kx::Value("1")}}));
    auto members = kx::Array::make();
    for (int i = 0; i < kMembers; ++i) {
        auto member = std::make_shared<kx::KXConfiguredAction>();
        member->actionId_ = "set";
        members->addObject(kx::Value(member));
    }
    defineAction("list", "actionList", kx::Dictionary::of({{kx::Value("actions"), kx::Value(members)}}));
}

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the list to its end; false when it has not ended within a minute.
bool runList() {
    auto manager = kx::KXActionManager::sharedInstance();
    manager->invokeActionId(kx::Value("list"), {});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto loop = plat::RunLoop::main();
    while (manager->actionRunning() || manager->listRunning() || manager->listState()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.01, false);
    }
    loop->runUntilIdle();
    return true;
}

void BM_ActionList_SetVarMembers(benchmark::State& state) {
    setUp();
    kx::Ref<kx::KXMacroManager> macros = kx::KXMacroManager::sharedInstance();
    std::vector<double> list, direct;
    bool ended = true;
    for (auto _ : state) {
        for (int round = 0; round < 3 && ended; ++round) {
            auto ours = [&] { list.push_back(seconds([&] { ended = runList() && ended; })); };
            auto theirs = [&] {
                direct.push_back(seconds([&] {
                    for (int i = 0; i < kMembers; ++i) macros->setValueForVar(kx::Value("1"), "step");
                }));
            };
            if (round % 2 == 0) {
                ours();
                theirs();
            } else {
                theirs();
                ours();
            }
        }
    }
    if (!ended) {
        state.SkipWithError("the list did not end within a minute");
        return;
    }
    bench::report(state, bench::summarise(list, direct), "direct");
    state.counters["list_s"] = bench::medianOf(list);
    state.counters["per_member_us"] = bench::medianOf(list) / kMembers * 1e6;
    state.counters["members"] = kMembers;
}
BENCHMARK(BM_ActionList_SetVarMembers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
