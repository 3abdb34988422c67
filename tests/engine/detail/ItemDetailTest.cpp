// The item-detail screen: rows from configured groups, default rows and the item's own
// properties; the metric of each row and its height; the focus item and the title; stepping
// to the previous and next item; taps, drill-downs and edit mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../actions/ActionsFixture.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXJsonSource.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXSortManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXItemViewController.h"
#include "engine/types/KXTypeEditViewController.h"
#include "engine/types/KXTypeImageEditViewController.h"
#include "engine/ui/KXCellMetric.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXItemCell.h"
#include "engine/ui/KXLabeledCell.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXWebView.h"
#include "platform/graphics/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshControl.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace detail_test {

using actions_test::dict;
using kx::Array;
using kx::Dictionary;
using kx::KXCellMetric;
using kx::KXDisplayDefinition;
using kx::KXItemViewController;
using kx::Ref;
using kx::Value;

// Builds one configured row. A null label leaves label_ unset rather than empty. The type and the
// format go together: the tests pass other pairs for pictures, HTML and a value that has no
// editor.
Ref<KXDisplayDefinition> row(const char* keyPath, const char* label, unsigned type = 1,
                             const char* format = "t[A9@]") {
    auto d = std::make_shared<KXDisplayDefinition>();
    d->dataSourceKeyPath_ = keyPath;
    if (label) d->label_ = label;
    d->dataType_ = type;
    d->dataTypeFormat_ = format;
    return d;
}

// Each call makes a new dictionary. Two persons with the same fields are therefore equal as values
// but are different objects, which is why tests about replaced items compare object() and the
// others compare the values.
Ref<Dictionary> person(const char* id, const char* name, const char* city) {
    return dict({{Value("id"), Value(id)}, {Value("name"), Value(name)}, {Value("city"), Value(city)}});
}

// A fresh list on each call, like the persons in it. Ids and names both run in ascending order, so
// the position of an item can be read off its name: Ada 1, Bea 2, Chen 3.
Ref<Array> people() {
    return Array::of({Value(person("p1", "Ada", "London")), Value(person("p2", "Bea", "Oslo")),
                      Value(person("p3", "Chen", "Lisbon"))});
}

// Fixture for the detail screen, on top of the navigation stack, window and test clock of
// ActionsTest. Its helpers push a screen, read the metrics the screen worked out for its rows, and
// tap rows by their place in the table.
class ItemDetail : public actions_test::ActionsTest {
protected:
    void SetUp() override {
        // The base set-up runs first, so the bundle path set after it is the one in force. The
        // layout and controller managers are shared, so they are emptied to keep what an earlier
        // test left there from being used with this bundle.
        ActionsTest::SetUp();
        plat::Bundle::setMainBundlePath(std::string(KX_FIXTURES_DIR) + "/detail/bundle");
        kx::KXLayoutManager::sharedInstance()->removeAllObjects();
        kx::KXControllerManager::sharedInstance()->removeAllObjects();
    }
    void TearDown() override {
        // The window lets go of its screens first, while what the base fixture set up is still
        // there.
        window->setRootViewController(nullptr);
        ActionsTest::TearDown();
    }

    // A detail screen bound to the value, pushed and shown.
    Ref<KXItemViewController> show(const Value& source, std::function<void(KXItemViewController&)> configure = {}) {
        // The source and the caller's properties are set before the push, so the screen has them
        // when it is first shown and makes its rows. A property set after show() returns would
        // reach rows that are already built.
        auto screen = std::make_shared<KXItemViewController>();
        screen->setDataSource(source);
        if (configure) configure(*screen);
        nav->pushViewControllerAnimated(screen, false);
        runFor(1);
        return screen;
    }

    // Takes the section first and the row second, the opposite of IndexPath::forRowInSection.
    // Swapped arguments still compile, as both are plain numbers.
    static Ref<KXCellMetric> metric(KXItemViewController& s, long section, long r) {
        return s.getMetricForSectionAndRow(section, r);
    }

    // Flattens the sections into one list in display order. A display definition gives its key
    // path, or an empty string if it has none; a plain element such as "age" gives its own text.
    // Section breaks do not show in the result, so a test that cares about them checks the section
    // count as well.
    static std::vector<std::string> keyPaths(const KXItemViewController& s) {
        std::vector<std::string> out;
        for (const auto& section : s.sections()) {
            for (const Value& element : *section) {
                if (auto d = element.as<KXDisplayDefinition>()) out.push_back(d->dataSourceKeyPath_.value_or(""));
                else out.push_back(element.str());
            }
        }
        return out;
    }

    // Taps the middle of a row, as a finger would.
    void tapRow(KXItemViewController& s, long section, long r) {
        auto table = s.propsView();
        plat::Rect rect = table->rectForRowAtIndexPath(plat::IndexPath::forRowInSection(r, section));
        // The rectangle is in the table's coordinates, and the tap is delivered by the
        // application, so the middle point is converted with no target view, which means the
        // window.
        app->tap(table->convertPointToView(plat::Point{rect.origin.x + rect.size.width / 2,
                                                        rect.origin.y + rect.size.height / 2},
                                           nullptr));
        // Gives the tap, and a push or a deselection it starts, time to finish before the test
        // looks at the result.
        runFor(1);
    }
};

