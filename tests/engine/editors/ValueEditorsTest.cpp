// The editor base and the text, number and boolean editors: what they show, what Save writes
// (and what Cancel never writes), the delegate's calls and the number field's vetoes.
#include "EditorsFixture.h"

#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeBooleanEditViewController.h"
#include "engine/types/KXTypeEditViewController.h"
#include "engine/types/KXTypeNumberEditViewController.h"
#include "engine/types/KXTypeTextEditViewController.h"
#include "engine/types/KXTypeSourceObject.h"
#include "engine/ui/KXRating.h"
#include "engine/ui/KXTableView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Label.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace editors_test {
namespace {

using kx::KXTypeEditViewController;

// The cast gives null when the factory makes no editor or one outside this family, so a test can
// assert on the result.
Ref<KXTypeEditViewController> editorFor(const Value& object, const std::string& keyPath, const std::string& format) {
    return std::dynamic_pointer_cast<KXTypeEditViewController>(
        kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(object, keyPath, format,
                                                                                          nullptr));
}

// Counts both outcomes, so a test can check that one callback came and the other did not. The
// casts are valid because the delegate set here is a Recorder.
void watch(KXTypeEditViewController& editor, const Ref<Recorder>& recorder) {
    editor.setEditDelegate(recorder);
    editor.editSavedSelector = [](kx::Object& d) { ++static_cast<Recorder&>(d).saved; };
    editor.editCanceledSelector = [](kx::Object& d) { ++static_cast<Recorder&>(d).cancelled; };
}

class ValueEditorsTest : public EditorsTest {};

TEST_F(ValueEditorsTest, FactoryMakesTheEditorOfEachType) {
    auto item = dict({{"t", "x"}, {"n", 2}, {"b", true}});
    struct Case {
        const char* key;
        const char* format;
        const char* className;
        // In these cases 1 goes with text, 2 with numbers and 4 with booleans, whatever the format
        // within the type.
        unsigned type;
    } cases[] = {
        {"t", "t[A9@]", "KXTypeTextEditViewController", 1},
        {"t", "t[A9@+]", "KXTypeTextEditViewController", 1},
        {"n", "n[int]", "KXTypeNumberEditViewController", 2},
        {"n", "n[0-5]", "KXTypeNumberEditViewController", 2},
        {"b", "b[Yes/No]", "KXTypeBooleanEditViewController", 4},
    };
    for (const Case& c : cases) {
        auto editor = editorFor(Value(item), c.key, c.format);
        ASSERT_TRUE(editor) << c.format;
        EXPECT_EQ(editor->classNameText(), c.className) << c.format;
        EXPECT_EQ(editor->type_, c.type) << c.format;
        // The format and key path have to come back unchanged, as the editor was given them.
        EXPECT_EQ(editor->format(), c.format);
        EXPECT_EQ(editor->editedKeyPath(), c.key);
    }
}

TEST_F(ValueEditorsTest, TextEditorShowsTheValueAndSaveWritesTypedText) {
    auto item = dict({{"name", "Ann"}});
    auto editor = editorFor(Value(item), "name", "t[A9@]");
    // The title doubles as the text field's placeholder, so it is set before the push builds the
    // field.
    editor->setTitle("Name");
    auto recorder = std::make_shared<Recorder>();
    watch(*editor, recorder);
    push(editor);
    auto field = std::dynamic_pointer_cast<plat::TextField>(editor->editorObject_);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "Ann");
    EXPECT_EQ(field->placeholder(), "Name");
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(plat::Keyboard::isShown());
    // Typed text goes after the text already shown, so "Ann" becomes "Ann Lee".
    ASSERT_TRUE(plat::typeIntoFirstResponder(" Lee"));
    EXPECT_EQ(item->objectForKey("name").str(), "Ann") << "nothing is written before Save";
    // The value is written within save() itself, while the delegate's callback waits for a later
    // turn. The checks before and after turn() keep those two steps apart.
    editor->save();
    EXPECT_EQ(item->objectForKey("name").str(), "Ann Lee");
    EXPECT_EQ(recorder->saved, 0) << "the delegate hears of it on a later turn";
    turn();
    EXPECT_EQ(recorder->saved, 1);
    EXPECT_EQ(recorder->cancelled, 0);
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_FALSE(plat::Keyboard::isShown());
}

