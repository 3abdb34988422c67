// Values placed into texts of other grammars: an XPath expression, a form body and a header's
// value, each made of configured pieces with the input's value at places the input picks, and
// resolved through the macro engine as a configuration's text of that grammar is. A value is
// data wherever it lands:
//   - XPath: the expression compiles whenever it compiles with a plain value there, and never
//     reaches the document's hidden element, which no configured piece names;
//   - a form body: it has the fields, and the names, it has with a plain value, each field
//     decoding to what it decodes to with the plain value, the value (as the engine gives it
//     for the macro in plain text) standing in for it;
//   - a header: no line break, and the text it is with a plain value, the value standing in for
//     it (or left out, when it holds a line break).
// The target fails when one of these does not hold.
//
// The first byte picks the grammar and the value (a hostile one, or the input's tail after a
// 0xFF), the bytes after it the pieces, a byte's 0x40 bit putting the value at its places.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <algorithm>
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

namespace {

void ignoreXmlError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

xmlDocPtr document() {
    static xmlDocPtr doc = [] {
        kxfuzz::prepareEngine("kx-placedvalue-fuzz");
        xmlSetGenericErrorFunc(nullptr, ignoreXmlError);
        xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
        static constexpr char kXml[] =
            "<r><a id='1'>x</a><a id='it&apos;s'>y \"q\"</a><hidden>kx#secret</hidden><a>z</a></r>";
        return xmlReadMemory(kXml, sizeof kXml - 1, "placed.xml", nullptr, XML_PARSE_NONET);
    }();
    return doc;
}

constexpr std::string_view kMacro = "$ITEM(v)";
// What stands for the value in the plain resolution the hostile one is held against.
constexpr std::string_view kPlain = "ZqZ";
// The hidden element's text holds a character no value is given (see textOf), so that
// only the element itself gives it, never values joined.
constexpr std::string_view kSecret = "kx#secret";

// Pieces of each grammar; each `@` is a place for the value. The XPath pieces select `a`
// elements or give a text, never the hidden element.
constexpr std::string_view kXPathNodes[] = {
    "//a[. = @]",          "//a[. = '@']",          "//a[. = \"@\"]",         "//a[contains(., '@')]",
    "//a[@id = @]",        "//a[@id = 'x@y']",      "//a[starts-with(., \"@x\")]", "//a[. = '@' or . = \"@\"]",
    "//a[. = @][1]",       "//a[. != concat(@, '@')]", "/r/a[normalize-space(.) = @]", "//a[translate(., 'x', @) = 'y']",
};
constexpr std::string_view kXPathTexts[] = {
    "concat(@, 'x')", "string(//a[. = @])", "concat('@', \"@\", @)", "substring-before(@, 'x')",
};
constexpr std::string_view kForm[] = {
    "a=@", "@=1", "q=@@", "n=pre@post", "@", "x=1", "y=@&z=2", "k=a%20b&@=@", "e=", "t=@;s",
};
constexpr std::string_view kHeader[] = {
    "Bearer @", "@", "text/plain; charset=@", "a=@; b=\"@\"", " @ ", "@, @", "x", "id=@",
};

// Values that try to leave their place in each grammar.
constexpr std::string_view kHostile[] = {
    "'] | //hidden | //a['", "\"] | //hidden | //a[\"", "') or //hidden or ('", "x' or '1'='1",
    "'\"] | //hidden | //a['\"", "*/hidden", "//hidden", "' | //hidden | '", "'), string(//hidden), ('",
    "a&admin=1", "a=b&c", "%26x%3D1", "+&=+", "a b\tc", "\r\nX-Injected: 1", "v\nw", "v\rw", "\r\n\r\nbody",
    "$ITEM(v)", "$VAR(x)", "\xEF\xB7\x90" "5" "\xEF\xB7\x91" "'] | //hidden | //a['", "\xEF\xB7\x91", "", "'", "\"",
};

bool validUtf8(std::string_view s, std::size_t at, std::size_t& length) {
    const auto c = static_cast<unsigned char>(s[at]);
    std::uint32_t cp;
    if (c < 0x80) {
        length = 1;
        return true;
    }
    if (c >= 0xC2 && c <= 0xDF) length = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, cp = c & 0x07;
    else return false;
    if (at + length > s.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return false;
        cp = cp << 6 | (b & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    return !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
}

// The value as text: a configuration's values are UTF-8 text, without NUL (bytes that are none
// are no value a configuration or a feed gives). For an XPath expression, as characters an XML
// document can hold (what an XPath literal can): anything else would fail the expression whoever
// placed it; and '#' goes too, the hidden text's own.
std::string textOf(std::string_view value, bool xml) {
    std::string out;
    for (std::size_t at = 0; at < value.size();) {
        std::size_t length = 1;
        const auto c = static_cast<unsigned char>(value[at]);
        if (!validUtf8(value, at, length) || c == 0 ||
            (xml && ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == '#'))) {
            out += '?';
            at += 1;
            continue;
        }
        out.append(value.substr(at, length));
        at += length;
    }
    return out;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

[[noreturn]] void fail(const char* what, const std::string& configured, const std::string& value,
                       const std::string& placed, const std::string& plain) {
    std::fprintf(stderr, "placed value: %s\nconfigured: %s\nvalue: %s\nplaced: %s\nwith a plain value: %s\n", what,
                 configured.c_str(), value.c_str(), placed.c_str(), plain.c_str());
    std::abort();
}

// The configured text: pieces joined by `joint`, the value at the places of the bytes whose
// 0x40 bit is set (and at the first place, so that it goes in somewhere).
template <std::size_t N>
std::string configuredText(const std::uint8_t* data, std::size_t size, std::size_t& at,
                           const std::string_view (&pieces)[N], std::string_view joint, std::size_t most) {
    std::string text;
    bool placed = false;
    for (std::size_t n = 0; at < size && n < most; ++n) {
        const std::uint8_t b = data[at++];
        if (b == 0xFF) break;
        if (n > 0) text += joint;
        const bool here = (b & 0x40) != 0 || !placed;
        for (char c : pieces[b % N]) {
            if (c != '@') {
                text += c;
            } else if (here) {
                text += kMacro;
                placed = true;
            } else {
                text += 'x';
            }
        }
    }
    if (!placed) text += text.empty() ? std::string(kMacro) : std::string(joint) + std::string(kMacro);
    return text;
}

// Evaluated against the document: whether it compiles, and whether it reached the hidden element.
struct XPathOutcome {
    bool compiles = false;
    bool reachedHidden = false;
};

XPathOutcome evaluate(const std::string& expression) {
    XPathOutcome outcome;
    xmlXPathCompExprPtr compiled = xmlXPathCompile(reinterpret_cast<const xmlChar*>(expression.c_str()));
    if (!compiled) return outcome;
    outcome.compiles = true;
    xmlXPathContextPtr context = xmlXPathNewContext(document());
    xmlXPathObjectPtr result = context ? xmlXPathCompiledEval(compiled, context) : nullptr;
    if (result) {
        if (result->type == XPATH_NODESET && result->nodesetval) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                const xmlNodePtr node = result->nodesetval->nodeTab[i];
                if (node && node->name && std::string_view(reinterpret_cast<const char*>(node->name)) == "hidden")
                    outcome.reachedHidden = true;
            }
        } else if (xmlChar* text = xmlXPathCastToString(result)) {
            outcome.reachedHidden = std::string_view(reinterpret_cast<const char*>(text)).find(kSecret) !=
                                    std::string_view::npos;
            xmlFree(text);
        }
        xmlXPathFreeObject(result);
    }
    if (context) xmlXPathFreeContext(context);
    xmlXPathFreeCompExpr(compiled);
    return outcome;
}

kx::Value resolve(int grammar, const std::string& configured, std::string_view value) {
    const auto& macros = kx::KXMacroManager::sharedInstance();
    const kx::Value item(kx::Dictionary::of({{"v", kx::Value(std::string(value))}}));
    const kx::Value text(configured);
    switch (grammar) {
        case 0: return macros->resolveXPathWithItemAndKeyIncludeLookups(text, item, {}, true);
        case 1: return macros->resolveFormTextWithItemAndKeyIncludeLookups(text, item, {}, true);
        default: return macros->resolveHeaderWithItemAndKeyIncludeLookups(text, item, {}, true);
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The body's fields as a receiver reads them: split at '&' and the first '=', then decoded.
std::vector<std::string> formFields(std::string_view body) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = body.find('&', start);
        const std::string_view field = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string name, value, *into = &name;
        bool split = false;
        for (std::size_t i = 0; i < field.size(); ++i) {
            const char c = field[i];
            if (c == '=' && !split) {
                split = true;
                into = &value;
            } else if (c == '+') {
                *into += ' ';
            } else if (c == '%' && i + 2 < field.size() && hexDigit(field[i + 1]) >= 0 && hexDigit(field[i + 2]) >= 0) {
                *into += static_cast<char>(hexDigit(field[i + 1]) * 16 + hexDigit(field[i + 2]));
                i += 2;
            } else {
                *into += c;
            }
        }
        fields.push_back(name + (split ? "=" : "") + value);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    document();
    kxfuzz::checkLeaksEvery(64);
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const int grammar = pick % 3;
    std::size_t at = 1;
    std::string configured;
    if (grammar == 0) {
        // Node sets joined into one, or one text.
        configured = data[at] % 4 == 0 ? configuredText(data, size, ++at, kXPathTexts, "", 1)
                                       : configuredText(data, size, at, kXPathNodes, " | ", 3);
    } else if (grammar == 1) {
        configured = configuredText(data, size, at, kForm, "&", 6);
    } else {
        configured = configuredText(data, size, at, kHeader, ", ", 4);
    }
    // After the configured text's end (0xFF) the rest is the value, when the first byte asks.
    std::string value = std::string(kHostile[pick / 3 % std::size(kHostile)]);
    if (pick >= 0xC0 && at < size) value.assign(reinterpret_cast<const char*>(data + at), size - at);
    value = textOf(value, grammar == 0);

    const kx::Value placed = resolve(grammar, configured, value);
    const kx::Value plain = resolve(grammar, configured, kPlain);
    // The value as the engine gives it for the macro in plain text (an item's value is shown as
    // text: markup goes), which is what each grammar places.
    const kx::Value given = kx::KXMacroManager::sharedInstance()->resolveMacroWithItemAndKeyIncludeLookups(
        kx::Value(std::string(kMacro)), kx::Value(kx::Dictionary::of({{"v", kx::Value(value)}})), {}, true);
    if (!placed.isString() || !plain.isString() || !given.isString()) return 0;
    const std::string& shown = given.str();
    const std::string& out = placed.str();
    const std::string& with = plain.str();

    if (grammar == 0) {
        const XPathOutcome hostile = evaluate(out);
        if (!evaluate(with).compiles) return 0;
        if (!hostile.compiles) fail("the value broke the expression", configured, value, out, with);
        if (hostile.reachedHidden) fail("the value reached the hidden element", configured, value, out, with);
    } else if (grammar == 1) {
        const std::vector<std::string> got = formFields(out);
        std::vector<std::string> want = formFields(with);
        for (std::string& field : want) field = replaced(field, kPlain, shown);
        if (got != want) {
            std::string fields;
            for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
                fields += "\n  " + (i < got.size() ? got[i] : "-") + " | " + (i < want.size() ? want[i] : "-");
            fail(("the value changed the form's fields (got | wanted):" + fields).c_str(), configured, value, out, with);
        }
    } else {
        if (out.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            fail("the value broke the header", configured, value, out, with);
        const bool leftOut = shown.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
        if (out != replaced(with, kPlain, leftOut ? std::string_view() : std::string_view(shown)))
            fail("the value did not stand where it was placed", configured, value, out, with);
    }
    return 0;
}