// Each group becomes a section, in the order given. A row hidden because its value is empty still
// counts as a row: the second section has three rows, and the hidden one disappears by having a
// height of 0. Row numbers therefore stay the same whatever the values are.
TEST_F(ItemDetail, ConfiguredGroupsBecomeSectionsWithMeasuredRows) {
    auto item = dict({{Value("name"), Value("Ada")},
                      {Value("note"), Value(std::string(400, 'x') + " end of a long note that wraps over lines")},
                      {Value("empty"), Value("")},
                      {Value("age"), Value(36)}});
    auto name = row("name", "Name");
    name->badgeKeyPath_ = "age";
    auto note = row("note", "Note", 1, "t[A9@+]");
    // This row and the hidden one below read the same empty value, so the difference between them
    // comes from their flags alone: one shows a mark, the other takes no height.
    auto empty = row("empty", "Empty");
    empty->markOnEmpty_ = true;
    auto hidden = row("empty", "Hidden");
    hidden->hideOnEmpty_ = true;
    auto groups = Array::of({Value(Array::of({Value(name), Value(note)})),
                             Value(Array::of({Value(empty), Value(hidden), Value("age")}))});
    auto s = show(Value(item), [&](KXItemViewController& v) {
        v.setValueForKey(Value(groups), "groups");
        v.minLabelWidth_ = 80;
    });
    ASSERT_EQ(s->sections().size(), 2u);
    EXPECT_EQ(keyPaths(*s), (std::vector<std::string>{"name", "note", "empty", "empty", "age"}));
    ASSERT_EQ(s->propsView()->numberOfSections(), 2);
    EXPECT_EQ(s->propsView()->numberOfRowsInSection(1), 3);

    // Texts, types and badges.
    EXPECT_EQ(metric(*s, 0, 0)->labelText, "Name");
    EXPECT_EQ(metric(*s, 0, 0)->badgeText, "36");
    EXPECT_EQ(metric(*s, 0, 0)->pathObject, Value("Ada"));
    EXPECT_EQ(metric(*s, 1, 0)->valueText, "[empty]");  // marked because the value is empty
    EXPECT_EQ(metric(*s, 1, 2)->pathObject, Value(36)); // a key-path row reads the item
    // The element was just the key path "age", with no type given; the type comes from the value
    // found there, a number.
    EXPECT_EQ(metric(*s, 1, 2)->type, 2u);
    EXPECT_TRUE(metric(*s, 1, 1)->alternatingRow);

    // Heights: one line gets the 35-point minimum; the wrapped note its height plus 10; an
    // empty row marked hide-on-empty none at all.
    EXPECT_EQ(metric(*s, 0, 0)->rowHeight, 35);
    const auto& noteMetric = *metric(*s, 0, 1);
    EXPECT_GT(noteMetric.valueCGSize.height, 35);
    // rowHeight is a float and the measured size is not, so the size is narrowed before the 10 is
    // added. A note measured at 90 points would get a row of 100.
    EXPECT_FLOAT_EQ(noteMetric.rowHeight, float(noteMetric.valueCGSize.height) + 10);
    EXPECT_EQ(metric(*s, 1, 1)->rowHeight, 0);
    // Every label column is as wide as the widest label, at least the minimum.
    for (long sec = 0; sec < 2; ++sec) {
        for (long r = 0; r < s->propsView()->numberOfRowsInSection(sec); ++r) {
            EXPECT_FLOAT_EQ(metric(*s, sec, r)->labelWidth, s->labelWidth());
        }
    }
    EXPECT_GE(s->labelWidth(), 80);

    // The cell shows the row's label and value.
    auto cell = std::dynamic_pointer_cast<kx::KXLabeledCell>(
        s->propsView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->labelLabel()->text(), "Name");
    // Compares pointers: the cell holds the very metric the screen keeps for the row, not an equal
    // copy.
    EXPECT_EQ(cell->cellMetric(), metric(*s, 0, 0));
    auto shown = std::dynamic_pointer_cast<plat::Label>(cell->valueView());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), "Ada");
}