TEST_F(ValueEditorsTest, CancelWritesNothingAndTellsOnlyAWatchingDelegate) {
    auto item = dict({{"name", "Ann"}});
    // The second pass sets no delegate and no selectors, so cancel() also has to work with nobody
    // to tell.
    for (bool watched : {true, false}) {
        auto editor = editorFor(Value(item), "name", "t[A9@+]");
        auto recorder = std::make_shared<Recorder>();
        if (watched) watch(*editor, recorder);
        push(editor);
        auto textView = std::dynamic_pointer_cast<plat::TextView>(editor->editorObject_);
        ASSERT_TRUE(textView) << "multi-line formats get a text view";
        EXPECT_EQ(textView->text(), "Ann");
        plat::typeIntoFirstResponder("!!");
        editor->cancel();
        turn();
        EXPECT_EQ(item->objectForKey("name").str(), "Ann");
        EXPECT_EQ(recorder->cancelled, watched ? 1 : 0);
        EXPECT_EQ(recorder->saved, 0);
        EXPECT_EQ(nav->topViewController(), root);
    }
}

TEST_F(ValueEditorsTest, DelegateGoneBeforeTheCallbackIsNotCalled) {
    auto item = dict({{"name", "Ann"}});
    auto editor = editorFor(Value(item), "name", "t[A9@]");
    auto recorder = std::make_shared<Recorder>();
    int calls = 0;
    editor->setEditDelegate(recorder);
    // Counts in a local variable instead of casting the argument, so a call that should not come
    // would be counted without touching the delegate.
    editor->editSavedSelector = [&calls](kx::Object&) { ++calls; };
    push(editor);
    editor->save();
    // Drops the test's reference between save() and the turn that would deliver the callback. No
    // call may follow, so the editor must not be what keeps its delegate alive.
    recorder.reset();
    turn();
    EXPECT_EQ(calls, 0);
}

TEST_F(ValueEditorsTest, ClearBadgeEmptiesTheTextWithoutSaving) {
    auto item = dict({{"notes", "long text"}});
    auto editor = std::dynamic_pointer_cast<kx::KXTypeTextEditViewController>(editorFor(Value(item), "notes", "t[html]"));
    push(editor);
    ASSERT_TRUE(editor->clearBadge_);
    // Sends the badge the event of a tap. Only the text view is emptied; the item keeps "long
    // text" because nothing has been saved.
    editor->clearBadge_->sendActionsForControlEvents(plat::ControlEventTouchUpInside);
    EXPECT_EQ(std::dynamic_pointer_cast<plat::TextView>(editor->editorObject_)->text(), "");
    EXPECT_EQ(item->objectForKey("notes").str(), "long text");
}

TEST_F(ValueEditorsTest, SaveWithATargetHandsItTheEditorAndWritesNothing) {
    auto item = dict({{"name", "Ann"}});
    auto editor = editorFor(Value(item), "name", "t[A9@]");
    auto target = std::make_shared<Recorder>();
    KXTypeEditViewController* received = nullptr;
    // With a target and an action set, save() hands over the editor and leaves the item alone:
    // "Ann" stays although "x" was typed. The target has to read the new value from the editor
    // itself.
    editor->target_ = target;
    editor->action = [&received](kx::Object&, KXTypeEditViewController& e) { received = &e; };
    push(editor);
    plat::typeIntoFirstResponder("x");
    editor->save();
    EXPECT_EQ(received, nullptr) << "the action comes on the next turn";
    turn();
    EXPECT_EQ(received, editor.get());
    EXPECT_EQ(item->objectForKey("name").str(), "Ann");
}

TEST_F(ValueEditorsTest, SaveWithoutAnEditViewWritesNothing) {
    auto item = dict({{"name", "Ann"}});
    // The base class is made directly and not by the factory, so it has no edit view to read a
    // value from. The object and key path are filled in by hand, which leaves the missing view as
    // the reason that nothing is written.
    auto editor = std::make_shared<KXTypeEditViewController>();
    editor->editedObject_ = Value(item);
    editor->editedKeyPath_ = "name";
    push(editor);
    editor->save();
    turn();
    EXPECT_EQ(item->objectForKey("name").str(), "Ann");
    // One entry means that save() did not add a stray key either.
    EXPECT_EQ(item->count(), 1u);
}

TEST_F(ValueEditorsTest, PopToControllerOnSavePopsBothLevelsAndIsCleared) {
    auto middle = std::make_shared<kx::KXViewController>();
    push(middle);
    auto item = dict({{"name", "Ann"}});
    auto editor = editorFor(Value(item), "name", "t[A9@]");
    // The stack is root, middle and editor. Naming root here makes one save go back two levels,
    // past middle, and the reference is dropped afterwards so the editor does not hold on to root.
    editor->popToControllerOnSave_ = root;
    push(editor);
    editor->save();
    turn();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_FALSE(editor->popToControllerOnSave_);
}

