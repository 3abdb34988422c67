// Typing into text fields and text views: the delegate's say on each change, return and the
// editing life cycle, and the notification a text view posts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

using TextInput = UiTest;

// Accepts only digits and one point, as a number editor does; records every question.
struct NumberDelegate : TextFieldDelegate {
    // The log keeps questions and notices in order of arrival as short strings, so a test can
    // compare a whole sequence at once. A change reads as "change location,length 'replacement'".
    std::vector<std::string> calls;
    bool allowBegin = true;
    bool allowReturn = true;
    bool textFieldShouldBeginEditing(TextField&) override {
        calls.push_back("begin?");
        return allowBegin;
    }
    void textFieldDidBeginEditing(TextField&) override { calls.push_back("began"); }
    void textFieldDidEndEditing(TextField&) override { calls.push_back("ended"); }
    bool textFieldShouldChangeCharactersInRangeReplacementString(TextField& field, Range range,
                                                                 const std::string& s) override {
        calls.push_back("change " + std::to_string(range.location) + "," + std::to_string(range.length) + " '" + s +
                        "'");
        // An empty replacement is a deletion, which is accepted whatever the field holds.
        if (s.empty()) return true;
        // The replacement is judged as one piece: a single letter refuses the whole of a pasted
        // "12a", while typing "1a2" key by key loses the letter alone.
        if (s.find_first_not_of(".0123456789") != std::string::npos) return false;
        // The field still holds its text from before the change when this is asked. Typing "1.2."
        // shows it: at the first point the text is "1", so the point goes in; at the second it is
        // "1.2", so the point is refused.
        return !(s == "." && field.text().find('.') != std::string::npos);
    }
    bool textFieldShouldReturn(TextField&) override {
        calls.push_back("return?");
        return allowReturn;
    }
};

// The same text can reach the field as separate keys or in one call, and that decides how many
// questions the delegate gets and how much a refusal costs.
struct TypingCase {
    const char* name;
    const char* typed;  // typed key by key
    bool paste;         // or inserted in one piece
    const char* expected;
};

TEST_F(TextInput, FieldAsksItsDelegateBeforeEachChange) {
    const TypingCase cases[] = {
        {"digits", "12", false, "12"},
        {"a second point is refused", "1.2.", false, "1.2"},
        {"a letter among digits is refused alone", "1a2", false, "12"},
        {"a paste with a letter is refused whole", "12a", true, ""},
        {"a clean paste", "3.25", true, "3.25"},
    };
    for (const auto& c : cases) {
        // Each row gets its own field and delegate, so no text carries over. All rows use the same
        // frame, hence the removal at the end of the row.
        auto field = addView<TextField>(window, Rect(10, 10, 200, 30));
        auto d = std::make_shared<NumberDelegate>();
        field->setDelegate(d);
        // One insertText call puts one question for the whole string.
        if (c.paste) field->insertText(c.typed);
        else typeText(*field, c.typed);
        EXPECT_EQ(field->text(), c.expected) << c.name;
        field->removeFromSuperview();
    }
}

TEST_F(TextInput, FieldEditingLifeCycle) {
    auto field = addView<TextField>(window, Rect(10, 10, 200, 30));
    auto d = std::make_shared<NumberDelegate>();
    field->setDelegate(d);
    int changed = 0, exits = 0;
    // This counts accepted edits apart from the delegate's log, so a refused one would show up as
    // a wrong total.
    field->addAction([&](Control&, Event*) { ++changed; }, ControlEventEditingChanged);

    // Refused: nothing is typed and editing does not begin.
    d->allowBegin = false;
    // Inserting into a field that is not editing first asks to begin, so this call leaves a
    // "begin?" in the log even though it is refused. The text is dropped with the refusal.
    field->insertText("1");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(field->isEditing());
    d->allowBegin = true;

    // A tap begins editing; typing asks with the range of the insertion point.
    app->tap(Point{50, 25});
    EXPECT_TRUE(field->isEditing());
    EXPECT_TRUE(field->isFirstResponder());
    typeText(*field, "42");
    field->deleteBackward();
    EXPECT_EQ(field->text(), "4");
    // The three are "4", "42" and the deletion back to "4". The refused "1" sent no event.
    EXPECT_EQ(changed, 3);
    // The log runs from the moment the delegate was set: the first "begin?" is the refused
    // insertText, the second the tap. Ranges describe the text before the change, so '2' goes in
    // at 1,0 and the deletion names 1,1, the '2' itself, with nothing to replace it.
    std::vector<std::string> expected = {"begin?", "begin?", "began", "change 0,0 '4'", "change 1,0 '2'",
                                         "change 1,1 ''"};
    EXPECT_EQ(d->calls, expected);

    // Return asks the delegate; without an exit action the field keeps editing.
    d->calls.clear();
    // In a field a newline is the return key: it puts the return question and no change question,
    // as the single entry shows.
    typeText(*field, "\n");
    EXPECT_EQ(d->calls, std::vector<std::string>{"return?"});
    EXPECT_TRUE(field->isEditing());
    // With one, return ends editing.
    field->addAction([&](Control&, Event*) { ++exits; }, ControlEventEditingDidEndOnExit);
    // The delegate's refusal comes before the exit action: although one is now registered, it must
    // not run until return is allowed again.
    d->allowReturn = false;
    field->insertText("\n");
    EXPECT_EQ(exits, 0);
    d->allowReturn = true;
    field->insertText("\n");
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(field->isEditing());
    // The delegate hears of the end after it was asked about the return, so "ended" is the last
    // entry.
    EXPECT_EQ(d->calls.back(), "ended");
    EXPECT_EQ(field->text(), "4") << "return adds no text";
}

