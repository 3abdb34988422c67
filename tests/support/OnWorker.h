#pragma once
// Runs a call the engine makes on a worker (a synchronous download, a change check, a load of a
// synchronous source) on a worker of the test's own, as the engine does, and answers its result.
// The main loop is turned meanwhile, so a hand-back the call waits for is served; the wait ends
// with the call.
#include <atomic>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/MainLoopWait.h"

namespace kx_test {

template <class Work>
auto onWorker(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    std::atomic<bool> done{false};
    if constexpr (std::is_void_v<Result>) {
        std::thread worker([&] {
            work();
            done = true;
        });
        runMainLoopUntil([&] { return done.load(); }, 600.0);
        worker.join();
    } else {
        std::optional<Result> result;
        std::thread worker([&] {
            result.emplace(work());
            done = true;
        });
        runMainLoopUntil([&] { return done.load(); }, 600.0);
        worker.join();
        return std::move(*result);
    }
}

}  // namespace kx_test