TEST_F(ValueEditorsTest, SuggestedValuesAddASectionAndShrinkTheEditView) {
    auto item = dict({{"name", "Ann"}});
    for (bool suggestions : {false, true}) {
        auto editor = editorFor(Value(item), "name", "t[A9@]");
        // The first pass uses an empty list and not a missing one, so it also shows that an empty
        // list adds no section.
        editor->suggestedValues_ = suggestions ? kx::Array::of({Value("Bea"), Value("Cy")}) : kx::Array::make();
        push(editor);
        EXPECT_EQ(editor->tblView_->numberOfSections(), suggestions ? 2 : 1);
        // The suggestions section costs the edit view 50 points of height, 178 less 128.
        EXPECT_EQ(editor->editViewBounds().height(), suggestions ? 128.0 : 178.0);
        editor->cancel();
        turn();
    }
}

TEST_F(ValueEditorsTest, NumberFieldVetoesKeystrokes) {
    struct Case {
        const char* format;
        const char* text;      // the field's text before
        long at;               // where the string goes
        const char* string;
        bool allowed;
    } cases[] = {
        {"n[num]", "1.2", 3, ".", false},   // a second point
        {"n[num]", "12", 2, ".", true},
        {"n[num]", "12", 1, "-", false},    // a minus only at the start
        {"n[num]", "12", 0, "-", true},
        {"n[int]", "", 0, "12a", false},    // every pasted character must be allowed
        {"n[int]", "", 0, "21", true},      // in any order
        {"n[int]", "", 0, "1.5", false},
        {"n[posint]", "", 0, "-3", false},
        {"n[posnum]", "", 0, "3.5", true},
        {"n[num]", "1.2", 0, "3.4", false}, // a pasted point joining a point
        {"n[num]", "5", 1, "", true},        // deleting
        {"n[num]", "5", 1, "\n", true},      // return
        {"n[custom]", "", 0, "abc", true},   // no rule: everything goes
    };
    for (const Case& c : cases) {
        auto editor = std::dynamic_pointer_cast<kx::KXTypeNumberEditViewController>(
            editorFor(Value(dict({{"n", 1}})), "n", c.format));
        ASSERT_TRUE(editor) << c.format;
        // The field is built when the editor is shown, so the push has to come before
        // editorObject_ is read.
        push(editor);
        auto field = std::dynamic_pointer_cast<plat::TextField>(editor->editorObject_);
        ASSERT_TRUE(field);
        // Puts the starting text in directly; what is under test is the answer to the next change.
        field->setText(c.text);
        // The range has length 0, so the string is inserted at c.at and replaces nothing. The
        // method only answers yes or no and judges the string together with the text in the field:
        // "." is refused after "1.2" but allowed after "12".
        EXPECT_EQ(editor->textFieldShouldChangeCharactersInRangeReplacementString(*field, plat::Range{std::size_t(c.at), 0},
                                                                                  c.string),
                  c.allowed)
            << c.format << " '" << c.text << "' + '" << c.string << "'";
        editor->cancel();
        turn();
    }
}

TEST_F(ValueEditorsTest, NumberEditorRoundTripsAndKeepsTheValueOverText) {
    struct Case {
        Value start;
        // Null and "" are different cases: null leaves the field as the editor filled it, while ""
        // empties it and so removes the entry on save.
        const char* typed;  // replaces the field's text; null: left as shown
        Value saved;        // absent: the entry is removed
    } cases[] = {
        {Value(1.5), nullptr, Value(1.5)},   // shown as it is read back: untouched saves the same
        {Value(42), nullptr, Value(42)},
        {Value(1.5), "2.25", Value(2.25)},
        {Value(7), "-3", Value(-3)},
        {Value(7), "", Value()},             // an emptied field clears the value
    };
    for (const Case& c : cases) {
        auto item = dict({{"n", c.start}});
        auto editor = editorFor(Value(item), "n", "n[num]");
        push(editor);
        auto field = std::dynamic_pointer_cast<plat::TextField>(editor->editorObject_);
        ASSERT_TRUE(field);
        if (c.typed) field->setText(c.typed);
        editor->save();
        turn();
        EXPECT_EQ(item->objectForKey("n"), c.saved) << c.start.description() << " typed " << (c.typed ? c.typed : "-");
    }
}

