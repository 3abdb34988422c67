#include "engine/data/KXXPathQuery.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cctype>
#include <climits>
#include <mutex>
#include <optional>

#include "engine/foundation/KXHelpers.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/MarkupAttributes.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8Text.h"
#include "platform/net/TextEncoding.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/MadeBound.h"

namespace kx {

namespace {

void ignoreError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

// libxml2 is set up once, before any thread uses it; its error handlers are per thread, and
// documents come from the network, so their complaints are not printed.
void prepareThread() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    xmlSetGenericErrorFunc(nullptr, ignoreError);
    xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
}

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* xml(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool isAsciiSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Trimmed of white space and line ends. Most texts begin and end with plain ASCII, which is
// cut here; a non-ASCII end goes through the full Unicode test.
std::string trimmed(const xmlChar* s) {
    if (!s) return {};
    std::string_view v(chars(s));
    while (!v.empty() && isAsciiSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && isAsciiSpace(v.back())) v.remove_suffix(1);
    if (v.empty()) return {};
    if (static_cast<unsigned char>(v.front()) >= 0x80 || static_cast<unsigned char>(v.back()) >= 0x80) {
        return plat::trimWhitespaceAndNewlines(v);
    }
    return std::string(v);
}

// Joins a piece of text to what was gathered, one blank between non-empty pieces.
void join(std::string& out, const std::string& piece) {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
}

void gatherText(xmlNodePtr node, std::string& out) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
            for (xmlNodePtr child = node->children; child; child = child->next) gatherText(child, out);
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            join(out, trimmed(node->content));
            break;
        default:
            break;
    }
}

// The trimmed text of the element's attribute, "" when it has none with text.
std::string attributeText(xmlNodePtr node, const std::string& name) {
    if (node->type != XML_ELEMENT_NODE) return {};
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (a->name && name == chars(a->name)) {
            return a->children && a->children->type == XML_TEXT_NODE ? trimmed(a->children->content) : std::string();
        }
    }
    return {};
}

bool hasAttribute(xmlNodePtr node, const std::string& name) {
    if (node->type != XML_ELEMENT_NODE) return false;
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (a->name && name == chars(a->name)) return true;
    }
    return false;
}

// The element and the names of its attributes ("<link> with href, rel"), for a line that says
// what a selector found instead.
std::string elementWithAttributes(xmlNodePtr node) {
    std::string out = "<" + std::string(node->name ? chars(node->name) : "?") + ">";
    std::string names;
    if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
            if (a->name) names += (names.empty() ? "" : ", ") + std::string(chars(a->name));
        }
    }
    return out + (names.empty() ? " without attributes" : " with " + names);
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

// The encoding the document names for itself: the XML declaration's, or for HTML a meta
// "charset" near the top; "" when it names none.
std::string declaredEncoding(std::string_view bytes, bool html) {
    if (html) {
        const std::string head = asciiLower(bytes.substr(0, 4096));
        for (std::size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
            const std::size_t end = head.find('>', meta);
            const std::size_t at = head.find("charset=", meta);
            if (at == std::string::npos || (end != std::string::npos && at > end)) continue;
            std::size_t from = at + 8;
            while (from < head.size() && (head[from] == '"' || head[from] == '\'' || head[from] == ' ')) ++from;
            std::size_t to = from;
            while (to < head.size() && (std::isalnum(static_cast<unsigned char>(head[to])) || head[to] == '-' ||
                                        head[to] == '_' || head[to] == ':' || head[to] == '.'))
                ++to;
            if (to > from) return head.substr(from, to - from);
        }
        return {};
    }
    if (bytes.substr(0, 5) != "<?xml") return {};
    const std::size_t close = bytes.find("?>");
    const std::string declaration = asciiLower(bytes.substr(0, close == std::string_view::npos ? 200 : close));
    std::size_t at = declaration.find("encoding");
    if (at == std::string::npos) return {};
    at = declaration.find_first_of("\"'", at);
    if (at == std::string::npos) return {};
    const std::size_t end = declaration.find(declaration[at], at + 1);
    return end == std::string::npos ? std::string() : declaration.substr(at + 1, end - at - 1);
}

// How the parser is to read the bytes: the encoding it is told (none: it follows a byte-order
// mark or the document's own declaration), the text recoded to UTF-8 when the engine decoded it,
// and a note when the document's own word could not be taken.
struct Reading {
    const char* encoding = nullptr;
    std::optional<std::string> recoded;
    std::string note;
};

