// Running a configured action and hearing when it is done, and the flags that tell whether an
// action may start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/config/KXConfiguredAction.h"
#include "platform/graphics/Geometry.h"

namespace screens_test {
namespace {

using kx::Value;

// Records the actions it is asked to run, and the order of events.
struct RecordingManager : kx::KXActionManager {
    // Must point at the current case's vector before an action runs, because invokeActionId writes
    // through it without a null check.
    std::vector<std::string>* events = nullptr;
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation&) override {
        events->push_back("run " + actionId.description());
    }
};

using ActionNotify = ScreensTest;

// Each case reads the order of three events. "run" before "called" means the action runs inside
// the invoking call, while the callback waits for the next turn(). A failed enable test or a null
// action leaves out the run but not the notification, so a caller waiting on the callback is not
// left hanging.
TEST_F(ActionNotify, EnabledActionsRunFirstAndTheRestOnlyNotifyOnTheNextPass) {
    struct Case {
        const char* name;
        std::uint32_t enableTest;  // 1 needs an item, which none of the cases gives
        bool hasAction;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"enabled", 0, true, {"run wake", "called", "notified"}},
        {"not enabled", 1, true, {"called", "notified"}},
        {"no action", 0, false, {"called", "notified"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> events;
        auto manager = std::make_shared<RecordingManager>();
        manager->events = &events;
        // Code that asks for the shared instance gets this recorder too, so a run started that way
        // lands in the same list.
        kx::KXActionManager::setSharedInstance(manager);
        kx::Ref<kx::KXConfiguredAction> action;
        if (c.hasAction) {
            action = std::make_shared<kx::KXConfiguredAction>();
            action->actionId_ = "wake";
            action->enableTest_ = c.enableTest;
        }
        manager->invokeConfiguredActionWithItemAndKeyAndIdKeyFromSenderInRectAndNotify(
            action, Value(), Value(), Value(), Value(), plat::Rect::zero(), [&events] { events.push_back("notified"); });
        events.push_back("called");
        turn();
        EXPECT_EQ(events, c.expected);
        // The second turn gives a repeated callback time to arrive; the list must still end with a
        // single "notified".
        turn();
        EXPECT_EQ(events, c.expected) << "notified once";
    }
}

// The four cases are the full truth table of the two flags. actionRunning follows its own flag
// alone: with only a list running it is false, although canRunAction is false as well.
TEST_F(ActionNotify, AnActionCanRunOnlyWhenNeitherAnActionNorAListRuns) {
    auto manager = kx::KXActionManager::sharedInstance();
    struct Case {
        bool action, list, canRun;
    };
    for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false},
                          Case{true, true, false}}) {
        manager->setActionRunning(c.action);
        manager->setListRunning(c.list);
        EXPECT_EQ(manager->actionRunning(), c.action);
        EXPECT_EQ(manager->canRunAction(), c.canRun) << c.action << c.list;
    }
}

}  // namespace
}  // namespace screens_test
