// Action lists: members run one after another as runs of their own, the continue rules decide
// after each, a chained list replaces the running one (up to a depth), and the list reports
// once with its own id.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXConfig.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/ui/ActionSheet.h"
#include "support/Lookups.h"

namespace actions_test {
namespace {

class ActionList : public ActionsTest {
protected:
    Ref<kx::Array> members(std::initializer_list<const char*> ids) {
        auto list = kx::Array::make();
        for (const char* id : ids) list->addObject(Value(configured(id)));
        return list;
    }
    void defineList(const std::string& uid, const Ref<kx::Array>& actions, const char* continueOnError = nullptr,
                    const char* continueOnCancel = nullptr) {
        auto props = dict({{Value("actions"), Value(actions)}});
        if (continueOnError) props->setObjectForKey(Value(continueOnError), Value("continueOnError"));
        if (continueOnCancel) props->setObjectForKey(Value(continueOnCancel), Value("continueOnCancel"));
        define(uid, "actionList", props);
    }
    int performed(const std::string& id) const { return exactLines("Performing action: " + id); }
};

TEST_F(ActionList, AListWithoutMembersFailsAndStillReportsOnce) {
    defineList("empty", kx::Array::make());
    invoke("empty");
    runFor(2);
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Action array required for actionList action"));
    EXPECT_EQ(log.count("Starting actionList"), 0);
    EXPECT_EQ(completions("empty"), 1);
}

TEST_F(ActionList, MembersRunInOrderAndOnlyTheListReports) {
    define("m1", "none");
    define("m2", "none");
    defineList("both", members({"m1", "m2"}));
    invoke("both", {.completeKey = Value("listDone"), .completeValue = Value("yes")});
    runFor(3);
    EXPECT_EQ(performed("m1"), 1);
    EXPECT_EQ(performed("m2"), 1);
    std::string all = log.all();
    EXPECT_LT(all.find("Performing action: m1"), all.find("Performing action: m2"));
    EXPECT_EQ(completions("m1") + completions("m2"), 0) << "members report through their list";
    EXPECT_EQ(completions("both"), 1);
    EXPECT_EQ(log.count("Finished actions in actionList: both"), 1);
    // The record names the members, not whole objects.
    EXPECT_NE(all.find("actions =     (\n            m1,\n            m2\n        );"), std::string::npos) << all;
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_listDone"), Value("yes"))
        << "the list writes its completion setting when it ends";
}

TEST_F(ActionList, ContinueRulesDecideAfterACancelledOrFailedMember) {
    struct Case {
        const char* label;
        const char* second;  // "cancel": cancelled at its approval; "error": fails; "unknown": names no action
        const char* continueOnError;
        const char* continueOnCancel;
        bool thirdRuns;
    };
    const Case cases[] = {
        {"cancel stops", "cancel", nullptr, nullptr, false},
        {"cancel goes on when asked", "cancel", nullptr, "YES", true},
        {"error stops", "error", nullptr, nullptr, false},
        {"error goes on when asked", "error", "yes", nullptr, true},
        {"true means yes too", "error", "true", nullptr, true},
        {"anything else means no", "error", "maybe", nullptr, false},
        {"the other flag does not help", "error", nullptr, "YES", false},
        {"an unknown member is an error", "unknown", nullptr, nullptr, false},
        {"an unknown member is passed when errors are", "unknown", "YES", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        define("first", "none");
        if (std::string(c.second) == "cancel") {
            define("second", "none")->approveAction_ = "Sure?";
        } else {
            define("second", "mapQuery");  // its required query is missing
        }
        define("third", "none");
        bool unknown = std::string(c.second) == "unknown";
        defineList("list", members({"first", unknown ? "ghost" : "second", "third"}), c.continueOnError,
                   c.continueOnCancel);
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_listDone");
        invoke("list", {.completeKey = Value("listDone"), .completeValue = Value("yes")});
        runFor(1);
        if (std::string(c.second) == "cancel") {
            ASSERT_TRUE(app->answerAlert("Cancel"));
        } else if (auto alert = topAlert()) {
            alert->clickButtonAtIndex(0);  // the "could not be carried out" notice
        }
        runFor(2);
        EXPECT_EQ(performed("first"), 1);
        EXPECT_EQ(performed("third"), c.thirdRuns ? 1 : 0);
        EXPECT_EQ(completions("list"), 1);
        EXPECT_EQ(completions("second"), 0);
        if (unknown && !c.thirdRuns) {
            EXPECT_EQ(manager()->actionResult(), 2);
            EXPECT_EQ(manager()->errorReason(), Value("Attempt to invoke unknown action: ghost"));
        }
        // Only a list that ends in success writes its completion setting.
        EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_listDone").isPresent(),
                  c.thirdRuns);
    }
}

TEST_F(ActionList, AMemberThatIsNotAnActionFailsTheListAndEndsNothingElse) {
    // What a downloaded configuration can hold in a list's "actions": anything.
    auto noId = std::make_shared<kx::KXConfiguredAction>();
    auto otherRecord = dict({{Value("KXClass"), Value("KXPrompt")}, {Value("uid"), Value("p")}});
    struct Case {
        const char* label;
        Value member;
        const char* continueOnError;
        const char* reason;  // after "Member 2 of the action list list is not an action: "
    };
    const Case cases[] = {
        {"a plain string", Value("ghost"), nullptr, "the text \"ghost\""},
        {"a dictionary without its class", Value(dict({{Value("actionId"), Value("third")}})), nullptr,
         "a dictionary without its class"},
        {"a configured action without its id", Value(noId), nullptr, "a configured action without an actionId"},
        {"a record of another class", Value(otherRecord), nullptr, "a record of the class KXPrompt, not a configured action"},
        {"a number", Value(7), nullptr, "the value 7"},
        {"passed when errors are", Value("ghost"), "YES", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        define("first", "none");
        define("third", "none");
        auto list = members({"first"});
        list->addObject(c.member);
        list->addObject(Value(configured("third")));
        defineList("list", list, c.continueOnError);
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_listDone");
        invoke("list", {.completeKey = Value("listDone"), .completeValue = Value("yes")});
        runFor(3);
        EXPECT_FALSE(manager()->listRunning());
        EXPECT_EQ(performed("first"), 1);
        EXPECT_EQ(completions("list"), 1);
        EXPECT_EQ(log.count("Disabled action"), 0) << "a member that is not an action is no disabled action";
        // The analytics record of the list names what is not an action as such.
        EXPECT_NE(log.all().find("first,\n            \"[not an action]\",\n            third"), std::string::npos) << log.all();
        if (c.reason) {
            EXPECT_EQ(performed("third"), 0) << "the list stops at the failed member";
            EXPECT_EQ(manager()->actionResult(), 2);
            EXPECT_EQ(manager()->errorReason(), Value(std::string("Member 2 of the action list list is not an action: ") + c.reason));
            EXPECT_FALSE(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_listDone").isPresent());
        } else {
            EXPECT_EQ(performed("third"), 1);
            EXPECT_EQ(manager()->actionResult(), 0);
            EXPECT_EQ(log.count("Member 2 of the action list list is not an action: the text \"ghost\""), 1);
        }
    }
}

TEST_F(ActionList, DisabledMembersAreSkippedAndAnOpenChooserKeepsTheListWaiting) {
    define("m1", "none");
    define("m2", "none");
    define("chosen", "setVar", dict({{Value("var"), Value("picked")}, {Value("value"), Value("yes")}}));
    auto offered = configured("chosen");
    offered->name_ = "Pick";
    define("ask", "showPopupMessage", dict({{Value("message"), Value("Which?")}, {Value("actions"), Value(kx::Array::of({Value(offered)}))}}));
    auto needsItem = configured("m1");
    needsItem->enableTest_ = 1;  // enabled only with an item, which the list has not
    auto list = kx::Array::make();
    list->addObject(Value(needsItem));
    list->addObject(Value(configured("m2")));
    list->addObject(Value(configured("ask")));
    list->addObject(Value(configured("m1")));
    defineList("list", list);
    invoke("list");
    runFor(1);
    EXPECT_EQ(log.count("Disabled action (m1) in actionList (list) not invoked"), 1);
    EXPECT_EQ(performed("m2"), 1);

    // The chooser a member opened holds the list until it closes; what is chosen there is the
    // member's doing, and the list goes on after it.
    ASSERT_TRUE(topAlert());
    EXPECT_TRUE(manager()->actionChooserVisible());
    runFor(2);
    EXPECT_EQ(performed("m1"), 0);
    EXPECT_TRUE(manager()->listRunning());
    ASSERT_TRUE(app->answerAlert("Pick"));
    runFor(1);
    EXPECT_EQ(performed("chosen"), 1);
    EXPECT_EQ(performed("m1"), 1);
    EXPECT_EQ(completions("chosen"), 0) << "reported through the list";
    EXPECT_EQ(completions("list"), 1);
}

TEST_F(ActionList, AChainedListReplacesTheRunningOneAndEndsItsRunToo) {
    struct Case {
        const char* label;
        const char* innerMember;  // "none" succeeds; "mapQuery" fails (its query is missing); "ask" waits
        bool configurationChanges;  // another configuration is shown while the inner list waits
        bool succeeds;
    };
    const Case cases[] = {
        {"the inner list succeeds", "none", false, true},
        {"the inner list fails", "mapQuery", false, false},
        {"another configuration abandons both", "ask", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        // The outer list is what the configuration's did-show action runs: the configuration
        // settles when that run ends, whichever list its end came through.
        auto config = std::make_shared<kx::KXConfig>();
        config->uid_ = "cfg";
        config->configDidShowAction_ = configured("outer");
        kx::KXConfigManager::sharedInstance()->setCurrentConfig(config);
        delegate->configReady = false;
        std::string member = c.innerMember;
        if (member == "ask") {
            define("m1", "none")->approveAction_ = "Go?";
        } else {
            define("m1", member);
        }
        define("after", "none");
        defineList("inner", members({"m1"}));
        defineList("outer", members({"inner", "after"}));
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_outerDone");
        invoke("outer", {.completeKey = Value("outerDone"), .completeValue = Value("yes")});
        runFor(1);
        if (c.configurationChanges) {
            ASSERT_TRUE(topAlert());
            manager()->cancelActionsForConfigurationChange();
            topAlert()->clickButtonAtIndex(0);
        } else if (auto alert = topAlert()) {
            alert->clickButtonAtIndex(0);  // the "could not be carried out" notice
        }
        runFor(2);
        EXPECT_EQ(log.count("Chaining to new actionList."), 1);
        EXPECT_EQ(performed("after"), 0) << "the outer list is abandoned";
        EXPECT_EQ(completions("inner"), 1);
        EXPECT_EQ(completions("outer"), 1) << "whoever waits for the outer run hears it end";
        std::string all = log.all();
        EXPECT_LT(all.find("Action did complete: inner"), all.find("Action did complete: outer"));
        EXPECT_TRUE(delegate->configReady) << "the configuration never settled";
        EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_outerDone").isPresent(),
                  c.succeeds)
            << "the outer list's setting records its end in success only";
    }
}

TEST_F(ActionList, MembersFollowEachOtherWithoutAPause) {
    define("set", "setVar", dict({{Value("var"), Value("step")}, {Value("value"), Value("1")}}));
    auto list = kx::Array::make();
    for (int i = 0; i < 40; ++i) list->addObject(Value(configured("set")));
    defineList("many", list);
    invoke("many");
    turn();  // the clock stands still: nothing may wait for a poll
    EXPECT_EQ(performed("set"), 40);
    EXPECT_EQ(completions("many"), 1);
    EXPECT_FALSE(manager()->listRunning());
}

TEST_F(ActionList, ARunThatComesBetweenTwoMembersReportsItsOwnEnd) {
    // A person's tap lands after the first member ended and before the list's next turn.
    define("m1", "none");
    define("m2", "none");
    define("tap", "mapQuery");  // fails: its query is missing
    defineList("list", members({"m1", "m2"}));
    invoke("list");
    for (int i = 0; i < 100 && !(performed("m1") == 1 && !manager()->actionRunning()); ++i) oneTurn();
    ASSERT_EQ(performed("m1"), 1);
    ASSERT_FALSE(manager()->actionRunning());
    ASSERT_TRUE(manager()->listState());
    invoke("tap");
    runFor(1);
    if (auto alert = topAlert()) alert->clickButtonAtIndex(0);  // the "could not be carried out" notice
    runFor(1);
    EXPECT_EQ(completions("tap"), 1) << "the tap's run reports its own end";
    EXPECT_EQ(performed("m2"), 1) << "the list goes by its own member's result, not by the tap's";
    EXPECT_EQ(completions("list"), 1);
    EXPECT_EQ(completions("m1") + completions("m2"), 0);
    EXPECT_EQ(manager()->actionResult(), 0) << "the list reports its own result";
}

TEST_F(ActionList, AListThatKeepsChainingItselfStopsAtTheDepthCap) {
    defineList("loop", members({"loop"}));
    invoke("loop");
    runFor(30);
    EXPECT_EQ(log.count("Chaining to new actionList."), kx::kKXActionListMaxDepth - 1);
    EXPECT_EQ(manager()->errorReason(), Value("Action lists chained too deeply: loop"));
    EXPECT_EQ(completions("loop"), 1);
}

TEST_F(ActionList, ShowingAnotherConfigurationAbandonsARunningList) {
    define("m1", "none", nullptr)->approveAction_ = "Go?";
    define("m2", "none");
    defineList("list", members({"m1", "m2"}));
    invoke("list");
    runFor(1);
    ASSERT_TRUE(topAlert());
    manager()->cancelActionsForConfigurationChange();
    EXPECT_FALSE(manager()->listRunning());
    topAlert()->clickButtonAtIndex(1);  // too late: the run it asked for is gone
    runFor(2);
    EXPECT_EQ(performed("m1") + performed("m2"), 0);
    EXPECT_EQ(completions("list"), 1);
    EXPECT_EQ(completions("m1"), 0);
}

TEST_F(ActionList, TheFirstEnabledActionOfAnArrayRuns) {
    define("a", "none");
    define("b", "none");
    define("c", "none");
    auto disabled = configured("a");
    disabled->enableTest_ = 1;
    auto list = kx::Array::make();
    for (const auto& ca : {disabled, configured("b"), configured("c")}) list->addObject(Value(ca));
    manager()->invokeFirstEnabledWithItemAndKeyPathAndIdKeyPathFromSenderInRect(list, Value(), Value(), Value(), Value(),
                                                                                Value());
    runFor(1);
    EXPECT_EQ(performed("a") + performed("c"), 0);
    EXPECT_EQ(completions("b"), 1);

    // What is not an action is passed over with a line naming it.
    log.clear();
    auto odd = kx::Array::of({Value("ghost"), Value(std::make_shared<kx::KXConfiguredAction>()), Value(configured("c"))});
    manager()->invokeFirstEnabledWithItemAndKeyPathAndIdKeyPathFromSenderInRect(odd, Value(), Value(), Value(), Value(),
                                                                                Value());
    runFor(1);
    EXPECT_EQ(completions("c"), 1);
    EXPECT_EQ(log.count("Skipping a member of an action list that is not an action: the text \"ghost\""), 1);
    EXPECT_EQ(log.count("Skipping a member of an action list that is not an action: a configured action without an actionId"), 1);
}

// What a list, a sheet or a popup fills into the overrides of a member it runs (a lookup's value)
// is resolved there once: the member's own run reads it as data, never as a macro, whatever
// the value holds. The configuration's own macro in the same override is resolved once too.
TEST_F(ActionList, WhatIsFilledIntoAMembersOverridesIsDataWhenTheMemberRuns) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
    kx_test::addGlobalLookup("L", "notes", "id", Value("1"), "v");
    struct Holder {
        const char* label;
        const char* type;  // what offers the member
        std::function<bool()> choose;  // picks the member where a person must
    };
    const Holder holders[] = {
        {"a list", "actionList", [] { return true; }},
        {"a popup", "showPopupMessage", [this] { return topAlert() && app->answerAlert("Say"); }},
        {"a sheet", "showActionSheet",
         [] {
             auto sheets = plat::ActionSheet::visibleActionSheets();
             return sheets.size() == 1 && sheets[0]->clickButtonAtIndex(0);
         }},
    };
    // The value, and the message the member shows for "Saved $LOOKUP(L) as $VAR(who)".
    const std::pair<const char*, const char*> values[] = {
        {"plain", "Saved plain as Ann"},
        {"$VAR(secret)", "Saved $VAR(secret) as Ann"},
        {"$VA", "Saved $VA as Ann"},
    };
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("Ann"), "who");
    for (const Holder& holder : holders) {
        for (const auto& [value, shown] : values) {
            SCOPED_TRACE(std::string(holder.label) + ": " + value);
            kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(
                Value(kx::Array::of({Value(dict({{Value("id"), Value("1")}, {Value("v"), Value(value)}}))})), Value("notes"), {});
            auto member = configured("popupMessage");
            member->name_ = "Say";
            member->propertyOverrides_->setObjectForKey(Value("Saved $LOOKUP(L) as $VAR(who)"), Value("message"));
            auto props = dict({{Value("actions"), Value(kx::Array::of({Value(member)}))}});
            if (std::string(holder.type) == "showPopupMessage") props->setObjectForKey(Value("Pick"), Value("message"));
            define("holder", holder.type, props);
            invoke("holder");
            // A list waits for its member's message to be answered: the turns go on until it is up.
            ASSERT_TRUE(turnUntil([&] { return holder.choose(); }));
            ASSERT_TRUE(turnUntil([&] {
                auto shownAlert = topAlert();
                return shownAlert && shownAlert->message().starts_with("Saved");
            }));
            auto alert = topAlert();
            EXPECT_EQ(alert->message(), shown);
            EXPECT_EQ(alert->message().find("hunter2"), std::string::npos);
            ASSERT_TRUE(alert->clickButtonAtIndex(0));
            waitIdle();
        }
    }
    kx::KXDataStore::sharedInstance()->removeAllObjects();
}

}  // namespace
}  // namespace actions_test
