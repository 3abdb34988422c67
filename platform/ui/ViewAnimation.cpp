/*
 * Keeps the books for view animations: which changes were animated, with what settings, and when
 * each set of them ends. Groups form a stack; a recorded change goes to the innermost open group
 * and takes that group's settings at that moment. Committing a group moves it to a pending list
 * and starts a timer on the main run loop, and when that fires the records are closed and the
 * handlers run. No intermediate values are computed here. One process-wide state object is shared
 * by the block forms, the begin/commit form and the record queries.
 */
#include "platform/ui/ViewAnimation.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/ViewInternal.h"

namespace plat {

namespace {

// The animations opened together (one block, or one begin ... commit).
struct Group {
    std::string animationId;
    kx::Value context;
    double duration = 0.2;  // the begin/commit default
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    unsigned options = 0;
    bool suppressed = false;  // the changes of a transition block are part of the transition
    std::function<void(bool)> completion;
    std::function<void(const std::string&, const kx::Value&)> willStart;
    std::function<void(const std::string&, bool, const kx::Value&)> didStop;

    // After the commit:
    std::vector<std::shared_ptr<AnimationRecord>> records;
    // Transitions count here too, though they have no entry in the running map. Zero at commit
    // means there is nothing to wait for.
    int live = 0;                      // animations not ended yet
    // Set when another group takes over one of this group's keys; the handlers then get finished =
    // false even if the rest ran to the end.
    bool interrupted = false;
    bool committed = false;
    bool ended = false;
    kx::Ref<Timer> timer;
};

struct Running {
    std::shared_ptr<AnimationRecord> record;
    std::shared_ptr<Group> group;
};

// Only the latest records are kept, so that a long run does not grow without end.
constexpr std::size_t kMaxRecords = 4096;

struct State {
    std::vector<std::shared_ptr<Group>> open;  // innermost last
    std::deque<std::shared_ptr<AnimationRecord>> records;
    std::deque<TransitionRecord> transitions;
    // Running animations by view and key.
    std::map<std::pair<const View*, std::string>, Running> running;
    std::vector<std::shared_ptr<Group>> pending;  // committed, completion not run yet
    bool enabled = true;
};

State& state() {
    // Never destroyed, like the application whose views it animates: nothing is left to do with it
    // at exit.
    static auto& s = *new State();
    return s;
}

// The group leaves the running map and the pending list before its handlers run, so a handler may
// start new animations on the same keys without interrupting this group. The caller must hold its
// own reference, because the pending entry may be the last other one.
void finishGroup(const std::shared_ptr<Group>& g, bool finished) {
    if (g->ended) return;
    g->ended = true;
    if (g->timer) g->timer->invalidate();
    auto& s = state();
    for (auto& r : g->records) {
        // Records already marked Interrupted keep that state.
        if (r->state == AnimationRecord::State::Running) r->state = AnimationRecord::State::Finished;
    }
    std::erase_if(s.running, [&](const auto& entry) { return entry.second.group == g; });
    std::erase(s.pending, g);
    if (g->didStop) g->didStop(g->animationId, finished, g->context);
    if (g->completion) g->completion(finished);
}

// Runs the completion on a later turn of the main run loop.
void finishLater(const std::shared_ptr<Group>& g, bool finished, double seconds) {
    // A group has one end timer at a time; an early end replaces the one set at commit.
    if (g->timer) g->timer->invalidate();
    // The pending list keeps the group alive until it finishes; the timer only points at it,
    // so a group whose completion never comes (the process ends first) is not kept in a cycle.
    std::weak_ptr<Group> weak = g;
    g->timer = RunLoop::main()->performAfterDelay(
        [weak, finished] {
            // The interrupted flag is read when the timer fires, not when it is set, so an
            // interruption in between still turns the result to false.
            if (auto group = weak.lock()) finishGroup(group, finished && !group->interrupted);
        },
        seconds);
}

void commit(const std::shared_ptr<Group>& g) {
    auto& s = state();
    g->committed = true;
    s.pending.push_back(g);
    if (g->willStart) {
        auto willStart = g->willStart;
        // Copies are captured rather than the group, so this call does not depend on the group's
        // lifetime.
        auto id = g->animationId;
        auto context = g->context;
        RunLoop::main()->performAfterDelay([willStart, id, context] { willStart(id, context); }, g->delay);
    }
    if (g->live == 0) {
        // Nothing was animated: the completion still runs, on the next turn.
        finishLater(g, true, 0);
        return;
    }
    // A delay of 0.5 and a duration of 0.2 end the group 0.7 seconds from now; negative values
    // count as zero.
    finishLater(g, true, std::max(0.0, g->delay) + std::max(0.0, g->duration));
}

std::shared_ptr<Group> innermost() {
    auto& s = state();
    return s.open.empty() ? nullptr : s.open.back();
}

// The guard closes the group even if the block throws; the caller's commit is then skipped and no
// completion is scheduled.
void runBlock(const std::shared_ptr<Group>& g, const std::function<void()>& animations) {
    auto& s = state();
    s.open.push_back(g);
    struct Pop {
        ~Pop() {
            auto& st = state();
            if (!st.open.empty()) st.open.pop_back();
        }
    } pop;
    if (animations) animations();
}

}  // namespace

namespace view_internal {

// Only the innermost group decides, so a transition block nested in an animated block answers
// false. recordChange does not repeat these tests; ask here first.
bool animating() {
    auto& s = state();
    if (!s.enabled || s.open.empty()) return false;
    auto g = s.open.back();
    return !g->suppressed && g->duration > 0;
}

void recordChange(View& view, const char* key, std::string from, std::string to) {
    auto& s = state();
    auto g = innermost();
    if (!g) return;
    // A later animation of the same key on the same view ends the earlier one, unfinished.
    auto it = s.running.find({&view, key});
    if (it != s.running.end()) {
        // Copied before the erase, which destroys the map entry and the references it holds.
        Running old = it->second;
        s.running.erase(it);
        old.record->state = AnimationRecord::State::Interrupted;
        --old.group->live;
        // A second change of the same key within one group only replaces the first: live goes 1,
        // 0, then back to 1 below, and the group is not interrupted.
        if (old.group != g && !old.group->ended) {
            // A group that is still open gets no timer here; its own commit later finds live at
            // zero and schedules the end, which reports false through this flag.
            old.group->interrupted = true;
            // Its other animations may still run; with none left it ends now, unfinished.
            if (old.group->live == 0 && old.group->committed) {
                // Goes through the timer so that the old group's handlers do not run inside the
                // setter that caused the change.
                finishLater(old.group, false, 0);
            }
        }
    }
    auto r = std::make_shared<AnimationRecord>();
    r->animationId = g->animationId;
    r->view = std::static_pointer_cast<View>(view.self());
    r->key = key;
    r->from = std::move(from);
    r->to = std::move(to);
    r->beginTime = Clock::now() + std::max(0.0, g->delay);
    r->duration = g->duration;
    r->curve = g->curve;
    r->options = g->options;
    s.records.push_back(r);
    if (s.records.size() > kMaxRecords) s.records.pop_front();
    // The group's own reference lets finishGroup update the record even after the capped list has
    // dropped it.
    g->records.push_back(r);
    ++g->live;
    s.running[{&view, key}] = Running{r, g};
}

}  // namespace view_internal

// ---- block forms

void View::animateWithDurationAnimations(double duration, std::function<void()> animations) {
    animateWithDurationDelayOptionsAnimationsCompletion(duration, 0, 0, std::move(animations), nullptr);
}

void View::animateWithDurationAnimationsCompletion(double duration, std::function<void()> animations,
                                                   std::function<void(bool)> completion) {
    animateWithDurationDelayOptionsAnimationsCompletion(duration, 0, 0, std::move(animations), std::move(completion));
}

void View::animateWithDurationDelayOptionsAnimationsCompletion(double duration, double delay, unsigned options,
                                                               std::function<void()> animations,
                                                               std::function<void(bool)> completion) {
    auto g = std::make_shared<Group>();
    g->duration = duration;
    g->delay = delay;
    g->options = options;
    // Bits 16 to 19 hold the curve: 2 << 16 gives 2, EaseOut.
    g->curve = static_cast<AnimationCurve>((options >> 16) & 0xF);
    g->completion = std::move(completion);
    // The block runs to its end before the commit, so live is complete when the commit chooses the
    // end time.
    runBlock(g, animations);
    commit(g);
}

void View::transitionWithViewDurationOptionsAnimationsCompletion(const kx::Ref<View>& view, double duration,
                                                                 unsigned options, std::function<void()> animations,
                                                                 std::function<void(bool)> completion) {
    auto g = std::make_shared<Group>();
    g->duration = duration;
    g->options = options;
    g->suppressed = true;
    g->completion = std::move(completion);
    auto& s = state();
    // With animations off, no duration or no view, the block still runs but nothing is counted, so
    // the completion comes on the next turn.
    if (s.enabled && duration > 0 && view) {
        TransitionRecord t;
        t.view = view;
        // Bits 20 to 23 hold the transition: 3 << 20 gives 3, CurlUp.
        t.transition = static_cast<AnimationTransition>((options >> 20) & 0xF);
        t.options = options;
        t.beginTime = Clock::now();
        t.duration = duration;
        s.transitions.push_back(std::move(t));
        if (s.transitions.size() > kMaxRecords) s.transitions.pop_front();
        ++g->live;
    }
    runBlock(g, animations);
    commit(g);
}

// ---- begin / commit

void View::beginAnimationsContext(const std::string& animationId, const kx::Value& context) {
    auto g = std::make_shared<Group>();
    g->animationId = animationId;
    g->context = context;
    // Stays innermost until commitAnimations, so the setters below act on it; without an open
    // group they do nothing.
    state().open.push_back(g);
}

void View::commitAnimations() {
    auto& s = state();
    if (s.open.empty()) return;
    auto g = s.open.back();
    s.open.pop_back();
    commit(g);
}

// Set this before the changes it is meant for: records already made keep the old duration, while
// the group's end uses the value at commit.
void View::setAnimationDuration(double seconds) {
    if (auto g = innermost()) g->duration = seconds;
}

void View::setAnimationDelay(double seconds) {
    if (auto g = innermost()) g->delay = seconds;
}

void View::setAnimationCurve(AnimationCurve curve) {
    if (auto g = innermost()) g->curve = curve;
}

void View::setAnimationBeginsFromCurrentState(bool on) {
    if (auto g = innermost()) {
        if (on) g->options |= AnimationOptionBeginFromCurrentState;
        else g->options &= ~static_cast<unsigned>(AnimationOptionBeginFromCurrentState);
    }
}

void View::setAnimationTransitionForViewCache(AnimationTransition transition, const kx::Ref<View>& view, bool) {
    auto g = innermost();
    if (!g || !view || transition == AnimationTransition::None || !state().enabled) return;
    TransitionRecord t;
    t.animationId = g->animationId;
    t.view = view;
    t.transition = transition;
    t.options = g->options;
    // Delay, duration and options are read now, so they must be set before this call.
    t.beginTime = Clock::now() + std::max(0.0, g->delay);
    t.duration = g->duration;
    auto& s = state();
    s.transitions.push_back(std::move(t));
    if (s.transitions.size() > kMaxRecords) s.transitions.pop_front();
    // The transition is an animation of its own: the group ends with it.
    ++g->live;
}

void View::setAnimationWillStartHandler(std::function<void(const std::string&, const kx::Value&)> handler) {
    if (auto g = innermost()) g->willStart = std::move(handler);
}

void View::setAnimationDidStopHandler(std::function<void(const std::string&, bool, const kx::Value&)> handler) {
    if (auto g = innermost()) g->didStop = std::move(handler);
}

// Affects later changes and transitions only; groups already committed still end on their timers.
void View::setAnimationsEnabled(bool enabled) { state().enabled = enabled; }

bool View::areAnimationsEnabled() { return state().enabled; }

// ---- records

namespace ViewAnimations {

// Returns copies, so a record's later change of state does not show in a list already taken.
std::vector<AnimationRecord> records() {
    std::vector<AnimationRecord> out;
    for (auto& r : state().records) out.push_back(*r);
    return out;
}

std::vector<TransitionRecord> transitions() {
    auto& t = state().transitions;
    return {t.begin(), t.end()};
}

std::vector<AnimationRecord> recordsFor(const View* view, const std::string& key) {
    std::vector<AnimationRecord> out;
    for (auto& r : records()) {
        // Records hold their view weakly, so a null view matches those whose view is gone. An
        // empty key matches every key.
        if (r.view.lock().get() == view && (key.empty() || r.key == key)) out.push_back(r);
    }
    return out;
}

// Clears the logs only; running animations go on and their completions still come.
void clearRecords() {
    auto& s = state();
    s.records.clear();
    s.transitions.clear();
}

// Counts committed groups whose end has not run; groups still open are not included.
std::size_t pendingCount() { return state().pending.size(); }

}  // namespace ViewAnimations

}  // namespace plat