std::optional<std::string> decodedAs(std::string_view bytes, std::string_view charset) {
    auto encoding = plat::TextEncoding::encodingForIANACharsetName(charset);
    auto text = encoding ? plat::TextEncoding::decode(bytes, *encoding) : std::nullopt;
    if (text && text->size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    return text;
}

bool isUTF8Name(std::string_view name) {
    const std::string lower = asciiLower(name);
    return lower == "utf-8" || lower == "utf8";
}

// How many bad sequences UTF-8 text had, for a note: "UTF-8 but for 2 bad byte sequences, each
// read as U+FFFD".
std::string repairNote(const plat::RepairedUTF8& repaired) {
    const std::size_t n = repaired.badSequences;
    if (n == 1 && repaired.unfinishedAtEnd) return "UTF-8 but for an unfinished character at its end, read as U+FFFD";
    if (n == 1) return "UTF-8 but for 1 bad byte sequence, read as U+FFFD";
    return "UTF-8 but for " + std::to_string(n) + " bad byte sequences, each read as U+FFFD" +
           (repaired.unfinishedAtEnd ? ", the last an unfinished character at its end" : "");
}

// Bytes that are UTF-8 but for a few bad sequences are read as UTF-8, with U+FFFD for each bad
// sequence, so that one stray byte or a cut inside a character garbles that much and no more;
// absent for bytes that are not UTF-8. The note is "UTF-8" or says what was replaced.
std::optional<Reading> utf8Reading(std::string_view bytes) {
    if (plat::isValidUTF8(bytes)) return Reading{"UTF-8", std::nullopt, "UTF-8"};
    plat::RepairedUTF8 repaired = plat::repairUTF8(bytes);
    if (!repaired.isMostlyUTF8() || repaired.text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    Reading r;
    r.encoding = "UTF-8";
    r.note = repairNote(repaired);
    r.recoded = std::move(repaired.text);
    return r;
}

// The order when the document's own word fails: the set its server named, UTF-8, Latin-1 (which
// reads any bytes), so that no text taken from the document is invalid UTF-8.
Reading fallBack(std::string_view bytes, std::string_view charset, std::string_view refused) {
    Reading r;
    if (!charset.empty() && !isUTF8Name(charset) && asciiLower(charset) != refused) {
        if ((r.recoded = decodedAs(bytes, charset))) {
            r.encoding = "UTF-8";
            r.note = std::string(charset);
            return r;
        }
    }
    if (std::optional<Reading> utf8 = utf8Reading(bytes)) return std::move(*utf8);
    r.encoding = "ISO-8859-1";
    r.note = "ISO-8859-1";
    return r;
}

// UTF-8 as it stands, or with a note when a few bad sequences were replaced.
std::optional<Reading> asUTF8(std::string_view bytes) {
    std::optional<Reading> r = utf8Reading(bytes);
    if (!r) return r;
    if (r->recoded) {
        r->note = "bytes are read as " + r->note;
    } else {
        r->note.clear();
    }
    return r;
}

Reading readingOf(std::string_view bytes, bool html, std::string_view charset) {
    const auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    if ((byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) || (byte(0) == 0xFE && byte(1) == 0xFF) ||
        (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF))
        return {};
    // UTF-16 or UTF-32 text without a mark starts with "<" and zero bytes.
    if (bytes.size() >= 2 && (byte(0) == 0 || byte(1) == 0)) return {};
    const std::string declared = declaredEncoding(bytes, html);
    if (declared.empty()) {
        if (!charset.empty() && !isUTF8Name(charset)) {
            Reading r;
            if ((r.recoded = decodedAs(bytes, charset))) {
                r.encoding = "UTF-8";
                return r;
            }
            r = fallBack(bytes, {}, {});
            r.note = "charset named by its server, " + std::string(charset) + ", does not decode its bytes; read as " + r.note;
            return r;
        }
        if (std::optional<Reading> utf8 = asUTF8(bytes)) return std::move(*utf8);
        Reading r = fallBack(bytes, {}, {});
        if (!charset.empty()) {
            r.note = "charset named by its server, " + std::string(charset) + ", does not decode its bytes; read as " + r.note;
        } else {
            r.note.clear();
        }
        return r;
    }
    if (isUTF8Name(declared)) {
        if (std::optional<Reading> utf8 = asUTF8(bytes)) return std::move(*utf8);
    } else if (Reading r; (r.recoded = decodedAs(bytes, declared))) {
        r.encoding = "UTF-8";
        return r;
    }
    Reading r = fallBack(bytes, charset, declared);
    r.note = "declared charset " + declared + " does not decode its bytes; read as " + r.note;
    return r;
}

// The document as the parser left it, and what went wrong on the way.
struct Parsed {
    xmlDocPtr document = nullptr;
    std::string encodingNote;
    std::string error;  // "" for a clean parse
    std::string refusal;  // why the document was refused before it was made whole; "" when it was not
};

// What the parse's hooks share through the parser's private pointer.
struct ParseWatch {
    bool readAgain = false;      // the lifted parse met what only the parser's own limits refuse
    plat::MadeBound* bound = nullptr;  // what the document may make; null for no bound
    std::string refusal;  // why the parse was stopped for an element's attributes; "" when it was not
    plat::DeclaredAttributes declared;
    // The handler's own calls, which the counting ones pass on to.
    charactersSAXFunc characters = nullptr;
    ignorableWhitespaceSAXFunc ignorableWhitespace = nullptr;
    cdataBlockSAXFunc cdataBlock = nullptr;
    attributeDeclSAXFunc attributeDecl = nullptr;
    entityDeclSAXFunc entityDecl = nullptr;
};

ParseWatch& watchOf(void* parser) { return *static_cast<ParseWatch*>(static_cast<xmlParserCtxtPtr>(parser)->_private); }

// Elements, attributes and text as the tree gets them, each a value; the memory the parse
// takes for them is measured as it is taken, and checked here.
bool countMade(void* parser, std::uint64_t items) {
    ParseWatch& watch = watchOf(parser);
    if (!watch.bound || watch.bound->take(items)) return true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(parser));
    return false;
}

void countedCharacters(void* parser, const xmlChar* text, int length) {
    if (!countMade(parser, 0)) return;
    if (auto call = watchOf(parser).characters) call(parser, text, length);
}

void countedWhitespace(void* parser, const xmlChar* text, int length) {
    if (!countMade(parser, 0)) return;
    if (auto call = watchOf(parser).ignorableWhitespace) call(parser, text, length);
}

void countedCDATA(void* parser, const xmlChar* text, int length) {
    if (!countMade(parser, 1)) return;
    if (auto call = watchOf(parser).cdataBlock) call(parser, text, length);
}

using plat::kMostAttributesPerElement;

std::string tooManyAttributes() {
    return "an element has more than " + std::to_string(kMostAttributesPerElement) + " attributes";
}

// Stops the parse for what its attributes would cost; false when it was stopped.
bool refuseForAttributes(void* parser, std::string refusal) {
    auto* context = static_cast<xmlParserCtxtPtr>(parser);
    ParseWatch& watch = watchOf(context);
    if (watch.refusal.empty()) watch.refusal = std::move(refusal);
    xmlStopParser(context);
    return false;
}

// An element's attributes as the parser made them, its declared defaults included: the look at
// the bytes before the parse bounds what is written, this what any way of writing makes.
bool attributesWithinBound(void* parser, std::size_t attributes) {
    return attributes <= kMostAttributesPerElement || refuseForAttributes(parser, tooManyAttributes());
}

void countedHTMLElement(void* parser, const xmlChar* name, const xmlChar** attributes) {
    std::uint64_t count = 1;
    for (const xmlChar** a = attributes; a && a[0]; a += 2) ++count;
    if (!attributesWithinBound(parser, count - 1) || !countMade(parser, count)) return;
    xmlSAX2StartElement(parser, name, attributes);
}

// An attribute list declared in the document's own subset: each default is added to every
// start tag of its element, so the element's declared attributes are bounded as written ones
// are, as the parser declares them.
void countedAttributeDeclaration(void* parser, const xmlChar* element, const xmlChar* name, int type, int def,
                                 const xmlChar* defaultValue, xmlEnumerationPtr tree) {
    ParseWatch& watch = watchOf(parser);
    const std::string_view elementName = element ? chars(element) : "";
    if (!watch.declared.declare(elementName, kMostAttributesPerElement)) {
        if (tree) xmlFreeEnumeration(tree);
        refuseForAttributes(parser, "its declarations give the element " + std::string(elementName) + " more than " +
                                        std::to_string(kMostAttributesPerElement) + " attributes");
        return;
    }
    if (watch.attributeDecl) watch.attributeDecl(parser, element, name, type, def, defaultValue, tree);
    else if (tree) xmlFreeEnumeration(tree);
}

// An entity's text is parsed as markup where it is referred to, character references decoded
// first: a "&#60;" in it is a "<" the look at the document's bytes cannot see.
void checkedEntityDeclaration(void* parser, const xmlChar* name, int type, const xmlChar* publicId,
                              const xmlChar* systemId, xmlChar* content) {
    if (content && plat::hasElementWithMoreAttributesThan(chars(content), kMostAttributesPerElement, plat::Markup::XML)) {
        refuseForAttributes(parser, tooManyAttributes());
        return;
    }
    if (auto call = watchOf(parser).entityDecl) call(parser, name, type, publicId, systemId, content);
}

// The parser's limits lifted lets a text node be as long as the engine takes a body in memory,
// but lifts its other bounds too: on the expansion of entities (entities that expand to each
// other ten times over grow without end when a query reads an item's text) and on the depth of
// elements (a hundred thousand nested elements exhaust the stack of whatever walks the tree). So
// the lifted parse stops at the first entity declared, as the parser reads it in whatever
// encoding the document comes (a look at the bytes misses a declaration in UTF-16), and at an
// element deeper than the parser's own bound; such a document is read again within the limits,
// which refuse it as they say.
bool takesLongTexts(std::size_t size) { return size <= KXHTTPRequest::kMaximumBodySizeInMemory; }

void stopLiftedParse(xmlParserCtxtPtr context) {
    watchOf(context).readAgain = true;
    xmlStopParser(context);
}

void stopAtEntityDeclaration(void* parser, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    stopLiftedParse(static_cast<xmlParserCtxtPtr>(parser));
}

void countedElement(void* parser, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                    const xmlChar** namespaceList, int attributes, int defaulted, const xmlChar** attributeList) {
    if (!attributesWithinBound(parser, static_cast<std::size_t>(attributes < 0 ? 0 : attributes)) ||
        !countMade(parser, 1 + static_cast<std::uint64_t>(attributes < 0 ? 0 : attributes)))
        return;
    xmlSAX2StartElementNs(parser, name, prefix, uri, namespaces, namespaceList, attributes, defaulted, attributeList);
}

void stopPastTheDepth(void* parser, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                      const xmlChar** namespaceList, int attributes, int defaulted, const xmlChar** attributeList) {
    auto* context = static_cast<xmlParserCtxtPtr>(parser);
    if (context->nameNr < 0 || static_cast<unsigned>(context->nameNr) > xmlParserMaxDepth) return stopLiftedParse(context);
    countedElement(parser, name, prefix, uri, namespaces, namespaceList, attributes, defaulted, attributeList);
}

// Hooks the counting of what the parse makes into the parser's handler.
void watch(xmlParserCtxtPtr context, ParseWatch& watch, bool html) {
    context->_private = &watch;
    if (html) context->sax->startElement = countedHTMLElement;
    else context->sax->startElementNs = countedElement;
    if (!html) {
        watch.attributeDecl = context->sax->attributeDecl;
        watch.entityDecl = context->sax->entityDecl;
        context->sax->attributeDecl = countedAttributeDeclaration;
        context->sax->entityDecl = checkedEntityDeclaration;
    }
    if (!watch.bound) return;
    watch.characters = context->sax->characters;
    watch.ignorableWhitespace = context->sax->ignorableWhitespace;
    watch.cdataBlock = context->sax->cdataBlock;
    context->sax->characters = countedCharacters;
    context->sax->ignorableWhitespace = countedWhitespace;
    context->sax->cdataBlock = countedCDATA;
}

Parsed parse(const Data& document, bool html, std::string_view charset, plat::MadeBound* bound) {
    static const char empty[] = "";
    const char* bytes = document.bytes() ? reinterpret_cast<const char*>(document.bytes()) : empty;
    int size = static_cast<int>(document.size());
    Reading reading = readingOf(std::string_view(bytes, document.size()), html, charset);
    if (reading.recoded) {
        bytes = reading.recoded->c_str();
        size = static_cast<int>(reading.recoded->size());
    }
    Parsed out;
    out.encodingNote = std::move(reading.note);
    // Read in the units the parser reads, recoded or not.
    if (plat::hasElementWithMoreAttributesThan(std::string_view(bytes, static_cast<std::size_t>(size)),
                                               kMostAttributesPerElement, html ? plat::Markup::HTML : plat::Markup::XML)) {
        out.refusal = tooManyAttributes();
        return out;
    }
    const char* encoding = reading.encoding;
    ParseWatch watched;
    // A bound passed stops the parser where it is; what it made so far is dropped, not kept as a
    // document cut short.
    const auto refusedForItsMaking = [&] {
        if (watched.refusal.empty() && (!bound || !bound->passed())) return false;
        if (out.document) xmlFreeDoc(out.document);
        out.document = nullptr;
        out.refusal = !watched.refusal.empty() ? watched.refusal : "it makes " + bound->passedText();
        return true;
    };
    // No network access while parsing, no external DTDs and no entity substitution: feeds are
    // untrusted.
    if (html) {
        htmlParserCtxtPtr context = htmlNewParserCtxt();
        if (!context) return out;
        watched.bound = bound;
        watch(context, watched, true);
        out.document = htmlCtxtReadMemory(context, bytes, size, nullptr, encoding,
                                          HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                              (encoding ? HTML_PARSE_IGNORE_ENC : 0));
        htmlFreeParserCtxt(context);
        refusedForItsMaking();
        return out;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) return out;
    int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                  (encoding ? XML_PARSE_IGNORE_ENC : 0);
    const bool longTexts = takesLongTexts(static_cast<std::size_t>(size));
    if (longTexts) {
        watched.bound = bound;
        watch(context, watched, false);
        context->sax->entityDecl = stopAtEntityDeclaration;
        context->sax->startElementNs = stopPastTheDepth;
        out.document = xmlCtxtReadMemory(context, bytes, size, nullptr, encoding, options | XML_PARSE_HUGE);
        if (refusedForItsMaking()) {
            xmlFreeParserCtxt(context);
            return out;
        }
    }
    if (!longTexts || watched.readAgain) {
        // A new parser: one that parsed with its limits lifted keeps them lifted.
        if (out.document) xmlFreeDoc(out.document);
        out.document = nullptr;
        xmlFreeParserCtxt(context);
        if (!(context = xmlNewParserCtxt())) return out;
        if (bound) bound->restart();
        watched = ParseWatch{};
        watched.bound = bound;
        watch(context, watched, false);
        out.document = xmlCtxtReadMemory(context, bytes, size, nullptr, encoding, options);
        if (refusedForItsMaking()) {
            xmlFreeParserCtxt(context);
            return out;
        }
    }
    // The recovering reader keeps what it could read; what it could not is said, never passed
    // over as a whole document.
    if (!context->wellFormed || context->errNo != XML_ERR_OK) {
        xmlErrorPtr error = xmlCtxtGetLastError(context);
        std::string message = error && error->message ? trimmed(reinterpret_cast<const xmlChar*>(error->message))
                                                       : "error " + std::to_string(context->errNo);
        int line = error && error->code != XML_ERR_OK ? error->line : 0;
        out.error = line > 0 ? message + " (line " + std::to_string(line) + ")" : message;
    }
    xmlFreeParserCtxt(context);
    return out;
}

// The root element as the log names it: its qualified name and, when it has one, its
// namespace ("rdf:RDF (http://www.w3.org/1999/02/22-rdf-syntax-ns#)").
std::string rootElementName(xmlDocPtr document) {
    xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
    if (!root || !root->name) return "(none)";
    std::string name = chars(root->name);
    if (root->ns && root->ns->prefix) name = std::string(chars(root->ns->prefix)) + ":" + name;
    if (root->ns && root->ns->href) name += std::string(" (") + chars(root->ns->href) + ")";
    return name;
}

// The first namespace prefix the expression uses that is not `declared`, or empty. Quoted
// texts are skipped, and a name before "::" is an axis, not a prefix.
std::string undeclaredPrefix(const std::string& expression, const std::string& declared) {
    auto nameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    };
    for (std::size_t i = 0; i < expression.size();) {
        const char c = expression[i];
        if (c == '"' || c == '\'') {
            std::size_t close = expression.find(c, i + 1);
            if (close == std::string::npos) return {};
            i = close + 1;
            continue;
        }
        if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_') || (i > 0 && nameChar(expression[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < expression.size() && nameChar(expression[end])) ++end;
        if (end + 1 < expression.size() && expression[end] == ':' && expression[end + 1] != ':' &&
            (end == 0 || expression[end - 1] != ':')) {
            const std::string_view prefix = std::string_view(expression).substr(i, end - i);
            // "xml" is bound in every document.
            if (prefix != declared && prefix != "xml") return std::string(prefix);
        }
        i = end;
    }
    return {};
}

