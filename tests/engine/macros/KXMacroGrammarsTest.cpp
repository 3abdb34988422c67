// Each grammar a value lands in has its own encoder, chosen by the kind of the place: an XPath
// selector takes a value as one string literal, a form body form-encoded, a header never with a
// line break, an image template as a resource's name or a URL by what its configured text is;
// and a source's key of no known kind takes no value at all.
// A source's keys are placed by its class's table, whatever their names look like.
#include <string>
#include <vector>

#include "MacroFixture.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXXPathQuery.h"
#include "engine/foundation/KXKeyValue.h"
#include "platform/runtime/Array.h"

using kx::Dictionary;
using kx::Value;
using macro_test::MacroFixture;

namespace {

class MacroGrammars : public MacroFixture {};

// A feed of three categories, one holding both quotes: a selector built from a value picks the
// value's category only, or nothing, never another's rows.
constexpr const char* kThreeCategories =
    "<rss><item><cat>tea</cat><title>green</title></item>"
    "<item><cat>o'neil \"x\"</cat><title>quoted</title></item>"
    "<item><cat>secret</cat><title>hidden</title></item></rss>";

// A feed item's title, read by the selector's rows.
kx::Ref<Dictionary> titleDefinitions() {
    return Dictionary::of(
        {{"title", Value(Dictionary::of({{"elementSelector", "title"}, {"valueSelector", "."}, {"dataType", 1}}))}});
}

// A feed of two categories: a selector built from a value lists the value's category only, or
// nothing, never the other's rows.
TEST_F(MacroGrammars, AnXPathSelectorTakesAValueAsOneStringLiteral) {
    const std::string feed = kThreeCategories;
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
            "KXFeed", Value(Dictionary::of({{"itemSelector", Value::configured(c.selector)}})), {}, {}, true);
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
    auto url = std::make_shared<kx::KXURL>();  // as the configuration's reader makes one
    url->urlString = "http://h.example/post";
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
    auto asked = std::make_shared<kx::KXURL>();  // as the configuration's reader makes one
    asked->urlString = "http://h.example/post";
    asked->postString = "a=$VAR(v)&q=$PROMPT(q)";
    asked->headers->setObjectForKey(Value("$PROMPT(q) $VAR(v)"), Value("X-Asked"));
    {
        kx::KXMacroManager::MarksValuesForFilling filledLater;
        asked->resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses({}, {}, false, {});
    }
    asked->resolvePromptMacrosWithValues(Dictionary::of({{"q", "$VAR(h)\r\nX: 1"}}), false);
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
        EXPECT_EQ(macros().resolveResourceIdOrUrlWithItem(Value::configured(c.configured), Value(item)), Value(c.resolved));
    }
}

