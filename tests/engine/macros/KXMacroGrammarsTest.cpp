// Each grammar a value lands in has its own encoder, chosen by the kind of the place: an XPath
// selector takes a value as one string literal, a form body form-encoded, a header never with a
// line break, an image template as a resource's name or a URL by what its configured text is;
// and a source's key of no known kind takes no value at all.
#include <string>
#include <vector>

#include "MacroFixture.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXXPathQuery.h"
#include "platform/runtime/Array.h"

using kx::Dictionary;
using kx::Value;
using macro_test::MacroFixture;

namespace {

class MacroGrammars : public MacroFixture {};

// A feed item's title, read by the selector's rows.
kx::Ref<Dictionary> titleDefinitions() {
    return Dictionary::of(
        {{"title", Value(Dictionary::of({{"elementSelector", "title"}, {"valueSelector", "."}, {"dataType", 1}}))}});
}

// A feed of two categories: a selector built from a value lists the value's category only, or
// nothing, never the other's rows.
TEST_F(MacroGrammars, AnXPathSelectorTakesAValueAsOneStringLiteral) {
    const std::string feed =
        "<rss><item><cat>tea</cat><title>green</title></item>"
        "<item><cat>o'neil \"x\"</cat><title>quoted</title></item>"
        "<item><cat>secret</cat><title>hidden</title></item></rss>";
    struct Case {
        const char* selector;
        const char* value;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"//item[cat='$VAR(c)']", "tea", {"green"}},
        {"//item[cat='$VAR(c)']", "nothing' or '1'='1", {}},
        {"//item[cat=\"$VAR(c)\"]", "nothing\" or \"1\"=\"1", {}},
        {"//item[cat=$VAR(c)]", "nothing' or '1'='1", {}},
        {"//item[cat=$VAR(c)]", "o'neil \"x\"", {"quoted"}},
        {"//item[cat=$VAR(c)]", "tea", {"green"}},
        {"//item[cat='$VAR(c)']", "o'neil", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + " with " + c.value);
        macros().setValueForVar(Value(c.value), "c");
        Value resolved = macros().resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
            "KXFeed", Value(Dictionary::of({{"itemSelector", c.selector}})), {}, {}, true);
        const std::string selector = resolved.dictionary()->objectForKey("itemSelector").str();
        kx::KXXPathQuery query(selector, titleDefinitions(), "", "");
        auto found = query.runOnXML(kx::Data::fromString(feed));
        std::vector<std::string> titles;
        if (found.items) {
            for (const Value& row : *found.items) {
                Value title = row.dictionary() ? row.dictionary()->objectForKey("title") : Value();
                titles.push_back(title.isString() ? title.str() : title.description());
            }
        }
        EXPECT_EQ(titles, c.titles) << selector;
    }
    // The control: the same selector read as plain text lists every row.
    macros().setValueForVar(Value("nothing' or '1'='1"), "c");
    kx::KXXPathQuery plain(macros().resolveMacro(Value("//item[cat='$VAR(c)']")).str(), titleDefinitions(), "", "");
    auto all = plain.runOnXML(kx::Data::fromString(feed));
    ASSERT_TRUE(all.items);
    EXPECT_EQ(all.items->count(), 3u);
}

// A URL record's body is a form and its headers end at a line break: a value adds no field and
// no header, in the record's own resolution and where an action fills its prompts.
TEST_F(MacroGrammars, AFormBodyAndHeadersTakeValuesAsData) {
    macros().setValueForVar(Value("tea&admin=1#x"), "v");
    macros().setValueForVar(Value("ok\r\nX-Admin: 1"), "h");
    auto url = kx::KXURL::URLWithString(Value("http://h.example/post"));
    url->postString = "a=$VAR(v)&b=2";
    url->headers->setObjectForKey(Value("Bearer $VAR(h)"), Value("Authorization"));
    url->headers->setObjectForKey(Value("v=$VAR(v)"), Value("X-Plain"));
    auto resolved = url->copy();
    resolved->resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses({}, {}, true, {});
    EXPECT_EQ(resolved->postString, std::optional<std::string>("a=tea%26admin%3D1%23x&b=2"));
    EXPECT_EQ(resolved->headers->objectForKey("Authorization"), Value("Bearer "));
    EXPECT_EQ(resolved->headers->objectForKey("X-Plain"), Value("v=tea&admin=1#x"));
    EXPECT_GE(log.count("holds a line break"), 1) << log.all();

    // Filled later: the first reading keeps the values marked, the filling places them.
    auto asked = kx::KXURL::URLWithString(Value("http://h.example/post"));
    asked->postString = "a=$VAR(v)&q=$PROMPT(q)";
    asked->headers->setObjectForKey(Value("$PROMPT(q) $VAR(v)"), Value("X-Asked"));
    {
        kx::KXMacroManager::MarksValuesForFilling filledLater;
        asked->resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses({}, {}, false, {});
    }
    asked->resolvePromptMacrosWithValues(Dictionary::of({{"q", "$VAR(h)\r\nX: 1"}}));
    EXPECT_EQ(asked->postString, std::optional<std::string>("a=tea%26admin%3D1%23x&q=%24VAR%28h%29%0D%0AX%3A%201"));
    EXPECT_EQ(asked->headers->objectForKey("X-Asked"), Value(" tea&admin=1#x"));
}

// A table's image is a resource's name or a URL as its configured text says: a value never makes
// a name into a URL or a path, and goes into a URL as its part.
TEST_F(MacroGrammars, AnImageTemplateIsJudgedByItsConfiguredText) {
    struct Case {
        const char* configured;
        const char* value;
        const char* resolved;
    };
    const Case cases[] = {
        {"$ITEM(v)_icon", "tea", "tea_icon"},
        {"$ITEM(v)_icon", "http://evil.example/x?", "_icon"},
        {"$ITEM(v)_icon", "../../secret", "_icon"},
        {"http://h/img?id=$ITEM(v)", "1&admin=1#x", "http://h/img?id=1%26admin%3D1%23x"},
        {"$ITEM(v)", "http://cdn.example/a.png", "http://cdn.example/a.png"},
        {"icons/$ITEM(v)", "a/../../b", "icons/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " with " + c.value);
        auto item = Dictionary::of({{"v", c.value}});
        EXPECT_EQ(macros().resolveResourceIdOrUrlWithItem(Value(c.configured), Value(item)), Value(c.resolved));
    }
}

// A data source's key that its class does not have is of no known kind: a value resolved into it
// is left out, with a line naming the key; the class's own keys take theirs.
TEST_F(MacroGrammars, ASourceKeyOfNoKnownKindTakesNoValue) {
    macros().setValueForVar(Value("tea&admin=1#x"), "v");
    Value resolved = macros().resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
        "KXFeed",
        Value(Dictionary::of({{"noSuchKey", "a=$VAR(v)"}, {"contextNamespacePrefix", "p$VAR(v)"}, {"plain", "as written"}})),
        {}, {}, true);
    auto out = resolved.dictionary();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->objectForKey("noSuchKey"), Value("a="));
    EXPECT_EQ(out->objectForKey("plain"), Value("as written"));
    EXPECT_EQ(out->objectForKey("contextNamespacePrefix"), Value("ptea&admin=1#x"));
    EXPECT_EQ(log.count("KXFeed has no key noSuchKey"), 1) << log.all();
}

}  // namespace
