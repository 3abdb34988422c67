// Values that a drawn text reads from a data source still loading: the main thread does not wait
// for them, so whoever draws the text is told, through the data store, when they come.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataSourceBase.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXOnDataSourceUpdatedListener.h"
#include "engine/macros/KXMacroSources.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace kx {

namespace {

std::vector<Weak<Object>>& drawers() {
    thread_local std::vector<Weak<Object>> stack;
    return stack;
}

unsigned& arrivingReads() {
    thread_local unsigned count = 0;
    return count;
}

std::vector<KXMacroManager::StillArriving*>& arrivingScopes() {
    thread_local std::vector<KXMacroManager::StillArriving*> stack;
    return stack;
}

// Runs `then` on the main thread once every load it waits for has ended: each is held by a
// token that the loading source lets go of when its load ends, or when the source itself goes.
class LoadsEnded {
public:
    LoadsEnded(std::size_t count, std::function<void()> then) : remaining_(count), then_(std::move(then)) {}
    void oneEnded() {
        if (--remaining_ == 0) plat::performOnMainThread(std::move(then_), false);
    }

private:
    std::atomic<std::size_t> remaining_;
    std::function<void()> then_;
};

struct LoadEndToken {
    explicit LoadEndToken(std::shared_ptr<LoadsEnded> ends) : ends(std::move(ends)) {}
    ~LoadEndToken() { ends->oneEnded(); }
    LoadEndToken(const LoadEndToken&) = delete;
    LoadEndToken& operator=(const LoadEndToken&) = delete;
    std::shared_ptr<LoadsEnded> ends;
};

}  // namespace

bool KXMacroManager::StillArriving::thenOnceLoaded(const std::vector<Ref<Object>>& sources,
                                                   std::vector<Weak<Object>>& waited, std::function<void()> then) {
    std::vector<Ref<KXDataSourceBase>> awaited;
    for (const Ref<Object>& from : sources) {
        bool seen = std::any_of(waited.begin(), waited.end(), [&](const Weak<Object>& w) { return w.lock() == from; });
        if (auto loading = std::dynamic_pointer_cast<KXDataSourceBase>(from); loading && !seen) awaited.push_back(loading);
    }
    if (awaited.empty()) return false;
    for (const auto& loading : awaited) waited.push_back(loading);
    auto ends = std::make_shared<LoadsEnded>(awaited.size(), std::move(then));
    for (const auto& loading : awaited) {
        auto token = std::make_shared<LoadEndToken>(ends);
        loading->afterLoad([token] {});
    }
    return true;
}

KXMacroManager::DrawnBy::DrawnBy(const Ref<Object>& observer) { drawers().push_back(observer); }

KXMacroManager::DrawnBy::~DrawnBy() { drawers().pop_back(); }

Ref<Object> KXMacroManager::DrawnBy::current() {
    const auto& stack = drawers();
    return stack.empty() ? nullptr : stack.back().lock();
}

unsigned KXMacroManager::arrivingReadCount() { return arrivingReads(); }

KXMacroManager::StillArriving::StillArriving() { arrivingScopes().push_back(this); }

KXMacroManager::StillArriving::~StillArriving() { arrivingScopes().pop_back(); }

bool KXMacroManager::valueArrivesLaterFromSource(const Value& source) {
    // Off the main thread a synchronous read waits for the load: its values are there.
    if (!plat::Thread::isMainThread()) return false;
    auto* live = source.isObject() ? dynamic_cast<KXDataSource*>(source.object().get()) : nullptr;
    if (!live || !live->isLoading()) return false;
    ++arrivingReads();
    for (StillArriving* scope : arrivingScopes()) {
        auto& seen = scope->sources_;
        if (std::find(seen.begin(), seen.end(), source.object()) == seen.end()) seen.push_back(source.object());
    }
    Ref<Object> drawer = DrawnBy::current();
    if (drawer && dynamic_cast<KXOnDataSourceUpdatedListener*>(drawer.get())) {
        // Registered once per source however often the text is drawn meanwhile; the source's
        // own load goes on as it is, nothing more is asked of its server.
        if (KXMacroSources* sources = KXMacroSources::installed()) sources->notifyWhenUpdated(drawer, source);
    }
    return true;
}

void KXMacroManager::arrivesAfterLoadOf(const Ref<Object>& source) {
    if (!source) return;
    for (StillArriving* scope : arrivingScopes()) {
        auto& seen = scope->sources_;
        if (std::find(seen.begin(), seen.end(), source) == seen.end()) seen.push_back(source);
    }
}

void KXMacroManager::DrawnBeforeItCame::note() {
    ++arrivingReads();
    keep();
}

void KXMacroManager::DrawnBeforeItCame::keep() {
    // Drawers are kept on the main thread alone, which is also where came() tells them.
    if (!plat::Thread::isMainThread()) return;
    Ref<Object> drawer = DrawnBy::current();
    if (!drawer || !dynamic_cast<KXOnDataSourceUpdatedListener*>(drawer.get())) return;
    std::erase_if(drawers_, [](const Weak<Object>& kept) { return kept.expired(); });
    for (const Weak<Object>& kept : drawers_) {
        if (kept.lock() == drawer) return;
    }
    drawers_.push_back(drawer);
}

void KXMacroManager::DrawnBeforeItCame::came(const Value& sourceId, const Value& shareKey) {
    // Taken first: a drawer that draws again while told notes itself for a later arrival.
    std::vector<Weak<Object>> told;
    told.swap(drawers_);
    for (const Weak<Object>& kept : told) {
        if (Ref<Object> drawer = kept.lock()) {
            if (auto* listener = dynamic_cast<KXOnDataSourceUpdatedListener*>(drawer.get())) {
                listener->onDataSourceUpdatedWithShareKey(sourceId, shareKey);
            }
        }
    }
}

}  // namespace kx
