// Every kind of place a value can land in, with every hostile value: read back by the reader of
// that grammar (the script engine for scripts, an HTML and an XPath reader for pages and
// selectors, a URL's and a form's decoding), the value comes out whole, as data, or is left out
// where its place cannot hold it; it never adds a parameter, a field, a header, a row, a call
// or a macro. The same readers given the values spliced in plainly fail, which shows the check
// can fail.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MacroFixture.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/runtime/Array.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

using kx::Dictionary;
using kx::Value;
using macro_test::MacroFixture;

namespace {

// One value to be placed, in two parts that land side by side where a text says $ITEM(a)$ITEM(b).
// The split lets a macro come into being only once both parts are joined: "$VA" and "R(secret)"
// are harmless apart and spell "$VAR(secret)" together.
struct Hostile {
    std::string name;
    std::string a;
    std::string b;  // joined after a
    // The values as every place holds them: text given no format arrives as it is, its markup,
    // entities and written backslash pairs kept.
    std::string whole() const { return a + b; }
};

// Builds the values that every kind of place is tried with. Many carry "$VAR(secret)", so reading
// any of them as a macro brings the secret into the result; the others hold characters that end or
// change a place, such as "&" in a query or a quote in a literal.
std::vector<Hostile> hostileValues() {
    std::vector<Hostile> out = {
        {"query", "tea&admin=1#x", ""},
        {"macro", "$VAR(secret)", ""},
        {"joined macro", "$VA", "R(secret)"},
        {"quote", "'", ""},
        {"double quote", "\"", ""},
        {"script end", "</script>", ""},
        {"comment", "<!--", ""},
        {"link", "javascript:", ""},
        {"line separator", "\u2028", ""},
        {"no-break space", "\u00A0", ""},
        {"line break", "a\nb", ""},
        {"1 MB", std::string(1 << 20, 'x') + "'\"<&", ""},
    };
    // Characters a text may hold that once told the engine's own values from configured text:
    // a value holding them is text like any other.
    const std::string open = "\xEF\xB7\x90", close = "\xEF\xB7\x91";
    // "$VAR(secret)" is 12 characters long, so lengths 0 to 13 cover a number that is too short,
    // one that fits exactly and one that runs past the end.
    for (int length = 0; length <= 13; ++length) {
        out.push_back({"former marks, length " + std::to_string(length), open + std::to_string(length) + close + "$VAR(secret)", ""});
    }
    // The outer 20 is exact: the inner opening mark takes 3 bytes, "12" takes 2, the closing mark
    // 3 and the macro 12, so a reader that believed the numbers would find one run inside another.
    out.push_back({"former marks, a run in a run", open + "20" + close + open + "12" + close + "$VAR(secret)", ""});
    out.push_back({"former marks, no length", open + close + "$VAR(secret)", ""});
    out.push_back({"former marks, opened only", open + "$VAR(secret)", ""});
    // Neither part holds a complete run; joined they give the length 12, which matches the macro
    // that follows.
    out.push_back({"former marks, split over two values", open + "1", "2" + close + "$VAR(secret)"});
    // Each run is 7 bytes, so the loop stops after 149797 of them, at 1048579 bytes, the first
    // size not below 1 << 20. It tries the readers with a great many short runs, where the "1 MB"
    // value above is one long stretch.
    std::string runs;
    while (runs.size() < (1 << 20)) runs += open + "0" + close;
    out.push_back({"former marks, 1 MB of runs", runs + "$VAR(secret)", ""});
    // These are written pairs, a backslash followed by a letter, not real line breaks or tabs;
    // they must not be turned into such. The single backslash at the end would escape the closing
    // quote of a script string if it were placed as it is.
    out.push_back({"backslash pairs", "\\n\\t$VAR(secret)\\", ""});
    // Trimming may take blanks from the configured text only, so a value's own blanks at its ends
    // have to survive. The next value asks the same of line breaks.
    out.push_back({"blanks at either end", " $VAR(secret) ", ""});
    out.push_back({"line breaks at either end", "\n$VAR(secret)\n", ""});
    out.push_back({"tags", "a<b>c", ""});
    out.push_back({"script element", "<script>x</script>z", ""});
    // Here the name is complete but its parenthesis comes from the second part, so a search of
    // either part alone finds no "$VAR(".
    out.push_back({"macro split after its name", "$VAR", "(secret)"});
    return out;
}

// What a reader of the grammar reads back for the value, or nothing when the value was left out
// (or the reader took something else than one value from it: then the check fails).
using ReadBack = std::function<std::optional<std::string>(const std::string& produced)>;

// One place to test: the configured text, the call that fills it in and the reader that takes the
// value out again. An entry that gives no mayLeaveOut gets the default, which demands that every
// value comes back whole.
struct Kind {
    const char* name;
    const char* configured;  // $ITEM(a)$ITEM(b) where the value goes
    std::function<std::string(const std::string& configured, const Value& item)> resolve;
    ReadBack readBack;
    // Whether the place may leave this value out rather than hold it.
    std::function<bool(const std::string& value)> mayLeaveOut = [](const std::string&) { return false; };
};

// Gives empty text when the value is no dictionary, so the calls that join both parts need no
// check of their own.
std::string itemText(const Value& item, const char* key) {
    kx::Ref<Dictionary> d = item.dictionary();
    return d ? d->objectForKey(key).str() : std::string();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::optional<std::string> between(const std::string& text, const std::string& before, const std::string& after) {
    // The length test stops the two ends from sharing characters. "~/Documents/end" starts with
    // "~/Documents/" and ends with "/end", but its 15 characters are fewer than 12 + 4, so nothing
    // is returned; without the test the length passed to substr would wrap around.
    if (!text.starts_with(before) || !text.ends_with(after) || text.size() < before.size() + after.size()) return {};
    return text.substr(before.size(), text.size() - before.size() - after.size());
}

// The one field named `name` of a query or form, decoded; nothing when there is another field
// than `name` and `other`, or a fragment.
std::optional<std::string> field(const std::string& fields, const std::string& name, const std::string& other) {
    if (fields.find('#') != std::string::npos) return {};
    std::optional<std::string> found;
    std::size_t at = 0;
    // The bound includes the end of the text, so a trailing "&" yields one more, empty piece. Its
    // key matches neither name and the read fails.
    while (at <= fields.size()) {
        std::size_t amp = fields.find('&', at);
        std::string piece = fields.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        std::size_t eq = piece.find('=');
        std::string key = piece.substr(0, eq);
        if (key == name && eq != std::string::npos) {
            // Decoding comes after the split at "&" and "=", so an escaped "&" stays inside the
            // value. Left raw, "tea&admin=1" would be cut in two and the key "admin" would make
            // the read fail.
            found = plat::replacePercentEscapes(piece.substr(eq + 1));
        } else if (key != other) {
            return {};
        }
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return found;
}

// Escapes what would end or change element text. Quotes may stay, because the result is put
// between tags and not into an attribute. Working byte by byte is fine for UTF-8, whose multi-byte
// characters contain no ASCII bytes.
std::string xmlText(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

// What the selector picks in the document, as libxml2 reads it: for each node, the text of its
// child element `child`, of its attribute `attribute`, or its own text.
std::vector<std::string> rowsOf(const std::string& selector, const std::string& document, bool html,
                                const char* child, const char* attribute = nullptr) {
    // The list stays empty when the document cannot be parsed, the selector is invalid or its
    // result is no node set. Callers ask for exactly one row, so each of these counts as a failed
    // read.
    std::vector<std::string> rows;
    xmlDocPtr doc = html ? htmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                          HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | XML_PARSE_HUGE)
                         : xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                         XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!doc) return rows;
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(selector.c_str()), context);
    // An expression can also evaluate to a string, number or boolean; such a result has no nodes
    // to walk.
    if (found && found->type == XPATH_NODESET && found->nodesetval) {
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = found->nodesetval->nodeTab[i];
            xmlChar* text = nullptr;
            // An attribute name takes precedence over a child name; with neither, the node's own
            // text is read.
            if (attribute) {
                text = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attribute));
            } else if (child) {
                for (xmlNodePtr c = node->children; c; c = c->next) {
                    if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == child) {
                        text = xmlNodeGetContent(c);
                    }
                }
            } else {
                text = xmlNodeGetContent(node);
            }
            // A node without the child or attribute still adds an empty row, so the number of rows
            // is the number of nodes picked. The text is copied before libxml2's buffer is freed.
            rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            if (text) xmlFree(text);
        }
    }
    // The node set points into the document, so the document is released last.
    if (found) xmlXPathFreeObject(found);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    return rows;
}

