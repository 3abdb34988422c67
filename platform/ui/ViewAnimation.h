#pragma once
// What the view animations did, for tests and the runner: every animated change is recorded
// with its view, key, values as text, timing and how it ended. The changes themselves apply at
// once; only completions wait for the clock.
#include <string>
#include <vector>

#include "platform/runtime/Value.h"
#include "platform/ui/View.h"

namespace plat {

struct AnimationRecord {
    enum class State { Running, Finished, Interrupted };

    std::string animationId;  // the begin/commit name; empty for block animations
    kx::Weak<View> view;
    std::string key;   // "frame", "bounds", "center", "alpha" or "backgroundColor"
    std::string from;  // the values as text: "{{0, 0}, {10, 10}}", "0.5"
    std::string to;
    double beginTime = 0;  // clock seconds, the delay included
    double duration = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    unsigned options = 0;
    State state = State::Running;
};

// A transition set with setAnimationTransition or transitionWithView.
struct TransitionRecord {
    std::string animationId;
    kx::Weak<View> view;
    AnimationTransition transition = AnimationTransition::None;
    unsigned options = 0;
    double beginTime = 0;
    double duration = 0;
};

namespace ViewAnimations {
// Every animated change since the last clear, oldest first.
std::vector<AnimationRecord> records();
std::vector<TransitionRecord> transitions();
// The records of one view (and key, when given).
std::vector<AnimationRecord> recordsFor(const View* view, const std::string& key = {});
// Forgets the records (completions still pending still run).
void clearRecords();
// Animations whose completion has not run yet.
std::size_t pendingCount();
}  // namespace ViewAnimations

}  // namespace plat