// Every key of a source class is placed as its class's table says the key is read, never by what
// its name looks like: a key path takes one key, a file's name no path, a folder nothing above it,
// a key the engine sets or only reads no value, and text read again at load keeps its values as
// data for that reading.
TEST_F(MacroGrammars, EverySourceKeyPlacesValuesByItsClassTable) {
    macros().setValueForVar(Value("s3cr3t"), "secret");
    // How the source reads the text as its load starts: not at all, as a URL, or as text.
    enum class AtLoad { None, Url, Text };
    struct Case {
        const char* cls;
        const char* key;
        const char* configured;
        const char* value;
        const char* placed;
        AtLoad atLoad;
    };
    const Case cases[] = {
        {"KXFeed", "itemIdKeyPath", "$VAR(v)", "guid", "guid", AtLoad::None},
        {"KXFeed", "itemIdKeyPath", "$VAR(v)", "meta.secret", "", AtLoad::None},
        {"KXJsonSource", "itemIdKeyPath", "id$VAR(v)", "@count", "id", AtLoad::None},
        {"SampleDataSource", "persistentName", "notes_$VAR(v)", "a1", "notes_a1", AtLoad::None},
        {"SampleDataSource", "persistentName", "notes_$VAR(v)", "../../Library/x", "notes_", AtLoad::None},
        {"SampleDataSource", "persistentName", "$VAR(v)", "..", "", AtLoad::None},
        {"KXFileInfoSource", "folderPath", "~/Documents/$VAR(v)", "inbox/2024", "~/Documents/inbox/2024", AtLoad::None},
        {"KXFileInfoSource", "folderPath", "~/Documents/$VAR(v)", "../Library", "~/Documents/", AtLoad::None},
        {"KXFeed", "sourceId", "$VAR(v)", "other", "", AtLoad::None},
        {"KXFeed", "rootKeyPath", "x$VAR(v)", "y", "x", AtLoad::None},
        {"KXPlistSource", "lastError", "$VAR(v)", "none", "", AtLoad::None},
        {"KXManagedItemSource", "category", "c_$VAR(v)", "x' OR '1'='1", "c_x' OR '1'='1", AtLoad::None},
        {"KXGoogleSearch", "baseUrl", "$VAR(v)", "http://h.example/s?k=$VAR(secret)&", "http://h.example/s?k=$VAR(secret)&",
         AtLoad::Url},
        {"KXPlacemarkQuery", "mapKey", "$VAR(v)", "$VAR(secret)", "$VAR(secret)", AtLoad::Text},
        {"KXPlacemarkQuery", "mapKey", "$VAR(v)R(secret)", "$VA", "$VAR(secret)", AtLoad::Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + "." + c.key + " " + c.configured + " with " + c.value);
        macros().setValueForVar(Value(c.value), "v");
        Value resolved = macros().resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
            c.cls, Value(Dictionary::of({{c.key, Value::configured(c.configured)}})), {}, {}, true);
        Value text = resolved.dictionary()->objectForKey(c.key);
        if (c.atLoad == AtLoad::Url) text = macros().resolveUrl(text);
        if (c.atLoad == AtLoad::Text) text = macros().resolveMacro(text);
        EXPECT_EQ(text, Value(c.placed));
    }
    EXPECT_EQ(log.count("KXFeed's key sourceId has no kind of text it is read as"), 1) << log.all();

    // A search's further query values are read again at load, each one as data.
    macros().setValueForVar(Value("$VAR(secret)"), "v");
    Value resolved = macros().resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
        "KXGoogleSearch", Value(Dictionary::of({{"typeSpecificArguments", Value(Dictionary::of({{"t", "$VAR(v)"}}))}})),
        {}, {}, true);
    Value argument = kx::KXValueForKeyPath(resolved, "typeSpecificArguments.t");
    EXPECT_EQ(macros().resolveMacro(argument), Value("$VAR(secret)"));
    // A list of texts takes each as the key's kind.
    macros().setValueForVar(Value("gift"), "v");
    resolved = macros().resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
        "KXPassLib", Value(Dictionary::of({{"passTypeIds", Value(kx::Array::of({Value("pass.$VAR(v)"), Value(7)}))}})),
        {}, {}, true);
    EXPECT_EQ(resolved.dictionary()->objectForKey("passTypeIds"), Value(kx::Array::of({Value("pass.gift"), Value(7)})));
}

// A feed's per-property selectors are XPath as its item selector is: a value is one string
// literal, and picks no row of another category.
TEST_F(MacroGrammars, AFeedPropertySelectorTakesAValueAsOneStringLiteral) {
    const std::string feed = kThreeCategories;
    struct Case {
        const char* selector;
        const char* value;
        std::vector<std::string> picked;
    };
    const Case cases[] = {
        {"title[../cat='$VAR(c)']", "tea", {"green"}},
        {"title[../cat='$VAR(c)']", "nothing' or '1'='1", {}},
        {"title[../cat=\"$VAR(c)\"]", "nothing\" or \"1\"=\"1", {}},
        {"title[../cat=$VAR(c)]", "nothing' or '1'='1", {}},
        {"title[../cat=$VAR(c)]", "o'neil \"x\"", {"quoted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + " with " + c.value);
        macros().setValueForVar(Value(c.value), "c");
        auto definitions = Dictionary::of(
            {{"picked", Value(Dictionary::of(
                            {{"elementSelector", Value::configured(c.selector)}, {"valueSelector", "."}, {"dataType", 1}}))}});
        Value resolved = macros().resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
            "KXFeed", Value(Dictionary::of({{"propertyDefinitions", Value(definitions)}})), {}, {}, true);
        kx::Ref<Dictionary> placed = resolved.dictionary()->objectForKey("propertyDefinitions").dictionary();
        ASSERT_TRUE(placed);
        kx::KXXPathQuery query("//item", placed, "", "");
        auto found = query.runOnXML(kx::Data::fromString(feed));
        ASSERT_TRUE(found.items);
        std::vector<std::string> picked;
        for (const Value& row : *found.items) {
            Value title = row.dictionary()->objectForKey("picked");
            if (title.isString()) picked.push_back(title.str());
        }
        EXPECT_EQ(picked, c.picked) << kx::KXValueForKeyPath(Value(placed), "picked.elementSelector").description();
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