// Why an expression that could not be evaluated failed, when it is the usual slip.
std::string evaluationHint(const std::string& expression, const std::string& declared) {
    std::string prefix = undeclaredPrefix(expression, declared);
    if (prefix.empty()) return {};
    return "; its prefix \"" + prefix + "\" is not declared: give the source \"contextNamespacePrefix\" \"" + prefix +
           "\" and \"contextNamespaceUri\" the namespace the document binds it to (its xmlns:" + prefix + ")" +
           (declared.empty() ? "" : ", or use the declared prefix \"" + declared + "\"");
}

const char* kindOfResult(int type) {
    switch (type) {
    case XPATH_STRING: return "text";
    case XPATH_NUMBER: return "number";
    case XPATH_BOOLEAN: return "boolean";
    default: return "value";
    }
}

KXXPathQuery::Result failedRun(std::string failure) {
    KXXPathQuery::Result result;
    result.failed = true;
    result.failure = std::move(failure);
    return result;
}

KXXPathQuery::Result refusedRun(const std::string& refusal) {
    _KXLogVerbose(1, "Document refused: %@", Value(refusal));
    KXXPathQuery::Result result = failedRun("Document refused: " + refusal);
    result.refused = true;
    return result;
}

}  // namespace

std::string TextForNode(_xmlNode* node, std::string textSoFar) {
    if (node) gatherText(node, textSoFar);
    return textSoFar;
}

