/*
 * Checks how macros are found, listed and filled in through the shared macro manager. Detection is
 * tested on bare strings. Filling in runs one table of texts against a single set of values, and
 * the record tests read the parsed parts of each macro back field by field. The last test resolves
 * a nested tree and compares pointers as well as contents, because a caller may go on using the
 * tree it passed in.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/data/KXMacro.h"
#include "engine/data/KXMacroManager.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

using kx::Dictionary;
using kx::KXMacroManager;
using kx::Value;

namespace {

TEST(KXMacroManagerTests, HasMacroCountsContextMacrosOnly) {
    // The last two tokens have no parenthesis, so "$KEY_NAME" counts wherever it occurs, even with
    // "x)" straight after it.
    for (const char* token : {"$ITEM(", "$DEVICE(", "$APP(", "$OSTR(", "$SETTINGS(", "$CONFIG(", "$VIEW(", "$STATUS(",
                              "$LOCATION(", "$USER(", "$VAR(", "$OSCR(", "$RESPONSE(", "$RESULTS(", "$KEY_NAME",
                              "$KEY_VALUE"}) {
        EXPECT_TRUE(KXMacroManager::hasMacro(std::string("a ") + token + "x)")) << token;
    }
    // Matching is case-sensitive and needs the "$" and, for "$ITEM", the "(". Prompt and lookup
    // macros have their own checks and do not count here.
    for (const char* text : {"", "plain", "$PROMPT(p)", "$LOOKUP(l)", "$item(a)", "$ITEM", "ITEM(a)"}) {
        EXPECT_FALSE(KXMacroManager::hasMacro(text)) << text;
    }
    EXPECT_TRUE(KXMacroManager::hasPromptMacro("x$PROMPT(p)"));
    EXPECT_TRUE(KXMacroManager::hasLookupMacro("x$LOOKUP(p)"));
    EXPECT_FALSE(KXMacroManager::hasLookupMacro("x$PROMPT(p)"));
}

TEST(KXMacroManagerTests, PromptValuesReplaceEachOccurrence) {
    // "gone" is present but null while "missing" has no entry at all; both become empty text,
    // which gives "||" below. The number 3 is written as "3".
    auto values = Dictionary::of({{"a", "A"}, {"n", 3}, {"gone", Value::null()}});
    struct Case {
        const char* text;
        const char* resolved;
    };
    const Case cases[] = {
        {"no macros", "no macros"},
        {"$PROMPT(a)$PROMPT(a)", "AA"},
        {"[$PROMPT( a )]", "[A]"},
        {"$PROMPT(a, t[s])", "A"},
        {"$PROMPT(n)", "3"},
        {"$PROMPT(missing)|$PROMPT(gone)|", "||"},
        // Parentheses do not nest: the argument ends at the first ")".
        {"$PROMPT(a(b))", ")"},
        // A macro that never closes is left as written.
        {"x $PROMPT(a", "x $PROMPT(a"},
        {"$PROMPT(a) $PROMPT(a", "A $PROMPT(a"},
        {"$LOOKUP(a)", "$LOOKUP(a)"},
    };
    KXMacroManager& macros = *KXMacroManager::sharedInstance();
    for (const Case& c : cases) {
        EXPECT_EQ(macros.resolvePromptMacrosInStringWithValues(c.text, values), c.resolved) << c.text;
    }
    EXPECT_EQ(macros.resolveLookupMacrosInStringWithValues("<$LOOKUP(a)>", values), "<A>");
    // With no values at all a closed macro still resolves, to empty text; it is not left as
    // written.
    EXPECT_EQ(macros.resolveLookupMacrosInStringWithValues("<$LOOKUP(a)>", nullptr), "<>");
}

TEST(KXMacroManagerTests, MacroRecordsInTextOrder) {
    // The third macro never closes, so it yields no record and the count is 2.
    auto records = KXMacroManager::sharedInstance()->getPromptMacrosFromString("$PROMPT(b, n[$]) and $PROMPT( a ) $PROMPT(c");
    ASSERT_EQ(records->count(), 2u);
    auto first = (*records)[0].as<kx::KXMacro>();
    auto second = (*records)[1].as<kx::KXMacro>();
    EXPECT_EQ(first->type, "$PROMPT(");
    EXPECT_EQ(first->uid, "b");
    EXPECT_EQ(first->format, "n[$]");
    EXPECT_EQ(first->descriptionText(), "$PROMPT(b,n[$])");
    EXPECT_EQ(second->uid, "a");
    // Without a comma the format is absent, which is different from an empty format.
    EXPECT_EQ(second->format, std::nullopt);
    EXPECT_EQ(second->descriptionText(), "$PROMPT(a)");
    EXPECT_EQ(KXMacroManager::sharedInstance()->getLookupMacrosFromString("")->count(), 0u);
    EXPECT_EQ(kx::KXMacro().descriptionText(), "(null)");
}

TEST(KXMacroManagerTests, ResolvingATreeCopiesItsContainers) {
    auto inner = kx::Array::of({Value("$ITEM(a)"), Value(2)});
    auto tree = Dictionary::of({{"list", Value(inner)}, {"text", "plain"}});
    Value out = KXMacroManager::sharedInstance()->resolveMacrosInObjectWithItemAndKeyIncludeLookups(Value(tree), Value(),
                                                                                                   Value(), true);
    ASSERT_TRUE(out.dictionary());
    EXPECT_NE(out.dictionary().get(), tree.get());
    EXPECT_NE(out.dictionary()->objectForKey("list").array().get(), inner.get());
    // The copies are new objects with equal contents: the plain string "$ITEM(a)" comes back
    // unchanged.
    EXPECT_EQ(out, Value(tree));
    Value kept = KXMacroManager::sharedInstance()->resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(
        Value(tree), Value(), Value(), true, {"NSDictionary"});
    // Excluding the dictionary class returns the very same object, so its contents are not copied
    // either.
    EXPECT_EQ(kept.dictionary().get(), tree.get());
}

}  // namespace