// With neither groups nor automatic display, the first row depends on whether the item has a name
// or a title. The description row is there even when the item has no description, as in the titled
// case, and it is the one row left for an item that has nothing.
TEST_F(ItemDetail, WithoutGroupsTheItemGetsANameAndADescriptionRow) {
    struct Case {
        const char* label;
        Value source;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"a named item", Value(dict({{Value("name"), Value("Ada")}, {Value("description"), Value("x")}})),
         {"name", "description"}},
        {"a titled item", Value(dict({{Value("title"), Value("Report")}})), {"title", "description"}},
        {"an empty list: one shared empty item", Value(Array::make()), {"description"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto s = show(c.source);
        EXPECT_EQ(keyPaths(*s), c.rows);
        EXPECT_EQ(s->title(), "Item");
        // A single dictionary is not counted as a list of one: the count is 0 and there is nothing
        // to step to. The title stays "Item" even for the item named Ada, unlike with automatic
        // display, where the name becomes the title.
        EXPECT_EQ(s->itemCount(), 0);
        EXPECT_FALSE(s->hasPrev());
        EXPECT_FALSE(s->hasNext());
        nav->popViewControllerAnimated(false);
    }
    auto s = show(Value(Array::make()));
    Value first = s->focusItem();
    EXPECT_TRUE(first.isDictionary());
    // Asking twice must give the same object. Were an empty item made on each call, something
    // written to one would be missing from the next.
    EXPECT_EQ(s->focusItem().object(), first.object());
}

TEST_F(ItemDetail, AutoDisplayMakesRowsFromTheItemsOwnProperties) {
    // The endings of two keys matter here: "_hidden" keeps a property off the screen, and
    // "_display_template" marks its value as a template to fill in from the item.
    auto item = dict({{Value("name"), Value("Ada")},
                      {Value("phone"), Value("+44 20 7946 0000")},
                      {Value("secret_hidden"), Value("s")},
                      {Value("greeting_display_template"), Value("Hello $ITEM(name)")},
                      {Value("address"), Value(dict({{Value("city"), Value("London")}}))}});
    auto s = show(Value(item), [](KXItemViewController& v) {
        v.autoDisplay_ = true;
        v.autoPhone_ = true;
    });
    // The document's order; hidden keys never show.
    EXPECT_EQ(keyPaths(*s), (std::vector<std::string>{"name", "phone", "greeting_display_template", "address"}));
    auto phone = s->sectionAtIndex(0)->objectAtIndex(1).as<KXDisplayDefinition>();
    ASSERT_TRUE(phone->tapAction());
    // autoPhone_ gave this row its action; the definition was made by the screen, not by the test.
    EXPECT_EQ(phone->tapAction()->actionId_, "dialPhone");
    // As the action reads what it is given: resolved.
    auto macros = kx::KXMacroManager::sharedInstance();
    EXPECT_EQ(macros->resolveMacroWithItemAndKey(phone->tapAction()->propertyOverrides_->objectForKey("number"), {}, {}),
              Value("+44 20 7946 0000"));
    EXPECT_EQ(macros->resolveMacroWithItemAndKey(Value(*phone->tapAction()->approveActionOverride_), {}, {}),
              Value("Call +44 20 7946 0000?"));
    // A template key shows its template, labelled with the rest of the key.
    EXPECT_EQ(metric(*s, 0, 2)->labelText, "greeting");
    EXPECT_EQ(metric(*s, 0, 2)->valueText, "Hello Ada");
    // A nested dictionary has no text of its own, so its row shows a general word.
    EXPECT_EQ(metric(*s, 0, 3)->valueText, "Record");
    EXPECT_EQ(s->title(), "Ada");

    // Promotion: the image first, then the title, then the description, then the rest.
    auto promoted = dict({{Value("city"), Value("Oslo")},
                          {Value("description"), Value("About")},
                          {Value("image"), Value("http://example.com/a.png")},
                          {Value("title"), Value("Bea")}});
    auto p = show(Value(promoted), [](KXItemViewController& v) {
        v.autoDisplay_ = true;
        v.setValueForKey(Value(true), "autoPromote");
    });
    EXPECT_EQ(keyPaths(*p), (std::vector<std::string>{"image", "title", "description", "city"}));
    // The first screen is still alive under the second. Its four rows, five properties less the
    // hidden one, are not changed by building the other.
    EXPECT_EQ(s->sectionAtIndex(0)->count(), 4u);
}

// A tap on an automatic phone row asks before it dials, whatever the bundle gives as the
// question: an empty or a missing translation asks all the same, in the engine's own words.
TEST_F(ItemDetail, AnAutomaticPhoneRowAsksBeforeDialingWhateverItsTranslation) {
    struct Case {
        const char* label;
        const char* strings;
    };
    const Case cases[] = {
        {"translated", "\"strApproveAction\" = \"Please confirm\";\n\"fmtApproveCall\" = \"Call %@?\";\n"
                       "\"strOK\" = \"OK\";\n\"strCancel\" = \"Cancel\";\n"},
        {"empty", "\"strApproveAction\" = \"\";\n\"fmtApproveCall\" = \"\";\n\"strOK\" = \"\";\n\"strCancel\" = \"\";\n"},
        {"missing", "\"strSomethingElse\" = \"Else\";\n"},
    };
    // The handler catches the addresses the application is asked to open, so a call that was
    // dialled shows up here as an entry. The list outlives all three cases and must stay empty
    // throughout.
    std::vector<std::string> opened;
    app->setURLHandler([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bundle = home_ + "/" + c.label;
        std::filesystem::create_directories(bundle);
        // The stream is a temporary, closed and written out at the end of this statement, so the
        // strings are on disk before the bundle path points at them.
        std::ofstream(bundle + "/Localizable.strings", std::ios::trunc) << c.strings;
        plat::Bundle::setMainBundlePath(bundle);
        auto s = show(Value(dict({{Value("name"), Value("Ann")}, {Value("phone"), Value("5551234")}})), [](KXItemViewController& v) {
            v.autoDisplay_ = true;
            v.autoPhone_ = true;
        });
        ASSERT_EQ(keyPaths(*s), (std::vector<std::string>{"name", "phone"}));
        tapRow(*s, 0, 1);
        // Waits for the question in short steps, for at most 100 times 0.05, or five seconds of
        // test clock, and stops as soon as it is up.
        for (int i = 0; i < 100 && !topAlert(); ++i) runFor(0.05);
        auto alert = topAlert();
        ASSERT_TRUE(alert) << "dialled without asking";
        EXPECT_EQ(alert->title(), "Please confirm");
        EXPECT_EQ(alert->message(), "Call 5551234?");
        EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Cancel");
        // With two buttons, 1 minus the cancel index is the other one: 0 gives 1 and 1 gives 0.
        // The check holds whichever side Cancel is on.
        EXPECT_EQ(alert->buttonTitleAtIndex(1 - alert->cancelButtonIndex()), "OK");
        // Checked while the question is still up, to show that dialling waits for the answer, and
        // again below once the answer was no.
        EXPECT_TRUE(opened.empty());
        ASSERT_TRUE(app->answerAlert("Cancel"));
        waitIdle();
        EXPECT_TRUE(opened.empty()) << "a refused call is not dialled";
        // Back to the root, so the next case starts from the same stack and its taps reach its own
        // screen.
        nav->popToRootViewControllerAnimated(false);
        runFor(0.5);
    }
    // The handler refers to the local list, so it is taken off before that list goes out of scope.
    app->setURLHandler(nullptr);
}

// The actions of the automatic rows (a call, a mail, an event) are given the item's values, and
// resolve what they are given: a value is data there, never read as a macro of its own (a phone
// number holding "$VAR(secret)" asking "Call <the secret>?"), and the question shows it as typed
// (its backslash pairs are no line breaks, characters that look like the engine's own are text).
TEST_F(ItemDetail, AnItemsValueGivenToAnAutomaticRowsActionIsNeverReadAsAMacro) {
    // If a value were read as a macro, "leaked" would turn up in its place, in the action's
    // properties or in the question.
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("leaked"), "secret");
    auto macros = kx::KXMacroManager::sharedInstance();
    // The values cover a whole macro, one without a name, one without its closing bracket,
    // backslash pairs, and spaces at both ends. The last two literals are split around their
    // digits because C++ would take a digit right after a hex escape as part of that escape.
    for (const char* value : {"$VAR(secret)", "$VAR()", "$VAR(secret", "\\n\\n$VAR(secret)", " $VAR(secret)\\r ",
                              "\xEF\xB7\x90" "0" "\xEF\xB7\x91$VAR(secret)", "\xEF\xB7\x90" "12" "\xEF\xB7\x91$VAR(secret)"}) {
        SCOPED_TRACE(value);
        auto item = dict({{Value("title"), Value(value)},
                          {Value("phone"), Value(value)},
                          {Value("email"), Value(value)},
                          {Value("date"), Value(value)}});
        auto s = show(Value(item), [](KXItemViewController& v) {
            v.autoDisplay_ = true;
            v.autoPhone_ = true;
            v.setValueForKey(Value(true), "autoEmail");
            v.setValueForKey(Value(true), "autoEvent");
        });
        // Collects the actions met, so that the loop cannot pass by finding none to check.
        std::vector<std::string> seen;
        for (std::size_t row = 0; row < s->sectionAtIndex(0)->count(); ++row) {
            auto definition = s->sectionAtIndex(0)->objectAtIndex(row).as<KXDisplayDefinition>();
            Ref<kx::KXConfiguredAction> action = definition ? definition->tapAction() : nullptr;
            // A row without a tap action, such as the title's, has nothing to resolve.
            if (!action) continue;
            seen.push_back(action->actionId_.value_or(""));
            for (const auto& [key, given] : *action->propertyOverrides_) {
                SCOPED_TRACE(action->actionId_.value_or("") + " " + key.str());
                // Resolving stands for what the action does with its properties when it runs. The
                // result must be the value character for character, with its spaces and
                // backslashes: "$VAR(secret)" stays that text.
                EXPECT_EQ(macros->resolveMacroWithItemAndKey(given, {}, {}), Value(value));
            }
            if (action->actionId_ == "dialPhone") {
                tapRow(*s, 0, static_cast<long>(row));
                for (int i = 0; i < 100 && !topAlert(); ++i) runFor(0.05);
                auto alert = topAlert();
                ASSERT_TRUE(alert) << "dialled without asking";
                EXPECT_EQ(alert->message(), std::string("Call ") + value + "?");
                ASSERT_TRUE(app->answerAlert("Cancel"));
                waitIdle();
            }
        }
        // Sorted because the order of the rows is not what is tested here, just that each of the
        // three kinds gave exactly one action.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"createEditEvent", "dialPhone", "sendMail"}));
        nav->popToRootViewControllerAnimated(false);
        runFor(0.5);
    }
}

TEST_F(ItemDetail, TheTitleCountsTheFocusItemInTheList) {
    auto s = show(Value(people()), [](KXItemViewController& v) { v.itemIdKeyPath_ = "id"; });
    EXPECT_EQ(s->title(), "1 of 3");
    EXPECT_EQ(s->selectedIndex(), 0);
    EXPECT_EQ(metric(*s, 0, 0)->pathObject, Value("Ada"));

    // A filter showing two of the three: the total joins the count.
    auto& sm = s->sortManager();
    // "on" is found in London and Lisbon but not in Oslo, so Ada and Chen are left.
    sm.addFilterKeyPath("city");
    sm.filter_ = Value("on");  // London and Lisbon
    sm.sortAndDistributeItemsAmongSections(people());
    // The focus is moved to the last item the filter let through, Chen, which is second of the
    // two. resolveTitle then works the title out again from the focus and the lists.
    sm.focusItem_ = sm.lastItem_;
    s->resolveTitle();
    EXPECT_EQ(s->title(), "2 of 2 (3 in all)");
    // This person was never in the list, so there is no position to count.
    sm.focusItem_ = Value(person("p9", "Zed", "Rome"));
    s->resolveTitle();
    EXPECT_EQ(s->title(), "Not in filter");

    // A configured title is kept for the screen's whole life.
    auto titled = show(Value(people()), [](KXItemViewController& v) { v.setTitle("People"); });
    titled->next();
    EXPECT_EQ(titled->title(), "People");
}

TEST_F(ItemDetail, PrevAndNextStopAtTheEndsOfTheList) {
    auto s = show(Value(people()));
    // Reads the metric anew on each call, so it gives the item shown at that moment rather than
    // the one shown when the lambda was made.
    auto name = [&] { return metric(*s, 0, 0)->pathObject.str(); };
    EXPECT_FALSE(s->hasPrev());
    EXPECT_TRUE(s->hasNext());
    // At the first item a direct call to prev() leaves the item and the title as they are and
    // raises nothing here; the test below covers the same step asked for by name, where it counts
    // as a failure.
    s->prev();
    EXPECT_EQ(name(), "Ada");
    EXPECT_EQ(s->title(), "1 of 3");
    s->next();
    EXPECT_EQ(name(), "Bea");
    EXPECT_EQ(s->title(), "2 of 3");
    EXPECT_TRUE(s->hasPrev());
    s->next();
    EXPECT_EQ(name(), "Chen");
    EXPECT_FALSE(s->hasNext());
    s->next();
    EXPECT_EQ(name(), "Chen");
    EXPECT_EQ(s->selectedIndex(), 2);
    // By name, as the built-in actions call it; then properties applied after the step.
    s->perform("prev");
    EXPECT_EQ(name(), "Bea");
    // The step goes from Bea to Chen, and the layout id then turns the table into a single row for
    // the whole item. From here on the test looks at the cell and the focus item, since there are
    // no more rows with metrics to read a name from.
    s->nextAndApplyProperties(dict({{Value("layoutId"), Value("Name_Description")}}));
    runFor(0.1);
    EXPECT_EQ(s->propsView()->numberOfSections(), 1);
    EXPECT_EQ(s->propsView()->numberOfRowsInSection(0), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<kx::KXItemCell>(
        s->propsView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(0, 0))));
    // people() builds a new list, so this compares contents, not objects.
    EXPECT_EQ(s->focusItem(), Value(people()->objectAtIndex(2)));
}

