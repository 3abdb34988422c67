// The types that work on the invoking item: its field edited in a value editor (saved or
// cancelled, with the editor configured from the parameters) and drill-downs into the item, a
// value in it, or a data source.
#include <gtest/gtest.h>

#include <string>

#include "ActionsFixture.h"
#include "engine/data/KXDataStore.h"
#include "engine/types/KXTypeEditViewController.h"
#include "engine/types/KXTypeSourceObject.h"
#include "platform/ui/KeyInput.h"

namespace actions_test {
namespace {

// Each test defines an action, invokes it on an item and lets time run, then judges the run by
// three things: the manager's result code, its error reason and whether the navigation stack is
// back at its root. In these tests 0 stands for a run that succeeded, 1 for one that was cancelled
// and 2 for one that failed. The editor tests go through one helper that opens the editor, while
// the drill-down test walks a table of cases against a single item. Sources registered in the
// shared data store outlive a test body, so the fixture empties the store on teardown.
class ActionItems : public ActionsTest {
protected:
    void TearDown() override {
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        ActionsTest::TearDown();
    }
    // Gives null when the top controller is not an editor, so callers assert on the result before
    // using it. The item is passed by reference, which lets a test look for the edit in its own
    // dictionary afterwards.
    Ref<kx::KXTypeEditViewController> openEditor(const Ref<kx::Dictionary>& properties, const Value& item, const Value& key) {
        define("edit", "editItemProperty", properties);
        invoke("edit", {.item = item, .key = key});
        runFor(1);
        return std::dynamic_pointer_cast<kx::KXTypeEditViewController>(nav->topViewController());
    }
};

TEST_F(ActionItems, TheEditorIsConfiguredFromTheParametersAndItsSaveEndsTheRun) {
    auto item = dict({{Value("name"), Value("Ann")}});
    auto editor = openEditor(dict({{Value("title"), Value("Name")},
                                   {Value("format"), Value("t[A9@]")},
                                   {Value("grouped"), Value("NO")},
                                   {Value("pickerMode"), Value("WHEEL")},
                                   {Value("autoPick"), Value("Yes")},
                                   {Value("legalValues"), Value(kx::Array::of({Value("Ann"), Value("Bob")}))},
                                   {Value("legalValueSourceId"), Value("people")}}),
                             Value(item), Value("name"));
    ASSERT_TRUE(editor) << "a pick editor over the legal values";
    EXPECT_TRUE(manager()->actionRunning()) << "the run waits for the editor";
    EXPECT_EQ(editor->title(), "Name");
    EXPECT_FALSE(editor->grouped_);
    // "WHEEL" is read as mode 1; the next test leaves the parameter out and gets 0.
    EXPECT_EQ(editor->pickerMode_, 1u);
    EXPECT_TRUE(editor->autoPick_);
    EXPECT_FALSE(editor->newValuesAllowed_);
    // The editor holds a type source object rather than the bare dictionary, and that object
    // answers for the legal values and picker mode by key path.
    auto typeSource = editor->editedObject_.as<kx::KXTypeSourceObject>();
    ASSERT_TRUE(typeSource);
    // The fixed values win over a source.
    EXPECT_EQ(typeSource->legalValuesForKeyPath("name"), Value(kx::Array::of({Value("Ann"), Value("Bob")})));
    EXPECT_EQ(typeSource->pickerModeForKeyPath("name"), 1);

    // Nothing was typed or picked before this, so a save without a change also has to end the run
    // with 0 and close the editor.
    editor->save();
    waitIdle();
    EXPECT_FALSE(manager()->actionRunning());
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(ActionItems, SavingWritesTheItemAndCancellingEndsTheRunAsCancelled) {
    for (bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "cancel");
        // A new item for each pass, or the "Ann Lee" saved in the first would be the starting
        // value of the second.
        auto item = dict({{Value("name"), Value("Ann")}});
        auto editor = openEditor(dict({{Value("format"), Value("t[A9@]")}}), Value(item), Value("name"));
        ASSERT_TRUE(editor);
        EXPECT_TRUE(editor->grouped_) << "grouped unless asked otherwise";
        EXPECT_EQ(editor->pickerMode_, 0u);
        EXPECT_EQ(editor->editedObject_.as<kx::KXTypeSourceObject>()->pickerModeForKeyPath("name"), 0);
        // The text goes to whatever has the focus, so this also needs the open editor to have
        // taken it. It lands after the existing value: "Ann" becomes "Ann Lee".
        ASSERT_TRUE(plat::typeIntoFirstResponder(" Lee"));
        if (save) {
            editor->save();
        } else {
            editor->cancel();
        }
        waitIdle();
        EXPECT_FALSE(manager()->actionRunning());
        EXPECT_EQ(manager()->actionResult(), save ? 0 : 1);
        EXPECT_EQ(item->objectForKey("name"), Value(save ? "Ann Lee" : "Ann"));
        EXPECT_EQ(nav->topViewController(), root);
    }
}

TEST_F(ActionItems, WithoutAFieldContextNothingOpens) {
    define("edit", "editItemProperty", dict({{Value("title"), Value("T")}}));
    // The item is given but no key, so there is no field to edit and the run fails with 2 instead
    // of opening an editor.
    invoke("edit", {.item = Value(dict({{Value("name"), Value("Ann")}}))});
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(manager()->errorReason(), Value("The editItemProperty action requires a valid field context"));
    EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(ActionItems, DrillDownsOpenTheItemAValueInItOrASource) {
    auto item = dict({{Value("name"), Value("Ann")},
                      {Value("age"), Value(41)},
                      {Value("address"), Value(dict({{Value("city"), Value("Oslo")}}))}});
    struct Case {
        const char* label;
        Ref<kx::Dictionary> properties;
        bool opens;
        // The default serves the two cases whose key or source is missing; cases that open a
        // screen never read it.
        const char* reason = "The drillDown action requires a valid datasource";
    };
    const char* nothingShown =
        "The drillDown action opened no screen: its data is neither an item nor a list, or there is no navigation "
        "stack in front";
    // Registered before the loop because the "a source" case finds it by the id "rows"; the id
    // "nothing" stays unregistered on purpose.
    kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(
        Value(kx::Array::of({Value(dict({{Value("n"), Value("1")}}))})), Value("rows"), Value());
    const Case cases[] = {
        {"the item", dict({}), true},
        {"a value in it", dict({{Value("keyPath"), Value("address")}}), true},
        {"a source", dict({{Value("sourceId"), Value("rows")}}), true},
        {"a missing key", dict({{Value("keyPath"), Value("phone")}}), false},
        {"a missing source", dict({{Value("sourceId"), Value("nothing")}}), false},
        // A value no screen shows: nothing opens, and the run does not pass for one that did.
        {"a value that is text", dict({{Value("keyPath"), Value("name")}}), false, nothingShown},
        {"a value that is a number", dict({{Value("keyPath"), Value("age")}}), false, nothingShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A case that opened a screen leaves it on the stack. Without this pop, "a missing key"
        // would still find the screen of "a source" on top and fail its check for the root.
        nav->popToRootViewControllerAnimated(false);
        runFor(1);
        define("down", "drilldown", c.properties);
        invoke("down", {.item = Value(item)});
        waitIdle();
        if (c.opens) {
            EXPECT_EQ(manager()->actionResult(), 0);
            // Only shows that some screen was pushed, not which one.
            EXPECT_NE(nav->topViewController(), root);
        } else {
            EXPECT_EQ(manager()->actionResult(), 2);
            EXPECT_EQ(manager()->errorReason(), Value(c.reason));
            EXPECT_EQ(nav->topViewController(), root);
        }
    }
    nav->popToRootViewControllerAnimated(false);
}

}  // namespace
}  // namespace actions_test
