// Values resolved into texts of another language stay data there: a URL's values are escaped for
// the part of the URL they land in, a script's values become the content of a string; and a
// macro that names nothing is kept with a line naming it and where it is.
#include <memory>
#include <string>
#include <vector>

#include "MacroFixture.h"
#include "engine/config/KXSerialize.h"
#include "engine/data/KXOScr.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroTemplate.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"

using kx::Dictionary;
using kx::KXMacroManager;
using kx::Value;
using macro_test::MacroFixture;

namespace {

class MacroValuesAsData : public MacroFixture {};

// Only the configuration's reader makes configured text: the same property list read as data
// (a store's record, a settings file, a plist source) holds plain strings, which every reader of
// macros takes as they stand.
TEST_F(MacroValuesAsData, OnlyTheConfigurationsReaderMakesTextThatIsReadForMacros) {
    macros().setValueForVar(Value("hunter2"), "secret");
    const std::string xml = "<plist version=\"1.0\"><dict><key>t</key><string>$VAR(secret)</string><key>l</key><array>"
                            "<string>$VAR(secret)</string></array></dict></plist>";
    std::optional<Value> plist = plat::PropertyList::read(kx::Data::fromString(xml));
    ASSERT_TRUE(plist);
    const Value asData = kx::KXSerialize::objectFromPropertyList(*plist);
    const Value asConfiguration = kx::KXSerialize::configurationFromPropertyList(*plist);
    EXPECT_EQ(macros().resolveMacrosInObjectWithItem(asData, {}), *plist);
    EXPECT_EQ(macros().resolveMacrosInObjectWithItem(*plist, {}), *plist);
    EXPECT_EQ(macros().resolveMacrosInObjectWithItem(asConfiguration, {}),
              Value(Dictionary::of({{"t", "hunter2"}, {"l", Value(kx::Array::of({Value("hunter2")}))}})));
    // Text made of configured text at run time (joined, cut) is data again.
    const Value joined(asConfiguration.dictionary()->objectForKey("t").str() + "!");
    EXPECT_EQ(macros().resolveMacro(joined), Value("$VAR(secret)!"));
}

TEST_F(MacroValuesAsData, UrlValuesAreEscapedForThePartTheyLandIn) {
    auto item = Dictionary::of({
        {"x", "&role=admin#"},
        {"q", "tea&admin=1#x"},
        {"name", "a b/c?d"},
        {"dots", ".."},
        {"host", "127.0.0.1:9/evil?x="},
        {"goodHost", "example.org:8080"},
        {"v6", "[::1]:81"},
        {"port", "80/x"},
        {"user", "ann@evil.org:pw"},
        {"link", "http://other.example/path?a=1&b=2#top"},
        {"file", "notes/../secret.json"},
        {"phone", "+1 555 0100"},
        {"code", "*31#"},
        {"pauses", "555,,1234"},
        {"sub", "hi&body=evil"},
        {"note", "day 1.json"},
        {"sneaky", "$SETTINGS(color)"},
        {"word", "café"},
    });
    struct Case {
        const char* url;
        const char* resolved;
    } cases[] = {
        // the query, and a value that tries to add parameters or a fragment
        {"http://h/api?user=$ITEM(x)&role=guest", "http://h/api?user=%26role%3Dadmin%23&role=guest"},
        {"http://h/search?q=$ITEM(q)&page=1", "http://h/search?q=tea%26admin%3D1%23x&page=1"},
        {"http://h/s?q=$ITEM(word)", "http://h/s?q=caf%C3%A9"},
        {"http://h/s?q=$ITEM(sneaky)", "http://h/s?q=%24SETTINGS%28color%29"},
        // a path segment: no new segment, no query, no climbing
        {"http://h/files/$ITEM(name)/raw", "http://h/files/a%20b%2Fc%3Fd/raw"},
        {"http://h/files/$ITEM(dots)/raw", "http://h/files/%2E%2E/raw"},
        // the number of a phone link: only what a number holds
        {"tel:$ITEM(phone)", "tel:+1%20555%200100"},
        {"tel:$ITEM(code)", "tel:*31%23"},
        {"tel:$ITEM(pauses)", "tel:"},
        {"sms:5550100$ITEM(sub)", "sms:5550100"},
        {"SMS:5550100?body=$ITEM(sub)", "SMS:5550100?body=hi%26body%3Devil"},
        // the fragment
        {"http://h/page#$ITEM(q)", "http://h/page#tea%26admin%3D1%23x"},
        // the host must be a host; the port a number; a user part is escaped
        {"http://$ITEM(host)/feed.json", "http:///feed.json"},
        {"http://$ITEM(goodHost)/feed.json", "http://example.org:8080/feed.json"},
        {"http://$ITEM(v6)/feed.json", "http://[::1]:81/feed.json"},
        {"http://h:$ITEM(port)/feed.json", "http://h:/feed.json"},
        {"http://$ITEM(user)@h/feed.json", "http://ann%40evil.org%3Apw@h/feed.json"},
        // a macro that is the whole URL, or starts it, goes in as it is
        {"$ITEM(link)", "http://other.example/path?a=1&b=2#top"},
        {"$ITEM(link)&c=$ITEM(q)", "http://other.example/path?a=1&b=2#top&c=tea%26admin%3D1%23x"},
        // a file location names a file below its folder
        {"file://#/$ITEM(file)", "file://#/"},
        {"file://^/notes/$ITEM(note)", "file://^/notes/day 1.json"},
        // configured text is kept, with what no URL may hold escaped
        {"http://h/my docs/?q=$ITEM(q)", "http://h/my%20docs/?q=tea%26admin%3D1%23x"},
        {"http://h/a%20b?q=$ITEM(word)", "http://h/a%20b?q=caf%C3%A9"},
        // ... but only when a value went in escaped: else it stays exactly as written
        {"myapp://open?x=a b&y=$ITEM(goodHost)", "myapp://open?x=a%20b&y=example.org%3A8080"},
        {"myapp://open?x=a b&n=$ITEM(dots)", "myapp://open?x=a b&n=.."},
        {"myapp://open?x=a b", "myapp://open?x=a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(macros().resolveUrlWithItem(Value::configured(c.url), Value(item)), Value(c.resolved)) << c.url;
    }
    EXPECT_EQ(log.count("The value of $ITEM(host) is no host and is left out of the URL: http://$ITEM(host)/feed.json"), 1)
        << log.all();
    EXPECT_EQ(log.count("The value of $ITEM(port) is no port and is left out of the URL"), 1);
    EXPECT_EQ(log.count("The value of $ITEM(pauses) is no phone number and is left out of the URL"), 1);
    EXPECT_EQ(log.count("The value of $ITEM(sub) is no phone number and is left out of the URL"), 1);
    EXPECT_EQ(log.count("The value of $ITEM(file) is no file path below its folder and is left out of the URL"), 1);
    // Text that is no URL keeps its values as they are.
    EXPECT_EQ(resolve("http://h/api?user=$ITEM(x)", Value(item)), "http://h/api?user=&role=admin#");
}

TEST_F(MacroValuesAsData, UrlKeysOfTreesAndCollectedAnswersArePlacedTheSameWay) {
    auto item = Dictionary::of({{"x", "a&b=c"}});
    auto tree = Dictionary::of({
        {"dataUrl", "http://h/api?u=$ITEM(x)"},
        {"title", "u=$ITEM(x)"},
        {"nested", Value(Dictionary::of({{"url", "http://h/$ITEM(x)"}, {"baseURL", "http://h/?b=$ITEM(x)"}}))},
    });
    auto resolved = macros().resolveMacrosInObjectWithItem(Value(tree), Value(item)).dictionary();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->objectForKey("dataUrl"), Value("http://h/api?u=a%26b%3Dc"));
    EXPECT_EQ(resolved->objectForKey("title"), Value("u=a&b=c"));
    auto nested = resolved->objectForKey("nested").dictionary();
    EXPECT_EQ(nested->objectForKey("url"), Value("http://h/a&b=c"));
    EXPECT_EQ(nested->objectForKey("baseURL"), Value("http://h/?b=a%26b%3Dc"));

    // Answers typed into a prompt, and looked-up values, in a URL.
    auto answers = Dictionary::of({{"query", "tea&admin=1#x"}, {"host", "evil.org/x?"}, {"whole", "http://o/?a=1&b=2"}});
    struct Case {
        const char* url;
        const char* resolved;
    } cases[] = {
        {"http://h/search?q=$PROMPT(query)&page=1", "http://h/search?q=tea%26admin%3D1%23x&page=1"},
        {"http://$PROMPT(host)/feed", "http:///feed"},
        {"$PROMPT(whole)", "http://o/?a=1&b=2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(macros().resolvePromptMacrosInStringWithValues(Value::configured(c.url), answers, kx::KXTextKind::Url), c.resolved) << c.url;
    }
    EXPECT_EQ(macros().resolveLookupMacrosInStringWithValues("http://h/?q=$LOOKUP(query)", answers, kx::KXTextKind::Url),
              "http://h/?q=tea%26admin%3D1%23x");
    auto promptTree = Dictionary::of({{"url", "http://h/?q=$PROMPT(query)"}, {"body", "q=$PROMPT(query)"}});
    auto filled = macros().resolvePromptMacrosInObjectWithValues(Value(promptTree), answers).dictionary();
    EXPECT_EQ(filled->objectForKey("url"), Value("http://h/?q=tea%26admin%3D1%23x"));
    EXPECT_EQ(filled->objectForKey("body"), Value("q=tea&admin=1#x"));
    // Outside a URL an answer goes in as typed.
    EXPECT_EQ(macros().resolvePromptMacrosInStringWithValues("q=$PROMPT(query)", answers), "q=tea&admin=1#x");
}

// A plain dictionary (a screen's context, an action's overrides, a map's layers) knows no kind
// of its keys: text under a key named for URLs, or text that reads as a URL, places its values
// as a URL's; other text takes them as they are. Links without an authority escape what parts
// their parameters and addresses.
TEST_F(MacroValuesAsData, PlainDictionariesPlaceValuesByWhereTheyLand) {
    auto item = Dictionary::of({{"v", "tea&admin=1#x"}, {"geo", "0,0;u=9"}, {"to", "a@b.c,evil@x.y&cc=z"}});
    auto tree = Dictionary::of({
        {"contentTemplate", "http://h/w?q=$ITEM(v)"},
        {"kmlLayers", Value(Dictionary::of({{"trails", "http://h/k.kml?q=$ITEM(v)"}}))},
        {"title", "Note: $ITEM(v)"},
        {"mapLink", "geo:$ITEM(geo)"},
    });
    auto resolved = macros().resolveMacrosInObjectWithItem(Value(tree), Value(item)).dictionary();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->objectForKey("contentTemplate"), Value("http://h/w?q=tea%26admin%3D1%23x"));
    EXPECT_EQ(resolved->objectForKey("kmlLayers").dictionary()->objectForKey("trails"),
              Value("http://h/k.kml?q=tea%26admin%3D1%23x"));
    EXPECT_EQ(resolved->objectForKey("title"), Value("Note: tea&admin=1#x"));
    EXPECT_EQ(resolved->objectForKey("mapLink"), Value("geo:0%2C0%3Bu%3D9"));
    // One member of a dictionary, as an action's dictionary parameter resolves each.
    EXPECT_EQ(macros().resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(
                  Value("contentTemplate"), Value("http://h/w?q=$ITEM(v)"), Value(item), {}, true, {}),
              Value("http://h/w?q=tea%26admin%3D1%23x"));
    struct Case {
        const char* url;
        const char* resolved;
    } cases[] = {
        {"geo:$ITEM(geo)", "geo:0%2C0%3Bu%3D9"},
        {"mailto:$ITEM(to)?subject=hi", "mailto:a@b.c%2Cevil@x.y%26cc%3Dz?subject=hi"},
        {"maps:q=$ITEM(v)", "maps:q=tea%26admin%3D1%23x"},
    };
    for (const Case& c : cases) EXPECT_EQ(macros().resolveUrlWithItem(Value::configured(c.url), Value(item)), Value(c.resolved)) << c.url;
}

TEST_F(MacroValuesAsData, ScriptValuesAreTheContentOfAStringAndNeverEndIt) {
    storeString("hello", "function main() { return 'hello $ITEM(name)'; }");
    storeString("double", "function main() { return \"hello $ITEM(name)\"; }");
    storeString("count", "function main() { return $ITEM(count) + 1; }");
    for (const char* id : {"hello", "double", "count"}) {
        auto script = std::make_shared<kx::KXOScr>();
        script->ostringId_ = id;
        config->oscrs_->setObjectForKey(Value(script), Value(id));
    }
    struct Case {
        const char* scriptId;
        const char* name;
        const char* result;
    } cases[] = {
        {"hello", "First note' + String(6*7) + '", "hello First note' + String(6*7) + '"},
        {"double", "say \" + String(6*7) + \"", "hello say \" + String(6*7) + \""},
        {"hello", "back\\slash' + 1 + '\\", "hello back\\slash' + 1 + '\\"},
        {"hello", "two\nlines\r\u2028end", "hello two\nlines\r\u2028end"},
        {"hello", "${6*7} $VAR(x) 1 < 2", "hello ${6*7} $VAR(x) 1 < 2"},
        {"hello", "plain", "hello plain"},
    };
    for (const Case& c : cases) {
        auto item = Dictionary::of({{"name", c.name}});
        Value result = macros().invokeOscrWithInputsAndItemAndKeyIncludeLookups(Value(c.scriptId), {}, Value(item), {},
                                                                                true);
        EXPECT_EQ(result, Value(c.result)) << c.name;
    }
    // A number written bare in the script is still a number.
    auto counted = Dictionary::of({{"count", Value(41)}});
    EXPECT_EQ(macros().invokeOscrWithInputsAndItemAndKeyIncludeLookups(Value("count"), {}, Value(counted), {}, true)
                  .doubleValue(),
              42);
    EXPECT_EQ(log.count("Error evaluating script"), 0) << log.all();
}

TEST_F(MacroValuesAsData, AScriptValueOutsideAStringIsOneLiteralNeverCode) {
    const std::pair<const char*, const char*> scripts[] = {
        {"unquoted", "function main() { var n = $ITEM(n); return 'unquoted=' + n + ':' + typeof n; }"},
        {"minus", "function main() { var a = 10; return a -$ITEM(n); }"},
        {"line", "function main() {\n  // from $ITEM(n)\n  return 'kept';\n}"},
        {"block", "function main() { /* from $ITEM(n) */ return 'kept'; }"},
        {"pattern", "function main() { return /^$ITEM(n)$/.test('a.c') ? 'match' : 'none'; }"},
    };
    for (const auto& [id, text] : scripts) {
        storeString(id, text);
        auto script = std::make_shared<kx::KXOScr>();
        script->ostringId_ = id;
        config->oscrs_->setObjectForKey(Value(script), Value(id));
    }
    struct Case {
        const char* scriptId;
        const char* n;
        Value result;
    } cases[] = {
        {"unquoted", "1+String.fromCharCode(80,87,78)", Value("unquoted=1+String.fromCharCode(80,87,78):string")},
        {"unquoted", "41", Value("unquoted=41:number")},
        {"unquoted", "-2.5e1", Value("unquoted=-25:number")},
        {"unquoted", "0x10", Value("unquoted=0x10:string")},
        {"unquoted", "1e999", Value("unquoted=1e999:string")},
        {"unquoted", "", Value("unquoted=:string")},
        {"minus", "-5", Value(15)},
        {"line", "x\nreturn 'PWN';", Value("kept")},
        {"line", "x\u2028return 'PWN';", Value("kept")},
        {"block", "*/ return 'PWN'; /*", Value("kept")},
        {"pattern", ".*", Value("none")},
        {"pattern", "a.c", Value("match")},
        {"pattern", "a/.test('x') || 'PWN' || /", Value("none")},
    };
    for (const Case& c : cases) {
        auto item = Dictionary::of({{"n", c.n}});
        Value result = macros().invokeOscrWithInputsAndItemAndKeyIncludeLookups(Value(c.scriptId), {}, Value(item), {},
                                                                                true);
        if (c.result.isNumber()) {
            EXPECT_EQ(result.doubleValue(), c.result.doubleValue()) << c.scriptId << " " << c.n;
        } else {
            EXPECT_EQ(result, c.result) << c.scriptId << " " << c.n;
        }
    }
    EXPECT_EQ(log.count("Error evaluating script"), 0) << log.all();
    // A template's text (which only a page's engine runs) takes the value as content.
    EXPECT_EQ(macros().resolveScriptWithItemAndKeyIncludeLookups(
                  Value("return `t=$ITEM(n) ${ {a: $ITEM(n)}.a }`;"), Value(Dictionary::of({{"n", "${'PWN'}`"}})), {}, true),
              Value(R"x(return `t=\u0024\u007b\u0027PWN\u0027\u007d\u0060 ${ {a: '\u0024\u007b\u0027PWN\u0027\u007d\u0060'}.a }`;)x"));

    // A script whose string does not close cannot tell where its values land: it is not run.
    storeString("open", "function main() { return 'open $ITEM(n); }");
    auto open = std::make_shared<kx::KXOScr>();
    open->ostringId_ = "open";
    config->oscrs_->setObjectForKey(Value(open), Value("open"));
    auto item = Dictionary::of({{"n", "x"}});
    EXPECT_TRUE(
        macros().invokeOscrWithInputsAndItemAndKeyIncludeLookups(Value("open"), {}, Value(item), {}, true).isNil());
    EXPECT_EQ(log.count("A string, comment or pattern of the script does not close"), 1) << log.all();
}

TEST_F(MacroValuesAsData, AMacroThatNamesNothingIsKeptWithALineNamingItAndWhere) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> holders;  // outermost first
        const char* text;
        const char* kept;
        const char* line;
    } cases[] = {
        {{{"action", "saveNote"}, {"parameter", "value"}},
         "$RESPONS(note)",
         "$RESPONS(note)",
         "Unknown macro $RESPONS(note) in parameter 'value' of action 'saveNote' is kept as written"},
        {{{"action", "saveNick"}, {"parameter", "value"}},
         "nick: $PROMT(nickname)",
         "nick: $PROMT(nickname)",
         "Unknown macro $PROMT(nickname) in parameter 'value' of action 'saveNick' is kept as written"},
        {{{"data source", "notes"}, {"key", "dataUrl"}},
         "http://h/?a=$ITEMS(a)",
         "http://h/?a=$ITEMS(a)",
         "Unknown macro $ITEMS(a) in key 'dataUrl' of data source 'notes' is kept as written"},
        {{},
         "Hi $Item(name) and $SETTING(x",
         "Hi $Item(name) and $SETTING(x",
         "Unknown macro $Item(name) in text \"Hi $Item(name) and $SETTING(x\" is kept as written"},
        {{}, "two $ITEM(a) $DEVICES(b)", "two A $DEVICES(b)", "Unknown macro $DEVICES(b) in text \"two $ITEM(a) $DEVICES(b)\""},
    };
    auto item = Dictionary::of({{"a", "A"}});
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<KXMacroManager::Holder>> scopes;
        for (const auto& [kind, name] : c.holders) scopes.push_back(std::make_unique<KXMacroManager::Holder>(kind, name));
        EXPECT_EQ(resolve(c.text, Value(item)), c.kept) << c.text;
        EXPECT_EQ(log.count(c.line), 1) << c.text << "\n" << log.all();
    }
    EXPECT_EQ(log.count("Unknown macro $SETTING( in text"), 1) << "an unclosed one is named by its opening";

    // Once per place: a list resolving the same text for each row says it once.
    log.clear();
    for (int i = 0; i < 3; ++i) resolve("row $ITEMZ(n)");
    EXPECT_EQ(log.count("Unknown macro $ITEMZ(n)"), 1);
    // A script's own "$name(" functions and prices are no macros.
    log.clear();
    EXPECT_EQ(resolve("var r = $find(x); cost $5(each) $(sel) $ITEM(a)", Value(item)),
              "var r = $find(x); cost $5(each) $(sel) A");
    EXPECT_EQ(log.count("Unknown macro"), 0) << log.all();
}

}  // namespace