// A step a configuration asks for by name that goes nowhere (past an end of the list) fails
// its run: what is chained on it does not run as if another item showed.
TEST_F(ItemDetail, AStepByNamePastAnEndFailsItsRun) {
    auto s = show(Value(people()));
    // The step's properties name no target, so the screen is made the active one for the method to
    // be called on.
    delegate->activeViewController = s;
    auto name = [&] { return metric(*s, 0, 0)->pathObject.str(); };
    define("note", "setVar", dict({{Value("var"), Value("stepped")}, {Value("value"), Value("yes")}}));
    struct Step {
        const char* method;
        const char* reason;  // null: the step is taken
        const char* shown;   // the item shown after it
    };
    // One after the other, from the first of three.
    const Step steps[] = {
        {"prev", "the item shown is the first of its list", "Ada"},
        {"next", nullptr, "Bea"},
        {"next", nullptr, "Chen"},
        {"next", "the item shown is the last of its list", "Chen"},
        {"nextAndApplyProperties:", "the item shown is the last of its list", "Chen"},
        {"prev", nullptr, "Bea"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.method) + " to " + step.shown);
        // Set back before each step, so that a "yes" can come from this run alone and not from the
        // step before it.
        kx::KXMacroManager::sharedInstance()->setValueForVar(Value("no"), "stepped");
        auto props = dict({{Value("method"), Value(step.method)}});
        // A method name ending in a colon takes an argument, which the action finds under
        // "parameter".
        if (std::string(step.method).ends_with(":")) {
            props->setObjectForKey(Value(dict({{Value("layoutId"), Value("Name_Description")}})), Value("parameter"));
        }
        // The same two names are defined again on each pass, and the list is built after the step,
        // so that it holds the definition of this pass.
        define("step", "invokeMethod", props);
        define("stepThenNote", "actionList",
               dict({{Value("actions"), Value(Array::of({Value(configured("step")), Value(configured("note"))}))}}));
        invoke("stepThenNote");
        waitIdle();
        EXPECT_EQ(name(), step.shown);
        EXPECT_EQ(kx::KXMacroManager::sharedInstance()->getValueForVar("stepped"), Value(step.reason ? "no" : "yes"));
        // The reason is compared for refused steps alone; for a step that was taken, the variable
        // and the item shown are the evidence.
        if (step.reason) {
            const std::string expected = std::string("Exception invoking method ") + step.method + ": " + step.reason;
            EXPECT_EQ(manager()->errorReason(), Value(expected));
        }
    }
    // The refused nextAndApplyProperties: carried a layout id. Had it been applied, the table
    // would have a single row; the default name and description rows are still there instead.
    EXPECT_NE(s->propsView()->numberOfRowsInSection(0), 1) << "the properties of a step not taken were not applied";
}

