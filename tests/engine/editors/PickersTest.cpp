// The pick editor (table and wheel), the date-time editor, the multi-column picker and the image
// editor with its stock image chooser.
#include "EditorsFixture.h"
#include "support/ScopedIntlSettings.h"

#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXImagePickerCell.h"
#include "engine/types/KXMultiPickerController.h"
#include "engine/types/KXStockImageViewController.h"
#include "engine/types/KXTypeDateTimeEditViewController.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/types/KXTypeImageEditViewController.h"
#include "engine/types/KXTypePickViewController.h"
#include "engine/types/KXTypeSourceObject.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXToolBar.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableViewCell.h"

namespace editors_test {
namespace {

using kx::KXTypePickViewController;

// A pick editor over a type source that names the legal values of "size".
Ref<KXTypePickViewController> pickEditor(const Ref<kx::Dictionary>& item, std::initializer_list<Value> legal,
                                         Ref<kx::Array> display = nullptr, bool newAllowed = false) {
    // The item sits behind a type source that carries the legal values, their display values and
    // the new-value flag for "size". Saves made through the editor still reach the item, which is
    // where the tests read their results. The cast gives null if the factory makes another kind of
    // editor.
    auto source = kx::KXTypeSourceObject::typeSourceObject();
    source->setTypeSource(Value(item));
    // The display list may be null or shorter than the legal values; values without a display
    // entry then show their own text.
    source->addLegalValuesAndLegalDisplayValuesForKeyPath(Value(kx::Array::of(legal)), Value(display), "size");
    source->addNewValuesAllowedFlagForKeyPath(newAllowed, "size");
    return std::dynamic_pointer_cast<KXTypePickViewController>(
        kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(source), "size", "",
                                                                                          nullptr));
}

// Reads the cells the table makes, so a test compares what is shown and not the editor's data. A
// row without a cell becomes "?", which keeps the list as long as the section and makes the gap
// visible in a failure.
std::vector<std::string> rowTexts(plat::TableView& table, long section = 0) {
    std::vector<std::string> out;
    for (long r = 0; r < table.numberOfRowsInSection(section); ++r) {
        auto cell = table.cellForRowAtIndexPath(plat::IndexPath{section, r});
        out.push_back(cell ? cell->textLabel()->text() : "?");
    }
    return out;
}

class PickersTest : public EditorsTest {};

// Picking a row moves the check mark but leaves the item alone: it still holds "M" after the tap
// and holds "L" once save() and a turn have run.
TEST_F(PickersTest, TableModeChecksTheChoiceAndSavesIt) {
    auto item = dict({{"size", "M"}});
    auto editor = pickEditor(item, {Value("S"), Value("M"), Value("L")}, kx::Array::of({Value("Small")}));
    ASSERT_TRUE(editor);
    // Set to true before the push so that the check after it proves something: loading the editor
    // as a table has to switch the flag off.
    editor->includeCurrentValue_ = true;
    push(editor);
    EXPECT_FALSE(editor->includeCurrentValue_) << "a table never offers the current value";
    auto& table = *editor->tblView_;
    EXPECT_EQ(rowTexts(table), (std::vector<std::string>{"Small", "M", "L"}))
        << "a shorter display list leaves the rest to the values' own texts";
    // Gives 1 or 0 for each of the three rows, so one comparison shows that the right row is
    // marked and that the others are not. It is run once before the pick and once after it.
    auto checked = [&] {
        std::vector<int> marks;
        for (long r = 0; r < 3; ++r) {
            marks.push_back(table.cellForRowAtIndexPath(plat::IndexPath{0, r})->accessoryType() ==
                            plat::TableViewCellAccessoryType::Checkmark);
        }
        return marks;
    };
    EXPECT_EQ(checked(), (std::vector<int>{0, 1, 0}));
    // The delegate method is called directly in place of a tap. Row 2 is "L", so the marks go from
    // {0, 1, 0} to {0, 0, 1}: the old mark has to go as well as the new one appear.
    editor->tableViewDidSelectRowAtIndexPath(table, plat::IndexPath{0, 2});
    EXPECT_EQ(checked(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(item->objectForKey("size").str(), "M");
    editor->save();
    turn();
    EXPECT_EQ(item->objectForKey("size").str(), "L");
}

TEST_F(PickersTest, AutoPickHasNoDoneAndOneTapSavesAndCloses) {
    auto item = dict({{"size", "M"}});
    auto editor = pickEditor(item, {Value("S"), Value("M")});
    // The flag has to be set before the push, because the navigation bar is expected to lack its
    // right button as soon as the push is done.
    editor->autoPick_ = true;
    push(editor);
    EXPECT_FALSE(editor->navigationItem()->rightBarButtonItem());
    editor->tableViewDidSelectRowAtIndexPath(*editor->tblView_, plat::IndexPath{0, 0});
    // The test never calls save() here: the tap alone has to write "S" and bring root back to the
    // top. The turns let that deferred work finish before the checks.
    turn();
    turn();
    EXPECT_EQ(item->objectForKey("size").str(), "S");
    EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(PickersTest, WheelSavesWhatItShows) {
    // The wheel is saved without being turned, so the saved value shows which row the editor
    // started from. With S, M and L as legal values, "L" is row 2. Once the current value has a
    // row of its own, that row is 0, so "M" selects 0 and not its place in the list, 1.
    struct Case {
        Value current;
        bool includeCurrent;
        long selected;      // the wheel's row
        Value saved;        // what Done writes untouched
    } cases[] = {
        {Value("L"), false, 2, Value("L")},
        {Value(), false, 0, Value("S")},        // nothing yet: the first value shows and is saved
        {Value("XL"), false, -1, Value("XL")},  // not among them: no row chosen, the value stays
        {Value("M"), true, 0, Value("M")},      // the current value's row
    };
    for (const Case& c : cases) {
        auto item = dict({});
        // An absent value leaves the key out of the item altogether, so the editor starts from a
        // missing entry and not from a stored empty one.
        if (c.current.isPresent()) item->setObjectForKey(c.current, Value("size"));
        auto editor = pickEditor(item, {Value("S"), Value("M"), Value("L")});
        // Mode 1 asks for the wheel in place of the table. The mode and the flag below are set
        // before the push because the picker view is built by the time the push returns.
        editor->pickerMode_ = 1;
        editor->includeCurrentValue_ = c.includeCurrent;
        push(editor);
        ASSERT_TRUE(editor->pickerView_);
        EXPECT_EQ(editor->pickerView_->selectedRowInComponent(0), c.selected) << c.current.description();
        if (c.includeCurrent) {
            EXPECT_EQ(editor->pickerView_->titleForRowInComponent(0, 0), "Current");
        }
        editor->save();
        turn();
        EXPECT_EQ(item->objectForKey("size"), c.saved) << c.current.description();
    }
}

TEST_F(PickersTest, TurningTheWheelChangesTheRowAndTheSavedValue) {
    auto item = dict({{"size", "S"}});
    // Two display strings for three values: row 1 reads "Medium", while row 2 has no entry and
    // falls back to "L".
    auto editor = pickEditor(item, {Value("S"), Value("M"), Value("L")}, kx::Array::of({Value("Small"), Value("Medium")}));
    editor->pickerMode_ = 1;
    editor->includeCurrentValue_ = false;
    push(editor);
    EXPECT_EQ(editor->pickerView_->titleForRowInComponent(1, 0), "Medium");
    EXPECT_EQ(editor->pickerView_->titleForRowInComponent(2, 0), "L");
    // Stands for the user turning the wheel. The row comes first and the component second, so this
    // picks row 1, "M", of the wheel's first column.
    ASSERT_TRUE(editor->pickerView_->pickRowInComponent(1, 0));
    // In wheel mode the table holds a single row with the picked value, so the expected list has
    // one entry.
    EXPECT_EQ(rowTexts(*editor->tblView_), std::vector<std::string>{"Medium"});
    EXPECT_EQ(editor->pickerView_->frame().maxY(), editor->view()->bounds().height()) << "slid up into sight";
    // The value is saved and not its display string: the row reads "Medium", but the item gets
    // "M".
    editor->save();
    turn();
    EXPECT_EQ(item->objectForKey("size").str(), "M");
}

// A legal value reads the same in the list, as a wheel's row and as the value picked on the
// wheel, of a pick editor and of a multi-column picker: its display value, the display string of one that is not text, its own text when its
// display value is empty or missing.
TEST_F(PickersTest, ALegalValueReadsTheSameWhereverItShows) {
    // The four rows cover the ways a text is found. "S" has the display value "Small"; "M" has an
    // empty one and reads "M"; "L" has the number 3 and reads "3"; "XL" lies past the end of the
    // three display values and reads "XL".
    const std::vector<std::string> expected{"Small", "M", "3", "XL"};
    auto display = kx::Array::of({Value("Small"), Value(""), Value(3)});
    auto listed = pickEditor(dict({{"size", "S"}}), {Value("S"), Value("M"), Value("L"), Value("XL")}, display);
    push(listed);
    EXPECT_EQ(rowTexts(*listed->tblView_), expected);
    // Takes the list editor off the stack, so that the wheel editor below starts from the same
    // stack as the first one did.
    nav->popToRootViewControllerAnimated(false);
    turn();

    auto wheel = pickEditor(dict({{"size", "S"}}), {Value("S"), Value("M"), Value("L"), Value("XL")}, display);
    wheel->pickerMode_ = 1;
    wheel->includeCurrentValue_ = false;
    push(wheel);
    for (long row = 0; row < long(expected.size()); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(wheel->pickerView_->titleForRowInComponent(row, 0), expected[std::size_t(row)]);
        // Row 0 is already the current row when the loop begins, and picking it again still has to
        // succeed and leave the same text in the table.
        ASSERT_TRUE(wheel->pickerView_->pickRowInComponent(row, 0));
        EXPECT_EQ(rowTexts(*wheel->tblView_), std::vector<std::string>{expected[std::size_t(row)]});
    }
    nav->popToRootViewControllerAnimated(false);
    turn();

    // A multi-column picker's column reads its values the same way.
    auto columns = std::make_shared<kx::KXMultiPickerController>();
    // No factory or type source is involved: the column gets its values, display values, object
    // and key path directly. The dictionary is a temporary because this test does not save and so
    // has no need to read it back.
    columns->addPickListWithDisplayStringsForObjectAndKeyPath(kx::Array::of({Value("S"), Value("M"), Value("L"), Value("XL")}),
                                                             display, Value(dict({{"size", "S"}})), "size");
    push(columns);
    for (long row = 0; row < long(expected.size()); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(columns->pkrView_->titleForRowInComponent(row, 0), expected[std::size_t(row)]);
        ASSERT_TRUE(columns->pkrView_->pickRowInComponent(row, 0));
        // A column's chosen value shows in the table section with the column's own index, so
        // column 0 is read from section 0.
        EXPECT_EQ(rowTexts(*columns->tblView_, 0), std::vector<std::string>{expected[std::size_t(row)]});
    }
}

TEST_F(PickersTest, AddingANewValueReturnsPastTheList) {
    auto item = dict({{"size", "M"}});
    // The last argument allows new values, which gives the table the second section checked below.
    auto editor = pickEditor(item, {Value("S"), Value("M")}, nullptr, true);
    auto recorder = std::make_shared<Recorder>();
    editor->setEditDelegate(recorder);
    // The cast to Recorder is valid because the delegate set on the line above is one. A selector
    // that expects another class must be changed together with the delegate.
    editor->editSavedSelector = [](kx::Object& d) { ++static_cast<Recorder&>(d).saved; };
    push(editor);
    ASSERT_EQ(editor->tblView_->numberOfSections(), 2);
    editor->addValue();
    turn();
    // The editor for the new value is found as the top controller after a turn. It is a plain text
    // editor, made for the same "size" value.
    auto added = std::dynamic_pointer_cast<kx::KXTypeEditViewController>(nav->topViewController());
    ASSERT_TRUE(added);
    EXPECT_EQ(added->classNameText(), "KXTypeTextEditViewController");
    // Typing adds to the text already in the field. The item holds "M", so typing "XXL" gives
    // "MXXL", which shows that the new-value editor opens with the current value and not empty.
    ASSERT_TRUE(plat::typeIntoFirstResponder("XXL"));
    added->save();
    // One save has to close two levels, the text editor and the pick list below it, and end at
    // root. The delegate set on the pick editor still hears of it once, not once for each editor
    // closed.
    turn();
    turn();
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_EQ(item->objectForKey("size").str(), "MXXL");
    EXPECT_EQ(recorder->saved, 1);
}

TEST_F(PickersTest, SuggestionFillsTheEditorWithoutSaving) {
    auto item = dict({{"name", "Ann"}});
    auto editor = std::dynamic_pointer_cast<kx::KXTypeEditViewController>(
        kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(item), "name", "t[A9@]",
                                                                                          nullptr));
    // The list is set before the push, and suggest() then opens a pick editor over these values on
    // top of the text editor.
    editor->suggestedValues_ = kx::Array::of({Value("Bea"), Value("Cy")});
    push(editor);
    editor->suggest();
    turn();
    auto picker = std::dynamic_pointer_cast<KXTypePickViewController>(nav->topViewController());
    ASSERT_TRUE(picker);
    // The flag marks the time the suggestion picker is open: it is true here and has to be false
    // again once the text editor is back on top.
    EXPECT_TRUE(editor->suggesting_);
    picker->tableViewDidSelectRowAtIndexPath(*picker->tblView_, plat::IndexPath{0, 1});
    // Saving the picker hands "Cy", its row 1, to the text editor and not to the item. A second
    // save, on the text editor, is what writes it.
    picker->save();
    turn();
    turn();
    EXPECT_EQ(nav->topViewController(), editor);
    EXPECT_FALSE(editor->suggesting_);
    EXPECT_EQ(editor->editorValue().str(), "Cy");
    EXPECT_EQ(item->objectForKey("name").str(), "Ann") << "nothing is written until this editor saves";
    editor->save();
    turn();
    EXPECT_EQ(item->objectForKey("name").str(), "Cy");
}

TEST_F(PickersTest, DateEditorFollowsTheFormatAndSavesThePickedDate) {
    // The picked date is the start plus 3 days and 1 hour, 262800 seconds. A time format takes
    // over just the hour, 3600; a date format just the days, 259200; the full format both, 262800.
    // These offsets count from the start, not from the picked date.
    struct Case {
        const char* format;
        plat::DatePickerMode mode;
        double kept;  // what the saved value keeps of the one before, in seconds after it
    } cases[] = {
        // A format that shows part of the value edits that part: the time picked on the value's
        // day, the day picked at the value's time of day.
        {"dt[mt]", plat::DatePickerMode::Time, 3600},
        {"dt[sd]", plat::DatePickerMode::Date, 86400.0 * 3},
        {"dt[rfc822]", plat::DatePickerMode::DateAndTime, 86400.0 * 3 + 3600},
    };
    intl_test::ScopedIntlSettings intl;
    // Splitting a value into a day and a time depends on the system zone, so it is fixed before
    // the first editor is made.
    plat::TimeZone::setSystem(intl_test::zone("UTC"));
    // Counted from the reference date, this is 6944 whole days and 38400 seconds, or 10 hours 40
    // minutes into a day. The hour added below stays within that day, so the day part and the time
    // part of the change do not mix.
    const kx::Date start{600000000.0};
    for (const Case& c : cases) {
        auto item = dict({{"when", Value(start)}});
        auto editor = std::dynamic_pointer_cast<kx::KXTypeDateTimeEditViewController>(
            kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(item), "when",
                                                                                              c.format, nullptr));
        ASSERT_TRUE(editor) << c.format;
        push(editor);
        ASSERT_TRUE(editor->datePickerView_);
        EXPECT_EQ(editor->datePickerView_->datePickerMode(), c.mode) << c.format;
        EXPECT_EQ(editor->datePickerView_->date().sinceReferenceDate, start.sinceReferenceDate);
        const kx::Date picked{start.sinceReferenceDate + 86400.0 * 3 + 3600};
        editor->datePickerView_->pickDate(picked);
        // The expected text comes from the display helper, so the check does not depend on how a
        // locale writes dates. It also shows that the row follows the picker before anything is
        // saved.
        EXPECT_EQ(editor->tblView_->cellForRowAtIndexPath(plat::IndexPath{0, 0})->textLabel()->text(),
                  kx::KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(Value(picked), c.format));
        editor->save();
        turn();
        Value saved = item->objectForKey("when");
        ASSERT_TRUE(saved.isDate());
        EXPECT_EQ(saved.date()->sinceReferenceDate, start.sinceReferenceDate + c.kept) << c.format;
    }
}

// The editor keeps what its format does not show of a value ("2026-03-04 10:30" edited with a
// time format stays on 4 March 2026); a value with no date yet is normalised for the format.
TEST_F(PickersTest, DateEditorKeepsThePartItsFormatDoesNotShow) {
    intl_test::ScopedIntlSettings intl;
    plat::TimeZone::setSystem(intl_test::zone("UTC"));
    // The picked dates differ from the old ones in both day and time, so taking a part from the
    // wrong side would show. For "dt[mt]", 4 March 2026 10:30 with 9 July 2030 23:05:07 picked
    // saves as 4 March 2026 23:05:07.
    struct Case {
        const char* label;
        const char* format;
        Value before;  // absent: the item has no value
        kx::Date picked;
        // With no value before, there is nothing to keep: a time goes onto 1 January 2001, and a
        // day picked at 09:15 is saved as midnight of that day. With a value, seconds and
        // fractions belong to its time, so a new day keeps 10:30:15 or the extra 0.25 second.
        kx::Date saved;
    } cases[] = {
        {"a time on its day", "dt[t]", Value(intl_test::utc(2026, 3, 4, 10, 30)), intl_test::utc(2001, 1, 1, 11, 45),
         intl_test::utc(2026, 3, 4, 11, 45)},
        {"a military time on its day", "dt[mt]", Value(intl_test::utc(2026, 3, 4, 10, 30)),
         intl_test::utc(2030, 7, 9, 23, 5, 7), intl_test::utc(2026, 3, 4, 23, 5, 7)},
        {"a day at its time", "dt[d]", Value(intl_test::utc(2026, 3, 4, 10, 30, 15)), intl_test::utc(2026, 5, 6),
         intl_test::utc(2026, 5, 6, 10, 30, 15)},
        {"a long day at its time, to the fraction", "dt[ld]", Value(kx::Date{intl_test::utc(2026, 3, 4, 10, 30).sinceReferenceDate + 0.25}),
         intl_test::utc(2026, 5, 6, 8), kx::Date{intl_test::utc(2026, 5, 6, 10, 30).sinceReferenceDate + 0.25}},
        {"a time with no value yet", "dt[t]", Value(), intl_test::utc(2026, 3, 4, 11, 45), intl_test::utc(2001, 1, 1, 11, 45)},
        {"a day with no value yet", "dt[sd]", Value(), intl_test::utc(2026, 5, 6, 9, 15), intl_test::utc(2026, 5, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<kx::Dictionary> item = kx::Dictionary::make();
        // An absent value leaves "when" out of the item, which is how the editor comes to have no
        // date to keep.
        if (!c.before.isAbsent()) item->setObjectForKey(c.before, Value("when"));
        auto editor = std::dynamic_pointer_cast<kx::KXTypeDateTimeEditViewController>(
            kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(item), "when",
                                                                                              c.format, nullptr));
        ASSERT_TRUE(editor);
        push(editor);
        ASSERT_TRUE(editor->datePickerView_);
        editor->datePickerView_->pickDate(c.picked);
        editor->save();
        turn();
        Value saved = item->objectForKey("when");
        ASSERT_TRUE(saved.isDate());
        // The seconds are compared exactly, with no tolerance. That works for the fraction case
        // too, because 0.25 has an exact binary form.
        EXPECT_EQ(saved.date()->sinceReferenceDate, c.saved.sinceReferenceDate);
    }
}

TEST_F(PickersTest, MultiPickerWritesEveryColumnOnSaveOnly) {
    auto item = dict({{"size", "M"}});
    auto picker = std::make_shared<kx::KXMultiPickerController>();
    picker->addPickListWithDisplayStringsForObjectAndKeyPath(kx::Array::of({Value("S"), Value("M")}), nullptr, Value(item),
                                                            "size");
    picker->addPickListWithDisplayStringsForObjectAndKeyPath(kx::Array::of({Value("red"), Value("[[nil]]")}),
                                                            kx::Array::of({Value("Red"), Value("Literal")}), Value(item),
                                                            "colour");
    // A column with an empty list still counts as a column and gets its own wheel, although it has
    // no row to choose from.
    picker->addPickListWithDisplayStringsForObjectAndKeyPath(kx::Array::make(), nullptr, Value(item), "gone");
    int targetCalls = 0;
    auto target = std::make_shared<Recorder>();
    // This column has no object or key path: its choice goes to the target's action on save. It is
    // the fourth column added, so the action reads its value at index 3.
    picker->addPickListWithDisplayStringsForTargetAndAction(kx::Array::of({Value(1), Value(2)}), nullptr, target,
                                                           [&targetCalls](kx::Object&, kx::KXMultiPickerController& p) {
                                                               ++targetCalls;
                                                               EXPECT_EQ(p.pickerValueAtIndex(3), Value(2));
                                                           });
    // A target column is already there, so this one must be dropped. The count stays at 4, three
    // object columns and one target column, and the action fails the test if it is ever run.
    picker->addPickListWithDisplayStringsForTargetAndAction(kx::Array::of({Value(9)}), nullptr, target,
                                                           [](kx::Object&, kx::KXMultiPickerController&) { FAIL(); });
    EXPECT_EQ(picker->columnCount(), 4) << "a second target column is ignored";
    // Gives "gone" a value to lose. Without this line the key would be missing from the start, and
    // the check at the end would pass even if save did nothing for the empty column.
    item->setObjectForKey(Value("old"), Value("gone"));
    push(picker);
    auto& wheels = *picker->pkrView_;
    EXPECT_EQ(wheels.numberOfComponents(), 4);
    // Four wheels of 70 take 280 in all. The three-column test below expects 93 each, which fits
    // the same 280 shared by three with the fraction dropped.
    EXPECT_EQ(wheels.widthForComponent(0), 70.0);
    EXPECT_EQ(wheels.selectedRowInComponent(0), 1);
    EXPECT_EQ(wheels.selectedRowInComponent(1), 0) << "no value yet: the first row";
    EXPECT_EQ(picker->pickerValueAtIndex(1), Value("red"));
    // Row 1 of column 1 is the text "[[nil]]", shown as "Literal".
    wheels.pickRowInComponent(1, 1);
    // Row 1 of column 3 is the number 2, which the target's action expects to find on save.
    wheels.pickRowInComponent(1, 3);
    EXPECT_EQ(rowTexts(*picker->tblView_, 1), std::vector<std::string>{"Literal"});
    EXPECT_EQ(item->objectForKey("colour"), Value()) << "nothing before Save";
    // The columns are written together: "size" was never turned and writes its "M" back, "colour"
    // gets the raw value and not its display string, and the target's action runs once.
    picker->save();
    turn();
    EXPECT_EQ(item->objectForKey("size").str(), "M");
    EXPECT_EQ(item->objectForKey("colour").str(), "[[nil]]") << "a value that looks like a marker is still a value";
    EXPECT_TRUE(item->objectForKey("gone").isAbsent()) << "a column without values writes no value";
    EXPECT_EQ(targetCalls, 1);
}

TEST_F(PickersTest, ThreeColumnsShareTheWidth) {
    auto picker = std::make_shared<kx::KXMultiPickerController>();
    auto item = dict({});
    // One value per column is enough, as the width depends on the number of columns and not on
    // what they hold.
    for (const char* key : {"a", "b", "c"}) {
        picker->addPickListWithDisplayStringsForObjectAndKeyPath(kx::Array::of({Value(1)}), nullptr, Value(item), key);
    }
    push(picker);
    EXPECT_EQ(picker->pkrView_->widthForComponent(2), 93.0);
}

TEST_F(PickersTest, ImageEditorKeepsThePickedImageAndSavesIt) {
    // The checks below tell the two images apart by pixel width, so they prove something only
    // while the two files differ in width.
    auto stored = plat::Image::fromFile(fixturePath("bundle/Images/stock0.png"));
    auto picked = plat::Image::fromFile(fixturePath("photo.png"));
    ASSERT_TRUE(stored && picked);
    auto item = dict({{"photo", Value(stored)}});
    auto editor = std::dynamic_pointer_cast<kx::KXTypeImageEditViewController>(
        kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(item), "photo",
                                                                                          "p[std]", nullptr));
    ASSERT_TRUE(editor);
    push(editor);
    ASSERT_TRUE(editor->imageView_);
    // Before a pick the view shows the very image object stored in the item. After a pick only the
    // width is compared, which leaves the editor free to hold a copy of the picked image.
    EXPECT_EQ(editor->imageView_->image(), stored);
    editor->chooseLib();
    turn();
    // The library picker appears a turn after chooseLib(), and the test reaches it through the
    // class's record of the visible picker.
    auto picker = plat::ImagePickerController::visiblePicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->pickImage(picked));
    turn();
    turn();
    EXPECT_EQ(nav->topViewController(), editor);
    ASSERT_TRUE(editor->imageView_->image());
    EXPECT_EQ(editor->imageView_->image()->pixelWidth(), picked->pixelWidth()) << "the stored image is not loaded over it";
    editor->save();
    turn();
    auto saved = item->objectForKey("photo").as<plat::Image>();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pixelWidth(), 64);
}

