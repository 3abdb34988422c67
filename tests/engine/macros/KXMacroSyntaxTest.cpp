// Finding macros: the literal tests, records of collected-value macros, and the tests on trees.
#include <gtest/gtest.h>

#include <string>

#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacro.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

using kx::Array;
using kx::Dictionary;
using kx::KXMacroManager;
using kx::Value;

namespace {

// Checks how macros are recognised, without resolving any of them. The static has tests answer yes
// or no for a string or a whole object, while the collecting calls go through the shared manager
// and return an array of KXMacro records with a type, a uid and an optional format. Both routes
// look into strings, containers, URLs and screen definitions. No fixture is used, so each test
// builds its own input and expects nothing left behind by another.
KXMacroManager& macros() { return *KXMacroManager::sharedInstance(); }

TEST(MacroSyntax, HasMacroCountsContextMacrosOnly) {
    for (const char* token : {"$ITEM(", "$DEVICE(", "$APP(", "$OSTR(", "$SETTINGS(", "$CONFIG(", "$VIEW(", "$STATUS(",
                              "$LOCATION(", "$USER(", "$VAR(", "$OSCR(", "$RESPONSE(", "$RESULTS(", "$KEY_NAME",
                              "$KEY_VALUE"}) {
        // The token is followed by "x)", so the text is "a $ITEM(x)" for the first one. For the
        // last two it is "a $KEY_NAMEx)" and "a $KEY_VALUEx)", which shows that these count
        // without an opening parenthesis.
        EXPECT_TRUE(KXMacroManager::hasMacro(std::string("a ") + token + "x)")) << token;
    }
    // Prompt and lookup macros have tests of their own and must not count here. "$item(a)" fails
    // on its case, "$ITEM" lacks the parenthesis and "ITEM(a)" lacks the dollar sign.
    for (const char* text : {"", "plain", "$PROMPT(p)", "$LOOKUP(l)", "$item(a)", "$ITEM", "ITEM(a)", "$$ $"}) {
        EXPECT_FALSE(KXMacroManager::hasMacro(text)) << text;
    }
    EXPECT_TRUE(KXMacroManager::hasPromptMacro("x$PROMPT(p)"));
    EXPECT_TRUE(KXMacroManager::hasLookupMacro("x$LOOKUP(p)"));
    EXPECT_FALSE(KXMacroManager::hasLookupMacro("x$PROMPT(p)"));
    // The opening token is enough: a macro that never closes still counts as present.
    EXPECT_TRUE(KXMacroManager::hasItemMacro("$ITEM(a"));
    EXPECT_TRUE(KXMacroManager::hasLocationMacro("$LOCATION(latitude)"));
    EXPECT_TRUE(KXMacroManager::hasOscrMacro("$OSCR(s)"));
}

TEST(MacroSyntax, RecordsSplitTheArgumentOnlyAtAKnownFormat) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::optional<std::string>>> records;
    };
    // A comma splits off a format only if what follows is one: "b, n[$]" gives uid "b" and format
    // "n[$]", but "name, word" stays whole as the uid. Two commas also keep the argument whole,
    // even with a format at its end. Blanks around both pieces are trimmed.
    const Case cases[] = {
        {"$PROMPT(b, n[$]) and $PROMPT( a )", {{"b", "n[$]"}, {"a", std::nullopt}}},
        {"$PROMPT(name, word)", {{"name, word", std::nullopt}}},
        {"$PROMPT(a,b,n[$])", {{"a,b,n[$]", std::nullopt}}},
        {"$PROMPT( when ,dt[rfc822] )", {{"when", "dt[rfc822]"}}},
        // The argument ends at the first ")".
        {"$PROMPT(a(b))", {{"a(b", std::nullopt}}},
        // A token that never closes stops the scan.
        {"$PROMPT(a) $PROMPT(b $PROMPT(c)", {{"a", std::nullopt}, {"b $PROMPT(c", std::nullopt}}},
        {"$PROMPT(a) $PROMPT(b", {{"a", std::nullopt}}},
        {"", {}},
        {"$LOOKUP(x)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto records = macros().getPromptMacrosFromString(Value::configured(c.text));
        // This must stop the test on a mismatch, since the loop below indexes the records by the
        // expected count.
        ASSERT_EQ(records->count(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            auto record = (*records)[i].as<kx::KXMacro>();
            EXPECT_EQ(record->type, "$PROMPT(");
            EXPECT_EQ(record->uid, c.records[i].first);
            // A macro without a format must yield nullopt, which differs from an empty string.
            EXPECT_EQ(record->format, c.records[i].second);
        }
    }
}

TEST(MacroSyntax, RecordsDescribeThemselvesAsTheMacroText) {
    kx::KXMacro record;
    EXPECT_EQ(record.descriptionText(), "(null)");
    record.type = "$VAR(";
    record.uid = "count";
    EXPECT_EQ(record.descriptionText(), "$VAR(count)");
    record.format = "n[int]";
    EXPECT_EQ(record.descriptionText(), "$VAR(count,n[int])");
    // Without a type the description falls back to "(null)", even though uid and format are still
    // set from the steps above.
    record.type = "";
    EXPECT_EQ(record.descriptionText(), "(null)");
}

TEST(MacroSyntax, RecordsAreCollectedFromTreesInOrder) {
    auto url = std::make_shared<kx::KXURL>();
    url->urlString = "http://h/$PROMPT(u)";
    url->addQueryParameterValue("q", Value("$PROMPT(q) $OSCR(s)"));
    auto screen = std::make_shared<kx::KXControllerDefinition>();
    screen->properties_->setObjectForKey(Value("$PROMPT(title)"), Value("title"));
    // Each macro sits in a different kind of holder: bare text, a nested dictionary, a URL and a
    // screen definition. The number 7 must be passed over without adding a record.
    auto tree = Array::of({Value("$PROMPT(first)"),
                           Value(Dictionary::of({{"k", Value("$PROMPT(second, n[int]) $LOOKUP(l)")}})), Value(url),
                           Value(screen), Value(7)});
    std::vector<std::string> uids;
    auto records = macros().getPromptMacrosFromObject(Value(tree));
    for (const Value& v : *records) uids.push_back(*v.as<kx::KXMacro>()->uid);
    // The order follows the array, and within the URL its urlString comes before its query
    // parameters, so "u" precedes "q".
    EXPECT_EQ(uids, (std::vector<std::string>{"first", "second", "u", "q", "title"}));
    EXPECT_EQ(macros().getLookupMacrosFromObject(Value(tree))->count(), 1u);
    // A self-resolving object reports prompt and lookup macros only.
    EXPECT_EQ(macros().getOscrMacrosFromObject(Value(tree))->count(), 0u);
    EXPECT_EQ(macros().getOscrMacrosFromObject(Value("$OSCR(a) $OSCR(b, t[html])"))->count(), 2u);
}

TEST(MacroSyntax, TreeTestsLookThroughEveryContainer) {
    auto url = std::make_shared<kx::KXURL>();
    url->urlString = "http://h/";
    // The macro is in a header value and the address holds none, so the "url" row below can be
    // true only if headers are searched too.
    url->headers->setObjectForKey(Value("$LOCATION(latitude)"), Value("X-Where"));
    auto screen = std::make_shared<kx::KXControllerDefinition>();
    screen->properties_->setObjectForKey(Value("$ITEM(name)"), Value("title"));
    struct Case {
        const char* name;
        Value object;
        bool any, location, prompt, lookup, script, item;
    };
    // The flags follow the order of the struct's members. "any" has the meaning of hasMacro, so
    // the prompt and lookup rows have it false while their own flag is true; the script, location
    // and item rows set both.
    const Case cases[] = {
        {"absent", Value(), false, false, false, false, false, false},
        {"number", Value(3), false, false, false, false, false, false},
        {"prompt text", Value("$PROMPT(p)"), false, false, true, false, false, false},
        {"array", Value(Array::of({Value(1), Value("$OSCR(s)")})), true, false, false, false, true, false},
        {"dictionary", Value(Dictionary::of({{"a", Value("$LOOKUP(l)")}})), false, false, false, true, false, false},
        {"url", Value(url), true, true, false, false, false, false},
        {"record", Value(screen), true, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KXMacroManager::objectHasMacro(c.object), c.any);
        EXPECT_EQ(KXMacroManager::objectHasLocationMacro(c.object), c.location);
        EXPECT_EQ(KXMacroManager::objectHasPromptMacro(c.object), c.prompt);
        EXPECT_EQ(KXMacroManager::objectHasLookupMacro(c.object), c.lookup);
        EXPECT_EQ(KXMacroManager::objectHasOscrMacro(c.object), c.script);
        EXPECT_EQ(KXMacroManager::objectHasItemMacro(c.object), c.item);
        // Kinds out of range count as "any".
        EXPECT_EQ(KXMacroManager::objectHasMacro(c.object, 9), c.any);
    }
}

}  // namespace