// The focus follows the item's id, not its place in the list and not the old object.
TEST_F(ItemDetail, ANewListFromTheSourceReplacesTheOldOneAndKeepsTheFocusById) {
    auto list = people();
    auto s = show(Value(list), [](KXItemViewController& v) { v.itemIdKeyPath_ = "id"; });
    s->next();
    EXPECT_EQ(metric(*s, 0, 0)->pathObject, Value("Bea"));
    // Fresh copies of the items, one more: the screen shows and steps through the new ones.
    auto fresh = Array::of({Value(person("p0", "Abe", "Rome")), Value(person("p1", "Ada", "London")),
                            Value(person("p2", "Bea", "Bergen")), Value(person("p3", "Chen", "Lisbon"))});
    s->setDataSource(Value(fresh));
    s->onDataSourceUpdatedWithShareKey(Value(), Value());
    EXPECT_EQ(s->itemCount(), 4);
    // Compared by object, because the old Bea has the same id and name. Holding on to her would
    // show a city, Oslo, that the new list no longer has.
    EXPECT_EQ(s->focusItem().object(), fresh->objectAtIndex(2).object());
    EXPECT_EQ(s->title(), "3 of 4");
    // The same list again changes nothing.
    s->onDataSourceUpdatedWithShareKey(Value(), Value());
    EXPECT_EQ(s->focusItem().object(), fresh->objectAtIndex(2).object());
}

TEST_F(ItemDetail, ARowTapRunsItsEnabledActionElseFallsThrough) {
    // The value names a field of the item, so a run that finishes also shows that the action was
    // given the tapped screen's item.
    define("note", "setVar", dict({{Value("var"), Value("tapped")}, {Value("value"), Value("$ITEM(name)")}}));
    auto item = person("p1", "Ada", "London");
    auto enabled = row("name", "Name");
    auto action = configured("note");
    enabled->setTapAction(action);
    auto disabled = row("city", "City");
    auto refused = configured("note");
    // The test asks whether two fixed and different texts are equal, so this action can never be
    // enabled.
    refused->enableTest_ = 3;  // equal
    refused->enableTestValue1_ = "a";
    refused->enableTestValue2_ = "b";
    disabled->setTapAction(refused);
    auto s = show(Value(item), [&](KXItemViewController& v) {
        v.setValueForKey(Value(Array::of({Value(Array::of({Value(enabled), Value(disabled)}))})), "groups");
    });
    // The disabled row is tapped first, while the count of completed runs is still 0, so the
    // single run counted later must belong to the enabled row. The refused tap still clears the
    // selection and records the field that was tapped.
    tapRow(*s, 0, 1);
    waitIdle();
    EXPECT_EQ(completions("note"), 0);
    EXPECT_FALSE(s->propsView()->indexPathForSelectedRow());
    EXPECT_EQ(s->lastFieldContext(), "city");
    tapRow(*s, 0, 0);
    waitIdle();
    EXPECT_EQ(completions("note"), 1);
    EXPECT_EQ(exactLines("Parsed macro: $ITEM(name). Resolved value: Ada"), 1);
    EXPECT_EQ(s->fieldContext(), Value("name"));
}

// The title of a screen opened by drilling down comes from the item's name. Here that name looks
// like a macro, and the title must show it as it stands; "leaked" would mean it had been resolved.
TEST_F(ItemDetail, ADrillDownTitleFromTheDataIsNeverReadAsAMacro) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("leaked"), "secret");
    auto item = dict({{Value("name"), Value("$VAR(secret)")},
                      {Value("address"), Value(dict({{Value("city"), Value("London")}}))}});
    auto s = show(Value(item), [](KXItemViewController& v) {
        v.autoDrilldown_ = true;
        v.setValueForKey(Value(Array::of({Value(Array::of({Value("name"), Value("address")}))})), "groups");
    });
    // A value that can be opened, the nested address, gets the accessory; the plain text above it
    // gets none.
    EXPECT_EQ(s->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(1, 0)), 1);
    EXPECT_EQ(s->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(0, 0)), 0);
    tapRow(*s, 0, 1);
    auto opened = std::dynamic_pointer_cast<KXItemViewController>(nav->topViewController());
    ASSERT_TRUE(opened);
    // The first screen is of the same class and would pass the cast too, so this check is what
    // proves that a new one was pushed.
    ASSERT_NE(opened, s);
    EXPECT_EQ(opened->title(), "$VAR(secret)");
    EXPECT_EQ(opened->focusItem(), item->objectForKey("address"));
    // The setting is handed on, so that records nested deeper can be opened in turn.
    EXPECT_TRUE(opened->autoDrilldown_);
}

