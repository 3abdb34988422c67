// The form screen: which prompts get rows and with what values, the required check, what Done
// and Cancel report to the delegate (after the form has gone), persisting, modal editors and
// photos, and the run-time rebuild.
#include "EditorsFixture.h"

#include <filesystem>
#include <fstream>

#include "engine/foundation/KXNamedCall.h"
#include "engine/config/KXPrompt.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/screens/KXFormViewController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeEditViewController.h"
#include "engine/types/KXTypePickViewController.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXTableView.h"
#include "platform/device/Keychain.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace editors_test {
namespace {

using kx::KXFormViewController;
using kx::KXPrompt;

// A null uid or label leaves that member unset, so a test can ask for a prompt with no uid and see
// which one the form gives it. The strings are copied into the prompt, so a caller may pass a
// pointer into a temporary string.
Ref<KXPrompt> prompt(const char* uid, const char* label, const char* format = "t[A9@]") {
    auto p = std::make_shared<KXPrompt>();
    if (uid) p->uid_ = uid;
    if (label) p->prompt_ = label;
    p->format_ = format;
    return p;
}

// Tests that need an outcome use present(), then drive the form through done() or cancel() and
// read the recorder. Tests that only look at rows and values build the form themselves and push
// it, with no delegate and no callbacks.
class FormTest : public EditorsTest {
protected:
    // A form over the prompts, presented modally in a navigation stack of its own as the
    // action manager does; the recorder hears its outcome.
    Ref<KXFormViewController> present(std::initializer_list<Ref<KXPrompt>> prompts, const Value& item = {}) {
        // The form gets its prompts, buttons, delegate and data source before it is presented, so
        // that its rows and starting values are built from the finished setup. Tests that build
        // their own form keep the same order.
        auto form = std::make_shared<KXFormViewController>();
        for (const auto& p : prompts) form->prompts_->addObject(Value(p));
        form->addModalDone();
        form->addModalCancel();
        form->setDelegate(recorder);
        // The selector is handed the delegate as a plain kx::Object. The static_cast holds only
        // because setDelegate was given the Recorder just above, so a different delegate needs
        // different selectors too. Counting calls, not setting a flag, lets a test notice an
        // outcome reported twice.
        form->userDidSaveSelector = [](kx::Object& d, const Ref<kx::Dictionary>& v) {
            auto& r = static_cast<Recorder&>(d);
            ++r.saved;
            r.values = v;
        };
        form->userDidCancelSelector = [](kx::Object& d, const Ref<kx::Dictionary>& v) {
            auto& r = static_cast<Recorder&>(d);
            ++r.cancelled;
            r.values = v;
        };
        // With the default argument the form gets no data source at all, which is not the same as
        // being bound to an empty item.
        if (item.isPresent()) form->setDataSource(item);
        // The stack is kept in the fixture because tests compare it with what nav presents, and
        // look at its top controller to find an editor or picker pushed over the form.
        modal = kx::KXNavigationController::withRootViewController(form);
        nav->presentViewControllerAnimatedCompletion(modal, false, {});
        turn();
        return form;
    }

    // Looks up the view registered for a prompt's uid at the moment of the call. A rebuild of the
    // form registers new views, so a test that rebuilds or scrolls should ask again and not hold
    // on to an earlier result.
    static Ref<plat::View> field(KXFormViewController& form, const char* uid) {
        return form.inputViews()->objectForKey(Value(uid)).as<plat::View>();
    }

