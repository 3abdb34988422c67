#pragma once
// The character classes, names and encoders that the page reader (KXMacroHtml.cpp) and the
// placing of values in a page (KXMacroHtmlValues.cpp) share. Internal to those two files.
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/macros/KXMacroUrl.h"
#include "platform/foundation/Text.h"

namespace kx::KXMacroHtml::detail {
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool isNameChar(char c) { return isAlnum(c) || c == '-' || c == '_'; }

inline bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

inline bool isPlainName(std::string_view value) {
    if (value.empty()) return false;
    return std::all_of(value.begin(), value.end(), isNameChar);
}

// Attributes whose value is a link the page follows or loads.
inline bool isLinkAttribute(std::string_view name) {
    return isOneOf(name, {"href", "src", "action", "formaction", "poster", "cite", "background", "data", "codebase",
                          "longdesc", "usemap", "manifest", "xlink:href", "icon", "profile", "classid", "archive",
                          "ping", "lowsrc", "dynsrc"});
}

// Elements whose text is read otherwise than a page's text, and the markup the reader does not follow.
inline bool changesReading(std::string_view tag) {
    return isOneOf(tag, {"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title",
                         "plaintext", "svg", "math"});
}

// HTML elements that end svg or math markup they appear in.
inline bool breaksOutOfForeign(std::string_view tag) {
    return isOneOf(tag, {"b",  "big",  "blockquote", "body",   "br",    "center", "code",   "dd",     "div",
                         "dl", "dt",   "em",         "embed",  "h1",    "h2",     "h3",     "h4",     "h5",
                         "h6", "head", "hr",         "i",      "img",   "li",     "listing", "menu",  "meta",
                         "nobr", "ol", "p",          "pre",    "ruby",  "s",      "small",  "span",   "strong",
                         "strike", "sub", "sup",     "table",  "tt",    "u",      "ul",     "var"});
}

inline bool isJavaScriptType(std::string_view type) {
    std::string t = lowered(type);
    while (!t.empty() && isSpace(t.back())) t.pop_back();
    t.erase(0, std::min(t.size(), t.find_first_not_of(" \t\n\r\f")));
    return t.empty() || t == "module" || t == "text/javascript" || t == "application/javascript" ||
           t == "text/ecmascript" || t == "application/ecmascript" || t == "application/x-javascript" ||
           t == "text/x-javascript" || t == "application/x-ecmascript" || t == "text/x-ecmascript" ||
           t == "text/jscript" || t == "text/livescript" || t.starts_with("text/javascript1.");
}


// Text as numeric character references but for letters, digits and (inside quotes or in text)
// blanks: it can end no text, comment, attribute or tag, whatever the reader took the place for.
inline std::string asReferences(std::string_view text, bool keepBlanks) {
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (isAlnum(c) || (c == ' ' && keepBlanks)) {
            out += c;
            ++i;
            continue;
        }
        out += "&#";
        out += std::to_string(KXMacroScript::decodeUtf8At(text, i));
        out += ';';
    }
    return out;
}

// Style text: every character but letters, digits and blanks as a style escape, so that the
// value ends no string, url(), declaration, rule or element.
inline std::string styleEscaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (isAlnum(c) || c == ' ') {
            out += c;
            ++i;
            continue;
        }
        const unsigned cp = KXMacroScript::decodeUtf8At(text, i);
        std::string hex;
        for (unsigned v = cp; v; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
        out += '\\';
        out += hex.empty() ? "0" : hex;
        out += ' ';
    }
    return out;
}

// What a browser reads of a link: leading blanks and controls dropped, tabs and line breaks
// anywhere removed; the kept characters' offsets in the text.
struct Stripped {
    std::string text;
    std::vector<std::size_t> at;
};

inline Stripped strippedLink(std::string_view link) {
    Stripped s;
    std::size_t i = 0;
    while (i < link.size() && static_cast<unsigned char>(link[i]) <= 0x20) ++i;
    for (; i < link.size(); ++i) {
        if (link[i] == '\t' || link[i] == '\n' || link[i] == '\r') continue;
        s.text += link[i];
        s.at.push_back(i);
    }
    return s;
}

// The length of the link's scheme and its ":" (0 when it has none: a relative link).
inline std::size_t schemeEnd(std::string_view link) {
    if (link.empty() || !isAlpha(link[0])) return 0;
    for (std::size_t i = 1; i < link.size(); ++i) {
        const char c = link[i];
        if (c == ':') return i + 1;
        if (!isAlnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// Whether style text read so far opens a url( for what follows.
inline bool opensUrl(std::string_view style) {
    while (!style.empty() && (isSpace(style.back()) || style.back() == '"' || style.back() == '\'')) style.remove_suffix(1);
    return style.size() >= 4 && lowered(style.substr(style.size() - 4)) == "url(";
}

// The named character references that stand for ASCII characters (the ones that matter to a
// link or a script), and the blank ones.
struct Named {
    std::string_view name;  // without its "&"
    std::string_view text;
};
inline constexpr Named kNamed[] = {
    {"Tab;", "\t"},       {"NewLine;", "\n"},   {"excl;", "!"},       {"quot;", "\""},      {"QUOT;", "\""},
    {"num;", "#"},        {"dollar;", "$"},     {"percnt;", "%"},     {"amp;", "&"},        {"AMP;", "&"},
    {"apos;", "'"},       {"lpar;", "("},       {"rpar;", ")"},       {"ast;", "*"},        {"midast;", "*"},
    {"plus;", "+"},       {"comma;", ","},      {"period;", "."},     {"sol;", "/"},        {"colon;", ":"},
    {"semi;", ";"},       {"lt;", "<"},         {"LT;", "<"},         {"equals;", "="},     {"gt;", ">"},
    {"GT;", ">"},         {"quest;", "?"},      {"commat;", "@"},     {"lsqb;", "["},       {"lbrack;", "["},
    {"bsol;", "\\"},      {"rsqb;", "]"},       {"rbrack;", "]"},     {"Hat;", "^"},        {"lowbar;", "_"},
    {"UnderBar;", "_"},   {"grave;", "`"},      {"DiacriticalGrave;", "`"}, {"lcub;", "{"}, {"lbrace;", "{"},
    {"verbar;", "|"},     {"vert;", "|"},       {"VerticalLine;", "|"}, {"rcub;", "}"},     {"rbrace;", "}"},
    {"fjlig;", "fj"},     {"nvlt;", "<\u20D2"}, {"nvgt;", ">\u20D2"}, {"bne;", "=\u20E5"},  {"nbsp;", "\u00A0"},
    {"ensp;", "\u2002"},  {"emsp;", "\u2003"},  {"thinsp;", "\u2009"},
};
// Those a browser also reads without their ";".
inline constexpr Named kLegacy[] = {{"amp", "&"}, {"AMP", "&"}, {"lt", "<"},  {"LT", "<"},
                             {"gt", ">"},  {"GT", ">"},  {"quot", "\""}, {"QUOT", "\""}, {"nbsp", "\u00A0"}};

// What a numeric reference's code stands for, as the browser reads it.
inline unsigned referencedCode(unsigned long code) {
    static constexpr unsigned kWindows1252[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    if (code >= 0x80 && code <= 0x9F) return kWindows1252[code - 0x80];
    return static_cast<unsigned>(code);
}

}  // namespace kx::KXMacroHtml::detail