TEST_F(ItemDetail, EditModeShowsCancelAndSaveAndBothEndIt) {
    auto s = show(Value(person("p1", "Ada", "London")), [](KXItemViewController& v) {
        v.setValueForKey(Value(true), "enterEdit");
    });
    EXPECT_TRUE(s->editingValues());
    auto left = s->navigationItem()->leftBarButtonItem();
    auto right = s->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->systemItem(), plat::BarButtonSystemItem::Cancel);
    EXPECT_EQ(right->systemItem(), plat::BarButtonSystemItem::Save);
    EXPECT_EQ(s->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(0, 0)), 1);
    for (bool viaSave : {true, false}) {
        // Ending edit mode takes both buttons away, so each pass enters it again and fetches its
        // button afterwards. On the first pass the screen is still editing from enterEdit.
        s->setEditingAnimated(true, false);
        auto button = viaSave ? s->navigationItem()->rightBarButtonItem() : s->navigationItem()->leftBarButtonItem();
        button->performAction();
        runFor(0.5);
        EXPECT_FALSE(s->editingValues());
        EXPECT_FALSE(s->navigationItem()->leftBarButtonItem());
        EXPECT_FALSE(s->navigationItem()->rightBarButtonItem());
        EXPECT_EQ(nav->topViewController(), s);  // the screen stays
        EXPECT_EQ(s->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(0, 0)), 0);
    }
}

// A row's picture keeps its shape, fitted into its place, whatever scaling the screen's styles
// bring (the engine's default stretches): a configured picture row, an automatic one, an image
// value; only the style named for the row itself may ask for another scaling.
TEST_F(ItemDetail, APictureRowKeepsItsShapeUnlessItsOwnStyleScalesIt) {
    // The bundle's wide.png is four times as wide as it is high.
    const std::string url = "file://#/wide.png";
    // The pixel vector must hold width times height entries, here 40000. The shape is the same
    // four to one as the bundle's file, so one expected ratio serves both sources.
    auto wide = std::make_shared<plat::Image>(400, 100, 1, std::vector<std::uint32_t>(400 * 100, 0xff2040c0u), true);
    // Changes the definition it is given and returns that same one; this lets a style be set
    // inside the table of cases.
    auto styled = [](Ref<KXDisplayDefinition> d, const char* style) {
        d->styleId_ = style;
        return d;
    };
    struct Case {
        const char* label;
        Value picture;                        // the item's "picture"
        Ref<KXDisplayDefinition> definition;  // none: the screen's automatic rows
        double ratio;                         // width over height as drawn; 0: stretched to its place
    };
    const Case cases[] = {
        {"a configured t[img] row", Value(url), row("picture", "Picture", 1, "t[img]"), 4},
        {"a configured t[photo] row", Value(url), row("picture", "Picture", 1, "t[photo]"), 4},
        {"an automatic picture row", Value(url), nullptr, 4},
        {"an image value", Value(wide), row("picture", "Picture", 10, "p[std]"), 4},
        {"a row whose own style stretches", Value(url),
         styled(row("picture", "Picture", 1, "t[img]"), "stretch_image"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto item = dict({{Value("name"), Value("Ada")}, {Value("picture"), c.picture}});
        auto s = show(Value(item), [&](KXItemViewController& v) {
            if (c.definition) {
                v.setValueForKey(Value(Array::of({Value(Array::of({Value(c.definition)}))})), "groups");
            } else {
                v.autoDisplay_ = true;
                v.setValueForKey(Value(true), "autoImage");
            }
        });
        // The automatic screen lists the name first and the picture second, while a configured
        // group holds the picture alone.
        long at = c.definition ? 0 : 1;
        auto cell = std::dynamic_pointer_cast<kx::KXLabeledCell>(
            s->propsView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(at, 0)));
        ASSERT_TRUE(cell);
        auto holder = std::dynamic_pointer_cast<kx::KXImageHolder>(cell->valueView());
        ASSERT_TRUE(holder);
        // The picture can arrive after the cell was laid out, so the test waits for it before
        // measuring.
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return holder->image() != nullptr; }, 30));
        // Asks for another layout now that the picture is there, so that the frame read below is
        // the one fitted to it.
        holder->setNeedsLayout();
        holder->layoutIfNeeded();
        const plat::Size box = holder->bounds().size;
        const plat::Size drawn = holder->imageView()->frame().size;
        ASSERT_GT(drawn.height, 0);
        if (c.ratio > 0) {
            // 400 by 100 gives 4: in a place 200 wide the picture would be drawn 50 high. The
            // tolerance leaves room for rounding to whole points.
            EXPECT_NEAR(drawn.width / drawn.height, c.ratio, 0.05) << drawn.width << "x" << drawn.height;
        } else {
            EXPECT_EQ(drawn, box) << "stretched to its place";
        }
        nav->popViewControllerAnimated(false);
        runFor(0.2);
    }
}

TEST_F(ItemDetail, AnHtmlRowIsMeasuredAgainOnceItsPageHasLoaded) {
    std::string page = "<p>One</p><p>Two</p><p>Three</p><p>Four</p><p>Five</p><p>Six</p>";
    auto item = dict({{Value("name"), Value("Ada")}, {Value("bio"), Value(page)}});
    auto bio = row("bio", "Bio", 1, "t[html]");
    auto fixed = row("bio", "Fixed", 1, "t[html]");
    // The same page in a row with a height of its own: 40 plus the usual 10 gives 50, and the
    // page's real height must not replace it once loaded.
    fixed->preferredHeight_ = 40;
    auto s = show(Value(item), [&](KXItemViewController& v) {
        v.setValueForKey(Value(Array::of({Value(Array::of({Value(row("name", "Name")), Value(bio), Value(fixed)}))})),
                         "groups");
    });
    // The page loads in the web engine's own processes, at their pace (on a busy machine, after
    // any span of test clock): wait for its measurement, then let the table settle as before.
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return s->webViewsAwaitingMeasurement() == 0u; }, 120));
    runFor(2);
    EXPECT_EQ(s->webViewsAwaitingMeasurement(), 0u);
    auto cell = std::dynamic_pointer_cast<kx::KXLabeledCell>(
        s->propsView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(1, 0)));
    ASSERT_TRUE(cell);
    auto web = cell->valueView();
    ASSERT_TRUE(std::dynamic_pointer_cast<kx::KXWebView>(web));
    const auto& measured = *metric(*s, 0, 1);
    // The size kept in the metric and the frame of the web view must agree, or the page would be
    // cut off or leave a gap in its row.
    EXPECT_EQ(measured.valueCGSize, web->frame().size);
    EXPECT_GT(measured.valueCGSize.height, 60) << "six paragraphs";
    EXPECT_FLOAT_EQ(measured.rowHeight, float(measured.valueCGSize.height) + 10);
    // The metric alone is not enough: the table keeps row positions of its own, and must have
    // taken up the new height for the rows below to move down.
    EXPECT_DOUBLE_EQ(s->propsView()->rectForRowAtIndexPath(plat::IndexPath::forRowInSection(1, 0)).size.height,
                     measured.rowHeight);
    EXPECT_EQ(metric(*s, 0, 2)->rowHeight, 50) << "a preferred height is kept";
}