    // GoogleTest makes a new fixture object for each test, so both counts start at 0. Within one
    // test they add up over every form it presents.
    Ref<Recorder> recorder = std::make_shared<Recorder>();
    Ref<kx::KXNavigationController> modal;
};

// Covers the sources a starting value can come from: a stored setting, a default expression, a key
// path into the item, or nothing. The six prompts are added in the order once, each, when,
// nameless, title, city, and both the generated uid and the expected row order depend on it.
TEST_F(FormTest, PromptsGetUidsRowsAndInitialValues) {
    auto settings = kx::KXConfigManager::sharedInstance();
    // The last two flags are shared and use-keychain. The shared flag must match the prompt's
    // persistShared_, false for k.once and true for k.each, or the form would look in the other
    // place and find nothing stored.
    EXPECT_TRUE(settings->saveSettingValueForKeySharedUseKeychain(Value("stored-once"), Value("k.once"), false, false));
    EXPECT_TRUE(settings->saveSettingValueForKeySharedUseKeychain(Value("stored-each"), Value("k.each"), true, false));
    auto once = prompt("once", "Once");
    once->persistKey_ = "k.once";
    // Both prompts have a stored value, so only the mode tells them apart: with mode 1 the prompt
    // gets no row, with mode 2 it gets a row that starts at the stored value.
    once->persistMode_ = 1;
    auto each = prompt("each", "Each");
    each->persistKey_ = "k.each";
    each->persistShared_ = true;
    each->persistMode_ = 2;
    auto when = prompt("when", "When", "dt[rfc822]");
    // The same expression serves as the default of this date prompt and of the text prompt below.
    // The item's string is therefore identical for both, and the difference in the resulting
    // values comes from the prompt's format alone.
    when->defaultValue_ = Value("$ITEM(start)");
    auto title = prompt("title", "Title");
    title->defaultValue_ = Value("$ITEM(start)");
    auto fromItem = prompt("city", "City");
    auto nameless = prompt(nullptr, "Nameless");
    auto item = dict({{"start", "Tue, 01 Jun 2021 10:00:00 GMT"}, {"town", "Oslo"}});

    auto form = std::make_shared<KXFormViewController>();
    for (const auto& p : {once, each, when, nameless, title, fromItem}) form->prompts_->addObject(Value(p));
    // The object comes first and the key second: the prompt city reads the item's key town, so its
    // value becomes Oslo. The prompt has no default of its own that could supply it.
    form->keyPaths_->setObjectForKey(Value("town"), Value("city"));
    form->setDataSource(Value(item));
    push(form);

    // The number is the prompt's zero-based place in the whole list: once is 0, each 1, when 2 and
    // this one 3. The prompt that gets no row is still counted, otherwise the uid would end in 2.
    EXPECT_EQ(nameless->uid_.value_or(""), "kxprompt3");
    std::vector<std::string> rows;
    for (const Value& v : *form->inputPromptIds()) rows.push_back(v.str());
    EXPECT_EQ(rows, (std::vector<std::string>{"each", "when", "kxprompt3", "title", "city"}))
        << "a prompt stored once and for all has no row";
    auto values = form->inputValues();
    // Having no row does not remove the prompt from the values, so whoever receives them still
    // gets the stored answer.
    EXPECT_EQ(values->objectForKey("once").str(), "stored-once");
    EXPECT_EQ(values->objectForKey("each").str(), "stored-each");
    EXPECT_TRUE(values->objectForKey("when").isDate()) << "a date prompt's default becomes a date";
    EXPECT_EQ(values->objectForKey("title").str(), "Tue, 01 Jun 2021 10:00:00 GMT") << "a text default stays text";
    EXPECT_EQ(values->objectForKey("city").str(), "Oslo");
    EXPECT_EQ(values->objectForKey("kxprompt3").str(), "");
    // The values and the visible field are separate, so the text is checked too: a value could be
    // right in the dictionary and never reach the screen.
    auto cityField = std::dynamic_pointer_cast<plat::TextField>(field(*form, "city"));
    ASSERT_TRUE(cityField);
    EXPECT_EQ(cityField->text(), "Oslo");
}

TEST_F(FormTest, AnEntryThatIsNotAPromptIsLeftOutWithALine) {
    auto form = std::make_shared<KXFormViewController>();
    // The uid appears in the logged lines checked below, which is how a reader of the log finds
    // the screen at fault.
    form->setUid(Value("ask"));
    // The list holds plain Values, so nothing stops a configuration from putting other things in
    // it. The bad entries sit between two good ones, at places 1 and 2, to show that building goes
    // on after them.
    for (const Value& entry : {Value(prompt("first", "First")), Value("a text"), Value(std::int64_t{3}), Value(prompt("last", "Last"))}) {
        form->prompts_->addObject(entry);
    }
    push(form);
    std::vector<std::string> rows;
    for (const Value& v : *form->inputPromptIds()) rows.push_back(v.str());
    EXPECT_EQ(rows, (std::vector<std::string>{"first", "last"}));
    // The number in the line is the entry's place in the list as configured, not among the prompts
    // that were kept. A count of exactly 1 also rules out the line being repeated.
    EXPECT_EQ(log.count("Screen ask: prompts entry 1 is not a prompt"), 1);
    EXPECT_EQ(log.count("Screen ask: prompts entry 2 is not a prompt"), 1);
}

TEST_F(FormTest, AutoDisplayAsksForTheBoundItemsValues) {
    auto item = dict({{"name", "Ann"}, {"age", 41}, {"member", true}});
    auto form = std::make_shared<KXFormViewController>();
    // With autoDisplay_ on, the rows come from the key paths and the bound item, so this prompt
    // must not appear among them.
    form->prompts_->addObject(Value(prompt("ignored", "Ignored")));
    form->autoDisplay_ = true;
    // The order of these keys sets the expected row order. The item has no value for missing,
    // which would otherwise stand between age and member.
    for (const char* key : {"name", "age", "missing", "member"}) form->keyPaths_->setObjectForKey(Value(key), Value(key));
    form->setDataSource(Value(item));
    push(form);
    std::vector<std::string> rows;
    for (const Value& v : *form->inputPromptIds()) rows.push_back(v.str());
    EXPECT_EQ(rows, (std::vector<std::string>{"name", "age", "member"})) << "keys the item has no value for are left out";
    // No format was configured for age. The form made this prompt itself and took the format from
    // the kind of value it found, here the number 41.
    EXPECT_EQ(form->inputPrompts()->objectForKey("age").as<KXPrompt>()->format_.value_or(""),
              kx::KXDataTypeHelper::getDefaultFormatForType(kx::kKXDataTypeNumber));
    // Comparing Values, not their text, checks that the number and the boolean keep their types
    // and are not turned into strings on the way into the form.
    EXPECT_EQ(form->inputValues()->objectForKey("age"), Value(41));
    EXPECT_EQ(form->inputValues()->objectForKey("member"), Value(true));
}

TEST_F(FormTest, RequiredMarkIsTheGlyphsFirstCharacterInRed) {
    auto needed = prompt("needed", "Needed");
    needed->required_ = true;
    auto optional = prompt("optional", "Optional");
    auto form = std::make_shared<KXFormViewController>();
    // Two characters are given so that a form drawing the whole glyph would fail: its label would
    // read \"!?\" and the count below, which looks for exactly \"!\", would be 0.
    form->requiredGlyph_ = "!?";
    form->prompts_->addObject(Value(needed));
    form->prompts_->addObject(Value(optional));
    push(form);
    // Counts the mark labels directly inside a row's content view and checks the place of each one
    // found. Row 0 is the required prompt and row 1 the optional one, so the expected counts are 1
    // and 0.
    auto marks = [&](long row) {
        auto cell = form->inputTableView()->cellForRowAtIndexPath(plat::IndexPath{0, row});
        int n = 0;
        for (const auto& v : cell->contentView()->subviews()) {
            if (auto* label = dynamic_cast<plat::Label*>(v.get()); label && label->text() == "!") {
                ++n;
                EXPECT_LT(v->frame().origin.x, 15.0) << "left of the value";
            }
        }
        return n;
    };
    EXPECT_EQ(marks(0), 1);
    EXPECT_EQ(marks(1), 0);
    EXPECT_EQ(form->glyphStyle()->foreColor().value_or(""), "#ff0000");
}

TEST_F(FormTest, DoneWithAnEmptyRequiredFieldAlertsAndStays) {
    auto needed = prompt("needed", "Needed");
    needed->required_ = true;
    auto shown = prompt("shown", "Shown");
    shown->required_ = true;
    // Required, read-only and empty: the user has no way to fill this in, so counting it in the
    // check would make the form impossible to finish. It stays empty through the second, accepted
    // Done.
    shown->readonly_ = true;
    shown->defaultValue_ = Value("");
    auto form = present({needed, shown});
    form->done();
    turn();
    ASSERT_TRUE(topAlert());
    EXPECT_EQ(topAlert()->message(), "Please fill in every required field.");
    // The alert is cleared before the second attempt. The refused Done must have left the form
    // presented and reported nothing, neither saved nor cancelled.
    topAlert()->dismissWithClickedButtonIndexAnimated(0, false);
    EXPECT_EQ(nav->presentedViewController(), modal);
    EXPECT_EQ(recorder->saved + recorder->cancelled, 0);

    // A required read-only prompt never blocks Done.
    std::dynamic_pointer_cast<plat::TextField>(field(*form, "needed"))->setText("here");
    form->done();
    // done() only starts the dismissal. The count is still 0 when it returns and reaches 1 on a
    // later pass of the main loop, which is why two turns follow before the outcome is checked.
    EXPECT_EQ(recorder->saved, 0) << "the delegate hears only after the form has gone";
    turn();
    turn();
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_EQ(recorder->saved, 1);
    ASSERT_TRUE(recorder->values);
    EXPECT_EQ(recorder->values->objectForKey("needed").str(), "here");
}

// A number field starts at the 0 its type gives: for a required prompt that 0 is no answer (a
// number within 0.0001 of zero is empty), and the first key typed replaces it.
TEST_F(FormTest, ARequiredNumberLeftAtItsZeroIsNoAnswerAndTypingReplacesIt) {
    auto people = prompt("people", "People", "n[posint]");
    people->required_ = true;
    // The same format without the required flag. It shows that the 0 is dropped because the prompt
    // is required, not because a number of 0 is always taken as empty.
    auto extra = prompt("extra", "Extra", "n[posint]");
    auto form = present({people, extra});
    auto count = std::dynamic_pointer_cast<plat::TextField>(field(*form, "people"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->text(), "0");
    EXPECT_FALSE(form->formComplete()) << "the shown 0 answers nothing";
    EXPECT_FALSE(form->promptContext()->objectForKey("people").isPresent());
    EXPECT_EQ(form->promptContext()->objectForKey("extra").int64Value(), 0) << "an optional 0 is a value";
    form->done();
    turn();
    ASSERT_TRUE(topAlert());
    topAlert()->dismissWithClickedButtonIndexAnimated(0, false);
    EXPECT_EQ(recorder->saved, 0);
    // Called by name (a configuration's action), the refused Done fails the call, as do a
    // dismissal of a form that is not shown, where both passed for done.
    {
        // The scope object marks the calls in this block as made by name, and the braces end that
        // as soon as both are checked. The plain done() above was refused without throwing, so the
        // exception belongs to named calls only.
        kx::KXNamedCall::Scope byName;
        EXPECT_THROW(form->perform("done"), kx::Exception);
        EXPECT_THROW(std::make_shared<kx::KXFormViewController>()->perform("dismissForm"), kx::Exception);
    }
    turn();
    // The named call throws and still shows the alert, so the user learns what is missing as well
    // as the caller.
    ASSERT_TRUE(topAlert());
    topAlert()->dismissWithClickedButtonIndexAnimated(0, false);
    EXPECT_EQ(recorder->saved, 0);

    // Typing goes through the responder and the simulated keyboard because replacing the 0 is part
    // of editing. Setting the text directly would bypass the behaviour under test. Here 0 followed
    // by the key 5 gives 5, not 05.
    ASSERT_TRUE(count->becomeFirstResponder());
    plat::typeText(*count, "5");
    EXPECT_EQ(count->text(), "5");
    EXPECT_TRUE(form->formComplete());
    EXPECT_EQ(form->promptContext()->objectForKey("people").int64Value(), 5);
    // A number already typed is followed, not replaced.
    count->resignFirstResponder();
    // Editing starts afresh with 5 in the field. If each new edit replaced the content, the key 2
    // would leave 2; only an untouched 0 is replaced, so the result is 52.
    ASSERT_TRUE(count->becomeFirstResponder());
    plat::typeText(*count, "2");
    EXPECT_EQ(count->text(), "52");
}

TEST_F(FormTest, DonePersistsWhatAsksToBePersisted) {
    auto code = prompt("code", "Code");
    code->persistKey_ = "pin";
    // One prompt goes to the keychain and the other to the shared settings, so a single Done has
    // to route each answer by its own prompt's flags.
    code->persistInKeychain_ = true;
    auto plain = prompt("plain", "Plain");
    plain->persistKey_ = "plainKey";
    plain->persistShared_ = true;
    auto form = present({code, plain});
    std::dynamic_pointer_cast<plat::TextField>(field(*form, "code"))->setText("1234");
    std::dynamic_pointer_cast<plat::TextField>(field(*form, "plain"))->setText("abc");
    form->done();
    turn();
    turn();
    auto settings = kx::KXConfigManager::sharedInstance();
    // The secret is read back through the same call as an ordinary setting, so a reader need not
    // know where it is kept. The next check looks at the user defaults directly, where only a
    // marker may stand and never 1234 itself.
    EXPECT_EQ(settings->getSettingValueForKeyShared(Value("pin"), false).str(), "1234");
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_pin").str(), "[SECURED]");
    EXPECT_EQ(settings->getSettingValueForKeyShared(Value("plainKey"), true).str(), "abc");
}

TEST_F(FormTest, AnAnswerTheStoreRefusesToKeepIsNamedAndStillServes) {
    // A key of the engine's own is refused by the settings store; a keychain whose file is
    // broken refuses the secret. Neither may pass unnoticed.
    auto engineKey = prompt("mode", "Mode");
    engineKey->persistKey_ = "kx_mode";
    auto secret = prompt("code", "Code");
    secret->persistKey_ = "pin";
    secret->persistInKeychain_ = true;
    // The keychain's folder may not exist yet, and opening the file for writing would then fail
    // without a word. The stream is a temporary, so the broken content is closed and on disk by
    // the end of its statement, before Done tries to store anything.
    std::filesystem::create_directories(std::filesystem::path(plat::Keychain::path()).parent_path());
    std::ofstream(plat::Keychain::path(), std::ios::trunc) << "not a keychain";
    auto form = present({engineKey, secret});
    std::dynamic_pointer_cast<plat::TextField>(field(*form, "mode"))->setText("fast");
    std::dynamic_pointer_cast<plat::TextField>(field(*form, "code"))->setText("1234");
    form->done();
    turn();
    turn();
    // Removed ahead of the checks, since a failed ASSERT returns from the test at once and would
    // leave the broken keychain behind.
    std::filesystem::remove(plat::Keychain::path());
    EXPECT_EQ(log.count("The answer to the prompt mode could not be kept under the setting kx_mode"), 1) << log.all();
    EXPECT_EQ(log.count("The answer to the prompt code could not be kept under the setting pin"), 1) << log.all();
    // The refused key must not have been written under its bare name. For the secret, the marker
    // must be missing as well, or the settings would claim a stored secret that the keychain does
    // not hold.
    EXPECT_TRUE(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_mode").isAbsent());
    EXPECT_TRUE(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_pin").isAbsent());
    // The answers still go to the run that asked.
    EXPECT_EQ(recorder->saved, 1);
    ASSERT_TRUE(recorder->values);
    EXPECT_EQ(recorder->values->objectForKey("code").str(), "1234");
}

TEST_F(FormTest, CancelReportsValuesWithoutReadingInlineFields) {
    auto name = prompt("name", "Name");
    name->defaultValue_ = Value("before");
    auto colour = prompt("colour", "Colour");
    // Legal values make this prompt one that is edited on a screen of its own. Such an editor
    // writes into the form's values when it is saved, while an inline text field is read only on
    // Done.
    colour->legalValues_ = kx::Array::of({Value("red"), Value("blue")});
    auto form = present({name, colour});
    std::dynamic_pointer_cast<plat::TextField>(field(*form, "name"))->setText("typed");
    form->inputValues()->setObjectForKey(Value("blue"), Value("colour"));  // as a modal editor leaves it
    form->cancel();
    turn();
    turn();
    EXPECT_EQ(recorder->cancelled, 1);
    EXPECT_EQ(recorder->saved, 0);
    // The text typed into name is dropped because Cancel never reads the field, so the default is
    // reported. The colour was already in the working values and is reported as it stands there.
    EXPECT_EQ(recorder->values->objectForKey("name").str(), "before");
    EXPECT_EQ(recorder->values->objectForKey("colour").str(), "blue");
}

// What the screen's own actions are answered with: the fields as they show now. A required
// field left empty answers nothing (the action asks for it); the working values are untouched.
TEST_F(FormTest, PromptContextHoldsWhatTheFieldsShowNow) {
    auto subject = prompt("subject", "Subject");
    subject->required_ = true;
    auto body = prompt("body", "Body");
    body->defaultValue_ = Value("before");
    auto colour = prompt("colour", "Colour");
    colour->legalValues_ = kx::Array::of({Value("red"), Value("blue")});
    auto shown = prompt("shown", "Shown");
    shown->readonly_ = true;
    shown->defaultValue_ = Value("fixed");
    auto form = present({subject, body, colour, shown});

    // Taken before anything is typed: the default of body already counts as an answer, while the
    // required subject has none and its key is missing from the result.
    Ref<kx::Dictionary> context = form->promptContext();
    EXPECT_FALSE(context->objectForKey("subject").isPresent()) << "a required field left empty answers nothing";
    EXPECT_EQ(context->objectForKey("body").str(), "before");

    std::dynamic_pointer_cast<plat::TextField>(field(*form, "subject"))->setText("Hello there");
    std::dynamic_pointer_cast<plat::TextField>(field(*form, "body"))->setText("typed");
    form->inputValues()->setObjectForKey(Value("blue"), Value("colour"));  // as a modal editor leaves it
    // Asked for by name this time, the way a configuration's action would, which also checks that
    // the call is registered and hands back a dictionary. The context is worked out again on each
    // call, so the earlier one would not show the new text.
    context = form->perform("promptContext").dictionary();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->objectForKey("subject").str(), "Hello there");
    EXPECT_EQ(context->objectForKey("body").str(), "typed");
    EXPECT_EQ(context->objectForKey("colour").str(), "blue");
    EXPECT_EQ(context->objectForKey("shown").str(), "fixed");
    EXPECT_EQ(form->inputValues()->objectForKey("body").str(), "before") << "only Done reads the fields back for good";
}

TEST_F(FormTest, ModalEditorWritesIntoTheFormValues) {
    // A second prompt that is never touched, so that the form has more than one row when the
    // edited value is written back.
    auto size = prompt("size", "Size");
    size->legalValues_ = kx::Array::of({Value("S"), Value("M"), Value("L")});
    size->defaultValue_ = Value("M");
    auto notes = prompt("notes", "Notes");
    // Suggested values alone are enough to move editing out of the row: the field becomes a button
    // that opens an editor, where a plain text prompt would have a text field.
    notes->suggestedValues_ = kx::Array::of({Value("fragile")});
    auto form = present({size, notes});
    auto button = std::dynamic_pointer_cast<plat::Button>(field(*form, "notes"));
    ASSERT_TRUE(button) << "a prompt with suggested values is edited in a screen of its own";
    // The tap pushes the editor onto the form's own modal stack, so it is looked for on modal and
    // not on nav.
    button->sendActionsForControlEvents(plat::ControlEventTouchUpInside);
    turn();
    auto editor = std::dynamic_pointer_cast<kx::KXTypeEditViewController>(modal->topViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title(), "Notes");
    EXPECT_EQ(form->lastEdited().value_or(""), "notes");
    // The test does not focus a field first, so this also requires that the editor has made its
    // text input the first responder by the time it is on screen.
    ASSERT_TRUE(plat::typeIntoFirstResponder("handle with care"));
    editor->save();
    turn();
    turn();
    EXPECT_EQ(modal->topViewController(), form);
    EXPECT_EQ(form->inputValues()->objectForKey("notes").str(), "handle with care");
    // This is the button fetched before the edit, so its title must have been updated in place. A
    // value written to the dictionary alone would leave the old title on screen.
    EXPECT_EQ(button->titleForState(plat::ControlStateNormal).value_or(""), "handle with care");
}
// A field whose legal values have display values shows its value by its display value wherever
// the form shows it, as the pick list does: on its button when the form opens and after a pick,
// and on a read-only field. Asked for the actual values, it shows those.
TEST_F(FormTest, AFieldShowsTheDisplayValueOfItsLegalValue) {
    // The source's document, served by the loopback server.
    const std::string document = home_ + "/sizes.plist";
    // The stream is a temporary and closes at the end of the statement, so the document is
    // complete before the server is asked for it. Its codes and labels match the listed values
    // used below, in the same order.
    std::ofstream(document) << "<plist><array>"
                               "<dict><key>code</key><string>S</string><key>label</key><string>Small</string></dict>"
                               "<dict><key>code</key><string>M</string><key>label</key><string>Medium</string></dict>"
                               "<dict><key>code</key><string>L</string><key>label</key><string>Large</string></dict>"
                               "</array></plist>";
    auto definition = std::make_shared<kx::KXDataSourceDefinition>();
    definition->uid_ = "sizes";
    definition->className_ = "KXPlistSource";
    definition->properties_->addEntriesFromDictionary(*kx::Dictionary::of(
        {{"dataUrl", kx_test::TestHTTPServer::shared().url("/file?path=" + document)}, {"rootType", "array"}}));
    // Registered once in the shared store, before the loop, so that the prompt of the source case
    // can find it by its uid.
    kx::KXDataStore::sharedInstance()->addDefinition(definition);
    enum class From { Listed, Source };
    // One way of supplying and picking the values. The before and after texts are what the field
    // must show when the form opens and once the third value is picked; a null after means the
    // field cannot be edited and the picking is skipped.
    struct Case {
        const char* name;
        From from;
        bool wheel;
        bool actual;
        bool readonly;
        const char* before;
        const char* after;
    } cases[] = {
        {"listed values, picked from a list", From::Listed, false, false, false, "Medium", "Large"},
        {"listed values, picked on a wheel", From::Listed, true, false, false, "Medium", "Large"},
        {"values from a source, picked from a list", From::Source, false, false, false, "Medium", "Large"},
        {"the actual values asked for", From::Listed, false, true, false, "M", "L"},
        {"a read-only field", From::Listed, false, false, true, "Medium", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto size = prompt("size", "Size");
        if (c.from == From::Listed) {
            size->legalValues_ = kx::Array::of({"S", "M", "L"});
            size->legalDisplayValues_ = kx::Array::of({"Small", "Medium", "Large"});
        } else {
            // The source's items are dictionaries, so two key paths are needed: code gives the
            // value that is stored and label the text that is shown.
            size->legalValueSourceId_ = "sizes";
            size->legalValueKeyPath_ = "code";
            size->legalDisplayValueKeyPath_ = "label";
        }
        size->defaultValue_ = Value("M");
        size->pickerMode_ = c.wheel ? 1 : 0;
        size->readonly_ = c.readonly;
        if (c.actual) size->displayActualValues_ = true;
        auto form = present({size});
        // Fetches the view again on each call and reads whichever kind it is: a button for an
        // editable field, a label for a read-only one. The question mark stands for any other view
        // or none, so that a missing field is not mistaken for one with an empty title.
        auto shown = [&]() -> std::string {
            Ref<plat::View> view = field(*form, "size");
            if (auto button = std::dynamic_pointer_cast<plat::Button>(view)) {
                return button->titleForState(plat::ControlStateNormal).value_or("");
            }
            if (auto label = std::dynamic_pointer_cast<plat::Label>(view)) return label->text();
            return "?";
        };
        // The display values of the source case come over HTTP, so the right text may appear only
        // after the form has opened. The listed cases go through the same wait.
        ASSERT_TRUE(waitFor([&] { return shown() == c.before; })) << shown();
        if (c.after) {
            auto button = std::dynamic_pointer_cast<plat::Button>(field(*form, "size"));
            ASSERT_TRUE(button);
            button->sendActionsForControlEvents(plat::ControlEventTouchUpInside);
            turn();
            auto picker = std::dynamic_pointer_cast<kx::KXTypePickViewController>(modal->topViewController());
            ASSERT_TRUE(picker);
            // Selecting the third row makes sense only once all three values have arrived, and
            // with a source they may come after the picker is on screen.
            ASSERT_TRUE(waitFor([&] { return picker->legalValues_ && picker->legalValues_->count() == 3; }));
            if (c.wheel) {
                // The wheel takes the row and then the component, while the list's index path is
                // section and then row. Both therefore choose index 2, which is the value L.
                picker->pickerViewDidSelectRowInComponent(*picker->pickerView_, 2, 0);
            } else {
                picker->tableViewDidSelectRowAtIndexPath(*picker->tblView_, plat::IndexPath{0, 2});
            }
            picker->save();
            turn();
            turn();
            EXPECT_EQ(modal->topViewController(), form);
            // The working value is the legal value L in every case, also where the field reads
            // Large. The display value is for showing only and must not reach the delegate.
            EXPECT_EQ(form->inputValues()->objectForKey("size"), Value("L"));
            EXPECT_EQ(shown(), c.after);
        }
        // The next case presents a form of its own, so this one has to be gone first. The turns
        // let the dismissal finish.
        form->cancel();
        turn();
        turn();
    }
}

TEST_F(FormTest, PhotoPromptTakesThePickedImage) {
    auto photo = prompt("photo", "Photo", "t[photo]");
    auto form = present({photo});
    auto holder = std::dynamic_pointer_cast<kx::KXImageHolder>(field(*form, "photo"));
    ASSERT_TRUE(holder);
    auto image = plat::Image::fromFile(fixturePath("photo.png"));
    ASSERT_TRUE(image);

    // Camera and library: a sheet offers both; Cancel opens neither.
    auto tapAndChoose = [&](long button) {
        form->didTapImageHolder(*holder);
        turn();
        EXPECT_FALSE(topAlert());
        auto sheets = plat::ActionSheet::visibleActionSheets();
        ASSERT_EQ(sheets.size(), 1u);
        auto sheet = sheets.back();
        EXPECT_EQ(sheet->title(), "");
        // The sheet carries the tapped holder's tag, which ties the choice made on it to the right
        // photo field.
        EXPECT_EQ(sheet->tag(), holder->tag());
        EXPECT_EQ(sheet->numberOfButtons(), 3);
        EXPECT_EQ(sheet->buttonTitleAtIndex(0), "Take Photo");
        EXPECT_EQ(sheet->buttonTitleAtIndex(1), "Choose Photo");
        EXPECT_EQ(sheet->cancelButtonIndex(), 2);
        EXPECT_EQ(sheet->anchor(), plat::ActionSheetAnchor::View);
        EXPECT_EQ(sheet->anchorView(), delegate->activeViewController.lock()->view());
        ASSERT_TRUE(sheet->clickButtonAtIndex(button));
        turn();
        EXPECT_TRUE(plat::ActionSheet::visibleActionSheets().empty());
    };
    tapAndChoose(2);
    EXPECT_FALSE(plat::ImagePickerController::visiblePicker());
    tapAndChoose(0);
    auto camera = plat::ImagePickerController::visiblePicker();
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->sourceType(), plat::ImagePickerSourceType::Camera);
    // The camera is closed without a picture so that no picker is open when the sheet comes up
    // again.
    ASSERT_TRUE(camera->cancelPicking());
    turn();
    // The user chooses the library.
    tapAndChoose(1);
    auto picker = plat::ImagePickerController::visiblePicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType(), plat::ImagePickerSourceType::PhotoLibrary);
    ASSERT_TRUE(picker->pickImage(image));
    turn();
    EXPECT_FALSE(plat::ImagePickerController::visiblePicker());
    EXPECT_TRUE(form->inputValues()->objectForKey("photo").as<plat::Image>());

    // Neither source: nothing happens.
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::Camera, false);
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::PhotoLibrary, false);
    form->didTapImageHolder(*holder);
    turn();
    EXPECT_FALSE(topAlert());
    EXPECT_FALSE(plat::ImagePickerController::visiblePicker());
}

