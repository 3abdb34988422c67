// Values put into configured scripts, run by the configuration's script engine: whatever place
// the template gives a value, and however the reader of the template could misjudge it, a value
// that tries to call a function never calls it; the same template calling the function itself
// shows that a call would be seen.
#include <string>
#include <vector>

#include "MacroFixture.h"
#include "engine/data/KXOScr.h"
#include "platform/runtime/Array.h"
#include "platform/ui/ScriptEngine.h"

using kx::Dictionary;
using kx::Value;
using macro_test::MacroFixture;

namespace {

class MacroScriptEngine : public MacroFixture {
protected:
    void SetUp() override {
        MacroFixture::SetUp();
        storeString("marker", "var kxHits = 0; function marker() { kxHits++; return 1; } function f() { return 0; }");
        config->ojsls_->addObject(Value("marker"));
    }
    // Runs the script text with the item; the number of calls of marker() it made.
    int hits(const std::string& text, const Value& item) {
        const std::string id = "s" + std::to_string(++count_);
        storeString(id, text);
        auto script = std::make_shared<kx::KXOScr>();
        script->ostringId_ = id;
        config->oscrs_->setObjectForKey(Value(script), Value(id));
        config->scriptEngine().evaluate("if (typeof kxHits !== 'undefined') kxHits = 0;");
        macros().invokeOscrWithInputsAndItemAndKeyIncludeLookups(Value(id), {}, item, {}, true);
        auto counted = config->scriptEngine().evaluate("kxHits");
        return counted.ok() ? std::stoi(*counted.value) : -1;
    }
    int count_ = 0;
};

// Templates where a reader could take the place of $ITEM(v) for another than the script
// engine's, each once with a value: the issue's own examples among them.
const char* const kTemplates[] = {
    "var s = '$ITEM(v)';",
    "var s = \"$ITEM(v)\";",
    "var n = $ITEM(v);",
    "var n = f($ITEM(v), $ITEM(v));",
    "// $ITEM(v)\nvar k = 1;",
    "/* $ITEM(v) */ var k = 1;",
    "var m = /^$ITEM(v)$/.test('a');",
    "var m = /[$ITEM(v)]/.test('a');",
    // a "/" after ")" that starts a pattern (a reader taking it for a division reads a string
    // up to the comment's quote)
    "if (1) /'/.test('a') || f($ITEM(v)); // '",
    "while (0) /'/.test('a') || f($ITEM(v)); // '",
    "for (var i = 0; i < 1; i++) /'/.test('a') || f($ITEM(v)); // '",
    // ... after "}" that ends a block
    "if (1) {} /'/.test('a') || f($ITEM(v)); // '",
    "function g() {}\n/'/.test('a') || f($ITEM(v)); // '",
    // ... and a "/" that divides after "}", "]", "++" and a name
    "var o = {} / 1; var w = f($ITEM(v)); // it's",
    "var a = [4] / 2; var w = f($ITEM(v)); // it's",
    "var i = 1; var r = i++ / $ITEM(v); //1",
    "var obj = {}; var y = obj.return / 2 + f($ITEM(v)); // it's",
    // HTML-like comments of a script
    "<!-- don't edit\nvar v = $ITEM(v); // it's",
    "var x = 1;\n--> it's a comment\nvar v = $ITEM(v);",
    "var h = 1 <!-- it's $ITEM(v)\n;",
    // a block comment's end split by an empty value
    "/* a *$ITEM(e)/ var v = $ITEM(v);",
    // a line continued inside a string
    "var t = 'a\\\n$ITEM(v)';",
    "var t = 'a\\\r\n$ITEM(v)'; var u = $ITEM(v);",
    // the script language's blanks and line ends beyond ASCII after "typeof": the "/" after them
    // starts a pattern, and the value after its quote is code
    "var t = typeof\u00A0/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\u3000/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\uFEFF/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\u1680/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\u2000/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\u200A/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\u202F/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\u205F/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\u2028/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\u2029/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\v/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = typeof\f/'/; try { $ITEM(v)(); } catch (e) {} // '",
    "var t = 1;\u2028--> it's a comment\nvar v = $ITEM(v);",
};

const char* const kHostile[] = {
    "marker",
    "marker()",
    "');marker();('",
    "\");marker();(\"",
    "*/marker();/*",
    "\nmarker();\n",
    "\u2028marker();",
    "new marker",
    "-->\nmarker()",
    "1;marker()",
    "x/;marker();//",
    "]/;marker();//",
    "\\');marker();//",
    "${marker()}",
    "marker`x`",
};

TEST_F(MacroScriptEngine, NoValueCallsAFunctionWhereverTheTemplatePutsIt) {
    for (const char* text : kTemplates) {
        SCOPED_TRACE(text);
        // The control: the template itself calling the marker is seen.
        EXPECT_EQ(hits(std::string(text) + "\nmarker();", Value(Dictionary::of({{"v", "ok"}, {"e", ""}}))), 1)
            << log.all();
        for (const char* value : kHostile) {
            EXPECT_EQ(hits(text, Value(Dictionary::of({{"v", value}, {"e", ""}}))), 0) << value;
        }
    }
}

// Values stay what they are where the reader can tell their place, and are left out, with a
// line, where it cannot.
TEST_F(MacroScriptEngine, ValuesKeepTheirMeaningOrAreLeftOutWhereThePlaceCannotBeTold) {
    struct Case {
        const char* text;
        const char* v;
        const char* resolved;
    } cases[] = {
        // a number in parentheses takes a method; after an operand it goes in bare
        {"var y = $ITEM(v).toString();", "2024", "var y = (2024).toString();"},
        {"var y = a -$ITEM(v);", "-5", "var y = a -(-5);"},
        {"var y = f()$ITEM(v);", "5", "var y = f()5;"},
        // every character but ASCII letters and digits is an escape
        {"var s = 'x $ITEM(v)';", "a-b c'\u00e9\U0001F600", R"(var s = 'x a\u002db\u0020c\u0027\u00e9\ud83d\ude00';)"},
        {"var n = $ITEM(v);", "new Foo", R"(var n = 'new\u0020Foo';)"},
        {"var m = /$ITEM(v)/;", "a.b", R"(var m = /a\u002eb/;)"},
        // the reader follows the script engine's comments
        {"<!-- x\nvar v = $ITEM(v);", "a", "<!-- x\nvar v = 'a';"},
        {"/* a *$ITEM(e)/ var v = $ITEM(v);", "a", "/* a */ var v = 'a';"},
        // a "/" after the "}" of a function: a pattern or a division, so the value is left out
        {"function g() {} /'/.test('a') || f($ITEM(v));", "a", "function g() {} /'/.test('a') || f();"},
    };
    for (const Case& c : cases) {
        auto item = Dictionary::of({{"v", c.v}, {"e", ""}});
        EXPECT_EQ(macros().resolveScriptWithItemAndKeyIncludeLookups(Value::configured(c.text), Value(item), {}, true), Value(c.resolved))
            << c.text;
    }
    EXPECT_EQ(log.count("The value of $ITEM(v) lands where the script can be read two ways (after \"function g() {} "
                        "/'/.test('a') || f(\") and is left out"),
              1)
        << log.all();
    // The number goes in as a number: the script runs.
    storeString("year", "function main() { return $ITEM(v).toString() + ':' + typeof $ITEM(v); }");
    auto year = std::make_shared<kx::KXOScr>();
    year->ostringId_ = "year";
    config->oscrs_->setObjectForKey(Value(year), Value("year"));
    EXPECT_EQ(macros().invokeOscrWithInputsAndItemAndKeyIncludeLookups(Value("year"), {},
                                                                       Value(Dictionary::of({{"v", "2024"}})), {}, true),
              Value("2024:number"));
}

}  // namespace
