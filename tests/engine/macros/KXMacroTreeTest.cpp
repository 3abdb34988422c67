// Object trees, collected values, applying values, and the variables.
#include <climits>

#include "MacroFixture.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/config/KXURL.h"
#include "platform/runtime/Array.h"

using kx::Array;
using kx::Dictionary;
using kx::Value;
using macro_test::MacroFixture;

namespace {

// Runs whole object trees and single strings through the macro manager and checks both the result
// and what must stay untouched. Context macros are resolved from variables and items, while
// prompt, lookup and script macros are filled from a dictionary of collected values. Applying
// values writes a dictionary's members into an object's fields, with or without resolving them
// first. The variables are tested as counters as well. The fixture supplies the manager, the
// resolve helper and a log, whose counts add up over a test, so an expected count covers the calls
// made before it.
class MacroTree : public MacroFixture {};

TEST_F(MacroTree, ResolvedTreesAreCopiesAndTheConfigurationStaysAsWritten) {
    macros().setValueForVar(Value("V"), "v");
    auto url = std::make_shared<kx::KXURL>();
    url->urlString = "http://h/$VAR(v)";
    url->addQueryParameterValue("q", Value("$VAR(v)"));
    auto display = std::make_shared<kx::KXDisplayDefinition>();
    display->displayTemplate_ = "$ITEM(a)";
    display->label_ = "$VAR(v)";
    auto tree = Dictionary::of({{"s", "$VAR(v)"},
                                {"n", Value(3)},
                                {"list", Value(Array::of({Value("$VAR(v)"), Value(2)}))},
                                {"url", Value(url)},
                                {"display", Value(display)}});
    // Serialised before resolving and compared again further down, so that a change made in place
    // anywhere in the source tree shows up, including inside the URL and the display.
    Value before = kx::KXSerialize::propertyListFromObject(Value(tree));

    Value out = macros().resolveMacrosInObjectWithItem(Value(tree), {});
    ASSERT_TRUE(out.dictionary());
    // Equal content would not prove a copy, so the pointers are compared here and for the URL and
    // the display below.
    EXPECT_NE(out.dictionary().get(), tree.get());
    EXPECT_EQ(out.dictionary()->objectForKey("s"), Value("V"));
    EXPECT_EQ(out.dictionary()->objectForKey("n"), Value(3));
    EXPECT_EQ(out.dictionary()->objectForKey("list"), Value(Array::of({Value("V"), Value(2)})));
    auto outUrl = out.dictionary()->objectForKey("url").as<kx::KXURL>();
    ASSERT_TRUE(outUrl);
    EXPECT_NE(outUrl.get(), url.get());
    EXPECT_EQ(outUrl->urlString, "http://h/V");
    EXPECT_EQ(outUrl->queryParameters->objectForKey("q"), Value("V"));
    auto outDisplay = out.dictionary()->objectForKey("display").as<kx::KXDisplayDefinition>();
    ASSERT_TRUE(outDisplay);
    EXPECT_NE(outDisplay.get(), display.get());
    EXPECT_EQ(outDisplay->label_, "V");
    EXPECT_EQ(outDisplay->displayTemplate_, "$ITEM(a)") << "templates wait for their own items";
    EXPECT_EQ(kx::KXSerialize::propertyListFromObject(Value(tree)), before);

    // An object of an excluded class is handed on as the same instance, with its macros
    // unresolved, instead of being copied.
    Value kept = macros().resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(Value(tree), {}, {}, true,
                                                                                         {"KXURL"});
    EXPECT_EQ(kept.dictionary()->objectForKey("url").object().get(), url.get());
    // An absent value stays absent and does not turn into an empty string or container.
    EXPECT_FALSE(macros().resolveMacrosInObjectWithItem(Value(), {}).isPresent());
}

TEST_F(MacroTree, CollectedValuesFillTheirMacrosOnce) {
    // "gone" holds an explicit null, unlike "missing" below, which has no entry; both must fill in
    // as nothing. "loop" holds its own macro, to show whether inserted text is scanned again.
    auto values = Dictionary::of({{"a", "A"}, {"n", Value(3)}, {"gone", Value::null()}, {"loop", "$PROMPT(loop)"}});
    struct Case {
        const char* text;
        const char* resolved;
    };
    // "word" is no format, so "a, word" is looked up as one name and finds nothing. In
    // "$PROMPT(a(b))" the first ")" ends the argument, so the name is "a(b" and the last ")" is
    // left over. The text put in for "loop" is not read again, otherwise filling it would never
    // end.
    const Case cases[] = {
        {"no macros", "no macros"},
        {"$PROMPT(a)$PROMPT(a)", "AA"},
        {"[$PROMPT( a )|$PROMPT(b)]", "[A|]"},
        {"$PROMPT(a, t[A9@])", "A"},
        {"$PROMPT(a, word)", ""},
        {"$PROMPT(n)", "3"},
        {"$PROMPT(missing)|$PROMPT(gone)|", "||"},
        {"$PROMPT(a(b))", ")"},
        {"x $PROMPT(a", "x $PROMPT(a"},
        {"$PROMPT(loop)$PROMPT(a)", "$PROMPT(loop)A"},
        {"$LOOKUP(a)", "$LOOKUP(a)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(macros().resolvePromptMacrosInStringWithValues(Value::configured(c.text), values), c.resolved) << c.text;
    }
    EXPECT_EQ(macros().resolveLookupMacrosInStringWithValues("<$LOOKUP(a)>", values), "<A>");
    // A null dictionary acts like one without the name: the macro is removed and the text around
    // it stays.
    EXPECT_EQ(macros().resolveLookupMacrosInStringWithValues("<$LOOKUP(a)>", nullptr), "<>");
    EXPECT_EQ(macros().resolveOscrMacrosInStringWithValues("<$OSCR(a)>", values), "<A>");

    auto url = std::make_shared<kx::KXURL>();
    url->urlString = "http://h/$PROMPT(a)";
    auto tree = Dictionary::of({{"n", Value(7)}, {"t", "$PROMPT(a)"}, {"url", Value(url)}});
    Value out = macros().resolvePromptMacrosInObjectWithValues(Value(tree), values);
    // The number passes through as a number and is not turned into the text "7".
    EXPECT_EQ(out.dictionary()->objectForKey("n"), Value(7));
    EXPECT_EQ(out.dictionary()->objectForKey("t"), Value("A"));
    EXPECT_EQ(out.dictionary()->objectForKey("url").as<kx::KXURL>()->urlString, "http://h/A");
    // Filling works on a copy of the URL, so the configured one can be filled again with other
    // answers.
    EXPECT_EQ(url->urlString, "http://h/$PROMPT(a)");
    // Only the prompt and lookup tokens reach a self-resolving object.
    url->urlString = "http://h/$OSCR(a)";
    Value scripts = macros().resolveOscrMacrosInObjectWithValues(Value(url), values);
    EXPECT_EQ(scripts.as<kx::KXURL>()->urlString, "http://h/$OSCR(a)");
}

TEST_F(MacroTree, NextOccurrenceUsesAFormatOfTheValuesOwnType) {
    // Only the first macro is replaced, together with its format, and the second stays for a later
    // call. The caller passes the value directly, so no name is looked up.
    EXPECT_EQ(macros().resolveNextOscrMacroWithValue("x $OSCR(s, n[int]) $OSCR(s)", Value("5")), "x 5 $OSCR(s)");
    EXPECT_EQ(macros().resolveNextPromptMacroWithValue("[$PROMPT(p)]", Value()), "[]");
    EXPECT_EQ(macros().resolveNextLookupMacroWithValue("[$LOOKUP(l)]", Value(4)), "[4]");
    // Without a closing parenthesis there is no complete macro, and the text comes back unchanged
    // even though a value is given.
    EXPECT_EQ(macros().resolveNextLookupMacroWithValue("[$LOOKUP(l]", Value(4)), "[$LOOKUP(l]");
}

TEST_F(MacroTree, ApplyingValuesSetsEachKeyPath) {
    macros().setValueForVar(Value("V"), "v");
    auto values = Dictionary::of({{"label", "$VAR(v)"}, {"styleId", Value::null()}, {"uid", "u2"}});
    auto target = std::make_shared<kx::KXDisplayDefinition>();
    target->styleId_ = "old";
    target->uid_ = "u1";
    // The last argument is an object whose own members mark the keys to skip. It has "uid", so the
    // target keeps "u1" while label and styleId are still written.
    macros().applyValuesToObjectWithItemAndKeyExcept(values, target, {}, {}, Value(Dictionary::of({{"uid", "uid"}})));
    EXPECT_EQ(target->label_, "V");
    // A null value is applied too: it clears the field, where skipping it would leave "old".
    EXPECT_EQ(target->styleId_, std::nullopt);
    EXPECT_EQ(target->uid_, "u1") << "the exception object keeps uid";
    macros().applyValuesToObject(values, target);
    EXPECT_EQ(target->uid_, "u2");
    // The macro text is written as it stands, so the label goes from "V" back to "$VAR(v)".
    macros().applyUnresolvedValuesToObject(values, target);
    EXPECT_EQ(target->label_, "$VAR(v)");

    // A null dictionary and a null target are each turned down with a log line, which makes the
    // two counted below.
    macros().applyValuesToObject(nullptr, target);
    macros().applyUnresolvedValuesToObject(values, nullptr);
    EXPECT_EQ(log.count("Unable to apply values to object"), 2);
}

TEST_F(MacroTree, VariablesCountInTheirOwnType) {
    struct Case {
        const char* name;
        Value start;
        bool up;
        Value expected;
    };
    // The result keeps the kind of the start value: text "7" becomes text "8", the number 7
    // becomes the number 8. A fraction is dropped, so 7.9 counts up to 8 and not to 8.9. The
    // largest 64-bit integer stays where it is, since adding one would overflow. Text that is no
    // number is left alone.
    const Case cases[] = {
        {"text", Value("7"), true, Value("8")},
        {"number", Value(7), true, Value(8)},
        {"fraction", Value(7.9), true, Value(8)},
        {"down through zero", Value("0"), false, Value("-1")},
        {"saturates", Value(static_cast<std::int64_t>(INT64_MAX)), true, Value(static_cast<std::int64_t>(INT64_MAX))},
        {"not a number", Value("abc"), true, Value("abc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        macros().setValueForVar(c.start, "x");
        c.up ? macros().incrementVar("x") : macros().decrementVar("x");
        EXPECT_EQ(macros().getValueForVar("x"), c.expected);
    }
    // The log was not cleared between the cases, so this also shows that only "abc" was reported
    // and that the saturated counter was not.
    EXPECT_EQ(log.count("Variable is not a number and was left unchanged: x"), 1);
    // Counting a variable that was never set must not create it with a start value.
    macros().incrementVar("never set");
    EXPECT_FALSE(macros().getValueForVar("never set").isPresent());
    EXPECT_EQ(log.count("Requested var not found: never set"), 1);

    macros().setValuesForVarsWithDictionary(Dictionary::of({{"a", Value(1)}, {"b", "two"}}));
    // The dictionary sets one variable for each member, and the number 1 turns into text when it
    // lands in a string.
    EXPECT_EQ(resolve("$VAR(a)/$VAR(b)"), "1/two");
    macros().setValuesForVarsWithDictionary(nullptr);
    EXPECT_EQ(log.count("Attempt to set variable dictionary with nil pointer"), 1);
}

}  // namespace
