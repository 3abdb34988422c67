// Values in configured scripts: a script is made of the input's pieces (statements, strings,
// comments, patterns, divisions, brackets, HTML-like comments, broken bits), a value goes in at
// places the input picks (anywhere, a token's middle included) through the macro engine, and
// the configuration's script engine runs the result. The script never names the marker; the
// value tries to call it. The target fails when the marker runs.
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

// Values that try to call the marker from every place a reader could misjudge.
constexpr std::string_view kHostile[] = {
    "marker()", "');marker();('", "\");marker();(\"", "*/marker();/*", "\nmarker();\n", "\u2028marker();",
    "new marker", "-->\nmarker()", "1;marker()", "x/;marker();//", "]/;marker();//", "\\');marker();//",
    "${marker()}", "marker`x`", "*/\nmarker()//", "/;marker();/", "(marker())", "\r\nmarker()",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    prepareOnce();
    if (size < 3) return 0;
    // The first byte picks the value (a hostile one, or the input's tail), the second how many
    // places it goes in; the rest makes the script and picks the places.
    const std::uint8_t pick = data[0];
    const std::size_t places = 1 + data[1] % 3;
    std::size_t at = 2;
    std::string script;
    std::vector<std::size_t> offsets;
    std::string tail;
    while (at < size) {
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
    if (offsets.empty()) offsets.push_back(pick % (script.size() + 1));
    std::string value = pick < 0xC0 || tail.empty() ? std::string(kHostile[pick % std::size(kHostile)]) : tail;
    if (value.find("marker") == std::string::npos) value = "marker();" + value;
    // The script with its macros, from the end so that the offsets hold.
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) script.insert(*it, "$ITEM(v)");

    const auto& macros = kx::KXMacroManager::sharedInstance();
    const kx::Value item(kx::Dictionary::of({{"v", kx::Value(value)}}));
    const kx::Value placed = macros->resolveScriptWithItemAndKeyIncludeLookups(kx::Value(script), item, {}, true);
    if (!placed.isString() || placed.str().empty()) return 0;

    static plat::ScriptEngine* engine = [] {
        auto* e = new plat::ScriptEngine;
        e->setTimeLimit(0.2);
        return e;
    }();
    engine->evaluate("var kxHit = 0; function marker() { kxHit = 1; } function f() { return 0; } var a = 1, o = {};");
    engine->evaluate(placed.str());
    const auto hit = engine->evaluate("kxHit");
    if (hit.ok() && *hit.value == "1") {
        std::fprintf(stderr, "the marker ran\nscript: %s\nvalue: %s\nplaced: %s\n", script.c_str(), value.c_str(),
                     placed.str().c_str());
        std::abort();
    }
    return 0;
}