Ref<Dictionary> ItemDictionaryForItemNode(_xmlNode* node) {
    auto item = Dictionary::make();
    if (!node) return item;
    if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
            if (a->name && a->children && a->children->type == XML_TEXT_NODE) {
                item->setObjectForKey(Value(trimmed(a->children->content)), Value(chars(a->name)));
            }
        }
    }
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && child->name) {
            item->setObjectForKey(Value(TextForNode(child, {})), Value(chars(child->name)));
        }
    }
    return item;
}

KXXPathQuery::KXXPathQuery(std::string itemQuery, const Ref<Dictionary>& propertyDefinitions,
                           std::string namespacePrefix, std::string namespaceUri, std::string sourceName)
    : itemQuery_(std::move(itemQuery)),
      definitions_(propertyDefinitions ? propertyDefinitions->copy() : nullptr),
      prefix_(std::move(namespacePrefix)),
      uri_(std::move(namespaceUri)),
      said_(sourceName.empty() ? std::string() : "KXFeed " + sourceName + ": ") {
    prepareThread();
    compiledItemQuery_ = xmlXPathCompile(xml(itemQuery_));
    if (!definitions_) return;
    for (const auto& [name, definition] : *definitions_) {
        Ref<Dictionary> d = definition.dictionary();
        PropertyQuery p;
        p.name = textOf(name);
        p.elementSelector = d ? textOf(d->objectForKey("elementSelector")) : std::string();
        p.valueSelector = d ? textOf(d->objectForKey("valueSelector")) : std::string();
        if (!p.elementSelector.empty()) p.compiled = xmlXPathCompile(xml(p.elementSelector));
        properties_.push_back(std::move(p));
    }
}