TEST_F(ItemDetail, InEditModeARowOpensItsEditorWhichSavesIntoTheItemOrCancels) {
    auto item = dict({{Value("name"), Value("Ada")},
                      {Value("city"), Value("London")},
                      {Value("address"), Value(dict({{Value("street"), Value("Main")}}))}});
    // The address row has type 0 and an empty format, the combination used here for a value that
    // has no editor.
    auto groups = Array::of({Value(Array::of({Value(row("name", "Name")), Value(row("city", "City")),
                                              Value(row("address", "Address", 0, ""))}))});
    auto s = show(Value(item), [&](KXItemViewController& v) {
        v.setValueForKey(Value(groups), "groups");
        v.setValueForKey(Value(true), "enterEdit");
    });
    // Gives null when the tap left something other than an editor on top, so the same helper
    // serves the checks that nothing opens.
    auto openEditor = [&](long r) {
        tapRow(*s, 0, r);
        return std::dynamic_pointer_cast<kx::KXTypeEditViewController>(nav->topViewController());
    };
    // Reads the text on the screen rather than in the item. "-" stands for no cell or no label, so
    // such a case fails the comparison instead of crashing.
    auto shownCity = [&] {
        auto cell = std::dynamic_pointer_cast<kx::KXLabeledCell>(
            s->propsView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(1, 0)));
        auto label = cell ? std::dynamic_pointer_cast<plat::Label>(cell->valueView()) : nullptr;
        return label ? label->text() : std::string("-");
    };

    // Save writes the typed text into the item, and the row shows it on the way back.
    auto editor = openEditor(1);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title(), "City");
    EXPECT_TRUE(s->propsView()->indexPathForSelectedRow()) << "the row stays selected under the editor";
    // The editor's field already holds "London" and has the focus; the typed text goes at its end,
    // giving "London Town".
    ASSERT_TRUE(plat::typeIntoFirstResponder(" Town"));
    editor->save();
    runFor(1);
    EXPECT_EQ(nav->topViewController(), s);
    EXPECT_EQ(item->objectForKey("city"), Value("London Town"));
    EXPECT_EQ(shownCity(), "London Town");
    // The selection that marked the row while the editor was open is gone once the screen is back,
    // and edit mode goes on, so another row can be edited.
    EXPECT_FALSE(s->propsView()->indexPathForSelectedRow());
    EXPECT_TRUE(s->editingValues());

    // Cancel writes nothing.
    editor = openEditor(1);
    ASSERT_TRUE(editor);
    // Text is typed first, so that there is a change for cancel to throw away; kept by mistake, it
    // would show as "London Town!!".
    ASSERT_TRUE(plat::typeIntoFirstResponder("!!"));
    editor->cancel();
    runFor(1);
    EXPECT_EQ(nav->topViewController(), s);
    EXPECT_EQ(item->objectForKey("city"), Value("London Town"));

    // A value without an editor only deselects its row.
    EXPECT_FALSE(openEditor(2));
    EXPECT_EQ(nav->topViewController(), s);
    EXPECT_FALSE(s->propsView()->indexPathForSelectedRow());

    // Out of edit mode a tap opens nothing.
    s->save();
    runFor(1);
    EXPECT_FALSE(openEditor(1));
    EXPECT_EQ(nav->topViewController(), s);
}

// A photo row's editor is the picture editor, which saves a picture (not its address) into the
// item: the row shows that picture on the way back, as it shows a photo given by address.
TEST_F(ItemDetail, APhotoRowShowsThePictureItsEditorSaved) {
    // The unusual size, 64 by 48, is how the picture is recognised at the end, where a placeholder
    // must not pass for it.
    auto picked = std::make_shared<plat::Image>(64, 48, 1, std::vector<std::uint32_t>(64 * 48, 0xff20c040u), true);
    // The item starts without a picture, so whatever the row shows later can have come from the
    // editor alone.
    auto item = dict({{Value("name"), Value("Ada")}});
    auto groups = Array::of({Value(Array::of({Value(row("name", "Name")), Value(row("picture", "Picture", 1, "t[photo]"))}))});
    auto s = show(Value(item), [&](KXItemViewController& v) {
        v.setValueForKey(Value(groups), "groups");
        v.setValueForKey(Value(true), "enterEdit");
    });
    tapRow(*s, 0, 1);
    auto editor = std::dynamic_pointer_cast<kx::KXTypeImageEditViewController>(nav->topViewController());
    ASSERT_TRUE(editor);
    editor->chooseLib();
    ASSERT_TRUE(kx_test::runMainLoopUntil([] { return plat::ImagePickerController::visiblePicker() != nullptr; }, 30));
    ASSERT_TRUE(plat::ImagePickerController::visiblePicker()->pickImage(picked));
    // Picking closes the library over the editor. The test waits until the editor is on top with
    // nothing presented, and saves only then.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return nav->topViewController() == editor && !nav->presentedViewController(); }, 30));
    editor->save();
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return nav->topViewController() == s; }, 30));
    ASSERT_TRUE(item->objectForKey("picture").as<plat::Image>()) << "the editor saves the picture itself";

    auto cell = std::dynamic_pointer_cast<kx::KXLabeledCell>(
        s->propsView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(1, 0)));
    ASSERT_TRUE(cell);
    auto holder = std::dynamic_pointer_cast<kx::KXImageHolder>(cell->valueView());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return holder->image() != nullptr; }, 30)) << "the placeholder stays";
    EXPECT_EQ(holder->image()->pixelWidth(), 64);
    EXPECT_EQ(holder->image()->pixelHeight(), 48);
}

