#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/ui/ScriptEngine.h"

using plat::ScriptEngine;

namespace {

std::string valueOf(ScriptEngine& engine, std::string_view source) {
    auto result = engine.evaluate(source);
    EXPECT_TRUE(result.ok()) << source << " failed: " << result.error;
    return result.value.value_or("<absent>");
}

}  // namespace

TEST(ScriptEngineTest, ResultsAreTheCompletionValueAsText) {
    ScriptEngine engine;
    struct Case {
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"1 + 2", "3"},
        {"0.5 * 3", "1.5"},
        {"'h\\u00e9llo'", "h\xC3\xA9llo"},
        {"true", "true"},
        {"undefined", ""},
        {"null", ""},
        {"({a: 1, b: 'two', c: [1, null, {d: false}]})", R"({"a":1,"b":"two","c":[1,null,{"d":false}]})"},
        {"[3, 'x']", R"([3,"x"])"},
        {"var cyclic = {}; cyclic.self = cyclic; cyclic", "[object Object]"},
    };
    for (const Case& c : cases) EXPECT_EQ(valueOf(engine, c.source), c.text) << c.source;
}

TEST(ScriptEngineTest, OneGlobalScopeAcrossEvaluations) {
    ScriptEngine engine;
    valueOf(engine, "var counter = 1; function bump() { return ++counter; }");
    EXPECT_EQ(valueOf(engine, "bump(); bump()"), "3");
    EXPECT_EQ(valueOf(engine, "window.counter === counter && window === this"), "true");
}

TEST(ScriptEngineTest, ErrorsAreReportedAndTheEngineStaysUsable) {
    ScriptEngine engine;
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"throw new TypeError('bad input')", "TypeError: bad input"},
        {"undefinedFunction()", "ReferenceError"},
        {"var = ;", "SyntaxError"},
        {"throw 'plain'", "plain"},
    };
    for (const Case& c : cases) {
        auto result = engine.evaluate(c.source);
        EXPECT_FALSE(result.ok()) << c.source;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.source << " gave " << result.error;
    }
    EXPECT_EQ(valueOf(engine, "6 * 7"), "42");
}

TEST(ScriptEngineTest, RunawayScriptsAreStoppedWithinTheLimit) {
    ScriptEngine engine;
    engine.setTimeLimit(0.2);
    // The second loop catches the first stop and carries on; it must be stopped all the same.
    for (const char* source : {"while (true) {}", "for (;;) { try { while (true) {} } catch (e) {} }"}) {
        auto start = std::chrono::steady_clock::now();
        auto result = engine.evaluate(source);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(result.ok()) << source;
        EXPECT_NE(result.error.find("RangeError"), std::string::npos) << result.error;
        EXPECT_LT(elapsed, 5.0) << source;
    }
    // The next evaluation gets a fresh allowance; a short loop, so a busy machine cannot use it up.
    EXPECT_EQ(valueOf(engine, "var n = 0; for (var i = 0; i < 1000; i++) n += i; n"), "499500");
}

TEST(ScriptEngineTest, InsertedScriptElementsRunTheirTextOnce) {
    ScriptEngine engine;
    valueOf(engine,
            "var runs = 0;"
            "var s = document.createElement('script'); s.type = 'text/javascript'; s.id = 'one';"
            "s.text = 'runs++; var fromScript = 5;';"
            "document.getElementsByTagName('head')[0].appendChild(s);"
            "document.body.appendChild(s);");  // moving it does not run it again
    EXPECT_EQ(valueOf(engine, "runs + ':' + fromScript"), "1:5");
    // A detached element does not run; an empty one waits; replaceChild runs the new one.
    valueOf(engine,
            "var loose = document.createElement('script'); loose.text = 'runs += 100;';"
            "var slot = document.createElement('script'); slot.id = 'slot'; document.head.appendChild(slot);"
            "var next = document.createElement('script'); next.id = 'slot'; next.text = 'runs += 10;';"
            "document.head.replaceChild(next, document.getElementById('slot'));");
    EXPECT_EQ(valueOf(engine, "runs"), "11");
    EXPECT_EQ(valueOf(engine, "document.getElementById('slot') === next && slot.parentNode === null"), "true");
    EXPECT_EQ(valueOf(engine, "document.getElementById('one').tagName + ' ' + document.getElementById('none')"),
              "SCRIPT null");
    // An inserted script that fails makes the insertion fail, so nothing pretends it ran.
    auto failed = engine.evaluate(
        "var bad = document.createElement('script'); bad.text = 'function main( {'; document.head.appendChild(bad);");
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.error.find("SyntaxError"), std::string::npos) << failed.error;
}

TEST(ScriptEngineTest, QuotedStringBodyKeepsTheTextVerbatim) {
    ScriptEngine engine;
    const std::string texts[] = {
        "plain",
        "say \"hi\" and 'bye'",
        "back\\slash \\n not a newline",
        "line one\nline two\r\nline three\ttab",
        "</script><script>alert(1)</script>",
        "// not a comment here\nreturn 1;",
        std::string("nul\x01" "ctl\x1f", 9),
        "\xE2\x80\xA8 and \xE2\x80\xA9 separators, \xC3\xA9 kept",
    };
    for (const std::string& text : texts) {
        std::string body = ScriptEngine::quotedStringBody(text);
        EXPECT_EQ(body.find('\n'), std::string::npos);
        EXPECT_EQ(body.find("</"), std::string::npos);
        auto result = engine.evaluate("\"" + body + "\"");
        ASSERT_TRUE(result.ok()) << body << ": " << result.error;
        EXPECT_EQ(*result.value, text);
        result = engine.evaluate("'" + body + "'");
        ASSERT_TRUE(result.ok()) << body << ": " << result.error;
        EXPECT_EQ(*result.value, text);
    }
}

namespace {
// A script nested a hundred thousand levels deep, in its text, in what it parses or in what it
// runs, fails with an error on the thread that evaluates it: the engine bounds each recursion
// of its own, so no stack is exhausted.
TEST(ScriptEngineTest, ScriptsNestedWithoutEndFailWithAnError) {
    constexpr int kDepth = 100000;
    const auto repeated = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        {"parentheses", repeated("(", kDepth) + "1" + repeated(")", kDepth)},
        {"array literals", repeated("[", kDepth) + repeated("]", kDepth)},
        {"JSON text", "JSON.parse('" + repeated("[", kDepth) + repeated("]", kDepth) + "')"},
        {"JSON of a deep value", "var v = []; for (var i = 0; i < " + std::to_string(kDepth) + "; ++i) v = [v]; JSON.stringify(v)"},
        {"calls", "function f(n) { return n ? f(n - 1) : 0; } f(" + std::to_string(kDepth) + ")"},
        {"a pattern", "/" + repeated("(", kDepth) + "a" + repeated(")", kDepth) + "/.test('a')"},
    };
    for (const auto& c : cases) {
        ScriptEngine engine;
        ScriptEngine::Result result = engine.evaluate(c.source);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_FALSE(result.error.empty()) << c.name;
    }
}
}  // namespace