KXXPathQuery::~KXXPathQuery() {
    if (compiledItemQuery_) xmlXPathFreeCompExpr(compiledItemQuery_);
    for (PropertyQuery& p : properties_) {
        if (p.compiled) xmlXPathFreeCompExpr(p.compiled);
    }
}

bool KXXPathQuery::isFor(std::string_view itemQuery, const Ref<Dictionary>& propertyDefinitions,
                         std::string_view prefix, std::string_view uri) const {
    if (itemQuery != itemQuery_ || prefix != prefix_ || uri != uri_) return false;
    if (!definitions_ || !propertyDefinitions) return !definitions_ && !propertyDefinitions;
    return definitions_->isEqual(*propertyDefinitions);
}

KXXPathQuery::Result KXXPathQuery::runOnXML(const Data& document, std::string_view charset,
                                             plat::MadeBound* bound) const {
    prepareThread();
    // What the parse and the items take from the heap counts against the bound, as it is taken.
    const plat::MadeBound::Measuring measuring(bound);
    if (document.size() > static_cast<std::size_t>(INT_MAX)) {
        _KXLogVerbose(1, "XML document too large, unable to parse");
        return failedRun("XML document too large, unable to parse");
    }
    Parsed parsed = parse(document, false, charset, bound);
    if (!parsed.refusal.empty()) return refusedRun(parsed.refusal);
    if (!parsed.document) {
        _KXLogVerbose(1, "Unable to parse XML document");
        return failedRun("Unable to parse XML document" + (parsed.error.empty() ? "" : ": " + parsed.error));
    }
    Result result = run(parsed.document, bound);
    xmlFreeDoc(parsed.document);
    if (!parsed.encodingNote.empty()) result.warnings.push_back("The document's " + parsed.encodingNote);
    if (!parsed.error.empty()) {
        result.warnings.push_back("The document is not well formed; only what was read before the error is kept: " +
                                  parsed.error);
    }
    return result;
}