TEST_F(FormTest, OnATabletThePhotoPickerComesUpInAPopover) {
    // The idiom is set before the form is presented, and the camera is switched off so that the
    // tap leads straight to the library with no sheet in between.
    delegate->iPadIdiom = true;
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::Camera, false);
    auto photo = prompt("photo", "Photo", "t[photo]");
    auto form = present({photo});
    auto holder = std::dynamic_pointer_cast<kx::KXImageHolder>(field(*form, "photo"));
    ASSERT_TRUE(holder);
    form->didTapImageHolder(*holder);
    turn();
    clock->advance(1);
    EXPECT_FALSE(topAlert()) << "one source: no choice to make";
    ASSERT_TRUE(form->ipadPopover());
    EXPECT_TRUE(form->ipadPopover()->isPopoverVisible());
    auto picker = plat::ImagePickerController::visiblePicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType(), plat::ImagePickerSourceType::PhotoLibrary);
    ASSERT_TRUE(picker->pickImage(plat::Image::fromFile(fixturePath("photo.png"))));
    turn();
    turn();
    // After the pick the form must let go of its popover, not merely hide it. Only the popover
    // goes: the form itself stays presented and holds the image.
    EXPECT_FALSE(form->ipadPopover());
    EXPECT_TRUE(form->inputValues()->objectForKey("photo").as<plat::Image>());
    EXPECT_EQ(nav->presentedViewController(), modal) << "the form stays";
}