TEST_F(TextInput, FieldCountsRangesInUtf16AndDeletesWholeCharacters) {
    auto field = addView<TextField>(window, Rect(10, 10, 200, 30));
    field->becomeFirstResponder();
    typeText(*field, "a\U0001F600e\u0301");  // a, an emoji (two units), e with a combining accent
    // The units are 1 for a, 2 for the emoji's surrogate pair, 1 for e and 1 for the accent, which
    // puts the insertion point at 5. The length is 0 because nothing is selected.
    EXPECT_EQ(field->selectedRange(), (Range{5, 0}));
    // One deletion must take e and its accent together, and the next both units of the emoji.
    // Going back a single unit would leave a bare e, or half a surrogate pair, which is not valid
    // text.
    field->deleteBackward();
    EXPECT_EQ(field->text(), "a\U0001F600");
    field->deleteBackward();
    EXPECT_EQ(field->text(), "a");
    field->setSecureTextEntry(true);
    // Secure entry masks what is shown with one bullet for the one character left.
    EXPECT_EQ(field->dumpText(), "\u2022");
    field->setText("");
    field->setPlaceholder("Name");
    // The placeholder stands in for empty text and is not masked, although secure entry is still
    // on.
    EXPECT_EQ(field->dumpText(), "Name");
}

TEST_F(TextInput, TypingGoesToTheFirstResponder) {
    auto a = addView<TextField>(window, Rect(10, 10, 200, 30));
    auto b = addView<TextView>(window, Rect(10, 50, 200, 100));
    EXPECT_FALSE(typeIntoFirstResponder("lost")) << "nobody is editing";
    // The tap at y 25 lies in the field, which covers 10 to 40; the later one at y 100 lies in the
    // text view, which covers 50 to 150.
    app->tap(Point{50, 25});
    EXPECT_TRUE(typeIntoFirstResponder("one"));
    app->tap(Point{50, 100});
    EXPECT_FALSE(a->isEditing()) << "the field gave its place up";
    // A text view takes a newline as text, where a field would treat it as return.
    EXPECT_TRUE(typeIntoFirstResponder("two\nlines"));
    EXPECT_EQ(a->text(), "one");
    EXPECT_EQ(b->text(), "two\nlines");
}

// It refuses a lone "#" and counts the changes that went through, so the count tells accepted keys
// from refused ones.
struct NotesDelegate : TextViewDelegate {
    int changes = 0;
    bool textViewShouldChangeTextInRangeReplacementText(TextView&, Range, const std::string& s) override {
        return s != "#";
    }
    void textViewDidChange(TextView&) override { ++changes; }
};

TEST_F(TextInput, TextViewEditsAnnounceThemselves) {
    auto tv = addView<TextView>(window, Rect(10, 10, 200, 100));
    auto d = std::make_shared<NotesDelegate>();
    tv->setDelegate(d);
    int posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(TextViewTextDidChangeNotification, tv,
                                                                 [&](const Notification&) { ++posted; });
    // Text set from code is not an edit and posts nothing. The delegate is not told either: its
    // count below is 4 for the typed keys alone, with nothing added by the two setText calls.
    tv->setText("set from code");
    EXPECT_EQ(posted, 0);
    tv->setText("");
    // Of these five keys "#" is refused; a, b, the newline and c are the four changes that the
    // delegate and the observer must both count.
    typeText(*tv, "a#b\nc");
    EXPECT_EQ(tv->text(), "ab\nc");
    EXPECT_EQ(d->changes, 4);
    EXPECT_EQ(posted, 4);
    tv->deleteBackward();
    EXPECT_EQ(tv->text(), "ab\n");
    // Not editable: typing does nothing.
    tv->setEditable(false);
    EXPECT_FALSE(tv->isEditing());
    typeText(*tv, "zz");
    EXPECT_EQ(tv->text(), "ab\n");
}

TEST_F(TextInput, TextViewContentGrowsWithItsText) {
    auto tv = addView<TextView>(window, Rect(0, 0, 120, 60));
    std::string text;
    for (int i = 0; i < 30; ++i) text += "line ";
    tv->setText(text);
    turn();
    EXPECT_EQ(tv->contentSize().width, 120);
    EXPECT_GT(tv->contentSize().height, 60);
    // The scrollable height and sizeThatFits must give the same measure of the text at this width.
    // The height of 0 passed in does not limit the answer.
    EXPECT_EQ(tv->contentSize().height, tv->sizeThatFits(Size{120, 0}).height);
    // An empty range after the last character asks for the very end. Ranges count UTF-16 units,
    // hence utf16Length and not the byte count, though the two agree for this plain ASCII text.
    tv->scrollRangeToVisible(Range{utf16Length(text), 0});
    EXPECT_EQ(tv->contentOffset(), tv->maximumContentOffset());
    tv->scrollRangeToVisible(Range{0, 0});
    EXPECT_EQ(tv->contentOffset(), Point(0, 0));
}

}  // namespace
}  // namespace plat::test