TEST_F(ValueEditorsTest, NumberTextThatIsNoNumberKeepsTheOldValue) {
    auto item = dict({{"n", 12}});
    // This format has no keystroke rule, so letters can reach save(). Text that cannot be read as
    // a number leaves the old 12 in place, unlike an empty field, which clears the value.
    auto editor = editorFor(Value(item), "n", "n[custom]");
    push(editor);
    std::dynamic_pointer_cast<plat::TextField>(editor->editorObject_)->setText("twelve");
    editor->save();
    turn();
    EXPECT_EQ(item->objectForKey("n"), Value(12));
}

TEST_F(ValueEditorsTest, RatingShowsRoundedStarsAndSavesAWholeNumber) {
    auto item = dict({{"stars", 3.6}});
    auto editor = editorFor(Value(item), "stars", "n[0-5]");
    push(editor);
    auto rating = std::dynamic_pointer_cast<kx::KXRating>(editor->editorObject_);
    ASSERT_TRUE(rating);
    // The stored 3.6 is rounded to the nearest star, 4, for display.
    EXPECT_EQ(rating->value(), 4);
    auto second = editor->tblView_->cellForRowAtIndexPath(plat::IndexPath{0, 1});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->textLabel()->text(), "4 out of 5");
    // Changing the rating has to update the text of the cell already fetched, from "4 out of 5" to
    // "2 out of 5", without a reload of the table.
    rating->setValue(2);
    EXPECT_EQ(second->textLabel()->text(), "2 out of 5");
    editor->save();
    turn();
    EXPECT_EQ(item->objectForKey("stars"), Value(2));
}

TEST_F(ValueEditorsTest, BooleanEditorFlipsAndSavesABoolean) {
    // The start values are a boolean, a number and a missing entry. Both 0 and the missing entry
    // show as off, and what is saved has to be a real boolean even where a number stood before.
    for (Value start : {Value(true), Value(0), Value()}) {
        auto item = dict({});
        if (start.isPresent()) item->setObjectForKey(start, Value("flag"));
        auto editor = editorFor(Value(item), "flag", "b[Yes/No]");
        editor->setTitle("Flag");
        push(editor);
        // The switch is read and set through its "on" key, so the test does not depend on the
        // class of the control.
        bool on = editor->editorObject_->valueForKey("on").boolValue();
        EXPECT_EQ(on, start.boolValue()) << start.description();
        editor->editorObject_->setValueForKey(Value(!on), "on");
        editor->save();
        turn();
        Value saved = item->objectForKey("flag");
        EXPECT_TRUE(saved.isBoolean()) << saved.description();
        EXPECT_EQ(saved.boolValue(), !on);
    }
}

TEST_F(ValueEditorsTest, KeyboardStaysUpBetweenFieldsAndGoesDownAfterTheLast) {
    // Collects the names of the four keyboard notifications in the order they arrive, so their
    // order can be checked as well as their number.
    std::vector<std::string> seen;
    auto& center = plat::NotificationCenter::defaultCenter();
    std::vector<plat::NotificationCenter::Token> tokens;
    for (const char* name : {plat::KeyboardWillShowNotification, plat::KeyboardDidShowNotification,
                             plat::KeyboardWillHideNotification, plat::KeyboardDidHideNotification}) {
        tokens.push_back(center.addObserver(name, nullptr, [&seen](const plat::Notification& n) { seen.push_back(n.name()); }));
    }
    auto a = std::make_shared<plat::TextField>(plat::Rect(0, 0, 100, 30));
    auto b = std::make_shared<plat::TextField>(plat::Rect(0, 40, 100, 30));
    root->view()->addSubview(a);
    root->view()->addSubview(b);
    // The will-show notification comes at once, and the did-show one by the end of the next turn,
    // which makes two.
    a->becomeFirstResponder();
    EXPECT_EQ(seen, std::vector<std::string>{plat::KeyboardWillShowNotification});
    turn();
    // Field b takes over while a still has the focus. The count stays at 2, so no hide and show
    // pair may be sent in between.
    b->becomeFirstResponder();
    turn();
    EXPECT_EQ(seen.size(), 2u) << "moving to another field keeps the keyboard up";
    // No other field takes over this time, so the keyboard goes down and adds the will-hide and
    // did-hide notifications, four in all.
    b->resignFirstResponder();
    turn();
    turn();
    // An assertion and not an expectation, so the test stops before seen[2] and seen[3] could be
    // read past the end of a shorter list.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], plat::KeyboardWillHideNotification);
    EXPECT_EQ(seen[3], plat::KeyboardDidHideNotification);
    EXPECT_FALSE(plat::Keyboard::isShown());
}

}  // namespace
}  // namespace editors_test