TEST_F(FormTest, RebuildingTheFormKeepsEveryFieldReadBack) {
    auto needed = prompt("needed", "Needed");
    needed->required_ = true;
    auto form = present({needed});
    // Holding on to the old view keeps it alive, so a new field cannot be given the same address
    // and the comparison further down is meaningful.
    auto before = field(*form, "needed");
    ASSERT_TRUE(before);
    // Changing a property at run time is what sets off the rebuild. The turn afterwards gives the
    // form the chance to make its rows anew.
    form->applyProperties(dict({{"requiredGlyph", "#"}}));
    turn();
    auto after = std::dynamic_pointer_cast<plat::TextField>(field(*form, "needed"));
    ASSERT_TRUE(after) << "the rebuilt row's field is registered again";
    EXPECT_NE(after, before);
    EXPECT_FALSE(form->formComplete()) << "the required check sees the new field";
    // The completeness check must follow the text of the new field. If the form still read the old
    // one, it would stay incomplete and Done would be refused.
    after->setText("x");
    EXPECT_TRUE(form->formComplete());
    form->done();
    turn();
    turn();
    EXPECT_EQ(recorder->values->objectForKey("needed").str(), "x");
}

// A picture in a form keeps its shape: one a read-only field shows (the form's styles bring the
// engine's default scaling, which stretches), and one picked for a photo field, also once the
// form has scrolled it out of sight and back.
TEST_F(FormTest, APictureInAFormKeepsItsShape) {
    // 400 by 100 gives a width to height ratio of 4, the same as the bundle's picture, so all
    // cases share one expected number. The pixel vector must hold 400 * 100 entries to match the
    // size.
    auto wide = std::make_shared<plat::Image>(400, 100, 1, std::vector<std::uint32_t>(400 * 100, 0xff2040c0u), true);
    // With only the library left, a tap opens the picker at once and the cases need not answer a
    // sheet.
    plat::ImagePickerController::setSourceTypeAvailable(plat::ImagePickerSourceType::Camera, false);
    struct Case {
        const char* label;
        const char* format;
        bool readonly;
    } cases[] = {
        {"a read-only picture", "t[img]", true},
        {"a read-only photo", "t[photo]", true},
        {"a picked photo", "t[photo]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto picture = prompt("picture", "Picture", c.format);
        picture->readonly_ = c.readonly;
        // The bundle's wide.png is four times as wide as it is high.
        if (c.readonly) picture->defaultValue_ = Value("file://#/wide.png");
        std::vector<Ref<KXPrompt>> rest;
        // Twelve further rows make the table long enough for the first one to leave the screen
        // when it is scrolled to the end.
        for (int i = 0; i < 12; ++i) rest.push_back(prompt(("f" + std::to_string(i)).c_str(), "Field"));
        // present() takes an initializer list, which cannot be made from a vector, so the prompts
        // are written out. Changing the number of filler rows means changing this call as well.
        auto form = present({picture, rest[0], rest[1], rest[2], rest[3], rest[4], rest[5], rest[6], rest[7], rest[8],
                             rest[9], rest[10], rest[11]});
        if (!c.readonly) {
            // The user taps the field and picks the picture from the library.
            auto holder = std::dynamic_pointer_cast<kx::KXImageHolder>(field(*form, "picture"));
            ASSERT_TRUE(holder);
            form->didTapImageHolder(*holder);
            turn();
            auto picker = plat::ImagePickerController::visiblePicker();
            ASSERT_TRUE(picker);
            ASSERT_TRUE(picker->pickImage(wide));
            turn();
        }
        auto table = form->inputTableView();
        ASSERT_TRUE(table);
        // Measures the image view inside the holder, after forcing a layout so that the frame is
        // current. It gives 0 while there is no holder, no image or no height, which lets the
        // waits below poll it and avoids dividing by zero.
        auto drawnRatio = [&]() -> double {
            auto holder = std::dynamic_pointer_cast<kx::KXImageHolder>(field(*form, "picture"));
            if (!holder || !holder->image()) return 0;
            holder->setNeedsLayout();
            holder->layoutIfNeeded();
            plat::Size drawn = holder->imageView()->frame().size;
            return drawn.height > 0 ? drawn.width / drawn.height : 0;
        };
        // The picture may be loaded after the form has opened, so the ratio is checked only once
        // something is drawn. A picture stretched to fill its field would show the field's ratio
        // and not 4.
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return drawnRatio() > 0; }, 30));
        EXPECT_NEAR(drawnRatio(), 4, 0.05);
        // The content height less the visible height is the offset at which the last row sits at
        // the bottom edge. The turn between the two moves lets the table drop the first row and
        // build it again.
        table->setContentOffset(plat::Point{0, table->contentSize().height - table->bounds().height()});
        turn();
        table->setContentOffset(plat::Point{0, 0});
        turn();
        // Polled again because the row may have a new holder after scrolling. drawnRatio looks the
        // field up each time, so it measures the one now registered.
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return drawnRatio() > 0; }, 30));
        EXPECT_NEAR(drawnRatio(), 4, 0.05) << "scrolled out of sight and back";
        form->cancel();
        turn();
    }
}

TEST_F(FormTest, KeyboardShrinksTheFormAndGivesTheRoomBack) {
    auto name = prompt("name", "Name");
    auto form = present({name});
    // Taken before the field gets the focus, as the height to compare with both while the keyboard
    // is up and after it has gone.
    double full = form->view()->frame().height();
    field(*form, "name")->becomeFirstResponder();
    turn();
    EXPECT_TRUE(form->keyboardIsShowing());
    EXPECT_LT(form->view()->frame().height(), full);
    field(*form, "name")->resignFirstResponder();
    turn();
    turn();
    EXPECT_FALSE(form->keyboardIsShowing());
    // An exact comparison: the room taken must be given back in full, so that opening and closing
    // the keyboard repeatedly cannot make the form creep smaller.
    EXPECT_EQ(form->view()->frame().height(), full);
}

}  // namespace
}  // namespace editors_test
