// Flags, wherever a configuration, an action's parameters or a setting gives them, are read one
// way: a boolean, the number 0 or 1, or the text "YES"/"NO", "true"/"false", "1"/"0" give the
// flag; anything else is NO, with a line naming the key.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXSerialize.h"
#include "engine/config/KXSerializeInfo.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/types/KXTypeEditViewController.h"
#include "platform/runtime/Class.h"
#include "platform/ui/ImagePickerController.h"

namespace actions_test {
namespace {

using kx::Array;

struct Spelling {
    const char* label;
    Value value;
    bool flag;
};

// Each flag in its three spellings: a boolean, a number, a text.
const std::vector<Spelling>& spellings() {
    static const std::vector<Spelling> all = {
        {"<true/>", Value(true), true},     {"<false/>", Value(false), false}, {"1", Value(1), true},
        {"0", Value(0), false},             {"1.0", Value(1.0), true},         {"\"YES\"", Value("YES"), true},
        {"\"no\"", Value("no"), false},     {"\"true\"", Value("true"), true}, {"\"FALSE\"", Value("FALSE"), false},
        {"\"1\"", Value("1"), true},        {"\"0\"", Value("0"), false},
    };
    return all;
}

// What is none of them: NO, with a line.
struct Junk {
    const char* label;
    Value value;
};
const std::vector<Junk>& junk() {
    static const std::vector<Junk> all = {
        {"2", Value(2)},
        {"\"yesterday\"", Value("yesterday")},  // read by its first letter it would be YES
        {"\"maybe\"", Value("maybe")},
        {"\" YES\"", Value(" YES")},
        {"a list", Value(Array::of({Value(true)}))},
    };
    return all;
}

std::string lineFor(const std::string& key) { return "Flag " + key + " is not YES or NO"; }

TEST(Flags, AFlagIsItsSpellingAndAnythingElseIsNoWithALineNamingTheKey) {
    log_test::ConsoleLogCapture log;
    for (const Spelling& s : spellings()) {
        SCOPED_TRACE(s.label);
        EXPECT_EQ(kx::readFlag(s.value, "k"), s.flag);
        EXPECT_EQ(kx::readFlag(s.value, "k", true), s.flag) << "a given flag wins over the default";
    }
    EXPECT_EQ(log.count("is not YES or NO"), 0);
    // Not given: the reader's default, without a word.
    for (const Value& none : {Value(), Value::null(), Value("")}) {
        EXPECT_FALSE(kx::readFlag(none, "k"));
        EXPECT_TRUE(kx::readFlag(none, "k", true));
    }
    EXPECT_EQ(log.count("is not YES or NO"), 0);
    for (const Junk& j : junk()) {
        SCOPED_TRACE(j.label);
        log.clear();
        EXPECT_FALSE(kx::readFlag(j.value, "showsThing", true));
        EXPECT_EQ(log.count(lineFor("showsThing")), 1) << log.all();
    }
}

// Every flag a configuration's records declare (a screen's, a data source's, an action's, a
// prompt's...), found in the class registry, takes every spelling.
TEST(Flags, EveryFlagOfAConfigurationRecordTakesEverySpelling) {
    log_test::ConsoleLogCapture log;
    std::vector<std::string> flags;
    for (const kx::Class* cls : kx::Class::all()) {
        if (!cls->conformsTo(kx::kKXSerializeInfo) || !cls->create()) continue;
        for (const std::string& name : cls->propertyNames()) {
            const kx::Property* property = cls->property(name);
            if (!property || property->type != kx::ValueType::Bool || !property->get || !property->set) continue;
            flags.push_back(cls->name() + "." + name);
            auto read = [&](const Value& given) {
                auto record = dict({{Value("KXClass"), Value(cls->name())}, {Value(name), given}});
                Value object = kx::KXSerialize::objectFromPropertyList(Value(record));
                return object.isObject() ? std::optional<bool>(property->get(*object.object()).boolValue()) : std::nullopt;
            };
            for (const Spelling& s : spellings()) {
                EXPECT_EQ(read(s.value), std::optional<bool>(s.flag)) << flags.back() << " given " << s.label;
            }
            for (const Junk& j : junk()) {
                log.clear();
                EXPECT_EQ(read(j.value), std::optional<bool>(false)) << flags.back() << " given " << j.label;
                EXPECT_EQ(log.count(lineFor(name)), 1) << flags.back() << " given " << j.label << "\n" << log.all();
            }
        }
    }
    EXPECT_FALSE(flags.empty()) << "the registry names the records' flags";
}

class ActionFlags : public ActionsTest {
protected:
    static Value var(const std::string& name) { return kx::KXMacroManager::sharedInstance()->getValueForVar(name); }
    static void forget(const std::string& name) { kx::KXMacroManager::sharedInstance()->setValueForVar(Value(), name); }
    // An action list whose first member fails (or is cancelled, when `cancel`), then one that
    // sets "ran": whether it ran says whether the list went on.
    bool listWentOn(const char* flag, const Value& given, bool cancel) {
        forget("ran");
        auto first = define("first", cancel ? "none" : "fetchDta");
        if (cancel) first->approveAction_ = "Sure?";
        define("after", "setVar", dict({{Value("var"), Value("ran")}, {Value("value"), Value("yes")}}));
        define("list", "actionList",
               dict({{Value("actions"), Value(Array::of({Value(configured("first")), Value(configured("after"))}))},
                     {Value(flag), given}}));
        invoke("list");
        if (cancel) {
            for (int i = 0; i < 200 && !topAlert(); ++i) runFor(0.05);
            EXPECT_TRUE(topAlert() && app->answerAlert("Cancel"));
        }
        waitIdle();
        return var("ran").isPresent();
    }
};

// The flags actions take: the list's, the keychain's, the editor's and the picker's; the same
// reader serves the calendar's, the managed items', the loads' and the analytics' flags.
TEST_F(ActionFlags, EveryFlagOfAnActionTakesEverySpelling) {
    std::vector<Spelling> cases = spellings();
    for (const Junk& j : junk()) {
        if (!j.value.isArray()) cases.push_back({j.label, j.value, false});
    }
    for (const Spelling& s : cases) {
        SCOPED_TRACE(s.label);
        EXPECT_EQ(listWentOn("continueOnError", s.value, false), s.flag);
        EXPECT_EQ(listWentOn("continueOnCancel", s.value, true), s.flag);

        define("save", "saveSetting", dict({{Value("key"), Value("pin")}, {Value("value"), Value("1234")}, {Value("keychain"), s.value}}));
        invoke("save");
        waitIdle();
        EXPECT_EQ(manager()->actionResult(), 0);
        EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_pin") == Value("[SECURED]"), s.flag);

        auto editing = dict({{Value("format"), Value("t[A9@]")}});
        for (const char* flag : {"newValuesAllowed", "autoPick", "includeCurrentValue", "displayActualValues", "grouped"}) {
            editing->setObjectForKey(s.value, Value(flag));
        }
        define("edit", "editItemProperty", editing);
        invoke("edit", {.item = Value(dict({{Value("name"), Value("Ann")}})), .key = Value("name")});
        auto editorShown = [this] { return std::dynamic_pointer_cast<kx::KXTypeEditViewController>(nav->topViewController()); };
        for (int i = 0; i < 100 && !editorShown(); ++i) runFor(0.05);
        auto editor = editorShown();
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->newValuesAllowed_, s.flag);
        EXPECT_EQ(editor->autoPick_, s.flag);
        EXPECT_EQ(editor->includeCurrentValue_, s.flag);
        EXPECT_EQ(editor->displayActualValues_, s.flag);
        EXPECT_EQ(editor->grouped_, s.flag);
        editor->cancel();
        waitIdle();

        define("pick", "fetchImage", dict({{Value("source"), Value("album")}, {Value("allowEdit"), s.value}}));
        invoke("pick");
        for (int i = 0; i < 100 && !plat::ImagePickerController::visiblePicker(); ++i) runFor(0.05);
        auto picker = plat::ImagePickerController::visiblePicker();
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->allowsEditing(), s.flag);
        picker->cancelPicking();
        waitIdle();
    }
    log.clear();
    define("list", "actionList", dict({{Value("actions"), Value(Array::of({Value(configured("after"))}))},
                                       {Value("continueOnError"), Value("yesterday")}}));
    invoke("list");
    waitIdle();
    EXPECT_EQ(log.count(lineFor("continueOnError")), 1) << log.all();
}

}  // namespace
}  // namespace actions_test