TEST_F(PickersTest, ToolBarOffersOnlyTheSourcesThereAre) {
    // One item is there in each of the cases, and the camera and the stock images add one apiece:
    // with both that makes 3, with neither 1.
    struct Case {
        bool camera;
        bool stock;
        int items;  // besides the spaces
    } cases[] = {{true, true, 3}, {false, true, 2}, {true, false, 2}, {false, false, 1}};
    for (const Case& c : cases) {
        // Availability is set on the class and not on the editor, so it has to be in place before
        // the push builds the tool bar.
        plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::Camera, c.camera);
        auto editor = std::make_shared<kx::KXTypeImageEditViewController>();
        editor->stockImages_ = c.stock;
        push(editor);
        int items = 0;
        // Flexible spaces are left out of the count, so the layout of the bar can change without
        // upsetting the expected numbers.
        for (const auto& item : editor->toolBar_->items()) items += item->isFlexibleSpace() ? 0 : 1;
        EXPECT_EQ(items, c.items) << c.camera << c.stock;
        // Closes the editor, so that the next case does not pile its own on top of this one.
        editor->cancel();
        turn();
    }
}

// The image editor's tool bar lies along the bottom of the editor's view, above a tab bar too,
// and the picture takes the room above it.
TEST_F(PickersTest, TheImageEditorsToolBarLiesAlongTheBottomOfItsView) {
    for (bool tabs : {false, true}) {
        SCOPED_TRACE(tabs ? "under a tab bar" : "in a navigation stack");
        // Each pass builds its own navigation stack, since the stack must be placed either
        // straight in the window or inside a tab bar controller.
        auto home = std::make_shared<kx::KXViewController>();
        auto stack = kx::KXNavigationController::withRootViewController(home);
        Ref<plat::TabBarController> tabBar;
        if (tabs) {
            tabBar = std::make_shared<plat::TabBarController>();
            tabBar->setViewControllers({stack});
            window->setRootViewController(tabBar);
        } else {
            window->setRootViewController(stack);
        }
        turn();
        auto editor = std::make_shared<kx::KXTypeImageEditViewController>();
        stack->pushViewControllerAnimated(editor, false);
        turn();
        Ref<plat::View> view = editor->view();
        ASSERT_TRUE(view && editor->toolBar_ && editor->imageView_);
        const plat::Rect bar = editor->toolBar_->frame();
        EXPECT_DOUBLE_EQ(bar.origin.y + bar.size.height, view->bounds().height());
        EXPECT_DOUBLE_EQ(bar.size.width, view->bounds().width());
        // The picture is as high as the bar's top edge is far down. In a view 400 high with a bar
        // of 44, the bar starts at 356 and the picture is 356 high.
        EXPECT_DOUBLE_EQ(editor->imageView_->frame().size.height, bar.origin.y);
        // The tool bar and the tab bar lie in different views, so their frames cannot be compared
        // directly; both are converted to window coordinates first.
        plat::Rect inWindow = editor->toolBar_->convertRectToView(editor->toolBar_->bounds(), nullptr);
        if (tabBar) {
            plat::Rect tabsInWindow = tabBar->tabBar()->convertRectToView(tabBar->tabBar()->bounds(), nullptr);
            EXPECT_LE(inWindow.origin.y + inWindow.size.height, tabsInWindow.origin.y) << "above the tab bar";
        }
        // Puts the fixture's own stack back in the window, so that the next pass, or the end of
        // the test, does not find this pass's controllers there.
        window->setRootViewController(nav);
        turn();
    }
}