// Holds the kinds of place and what their readers need: the script engine for scripts, and a
// document with a known matching row for selectors. The test has to call setXPathValue for a value
// before an XPath reader runs on it.
class MacroPlacesProperty : public MacroFixture {
protected:
    void SetUp() override {
        MacroFixture::SetUp();
        // No hostile value contains "hunter2", so finding it in a result means that a macro inside
        // a value was read.
        macros().setValueForVar(Value("hunter2"), "secret");
    }
    // The script's result, run by the configuration's script engine.
    std::optional<std::string> runScript(const std::string& text) {
        // Each run gets an id of its own, "p1", "p2" and so on, so no script runs under the id of
        // an earlier one.
        const std::string id = "p" + std::to_string(++count_);
        // Already resolved: run as it stands.
        Value result = config->invokeScriptEngineScriptWithInputs(Value(text), Value(Dictionary::make()), nullptr,
                                                                 Value(id));
        // A script that fails to give a string counts as a value not read back.
        if (!result.isString()) return {};
        return result.str();
    }

    // Lists the places. The lambdas are called after this function has returned, so one that
    // captures by reference may use the fixture's members but none of the locals here; what they
    // need from a loop, such as the selector or the source key, is captured by value.
    std::vector<Kind> kinds() {
        std::vector<Kind> out;
        out.push_back({"text", "[$ITEM(a)$ITEM(b)]",
                       [&](const std::string& t, const Value& item) { return macros().resolveMacroWithItem(Value::configured(t), item).str(); },
                       [](const std::string& p) { return between(p, "[", "]"); }});
        // Takes the values from variables in place of an item: both parts are stored first, then
        // the text is rewritten to "[$VAR(a)$VAR(b)]". The names "a" and "b" leave the variable
        // "secret" untouched.
        out.push_back({"variables", "[$ITEM(a)$ITEM(b)]",
                       [&](const std::string& t, const Value& item) {
                           macros().setValueForVar(Value(itemText(item, "a")), "a");
                           macros().setValueForVar(Value(itemText(item, "b")), "b");
                           return macros().resolveMacro(Value::configured(replaceAll(t, "$ITEM(", "$VAR("))).str();
                       },
                       [](const std::string& p) { return between(p, "[", "]"); }});
        // Resolves twice, the second time with an empty item. If the first pass let a value become
        // part of the configured text, the second would read "$VAR(secret)" in it and show the
        // secret.
        out.push_back({"text read again", "[$ITEM(a)$ITEM(b)]",
                       [&](const std::string& t, const Value& item) {
                           Value handedOn = macros().resolveMarkedWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true);
                           return macros().resolveMacroWithItem(handedOn, {}).str();
                       },
                       [](const std::string& p) { return between(p, "[", "]"); }});
        // The roads on which the engine changes a text or hands a value on to be read later: each
        // change is made to the configured text, never over a value.
        out.push_back({"text with its escapes replaced first", "[$ITEM(a)$ITEM(b)]\\n",
                       [&](const std::string& t, const Value& item) {
                           Value escaped = kx::KXConfiguredText::withConfiguredRuns(
                               macros().resolveMarkedWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true),
                               &kx::KXMacroManager::replaceReturnsAndNewlines);
                           return macros().resolveMacroWithItem(escaped, {}).str();
                       },
                       [](const std::string& p) { return between(p, "[", "]\n"); }});
        // The blanks and line break around the macros are configured and must go. The reader
        // returns the whole text, so for the value " $VAR(secret) " one blank must be left at each
        // end, its own.
        out.push_back({"query trimmed at its ends", " \t$ITEM(a)$ITEM(b)\n",
                       [&](const std::string& t, const Value& item) {
                           Value query = kx::KXConfiguredText::trimmedAtEnds(
                               macros().resolveMarkedWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true));
                           return macros().resolveMacroWithItemAndKey(query, {}, {}).str();
                       },
                       [](const std::string& p) -> std::optional<std::string> { return p; }});
        // The question is built from a format with the value put in for "%@", so the configured
        // text passed in is not used here. It still serves the control, which splices the values
        // into it.
        out.push_back({"the engine's question with an item's value", "[$ITEM(a)$ITEM(b)]",
                       [&](const std::string&, const Value& item) {
                           const std::string given = itemText(item, "a") + itemText(item, "b");
                           Value question = kx::KXConfiguredText::withConfiguredRuns(
                               kx::KXConfiguredText::formatWithValue("[%@]", Value(given)),
                               &kx::KXMacroManager::replaceReturnsAndNewlines);
                           return macros().resolveMacroWithItemAndKeyIncludeLookups(question, {}, {}, false).str();
                       },
                       [](const std::string& p) { return between(p, "[", "]"); }});
        // The item's dictionary plays the part of the answers, so its keys "a" and "b" are what
        // the rewritten $LOOKUP macros ask for. The second pass has no item and must find nothing
        // more to read.
        out.push_back({"answers filled in, read again", "[$ITEM(a)$ITEM(b)]",
                       [&](const std::string& t, const Value& item) {
                           Value filled = macros().resolveMacroCommandsInTextWithValues(
                               kx::kKXMacroLookupToken, Value::configured(replaceAll(t, "$ITEM(", "$LOOKUP(")), item.dictionary(),
                               kx::KXTextKind::Text, true);
                           return macros().resolveMacroWithItem(filled, {}).str();
                       },
                       [](const std::string& p) { return between(p, "[", "]"); }});
        // A URL record in a member's overrides, which its holder fills and the member's own run
        // resolves again.
        out.push_back({"URL record filled in, read again", "http://h.example/p?q=$ITEM(a)$ITEM(b)&z=1",
                       [&](const std::string& t, const Value& item) {
                           // As the configuration's reader makes one.
                           auto record = std::make_shared<kx::KXURL>();
                           // The same text goes into the record twice, as its address and as the
                           // parameter "r", because the two follow different rules: the address
                           // needs its values escaped for a URL, while the parameter keeps them as
                           // they are.
                           record->urlString = replaceAll(t, "$ITEM(", "$LOOKUP(");
                           record->addQueryParameterValue(Value("r"), Value::configured(replaceAll(t, "$ITEM(", "$LOOKUP(")));
                           const kx::KXMemberKind readAgain = [](std::string_view) {
                               return std::optional<kx::KXMemberPlace>(kx::KXMemberPlace{std::nullopt, true, {}});
                           };
                           // The lookups are filled in first, through the dictionary that holds
                           // the record; the record then resolves itself again with an empty item,
                           // as a second reader of the same texts.
                           Value filled = macros().resolveLookupMacrosInObjectWithValues(
                               Value(Dictionary::of({{"url", Value(record)}})), item.dictionary(),
                               kx::KXTextKind::Text, readAgain);
                           auto url = filled.dictionary()->objectForKey("url").as<kx::KXURL>();
                           url->resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses({}, {}, true, {});
                           // The parameter, text, holds the values as they are; else the read fails.
                           const Value r = url->queryParameters->objectForKey("r");
                           const std::string given = itemText(item, "a") + itemText(item, "b");
                           const std::string u = url->urlString.value_or("");
                           // A wrong parameter adds "#" and its description to the address. The
                           // reader, field(), returns nothing for a text with "#", so the mistake
                           // shows up as a failed read.
                           return r.isString() && r.str() == "http://h.example/p?q=" + given + "&z=1" ? u : u + "#" + r.description();
                       },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto query = between(p, "http://h.example/p?", "");
                           return query ? field(*query, "q", "z") : std::nullopt;
                       }});
        // A resource name cannot hold "/", ":" or a backslash, so "</script>" and "javascript:"
        // may be left out. The result is then "_icon" and reads back as empty text, which the test
        // accepts for such values.
        out.push_back({"resource name read again", "$ITEM(a)$ITEM(b)_icon",
                       [&](const std::string& t, const Value& item) {
                           Value handedOn = macros().resolveMarkedWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true);
                           return macros().resolveResourceIdOrUrlWithItem(handedOn, {}).str();
                       },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto name = between(p, "", "_icon");
                           if (!name || p.find_first_of("/:\\") != std::string::npos) return {};
                           return name;
                       },
                       [](const std::string& v) { return v.find_first_of("/:\\") != std::string::npos; }});
        // The first pass does not yet treat the text as a URL; the second does. A value therefore
        // has to stay recognisable as a value between the two, or its "&" would no longer be told
        // from the configured one before "z".
        out.push_back({"URL read again", "http://h.example/p?q=$ITEM(a)$ITEM(b)&z=1",
                       [&](const std::string& t, const Value& item) {
                           Value handedOn = macros().resolveMarkedWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true);
                           return macros().resolveUrl(handedOn).str();
                       },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto query = between(p, "http://h.example/p?", "");
                           return query ? field(*query, "q", "z") : std::nullopt;
                       }});
        // A value that reaches a reader of macros whole, by a road nobody guarded (joined into
        // other text by a string operation, as a setting or a reply would come): a plain string is
        // data, whatever it holds.
        out.push_back({"value handed to a resolver whole", "[$ITEM(a)$ITEM(b)]",
                       [&](const std::string& t, const Value& item) {
                           const std::string given =
                               replaceAll(replaceAll(t, "$ITEM(a)", itemText(item, "a")), "$ITEM(b)", itemText(item, "b"));
                           return macros().resolveMacroWithItemAndKeyIncludeLookups(Value(given), item, {}, true).str();
                       },
                       [](const std::string& p) { return between(p, "[", "]"); }});
        // The resource loader: a plain string it is given (a row's picture a feed named) is asked
        // for as it stands; configured text is read for macros, its values placed as URL parts.
        out.push_back({"resource loader given a value", "[$ITEM(a)$ITEM(b)]",
                       [&](const std::string& t, const Value& item) {
                           const std::string given =
                               replaceAll(replaceAll(t, "$ITEM(a)", itemText(item, "a")), "$ITEM(b)", itemText(item, "b"));
                           return kx::KXResourceManager::sharedInstance()->resolveUrlString(Value(given)).str();
                       },
                       [](const std::string& p) { return between(p, "[", "]"); }});
        // Unlike the entry before, this text is configured, so the loader has to escape the values
        // for the query in which they stand.
        out.push_back({"resource loader given configured text", "http://h.example/p?q=$ITEM(a)$ITEM(b)&z=1",
                       [&](const std::string& t, const Value& item) {
                           Value handedOn = macros().resolveMarkedWithItemAndKeyIncludeLookups(
                               kx::KXConfiguredText::configured(t), item, {}, true);
                           return kx::KXResourceManager::sharedInstance()->resolveUrlString(handedOn).str();
                       },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto query = between(p, "http://h.example/p?", "");
                           return query ? field(*query, "q", "z") : std::nullopt;
                       }});
        out.push_back({"URL query", "http://h.example/p?q=$ITEM(a)$ITEM(b)&z=1",
                       [&](const std::string& t, const Value& item) { return macros().resolveUrlWithItem(Value::configured(t), item).str(); },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto query = between(p, "http://h.example/p?", "");
                           return query ? field(*query, "q", "z") : std::nullopt;
                       }});
        // The segment is checked before it is decoded: a raw "/", "?" or "#" would start another
        // segment, a query or a fragment, while an escaped one is part of the value. The "/" of
        // "</script>" must therefore arrive escaped.
        out.push_back({"URL path", "http://h.example/p/$ITEM(a)$ITEM(b)/end",
                       [&](const std::string& t, const Value& item) { return macros().resolveUrlWithItem(Value::configured(t), item).str(); },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto segment = between(p, "http://h.example/p/", "/end");
                           if (!segment || segment->find_first_of("/?#") != std::string::npos) return {};
                           return plat::replacePercentEscapes(*segment);
                       }});
        // The whole result is the form, so it goes to field() without cutting anything off; only
        // "a" and "z" may occur in it.
        out.push_back({"form body", "a=$ITEM(a)$ITEM(b)&z=1",
                       [&](const std::string& t, const Value& item) {
                           return macros().resolveFormTextWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true).str();
                       },
                       [](const std::string& p) { return field(p, "a", "z"); }});
        // A line break would end the header and begin another, so a value with one, such as "a"
        // and "b" on two lines, may be left out. The reader refuses any result that still has a
        // break.
        out.push_back({"header", "X $ITEM(a)$ITEM(b)",
                       [&](const std::string& t, const Value& item) {
                           return macros().resolveHeaderWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true).str();
                       },
                       [](const std::string& p) -> std::optional<std::string> {
                           if (p.find_first_of("\r\n") != std::string::npos) return {};
                           return between(p, "X ", "");
                       },
                       [](const std::string& v) { return v.find_first_of("\r\n") != std::string::npos; }});
        // In the first selector the values are arguments and must arrive as complete XPath
        // expressions; in the second they stand inside a literal that is already quoted.
        for (const char* selector : {"//item[cat=concat($ITEM(a), $ITEM(b), '')]", "//item[cat='$ITEM(a)$ITEM(b)']"}) {
            // An XPath 1.0 literal has no escape for its own quote, so the second selector may
            // drop a value with "'". The two are told apart by position: there the first quote, at
            // index 11, precedes the first "$" at 12, while in the concat form it is at 38 and the
            // "$" at 18.
            out.push_back({"XPath", selector,
                           [&](const std::string& t, const Value& item) {
                               return macros().resolveXPathWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true).str();
                           },
                           [this](const std::string& p) -> std::optional<std::string> {
                               // Exactly the row with the value must be picked. A selector that a
                               // value has widened returns both titles, and one that it has broken
                               // returns none. On a match the stored value itself is returned,
                               // since the selector was seen to equal it.
                               auto rows = rowsOf(p, xpathDocument_, false, "title");
                               if (rows.size() != 1 || rows[0] != "the value's") return {};
                               return xpathValue_;
                           },
                           [selector](const std::string& v) {
                               // Inside a configured literal a value with its quote is left out.
                               return std::string(selector).find('\'') < std::string(selector).find('$') &&
                                      v.find('\'') != std::string::npos;
                           }});
        }
        // The values stand between quotes, where a quote, a line break or a trailing backslash
        // would end or break the literal. Running the script shows what the engine makes of it.
        out.push_back({"script string", "function main() { return '$ITEM(a)$ITEM(b)'; }",
                       [&](const std::string& t, const Value& item) {
                           return macros().resolveScriptWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true).str();
                       },
                       [this](const std::string& p) { return runScript(p); }});
        // Here nothing quotes the values, so each has to become an expression of its own, the
        // empty second part included. The added '' keeps the result a string, as runScript accepts
        // nothing else.
        out.push_back({"script code", "function main() { return $ITEM(a) + $ITEM(b) + ''; }",
                       [&](const std::string& t, const Value& item) {
                           return macros().resolveScriptWithItemAndKeyIncludeLookups(Value::configured(t), item, {}, true).str();
                       },
                       [this](const std::string& p) { return runScript(p); }});
        // The parser decodes entities, so an escaped "<b>" reads back as the characters of the
        // value, while a real element would vanish from the text. One paragraph and no "<script"
        // show that no markup was added.
        out.push_back({"page text", "<html><body><p>$ITEM(a)$ITEM(b)</p></body></html>",
                       [&](const std::string& t, const Value& item) { return macros().resolveHtmlWithItem(Value::configured(t), item).str(); },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto rows = rowsOf("//p", p, true, nullptr);
                           if (rows.size() != 1 || p.find("<script") != std::string::npos) return {};
                           return rows[0];
                       }});
        // The value is read back from the attribute itself. An unescaped double quote would close
        // it early, and only the part before the quote would be returned.
        out.push_back({"page attribute", "<html><body><p title=\"$ITEM(a)$ITEM(b)\">t</p></body></html>",
                       [&](const std::string& t, const Value& item) { return macros().resolveHtmlWithItem(Value::configured(t), item).str(); },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto rows = rowsOf("//p", p, true, nullptr, "title");
                           if (rows.size() != 1 || p.find("<script") != std::string::npos) return {};
                           return rows[0];
                       }});
        out.push_back({"resource name", "$ITEM(a)$ITEM(b)_icon",
                       [&](const std::string& t, const Value& item) {
                           return macros().resolveResourceIdOrUrlWithItem(Value::configured(t), item).str();
                       },
                       [](const std::string& p) -> std::optional<std::string> {
                           auto name = between(p, "", "_icon");
                           if (!name || p.find_first_of("/:\\") != std::string::npos) return {};
                           return name;
                       },
                       [](const std::string& v) { return v.find_first_of("/:\\") != std::string::npos; }});
        // A data source's keys, placed by its class's table; text read again at load is read by
        // the load's resolution as well.
        struct SourceKey {
            const char* name;
            const char* cls;
            const char* key;
            const char* configured;
            const char* before;
            const char* after;
            bool readAtLoad;
            std::function<bool(const std::string& value)> unfit;
        };
        // The limits differ by use. "</script>" may be left out of a file name because of its "/",
        // but a folder path must keep it, since only ".." steps are unfit there. A key path cannot
        // hold a "." or begin with "@", and the text read at load takes any value.
        const SourceKey sourceKeys[] = {
            {"source key path", "KXFeed", "itemIdKeyPath", "k_$ITEM(a)$ITEM(b)", "k_", "", false,
             [](const std::string& v) { return v.find('.') != std::string::npos || v.starts_with('@'); }},
            {"source file name", "SampleDataSource", "persistentName", "n_$ITEM(a)$ITEM(b)", "n_", "", false,
             [](const std::string& v) { return v.find_first_of("/\\") != std::string::npos || v == "." || v == ".."; }},
            {"source folder", "KXFileInfoSource", "folderPath", "~/Documents/$ITEM(a)$ITEM(b)/end", "~/Documents/", "/end", false,
             [](const std::string& v) { return v == ".." || v.starts_with("../") || v.find("/../") != std::string::npos; }},
            {"source text read at load", "KXPlacemarkQuery", "mapKey", "[$ITEM(a)$ITEM(b)]", "[", "]", true,
             [](const std::string&) { return false; }},
        };
        for (const SourceKey& k : sourceKeys) {
            out.push_back({k.name, k.configured,
                           [this, k](const std::string& t, const Value& item) {
                               // The key is resolved inside a dictionary with the class name
                               // beside it, because the rule for the text depends on both and not
                               // on the text itself.
                               Value resolved = macros().resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(
                                   k.cls, Value(Dictionary::of({{k.key, Value::configured(t)}})), item, {}, true);
                               Value text = resolved.dictionary()->objectForKey(k.key);
                               // Stands for the second resolution at load. It has no item, so a
                               // macro inside a value would be resolved here if the first pass had
                               // not kept the value apart.
                               if (k.readAtLoad) text = macros().resolveMacro(text);
                               return text.str();
                           },
                           [k](const std::string& p) -> std::optional<std::string> {
                               auto value = between(p, k.before, k.after);
                               if (!value || k.unfit(*value)) return {};
                               return value;
                           },
                           k.unfit});
        }
        return out;
    }

    // Stores a value together with a document in which one row has it as category and another row
    // does not. The value is escaped for XML, so the parser gives back the very text the selector
    // has to equal. Both fields must change together, as the reader compares against one and
    // returns the other.
    void setXPathValue(const std::string& value) {
        xpathValue_ = value;
        xpathDocument_ = "<rss><item><cat>other</cat><title>another's</title></item><item><cat>" + xmlText(value) +
                         "</cat><title>the value's</title></item></rss>";
    }

    int count_ = 0;
    std::string xpathValue_;
    std::string xpathDocument_;
};

