#pragma once
// A run whose type keeps it busy after its perform step (a picker, a sheet, a player, an
// access question): the callback that ends it holds one of these, so that a callback that
// arrives after its run ended or was abandoned (another configuration shown) does nothing. It
// holds the manager weakly: the manager may own what holds it.
#include <cstdint>

#include "engine/actions/KXActionManager.h"
#include "platform/runtime/Value.h"

namespace kx {

class KXContinuedRun {
public:
    KXContinuedRun() = default;
    // The run under way on the manager; the caller sets actionContinues.
    explicit KXContinuedRun(KXActionManager& manager);

    // Whether the run is still the manager's current, busy one (KXActionManager::isCurrentRun).
    bool current() const;
    // Ends it: the result (or, with an error text, result 2 and that reason), the scratch
    // object dropped, the app-modal overlay cleared, both busy flags cleared.
    void finish(int result) const;
    void fail(const Value& errorReason) const;
    // The manager, while it lives, and the run's token (for the manager's own callbacks, which
    // check it with isCurrentRun).
    Ref<KXActionManager> manager() const { return manager_.lock(); }
    std::uint64_t token() const { return token_; }

private:
    Weak<KXActionManager> manager_;
    std::uint64_t token_ = 0;
};

}  // namespace kx