KXXPathQuery::Result KXXPathQuery::runOnHTML(const Data& document, std::string_view charset,
                                              plat::MadeBound* bound) const {
    prepareThread();
    const plat::MadeBound::Measuring measuring(bound);
    if (document.size() > static_cast<std::size_t>(INT_MAX)) {
        _KXLogVerbose(1, "HTML document too large, unable to parse");
        return failedRun("HTML document too large, unable to parse");
    }
    Parsed parsed = parse(document, true, charset, bound);
    if (!parsed.refusal.empty()) return refusedRun(parsed.refusal);
    if (!parsed.document) {
        _KXLogVerbose(1, "Unable to parse HTML document");
        return failedRun("Unable to parse HTML document");
    }
    Result result = run(parsed.document, bound);
    xmlFreeDoc(parsed.document);
    if (!parsed.encodingNote.empty()) result.warnings.push_back("The document's " + parsed.encodingNote);
    return result;
}

KXXPathQuery::Result KXXPathQuery::run(_xmlDoc* document, plat::MadeBound* bound) const {
    prepareThread();
    _KXLogVerbose(3, "KXFeed - Performing XPath query: %@", itemQuery_);
    xmlXPathContextPtr context = document ? xmlXPathNewContext(document) : nullptr;
    if (!context) {
        _KXLogVerbose(2, "Unable to create XPath context");
        return failedRun("Unable to create XPath context");
    }
    context->error = ignoreStructuredError;
    if (!prefix_.empty() && !uri_.empty()) xmlXPathRegisterNs(context, xml(prefix_), xml(uri_));

    xmlXPathObjectPtr found = compiledItemQuery_ ? xmlXPathCompiledEval(compiledItemQuery_, context) : nullptr;
    if (!found) {
        const std::string hint = evaluationHint(itemQuery_, prefix_.empty() || uri_.empty() ? std::string() : prefix_);
        _KXLogVerbose(2, "%@Unable to evaluate XPath query: %@%@", Value(said_), itemQuery_, Value(hint));
        xmlXPathFreeContext(context);
        return failedRun("Unable to evaluate XPath query: " + itemQuery_ + hint);
    }
    xmlNodeSetPtr nodes = found->type == XPATH_NODESET ? found->nodesetval : nullptr;
    if (!nodes || nodes->nodeNr == 0) {
        // A feed with no items today is no mistake (information). A document in a namespace the
        // query declares none for is warned of: its elements are out of a plain name's reach (RSS
        // 1.0 keeps its items in one), and it would otherwise show no items and no reason.
        xmlNodePtr root = xmlDocGetRootElement(document);
        const bool outOfReach = root && root->ns && root->ns->href && (prefix_.empty() || uri_.empty());
        _KXLogVerbose(outOfReach ? kKXLogWarning : kKXLogInfo,
                      "No results found for XPath query: %@; the document's root element is %@", itemQuery_,
                      rootElementName(document));
        xmlXPathFreeObject(found);
        xmlXPathFreeContext(context);
        return {};
    }

    std::vector<Value> items;
    items.reserve(static_cast<std::size_t>(nodes->nodeNr));
    // A selector that is itself wrong is said once, not for every item.
    std::vector<bool> told(properties_.size(), false);
    // Per property taking an attribute: the first element selected, and whether any had it.
    std::vector<xmlNodePtr> firstSelected(properties_.size(), nullptr);
    std::vector<bool> attributeFound(properties_.size(), false);
    const std::string declared = prefix_.empty() || uri_.empty() ? std::string() : prefix_;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        // The items are made while the document is held: both count against the bound.
        if (bound && !bound->take(1)) {
            xmlXPathFreeObject(found);
            xmlXPathFreeContext(context);
            return refusedRun("it makes " + bound->passedText());
        }
        xmlNodePtr node = nodes->nodeTab[i];
        Ref<Dictionary> item = ItemDictionaryForItemNode(node);
        if (definitions_) {
            context->node = node;
            for (std::size_t at = 0; at < properties_.size(); ++at) {
                const PropertyQuery& p = properties_[at];
                xmlXPathObjectPtr selected = p.compiled ? xmlXPathCompiledEval(p.compiled, context) : nullptr;
                xmlNodeSetPtr hits = selected && selected->type == XPATH_NODESET ? selected->nodesetval : nullptr;
                if (!selected || selected->type != XPATH_NODESET) {
                    if (!told[at]) {
                        told[at] = true;
                        if (p.elementSelector.empty()) {
                            _KXLogVerbose(2, "%@property \"%@\" has no elementSelector; it is left out", Value(said_),
                                          Value(p.name));
                        } else if (!p.compiled) {
                            _KXLogVerbose(2, "%@elementSelector %@ of property \"%@\" is not an XPath expression; the property is left out",
                                          Value(said_), p.elementSelector, Value(p.name));
                        } else if (!selected) {
                            _KXLogVerbose(2, "%@elementSelector %@ of property \"%@\" could not be evaluated%@; the property is left out",
                                          Value(said_), p.elementSelector, Value(p.name),
                                          Value(evaluationHint(p.elementSelector, declared)));
                        } else {
                            _KXLogVerbose(2,
                                          "%@elementSelector %@ of property \"%@\" gives a %@, not an element; select the "
                                          "element and name what to take from it in valueSelector (\".\" for its text, "
                                          "else an attribute's name); the property is left out",
                                          Value(said_), p.elementSelector, Value(p.name), Value(kindOfResult(selected->type)));
                        }
                    }
                } else if (!hits || hits->nodeNr == 0) {
                    _KXLogVerbose(2, "%@No results for elementSelector: %@ (property \"%@\")%@", Value(said_),
                                  p.elementSelector, Value(p.name), Value(evaluationHint(p.elementSelector, declared)));
                } else {
                    xmlNodePtr first = hits->nodeTab[0];
                    if (p.valueSelector != ".") {
                        if (!firstSelected[at]) firstSelected[at] = first;
                        if (!attributeFound[at]) attributeFound[at] = hasAttribute(first, p.valueSelector);
                    }
                    std::string value = p.valueSelector == "." ? TextForNode(first, {}) : attributeText(first, p.valueSelector);
                    item->setObjectForKey(Value(std::move(value)), Value(p.name));
                }
                if (selected) xmlXPathFreeObject(selected);
            }
        }
        items.emplace_back(std::move(item));
    }
    // An attribute no selected element has leaves the property empty in every item: a misspelt
    // name, or a value held as the element's text (".").
    for (std::size_t at = 0; at < properties_.size(); ++at) {
        if (!firstSelected[at] || attributeFound[at]) continue;
        const PropertyQuery& p = properties_[at];
        _KXLogVerbose(2, "%@valueSelector \"%@\" of property \"%@\" names an attribute no element its elementSelector %@ "
                      "selects has (the first is %@); the property is empty",
                      Value(said_), Value(p.valueSelector), Value(p.name), p.elementSelector,
                      Value(elementWithAttributes(firstSelected[at])));
    }
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(context);
    Result result;
    result.items = Array::make(std::move(items), true);
    return result;
}

Ref<Array> PerformXMLXPathQuery(const Data& document, std::string_view itemQuery,
                                const Ref<Dictionary>& propertyDefinitions, std::string_view namespacePrefix,
                                std::string_view namespaceUri) {
    KXXPathQuery query(std::string(itemQuery), propertyDefinitions, std::string(namespacePrefix),
                       std::string(namespaceUri));
    return query.runOnXML(document).items;
}

Ref<Array> PerformHTMLXPathQuery(const Data& document, std::string_view itemQuery,
                                 const Ref<Dictionary>& propertyDefinitions, std::string_view namespacePrefix,
                                 std::string_view namespaceUri) {
    KXXPathQuery query(std::string(itemQuery), propertyDefinitions, std::string(namespacePrefix),
                       std::string(namespaceUri));
    return query.runOnHTML(document).items;
}

Ref<Array> PerformXPathQuery(_xmlDoc* document, std::string_view itemQuery, const Ref<Dictionary>& propertyDefinitions,
                             std::string_view namespacePrefix, std::string_view namespaceUri) {
    KXXPathQuery query(std::string(itemQuery), propertyDefinitions, std::string(namespacePrefix),
                       std::string(namespaceUri));
    return query.run(document).items;
}

}  // namespace kx