TEST_F(ItemDetail, LayoutModeIsOneUnselectableRowOfTheWholeItem) {
    auto s = show(Value(person("p1", "Ada", "London")), [](KXItemViewController& v) {
        v.layoutId_ = "Name_Description";
    });
    // In this mode the screen keeps no sections of its own, yet the table still reports one
    // section with one row. Code that looks a row up in sections() has to allow for that.
    EXPECT_TRUE(s->sections().empty());
    ASSERT_EQ(s->propsView()->numberOfSections(), 1);
    EXPECT_EQ(s->propsView()->numberOfRowsInSection(0), 1);
    auto cell = std::dynamic_pointer_cast<kx::KXItemCell>(
        s->propsView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->item(), s->focusItem());
    // An empty index path in answer to the table means that the row is not to be selected.
    EXPECT_FALSE(s->tableViewWillSelectRowAtIndexPath(*s->propsView(), plat::IndexPath::forRowInSection(0, 0)));
    // Without a height of its own the layout takes the view's height less 20 on a phone.
    EXPECT_GT(s->tableViewHeightForRowAtIndexPath(*s->propsView(), plat::IndexPath::forRowInSection(0, 0)), 0);
}

TEST_F(ItemDetail, PullingTheItemDownReloadsItsSource) {
    // Without the switch there is no control.
    EXPECT_FALSE(show(Value(person("p1", "Ada", "London")))->refreshControl());
    nav->popViewControllerAnimated(false);
    runFor(1);

    // One person served by the loopback server, bound through the data store. Each request
    // waits at the server until the test lets it go.
    auto& server = kx_test::TestHTTPServer::shared();
    std::filesystem::create_directories(home_ + "/served");
    const std::string path = home_ + "/served/person.json";
    const std::string key = "detail-pull";
    // Writes over the file that the server reads from, so the next request answered gets the new
    // document.
    auto serve = [&](const char* json) { std::ofstream(path, std::ios::binary | std::ios::trunc) << json; };
    // Asks the server whether a request under this key is waiting. The match includes the blank
    // line that ends the headers, so "held" counts at the start of the body and not somewhere in a
    // header.
    auto held = [&] {
        return kx_test::runMainLoopUntil(
            [&] { return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; });
    };
    auto release = [&] { server.rawGet("/_release?key=" + key); };
    serve(R"({"name": "Ada", "description": "first"})");
    auto store = kx::KXDataStore::sharedInstance();
    store->removeAllObjects();
    auto def = std::make_shared<kx::KXDataSourceDefinition>();
    def->uid_ = "person";
    def->className_ = "KXJsonSource";
    // The address carries two things: the key by which the request is held and released, and the
    // path of the file to send.
    def->properties_->setObjectForKey(Value(server.url("/held?key=" + key + "&path=" + path)), Value("dataUrl"));
    def->properties_->setObjectForKey(Value("dict"), Value("rootType"));
    store->addDefinition(def);
    Value loaded = store->getSynchronousSourceWithShareKey(Value("person"), {});
    ASSERT_TRUE(loaded.as<kx::KXJsonSource>()) << loaded.description();
    // The main thread does not wait on the server: the first document is waited for here.
    ASSERT_TRUE(held());
    release();
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !loaded.as<kx::KXJsonSource>()->isLoading(); }));

    // show() is not used here because the screen is bound by the id of its source; a plain value
    // would have nothing to reload.
    auto s = std::make_shared<KXItemViewController>();
    s->dataSourceId_ = "person";
    s->pullToRefresh_ = true;
    nav->pushViewControllerAnimated(s, false);
    runFor(1);
    auto control = s->refreshControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->superview(), s->propsView());
    // The rows may be missing for a moment while the table is rebuilt; an empty value then lets
    // the wait below go on instead of reading through a null metric.
    auto name = [&] { return metric(*s, 0, 0) ? metric(*s, 0, 0)->pathObject : Value(); };
    ASSERT_EQ(name(), Value("Ada"));

    // A long pull reloads the document. The spinner stays, and the control keeps its room,
    // while the document is on its way (the screen's reload right after the pull included);
    // when it has come the new item's rows replace the old and the spinner ends.
    serve(R"({"name": "Bea", "description": "second"})");
    int pulls = 0;
    control->addAction([&](plat::Control&, plat::Event*) { ++pulls; }, plat::ControlEventValueChanged);
    auto table = s->propsView();
    plat::Rect r = table->rectForRowAtIndexPath(plat::IndexPath::forRowInSection(0, 0));
    plat::Point top = table->convertPointToView(plat::Point{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2},
                                                nullptr);
    // Taken before the pull, as the measure both for the room held open during the load and for
    // its return afterwards.
    const double inset = table->contentInset().top;
    app->drag(top, plat::Point{top.x, top.y + 260});
    EXPECT_EQ(pulls, 1);
    // From here the request is known to be waiting at the server, so the checks that follow look
    // at the screen in the middle of the load, however fast the machine is.
    ASSERT_TRUE(held());
    runFor(1);
    EXPECT_TRUE(control->isRefreshing());
    EXPECT_EQ(table->contentInset().top, inset + plat::RefreshControl::kHeight) << "held open while it loads";
    EXPECT_EQ(name(), Value("Ada"));
    release();
    // Both conditions are waited for together, since the new rows and the end of the spinner need
    // not come in the same turn of the main loop.
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return name() == Value("Bea") && !control->isRefreshing(); }));
    EXPECT_EQ(name(), Value("Bea"));
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(table->contentInset().top, inset) << "nothing is held open any more";
    EXPECT_EQ(nav->topViewController(), s) << "the pull was no tap";
    // The store is shared, so the definition and the loaded source are removed for the tests that
    // come after.
    store->removeAllObjects();
}

}  // namespace detail_test
