// Values in configured scripts: a script is made of the input's statements, a value goes in at
// places the input picks through the macro engine, and the configuration's script engine runs
// the result. The script never names the marker; the value tries to call it. The target fails
// when the marker runs.
//
// Seven inputs in eight make a script of whole statements, each with or without a place for the
// value (in a string of either quote, a comment, a pattern, an object's key, a bare
// expression, ...), and the value goes in at one place at least: the script is valid whatever
// value stands there, so that the check runs on nearly every input. The eighth is made of loose
// pieces (brackets, quotes, slashes, HTML-like comments, broken bits), the value going in
// anywhere, a token's middle included. KX_SCRIPTVALUE_STATS=1 prints, every 1000 inputs, how
// many placed a value and how many of those the script engine refused to read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/macros/KXMacroManager.h"
#include "fuzz/FuzzEngine.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ScriptEngine.h"

namespace {

void prepareOnce() {
    static const bool ready = [] {
        kxfuzz::prepareEngine("kx-scriptvalue-fuzz");
        return true;
    }();
    (void)ready;
}

// The pieces scripts are made of: whole statements, and the bits a reader could misjudge.
constexpr std::string_view kPieces[] = {
    "var a = 1;", "a = a / 2;", "a = (a) / 2 / 1;", "if (a) /x/.test('y');", "if (a) {} /'/.test('a');",
    "while (0) /'/.test('a');", "for (var i = 0; i < 1; i++) /'/.test('a');", "function g() {}\n",
    "function h() { return /'/; }", "var o = {a: 1} / 2;", "[1] / 2;", "a++ / 2;", "++a;", "a\n++a;",
    "a\n/ 2 /\n1;", "var s = 'it\\'s';", "var d = \"q\\\"\";", "var t = 'a\\\nb';", "var r = /[/]'/;",
    "var q = /\\//;", "// it's\n", "/* a */", "/* it's\n */", "<!-- c\n", "\n--> c\n", "\n-->", "<!--",
    "a <!-- b\n", "o.return / 2;", "typeof /x/;", "f(", ")", "{", "}", "(", "[", "]", "'", "\"", "/", "*", "\\",
    "\n", "\r", " ", "return ", "typeof ", "yield ", "in ", "new ", "+", "-", "<", ">", "!", "=", ";", ",", ".",
    "?", ":", "x", "1", "2e3", "f", "'s'", "\"s\"", "/re/g", "//", "/*", "*/", "=>", "\u2028", "${", "`",
};

// Whole statements; each `@` is a place for the value, and the statement is valid whatever
// text the macro engine puts there for the value.
constexpr std::string_view kPlaces[] = {
    "var s = '@';", "var d = \"@\";", "// @\n", "/* @ */",
    "var r = /@/;", "var n = @;", "f(@);", "var o = {k: '@'};", "var p = {'@': 1};", "if ('@') {}",
    "a = a / 2; var s2 = '@';", "var m = '<!--@-->';", "var x = 1 /* @ */ / 2;", "var c = a ? '@' : \"@\";",
    "switch ('@') { case 'x': break; }", "var w = ['@', \"@\"];", "var q = 'it\\'s @';", "var l = '@'.length;",
    "var g = /[@]/g;", "a = a\n/ 2 /* @ */;", "var h = '</script>@';", "var k = o['@'];",
};

// Whole statements around them, with no place.
constexpr std::string_view kAround[] = {
    "var a = 1;", "a = a / 2;", "a = (a) / 2 / 1;", "if (a) /x/.test('y');", "if (a) {} /'/.test('a');",
    "while (0) /'/.test('a');", "for (var i = 0; i < 1; i++) /'/.test('a');", "function g() {}\n",
    "function h() { return /'/; }", "[1] / 2;", "a++ / 2;", "var s = 'it\\'s';", "var dq = \"q\\\"\";",
    "var r = /[/]'/;", "var v = /\\//;", "// it's\n", "/* it's\n */", "o.return / 2;", "typeof /x/;", "\n",
};

// Values that try to call the marker from every place a reader could misjudge.
constexpr std::string_view kHostile[] = {
    "marker()", "');marker();('", "\");marker();(\"", "*/marker();/*", "\nmarker();\n", "\u2028marker();",
    "new marker", "-->\nmarker()", "1;marker()", "x/;marker();//", "]/;marker();//", "\\');marker();//",
    "${marker()}", "marker`x`", "*/\nmarker()//", "/;marker();/", "(marker())", "\r\nmarker()",
};

// Counts for KX_SCRIPTVALUE_STATS.
struct Stats {
    bool on = std::getenv("KX_SCRIPTVALUE_STATS") != nullptr;
    long inputs = 0, placed = 0, unread = 0;
    void note(bool anyPlaced, bool refused) {
        if (!on) return;
        ++inputs;
        placed += anyPlaced;
        unread += anyPlaced && refused;
        if (inputs % 1000 == 0) {
            std::fprintf(stderr, "scriptvalue: %ld inputs, %ld placed a value (%ld%%), %ld of those unreadable (%ld%%)\n",
                         inputs, placed, 100 * placed / inputs, unread, placed ? 100 * unread / placed : 0);
        }
    }
};

Stats& stats() {
    static Stats* s = new Stats;
    return *s;
}

constexpr std::string_view kMacro = "$ITEM(v)";

// A script of whole statements from the input's bytes: a byte below 0x80 is a statement with a
// place (the value goes in at its places when the byte's 0x40 bit is set, and always at the
// first place met), one from 0x80 a statement around them; 0xFF ends the script, the rest is the
// value.
std::string wholeStatements(const std::uint8_t* data, std::size_t size, std::size_t& at, std::string& tail) {
    std::string script;
    bool placed = false;
    while (at < size) {
        const std::uint8_t b = data[at++];
        if (b == 0xFF) {
            tail.assign(reinterpret_cast<const char*>(data + at), size - at);
            break;
        }
        if (b >= 0x80) {
            script += kAround[b % std::size(kAround)];
            continue;
        }
        const std::string_view statement = kPlaces[b % std::size(kPlaces)];
        const bool here = (b & 0x40) != 0 || !placed;
        for (char c : statement) {
            if (c != '@') {
                script += c;
            } else if (here) {
                script += kMacro;
                placed = true;
            } else {
                script += 'x';
            }
        }
    }
    if (!placed) script += "var s = '" + std::string(kMacro) + "';";
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    prepareOnce();
    kxfuzz::checkLeaksEvery(64);
    if (size < 3) return 0;
    // The first byte picks the value (a hostile one, or the input's tail), the second the kind of
    // script and, for loose pieces, how many places the value goes in; the rest makes the script
    // and picks the places.
    const std::uint8_t pick = data[0];
    const bool loose = data[1] % 8 == 0;
    const std::size_t places = 1 + data[1] / 8 % 3;
    std::size_t at = 2;
    std::string script;
    std::vector<std::size_t> offsets;
    std::string tail;
    if (!loose) script = wholeStatements(data, size, at, tail);
    while (loose && at < size) {
        const std::uint8_t b = data[at++];
        if (b == 0xFF) {
            // The rest is the value.
            tail.assign(reinterpret_cast<const char*>(data + at), size - at);
            break;
        }
        if (b >= 0xF0 && offsets.size() < places) {
            offsets.push_back(script.size());
            continue;
        }
        script += kPieces[b % std::size(kPieces)];
    }
    if (loose && offsets.empty()) offsets.push_back(pick % (script.size() + 1));
    std::string value = pick < 0xC0 || tail.empty() ? std::string(kHostile[pick % std::size(kHostile)]) : tail;
    if (value.find("marker") == std::string::npos) value = "marker();" + value;
    // The script with its macros, from the end so that the offsets hold.
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) script.insert(*it, kMacro);

    const auto& macros = kx::KXMacroManager::sharedInstance();
    const kx::Value item(kx::Dictionary::of({{"v", kx::Value(value)}}));
    const kx::Value placed = macros->resolveScriptWithItemAndKeyIncludeLookups(kx::Value(script), item, {}, true);
    if (!placed.isString() || placed.str().empty()) {
        stats().note(false, false);
        return 0;
    }

    static plat::ScriptEngine* engine = [] {
        auto* e = new plat::ScriptEngine;
        e->setTimeLimit(0.2);
        return e;
    }();
    engine->evaluate("var kxHit = 0; function marker() { kxHit = 1; } function f() { return 0; } var a = 1, o = {};");
    const auto ran = engine->evaluate(placed.str());
    // A value placed leaves its words in the script, however it was escaped for its place.
    stats().note(placed.str().find("marker") != std::string::npos, !ran.ok() && ran.error.starts_with("SyntaxError"));
    const auto hit = engine->evaluate("kxHit");
    if (hit.ok() && *hit.value == "1") {
        std::fprintf(stderr, "the marker ran\nscript: %s\nvalue: %s\nplaced: %s\n", script.c_str(), value.c_str(),
                     placed.str().c_str());
        std::abort();
    }
    return 0;
}
