/*
 * Turns HTML into a script literal of nested arrays and reads the page's body style out of its
 * style sheets. libxml2 builds a tree from the markup; one walk over it writes the literal and
 * sets aside the text of the style elements it meets. After the tree is freed, that text is
 * scanned for rules that apply to body, and their declarations are applied in order, so later ones
 * win. Input that yields no root element gives the literal "null" and leaves the body style as it
 * was initialised.
 */
#include "platform/ui/HTMLDocument.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/ui/ScriptEngine.h"

namespace plat {

namespace {

// Appends the text as a double-quoted script string; byte sequences that are not UTF-8 become
// U+FFFD, so the literal always reads back.
void appendQuoted(std::string& out, std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, with 0 for a stray continuation byte or an
        // impossible lead. E2 82 AC has length 3: the lead keeps its low four bits (2), and the
        // two continuation bytes bring the code to 0x20AC.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (valid && length > 1) {
            // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8 either.
            unsigned code = c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            // The smallest code point that needs each length, indexed by length. C0 80 decodes to
            // 0, below the 0x80 needed for two bytes, so it is rejected as overlong.
            static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (!valid) {
            clean += "\xEF\xBF\xBD";
            // Only one byte is skipped, so decoding resumes at the very next one and valid text
            // after a broken sequence survives. E2 82 followed by "A" gives two replacement
            // characters and then "A".
            ++i;
            continue;
        }
        if (c == 0) {
            clean += ' ';
        } else {
            clean.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
    out += ScriptEngine::quotedStringBody(clean);
    out += '"';
}

// The view borrows the tree's memory, so it must not outlive the document. Null becomes an empty
// view.
std::string_view textOf(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Covers the given node and its following siblings, descending into elements, so callers pass a
// first child. Comments and other node kinds add nothing.
void collectText(const xmlNode* node, std::string& out) {
    for (const xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) out += textOf(n->content);
        else if (n->type == XML_ELEMENT_NODE) collectText(n->children, out);
    }
}

// Writes each element as [name, {attributes}, [children]], with text as plain strings: <p
// class="a">Hi</p> becomes ["p",{"class":"a"},["Hi"]]. Style sheet text gathers in `styleText`
// along the way.
struct Writer {
    std::string out;
    std::string styleText;

    void children(const xmlNode* first, int depth) {
        out += '[';
        // Tracks whether something was written, not the position in the list, because skipped
        // nodes such as comments must not leave a stray comma.
        bool any = false;
        for (const xmlNode* n = first; n; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                if (any) out += ',';
                appendQuoted(out, textOf(n->content));
                any = true;
            } else if (n->type == XML_ELEMENT_NODE) {
                if (any) out += ',';
                // At the depth limit an element is replaced by its text alone, which bounds the
                // nesting of the literal. Its name and attributes are lost, and style elements
                // inside it no longer reach `styleText`.
                if (depth >= HTMLDocument::kMaxDepth) {
                    std::string text;
                    collectText(n->children, text);
                    appendQuoted(out, text);
                } else {
                    element(n, depth + 1);
                }
                any = true;
            }
        }
        out += ']';
    }

    void element(const xmlNode* node, int depth) {
        std::string_view name = textOf(node->name);
        out += '[';
        appendQuoted(out, name);
        out += ",{";
        bool any = false;
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            if (any) out += ',';
            appendQuoted(out, textOf(a->name));
            out += ':';
            std::string value;
            collectText(a->children, value);
            appendQuoted(out, value);
            any = true;
        }
        out += "},";
        // Sheets are joined in document order, which lets a later sheet override an earlier one.
        // The style element itself is still written to the tree.
        if (name.size() == 5 && strncasecmp(name.data(), "style", 5) == 0) collectText(node->children, styleText);
        children(node->children, depth);
        out += ']';
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// A CSS length in pixels ("12", "12px", "12pt"); false when it is none.
bool parseLength(const std::string& value, double& out) {
    const char* start = value.c_str();
    char* end = nullptr;
    double number = std::strtod(start, &end);
    // Phrased as a negated range so that NaN, which strtod accepts, fails too. On failure `out` is
    // left untouched.
    if (end == start || !(number >= 0 && number < 10000)) return false;
    std::string unit = trim(end);
    // 12pt becomes 16 pixels. Units such as em or % are refused.
    if (unit == "pt") number = number * 4 / 3;
    else if (!unit.empty() && unit != "px") return false;
    out = number;
    return true;
}

// Accepts #rrggbb, #rgb, rgb(), rgba(), black and white, giving components from 0 to 1. On any
// other text it returns false before writing to `rgba`, so the caller's earlier colour stays.
bool parseColor(const std::string& value, double rgba[4]) {
    std::string v = lower(trim(value));
    // Relies on the text being lowered already and on allHex having passed.
    auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10; };
    auto allHex = [&](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    if (v.size() == 7 && v[0] == '#' && allHex(std::string_view(v).substr(1))) {
        for (int i = 0; i < 3; ++i) rgba[i] = (hex(v[1 + 2 * i]) * 16 + hex(v[2 + 2 * i])) / 255.0;
        rgba[3] = 1;
        return true;
    }
    if (v.size() == 4 && v[0] == '#' && allHex(std::string_view(v).substr(1))) {
        // Multiplying by 17 doubles the digit, as the short form means: in #f80 the 8 becomes
        // 0x88, or 136.
        for (int i = 0; i < 3; ++i) rgba[i] = hex(v[1 + i]) * 17 / 255.0;
        rgba[3] = 1;
        return true;
    }
    if (v.starts_with("rgb(") || v.starts_with("rgba(")) {
        std::size_t open = v.find('('), close = v.find(')');
        if (close == std::string::npos) return false;
        std::string inner = v.substr(open + 1, close - open - 1);
        // Alpha starts at 1, so a colour with three parts is opaque. A part that is no number
        // reads as 0.
        double parts[4] = {0, 0, 0, 1};
        int count = 0;
        std::size_t at = 0;
        while (count < 4 && at <= inner.size()) {
            std::size_t comma = inner.find(',', at);
            std::string piece = trim(inner.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            char* end = nullptr;
            parts[count++] = std::strtod(piece.c_str(), &end);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        if (count < 3) return false;
        for (int i = 0; i < 3; ++i) rgba[i] = std::clamp(parts[i] / 255.0, 0.0, 1.0);
        rgba[3] = std::clamp(parts[3], 0.0, 1.0);
        return true;
    }
    if (v == "black" || v == "white") {
        rgba[0] = rgba[1] = rgba[2] = v == "white" ? 1 : 0;
        rgba[3] = 1;
        return true;
    }
    return false;
}

// A declaration without a colon, with an unknown name or with an unreadable length or colour is
// passed over, keeping the value set before it.
void applyDeclarations(std::string_view block, HTMLDocument::BodyStyle& style) {
    std::size_t at = 0;
    while (at < block.size()) {
        std::size_t end = block.find(';', at);
        std::string_view declaration = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? block.size() : end + 1;
        std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = lower(trim(declaration.substr(0, colon)));
        std::string value = trim(declaration.substr(colon + 1));
        if (name == "margin") {
            // One value or the first of several (the top); the stand-in uses one margin.
            double length = 0;
            if (parseLength(value.substr(0, value.find(' ')), length)) style.margin = length;
        } else if (name == "font-size") {
            double length = 0;
            if (parseLength(value, length) && length > 0) style.fontSize = length;
        } else if (name == "color") {
            parseColor(value, style.color);
        } else if (name == "background-color" || name == "background") {
            // The shorthand takes effect only when its whole value is a colour.
            parseColor(value, style.background);
        } else if (name == "text-align") {
            std::string a = lower(value);
            // Values other than center and right, justify among them, count as 0.
            style.textAlign = a == "center" ? 1 : a == "right" ? 2 : 0;
        }
    }
}

void readBodyRules(std::string_view css, HTMLDocument::BodyStyle& style) {
    std::size_t at = 0;
    while (at < css.size()) {
        std::size_t open = css.find('{', at);
        if (open == std::string_view::npos) break;
        std::size_t close = css.find('}', open);
        // An unclosed last rule runs to the end of the text, and its declarations still count.
        if (close == std::string_view::npos) close = css.size();
        std::string selectors = lower(css.substr(at, open - at));
        // Markup comments around a style sheet are not part of its selectors.
        for (const char* marker : {"<!--", "-->"}) {
            for (std::size_t p; (p = selectors.find(marker)) != std::string::npos;) selectors.erase(p, std::strlen(marker));
        }
        bool forBody = false;
        std::size_t s = 0;
        while (s <= selectors.size()) {
            std::size_t comma = selectors.find(',', s);
            // The whole selector must be "body": "html, body" matches, while "body p" and
            // "body.note" do not.
            if (trim(selectors.substr(s, comma == std::string::npos ? std::string::npos : comma - s)) == "body") forBody = true;
            if (comma == std::string::npos) break;
            s = comma + 1;
        }
        if (forBody) applyDeclarations(css.substr(open + 1, close - open - 1), style);
        at = close + 1;
    }
}

}  // namespace

HTMLDocument::Parsed HTMLDocument::parse(std::string_view html) {
    Parsed parsed;
    htmlDocPtr doc = nullptr;
    // libxml2 takes the length as an int, so larger input is treated like empty input rather than
    // narrowed.
    if (!html.empty() && html.size() <= static_cast<std::size_t>(INT_MAX)) {
        doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, nullptr,
                             HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    }
    const xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    Writer writer;
    if (root) {
        writer.element(root, 1);
    } else {
        writer.out = "null";
    }
    // Safe to free here because the writer holds its own copies of the text, not views into the
    // tree.
    if (doc) xmlFreeDoc(doc);
    parsed.tree = std::move(writer.out);
    readBodyRules(writer.styleText, parsed.body);
    return parsed;
}

}  // namespace plat
