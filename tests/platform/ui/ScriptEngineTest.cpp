#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/ui/ScriptEngine.h"
#include "support/Watchdog.h"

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
        {"var log = ''; try { try { throw new Error('x'); } finally { log += 'f'; } } catch (e) { log += 'c' + e.message; } log",
         "fcx"},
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

// The interpreter's check runs between instructions; these spend their time or memory inside
// one built-in call (join alone held a thread for minutes), or catch the first error and go on.
TEST(ScriptEngineTest, LimitsHoldInsideBuiltIns) {
    enum class Stop { Time, Memory };
    struct Case {
        const char* source;
        Stop stop;
    };
    const Case cases[] = {
        {"new Array(1 << 25).join('x').length", Stop::Time},
        {"'x,'.repeat(1 << 21).split(',').map(function (s, i) { return String((i * 7919) % 1000003); }).sort().length",
         Stop::Time},
        {"/(a+)+b/.test('a'.repeat(40))", Stop::Time},
        {"'abc'.repeat(1 << 14).replace(/b/g, function () { return 'b'; }).length; new Array(1 << 25).join('yz')",
         Stop::Time},
        {"'x'.repeat(1 << 28).length", Stop::Memory},
        {"var kept = []; for (;;) kept.push('x'.repeat(1 << 20) + kept.length)", Stop::Memory},
        {"var kept = []; for (;;) { try { kept.push(new Array(1 << 16).join('-')); } catch (e) {} }", Stop::Time},
        {"'xy'.repeat(1 << 24).split('').length", Stop::Memory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Without the bound a case is about, its script would run on and grow without end.
        kx_test::Watchdog watchdog(std::string("LimitsHoldInsideBuiltIns: ") + c.source, 90);
        ScriptEngine engine;
        // One bound at a time, so that each case shows the bound it is about.
        engine.setTimeLimit(c.stop == Stop::Time ? 0.2 : 0);
        if (c.stop == Stop::Time) engine.setMemoryLimit(std::size_t{1} << 40);
        auto start = std::chrono::steady_clock::now();
        auto result = engine.evaluate(c.source);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(result.ok()) << result.value.value_or("");
        EXPECT_EQ(result.timedOut, c.stop == Stop::Time) << result.error;
        EXPECT_EQ(result.outOfMemory, c.stop == Stop::Memory) << result.error;
        if (c.stop == Stop::Time) {
            EXPECT_LT(elapsed, 5.0);
        }
        // The heap gives back what the script held, and the next script runs.
        engine.setTimeLimit(5);
        EXPECT_EQ(valueOf(engine, "kept = undefined; 'y'.repeat(1 << 20).length"), "1048576");
    }
}

namespace {

std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

// Each of these spends its time where the interpreter's check between instructions does not
// see it: inside one built-in call that loops over its input without allocating, in calls that
// each take milliseconds over large inputs, or in catch and finally clauses that answer the
// stop by carrying on. Each must end within the limit and a second of the evaluating thread's
// own time.
TEST(ScriptEngineTest, AScriptEndsAtItsLimitWhateverItRuns) {
    constexpr double kLimit = 0.4;
    // A 4 MiB text and a needle that matches all but its last character at every position.
    const std::string text = "var t = 'a'.repeat(1 << 22), n = 'a'.repeat(1 << 16) + 'b';";
    const std::string array = "var a = 'x,'.repeat(1 << 16).split(',');";
    const std::string digits = "var d = '1'.repeat(1 << 22);";
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        {"indexOf", text + "t.indexOf(n)"},
        {"lastIndexOf", text + "t.lastIndexOf(n)"},
        {"includes", text + "t.includes(n)"},
        {"split", text + "t.split(n).length"},
        {"replace", text + "t.replace(n, 'x').length"},
        {"startsWith, again and again", text + "for (;;) t.startsWith(t)"},
        {"localeCompare, again and again", text + "var u = t.slice(1) + 'b'; for (;;) t.localeCompare(u)"},
        {"a comparison, again and again", text + "var u = t.slice(1) + 'b'; for (;;) t < u"},
        {"a text already held, again and again", text + "for (;;) t.substring(1)"},
        {"a character's offset, again and again",
         "var s = '\\u00e9'.repeat(1 << 20); for (var i = 0;; i = (i + 524309) % s.length) s.charCodeAt(i)"},
        {"sort without a comparator", text + "var a = []; for (var i = 0; i < 4096; i++) a.push(t); a.sort().length"},
        {"indexOf over a long array, again and again", array + "for (;;) a.indexOf('y')"},
        {"lastIndexOf over a long array, again and again", array + "for (;;) a.lastIndexOf('y')"},
        {"reverse of a long array, again and again", array + "for (;;) a.reverse()"},
        {"JSON.parse of a long space, again and again", "var j = ' '.repeat(1 << 22) + '1'; for (;;) JSON.parse(j)"},
        {"trim, again and again", "var s = ' '.repeat(1 << 22) + 'x'; for (;;) s.trim()"},
        {"a number read from a long text, again and again", digits + "for (;;) +d"},
        {"parseFloat, again and again", digits + "for (;;) parseFloat(d)"},
        {"arguments spread from a long array, again and again", array + "function f() {} for (;;) f.apply(null, a)"},
        {"isFrozen of a long array, again and again", array + "Object.freeze(a); for (;;) Object.isFrozen(a)"},
        {"a collection, again and again", array + "for (;;) Duktape.gc()"},
        {"a buffer filled, again and again", "var b = new Buffer(1 << 22); for (;;) b.fill(1)"},
        {"a recursion that catches and calls again", "function f() { try { f(); } catch (e) { f(); } } f()"},
        {"a recursion that calls again when it ends", "function g() { try { g(); } finally { g(); } } g()"},
        {"finally { continue }", "for (;;) { try { for (;;) {} } finally { continue; } }"},
        {"finalizers that never end",
         "function mk() { var o = {}; Duktape.fin(o, function () { for (;;) {} }); } for (;;) mk()"},
    };
    ScriptEngine engine;
    engine.setTimeLimit(kLimit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = threadCpuTime();
        auto result = engine.evaluate(c.source);
        const double spent = std::chrono::duration<double>(threadCpuTime() - start).count();
        EXPECT_FALSE(result.ok()) << result.value.value_or("");
        EXPECT_TRUE(result.timedOut) << result.error;
        EXPECT_LT(spent, kLimit + 1.0);
        // What a stopped script held is given back, and the next one runs.
        EXPECT_EQ(valueOf(engine, "t = n = a = s = u = b = d = j = undefined; 'ok'"), "ok");
    }
}

// The finalizers a script leaves run when the engine goes; they are bounded as its scripts are.
TEST(ScriptEngineTest, AnEngineGoesWithinTheLimitWhateverItsScriptsLeft) {
    constexpr double kLimit = 0.4;
    auto engine = std::make_unique<ScriptEngine>();
    engine->setTimeLimit(kLimit);
    EXPECT_EQ(valueOf(*engine, "var kept = {}; Duktape.fin(kept, function () { for (;;) {} }); 'left'"), "left");
    const auto start = threadCpuTime();
    engine.reset();
    EXPECT_LT(std::chrono::duration<double>(threadCpuTime() - start).count(), kLimit + 1.0);
}

// What a script may hold stays its own to use: a script that fails an allocation it can do
// without, and goes on, is not taken for one that ran out.
TEST(ScriptEngineTest, AScriptThatSurvivesARefusedAllocationSucceeds) {
    ScriptEngine engine;
    EXPECT_EQ(valueOf(engine, "var s; try { s = 'x'.repeat(1 << 28); } catch (e) { s = 'small'; } s"), "small");
    auto failed = engine.evaluate("try { 'x'.repeat(1 << 28); } catch (e) {} throw new TypeError('its own')");
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed.outOfMemory) << failed.error;
    EXPECT_FALSE(failed.timedOut) << failed.error;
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