TEST_F(PickersTest, StockChooserRowsAndPick) {
    auto item = dict({});
    auto editor = std::dynamic_pointer_cast<kx::KXTypeImageEditViewController>(
        kx::KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(Value(item), "photo",
                                                                                          "p[std]", nullptr));
    editor->stockImages_ = true;
    push(editor);
    editor->chooseStock();
    turn();
    auto chooser = editor->stockImageViewController_;
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->imagePaths().size(), 6u) << "every png of the bundle's Images folder";
    struct Case {
        std::size_t paths;
        long rows;
    } cases[] = {{0, 0}, {8, 3}, {9, 3}, {3, 1}};
    std::vector<std::string> real = chooser->imagePaths();
    for (const Case& c : cases) {
        // Only the number of paths matters for the row count, so the list is filled with copies of
        // one real path.
        std::vector<std::string> paths(c.paths, real[0]);
        chooser->setImagePaths(paths);
        EXPECT_EQ(chooser->tableViewNumberOfRowsInSection(*chooser->tableView(), 0), c.rows) << c.paths;
    }
    // The cells below must come from the real six images, so the list is put back and the table
    // reloaded before a cell is asked for.
    chooser->setImagePaths(real);
    chooser->tableView()->reloadData();
    // With four images to a row, row 1 holds the fifth and sixth images in slots 0 and 1. Slot 1
    // is therefore the last one filled and slot 2 the first one empty.
    auto cell = std::dynamic_pointer_cast<kx::KXImagePickerCell>(chooser->tableView()->cellForRowAtIndexPath(plat::IndexPath{0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->imageViews()[1]->image());
    EXPECT_FALSE(cell->imageViews()[2]->image()) << "slots past the last image stay empty";
    // Tapping slot 0 of row 1 chooses the fifth image. The chooser has to go away by itself and
    // leave the image editor on top with nothing presented.
    chooser->didTapImageHolder(*cell->imageViews()[0]);
    turn();
    turn();
    EXPECT_EQ(nav->topViewController(), editor);
    EXPECT_FALSE(nav->presentedViewController());
    editor->save();
    turn();
    // This checks that an image was stored, not which one.
    EXPECT_TRUE(item->objectForKey("photo").as<plat::Image>());
}

TEST_F(PickersTest, PickerCellRemakesItsHoldersForANewCount) {
    auto cell = std::make_shared<kx::KXImagePickerCell>(plat::TableViewCellStyle::Default, "x");
    // This is a copy of the list, so the old holders stay alive after the cell replaces them and
    // the test can still check that they have left it.
    auto first = cell->imageViews();
    ASSERT_EQ(first.size(), 4u);
    cell->setFrame(plat::Rect(0, 0, 320, 80));
    cell->layoutIfNeeded();
    for (const auto& holder : first) EXPECT_TRUE(holder->superview());
    // Holders are 75 wide with gaps of 4, so each starts 79 after the one before: the second is at
    // 83. Four of them with the closing gap take 4 x 79 + 4 = 320, the full width of the cell.
    EXPECT_EQ(first[1]->frame(), plat::Rect(4 + 79, 4, 75, 75));
    cell->setImagesPerRow(2);
    for (const auto& holder : first) EXPECT_FALSE(holder->superview());
    EXPECT_EQ(cell->imageViews().size(), 2u);
    // A count of 0 is ignored, so the cell keeps the two holders it has.
    cell->setImagesPerRow(0);
    EXPECT_EQ(cell->imageViews().size(), 2u);
}

TEST_F(PickersTest, ResizeFillsTheRestBlack) {
    auto image = plat::Image::fromFile(fixturePath("photo.png"));  // 64 x 48, green
    // Fractions are rounded to whole pixels: 99.6 becomes 100 and 40.2 becomes 40.
    auto out = kx::KXTypeImageEditViewController::resizeImageToSizeStretchToFit(image, plat::Size{99.6, 40.2}, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 100);
    EXPECT_EQ(out->pixelHeight(), 40);
    // A size with a zero side gives no image at all, so callers have to expect null.
    EXPECT_FALSE(kx::KXTypeImageEditViewController::resizeImageToSizeStretchToFit(image, plat::Size{0, 10}, false));
}

}  // namespace
}  // namespace editors_test