// A text that is read for macros again where it goes (a screen's template given in a context, a
// data source's context, a parameter whose lookups are filled later) keeps its values marked:
// the reading that takes it last places each as data, however the values and the configured
// text around them join.
namespace read_again {

struct Case {
    const char* configured;
    std::vector<std::pair<const char*, const char*>> item;
    const char* shown;  // the text as the later reading shows it
};

}  // namespace read_again

TEST_F(MacroValuesAsData, ATextReadAgainShowsItsValuesAsTheyCame) {
    macros().setValueForVar(Value("hunter2"), "secret");
    macros().setValueForVar(Value("tea&admin=1#x"), "v");
    const read_again::Case cases[] = {
        {"Note ($ITEM(z))", {{"z", "$VAR(secret"}}, "Note ($VAR(secret)"},
        {"$ITEM(l)$ITEM(m)", {{"l", "$VA"}, {"m", "R(secret)"}}, "$VAR(secret)"},
        {"$ITEM(l)VAR(secret)", {{"l", "$"}}, "$VAR(secret)"},
        {"$ITEM(l)", {{"l", "$VAR()"}}, "$VAR()"},
        {"a\\n$ITEM(l)", {{"l", "b"}}, "a\nb"},
        {"[$VAR(v)] $ITEM(l)", {{"l", "$KEY_NAME"}}, "[tea&admin=1#x] $KEY_NAME"},
        {"no values", {}, "no values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        auto item = Dictionary::make();
        for (const auto& [k, v] : c.item) item->setObjectForKey(Value(v), Value(k));
        Value handedOn =
            macros().resolveMarkedWithItemAndKeyIncludeLookups(Value::configured(c.configured), Value(item), Value("key"), true);
        ASSERT_TRUE(kx::KXConfiguredText::isText(handedOn));
        EXPECT_EQ(macros().resolveMacroWithItemAndKey(handedOn, Value(item), Value("key")), Value(c.shown));
        EXPECT_EQ(macros().resolveMacroWithItem(handedOn, {}), Value(c.shown));
        // The control: the same text handed on as configured text and read again runs the value
        // as a macro.
        if (std::string(c.shown).find("$VAR(secret)") != std::string::npos) {
            Value plain = macros().resolveMacroWithItemAndKey(Value::configured(c.configured), Value(item), Value("key"));
            EXPECT_EQ(macros().resolveMacroWithItem(plain.asConfigured(), {}).str().find("hunter2") != std::string::npos,
                      true);
        }
    }

    // A configured macro never reaches into a value for its ")" or its argument.
    Value reaching(std::make_shared<kx::KXConfiguredText>(
        std::vector<kx::KXConfiguredText::Part>{{"$VAR(", false}, {"secret)", true}}));
    EXPECT_EQ(macros().resolveMacroWithItem(reaching, {}), Value("$VAR(secret)"));

    // The later reading places the values as its kind does: query text, a page's text.
    auto item = Dictionary::of({{"v", "tea&admin=1#x"}, {"h", "</p><script>PWN()</script>"}});
    Value url = macros().resolveMarkedWithItemAndKeyIncludeLookups(Value("http://h/?q=$ITEM(v)&p=1"), Value(item), {}, true);
    EXPECT_EQ(macros().resolveUrl(url), Value("http://h/?q=tea%26admin%3D1%23x&p=1"));
    Value page = macros().resolveMarkedWithItemAndKeyIncludeLookups(Value("<p>$ITEM(h)</p>"), Value(item), {}, true);
    const std::string shownPage = macros().resolveHtmlWithItem(page, {}).str();
    EXPECT_EQ(shownPage.find("<script>"), std::string::npos) << shownPage;
    EXPECT_EQ(shownPage.rfind("<p>", 0), 0u) << shownPage;

    // Answers and looked-up values filled into such a text stay marked the same way.
    auto answers = Dictionary::of({{"l", "$VA"}, {"m", "R(secret)"}, {"z", "$VAR(secret"}});
    for (const char* configured : {"$LOOKUP(l)$LOOKUP(m)", "Note ($LOOKUP(z))"}) {
        SCOPED_TRACE(configured);
        const Value filled = macros().resolveMacroCommandsInTextWithValues(kx::kKXMacroLookupToken, Value::configured(configured),
                                                                           answers, kx::KXTextKind::Text, true);
        ASSERT_NE(kx::KXConfiguredText::of(filled), nullptr);
        EXPECT_EQ(macros().resolveMacroWithItem(filled, {}).str().find("hunter2"), std::string::npos);
        EXPECT_EQ(kx::KXConfiguredText::of(filled)->text().find("$VAR(secret"), configured[0] == 'N' ? 6u : 0u);
    }
}

// A variable or item macro without a name resolves to nothing, with a line: never every variable
// or the whole item laid out, whatever kind of text it is in.
TEST_F(MacroValuesAsData, AnEmptyNameResolvesToNothingWithALine) {
    macros().setValueForVar(Value("hunter2"), "secret");
    auto item = Dictionary::of({{"secret", "s3cret"}, {"name", "tea"}});
    struct Case {
        const char* text;
        const char* resolved;
    };
    const Case cases[] = {
        {"[$VAR()]", "[]"},
        {"[$ITEM()]", "[]"},
        {"[$ITEM( )][$ITEM(name)]", "[][tea]"},
        {"[$VAR(,n)]", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        EXPECT_EQ(resolve(c.text, Value(item)), c.resolved);
        EXPECT_GE(log.count("names nothing"), 1) << log.all();
        const std::string url = macros().resolveUrlWithItem(Value::configured(std::string("http://h/?q=") + c.text), Value(item)).str();
        EXPECT_EQ(url.find("s3cret"), std::string::npos) << url;
        EXPECT_EQ(url.find("hunter2"), std::string::npos) << url;
    }
}