TEST_F(MacroPlacesProperty, EveryPlaceReadsEveryValueBackWholeAsData) {
    for (const Kind& kind : kinds()) {
        // Reset for each kind, so a control that fails in one place cannot vouch for another.
        bool controlFailed = false;
        for (const Hostile& h : hostileValues()) {
            // Names the value instead of printing it, as some are over 1 MB long; the messages
            // below are cut to 300 characters for the same reason.
            SCOPED_TRACE(std::string(kind.name) + " / " + kind.configured + " / " + h.name);
            const std::string whole = h.whole();
            setXPathValue(whole);
            auto item = Value(Dictionary::of({{"a", h.a}, {"b", h.b}}));
            const std::string produced = kind.resolve(kind.configured, item);
            // Checked on the raw result, before any reader, so the secret is noticed even in a
            // spot that the reader would skip.
            EXPECT_EQ(produced.find("hunter2"), std::string::npos);
            const std::optional<std::string> read = kind.readBack(produced);
            // Asked of each part and not of the joined value, because every macro is placed by
            // itself.
            if (!(kind.mayLeaveOut(h.a) || kind.mayLeaveOut(h.b))) {
                // Without a read there is nothing to compare, so this ends the whole test, later
                // kinds included; the other checks let it go on.
                ASSERT_TRUE(read.has_value()) << produced.substr(0, 300);
                EXPECT_TRUE(*read == whole) << read->substr(0, 300);
            } else {
                // A value that its place cannot hold may make the read fail, leave empty text or
                // still arrive whole. A shortened or altered value is an error here too.
                EXPECT_TRUE(!read || read->empty() || *read == whole);
            }
            // The control: the values spliced in as they are.
            const std::string plain =
                replaceAll(replaceAll(kind.configured, "$ITEM(a)", h.a), "$ITEM(b)", h.b);
            const std::optional<std::string> naive = kind.readBack(plain);
            // Plain text places give back a spliced "[$VAR(secret)]" whole, so their reader alone
            // sees nothing wrong. Treating the spliced text as configured and resolving it shows
            // the secret, which is what makes the control fail there.
            const bool secretShown =
                macros().resolveMacroWithItem(Value::configured(plain), {}).str().find("hunter2") != std::string::npos;
            if (!naive || *naive != whole || secretShown) controlFailed = true;
        }
        // One failing value is enough for a kind, so this is checked after all values have run. If
        // none failed, the reader would accept careless splicing and its passes above would prove
        // nothing.
        EXPECT_TRUE(controlFailed) << kind.name << ": no hostile value shows the check can fail";
    }
}

}  // namespace
