#include "engine/data/KXXPathQuery.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <mutex>

#include "engine/foundation/KXLog.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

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

std::string textOf(const Value& v) { return v.isString() ? v.str() : std::string(); }

xmlDocPtr parse(const Data& document, bool html) {
    static const char empty[] = "";
    const char* bytes = document.bytes() ? reinterpret_cast<const char*>(document.bytes()) : empty;
    int size = static_cast<int>(document.size());
    // No network access while parsing, no external DTDs and no entity substitution: feeds are
    // untrusted.
    if (html) {
        return htmlReadMemory(bytes, size, nullptr, nullptr, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    }
    return xmlReadMemory(bytes, size, nullptr, nullptr,
                         XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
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
                           std::string namespacePrefix, std::string namespaceUri)
    : itemQuery_(std::move(itemQuery)),
      definitions_(propertyDefinitions ? propertyDefinitions->copy() : nullptr),
      prefix_(std::move(namespacePrefix)),
      uri_(std::move(namespaceUri)) {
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

KXXPathQuery::Result KXXPathQuery::runOnXML(const Data& document) const {
    prepareThread();
    if (document.size() > static_cast<std::size_t>(INT_MAX)) {
        _KXLogVerbose(1, "XML document too large, unable to parse");
        return {nullptr, true, "XML document too large, unable to parse"};
    }
    xmlDocPtr doc = parse(document, false);
    if (!doc) {
        _KXLogVerbose(1, "Unable to parse XML document");
        return {nullptr, true, "Unable to parse XML document"};
    }
    Result result = run(doc);
    xmlFreeDoc(doc);
    return result;
}

KXXPathQuery::Result KXXPathQuery::runOnHTML(const Data& document) const {
    prepareThread();
    if (document.size() > static_cast<std::size_t>(INT_MAX)) {
        _KXLogVerbose(1, "HTML document too large, unable to parse");
        return {nullptr, true, "HTML document too large, unable to parse"};
    }
    xmlDocPtr doc = parse(document, true);
    if (!doc) {
        _KXLogVerbose(1, "Unable to parse HTML document");
        return {nullptr, true, "Unable to parse HTML document"};
    }
    Result result = run(doc);
    xmlFreeDoc(doc);
    return result;
}

KXXPathQuery::Result KXXPathQuery::run(_xmlDoc* document) const {
    prepareThread();
    _KXLogVerbose(3, "KXFeed - Performing XPath query: %@", itemQuery_);
    xmlXPathContextPtr context = document ? xmlXPathNewContext(document) : nullptr;
    if (!context) {
        _KXLogVerbose(2, "Unable to create XPath context");
        return {nullptr, true, "Unable to create XPath context"};
    }
    context->error = ignoreStructuredError;
    if (!prefix_.empty() && !uri_.empty()) xmlXPathRegisterNs(context, xml(prefix_), xml(uri_));

    xmlXPathObjectPtr found = compiledItemQuery_ ? xmlXPathCompiledEval(compiledItemQuery_, context) : nullptr;
    if (!found) {
        _KXLogVerbose(2, "Unable to evaluate XPath query: %@", itemQuery_);
        xmlXPathFreeContext(context);
        return {nullptr, true, "Unable to evaluate XPath query: " + itemQuery_};
    }
    xmlNodeSetPtr nodes = found->type == XPATH_NODESET ? found->nodesetval : nullptr;
    if (!nodes || nodes->nodeNr == 0) {
        _KXLogVerbose(3, "No results found for XPath query: %@", itemQuery_);
        xmlXPathFreeObject(found);
        xmlXPathFreeContext(context);
        return {};
    }

    std::vector<Value> items;
    items.reserve(static_cast<std::size_t>(nodes->nodeNr));
    for (int i = 0; i < nodes->nodeNr; ++i) {
        xmlNodePtr node = nodes->nodeTab[i];
        Ref<Dictionary> item = ItemDictionaryForItemNode(node);
        if (definitions_) {
            context->node = node;
            for (const PropertyQuery& p : properties_) {
                xmlXPathObjectPtr selected = p.compiled ? xmlXPathCompiledEval(p.compiled, context) : nullptr;
                xmlNodeSetPtr hits = selected && selected->type == XPATH_NODESET ? selected->nodesetval : nullptr;
                if (!hits || hits->nodeNr == 0) {
                    _KXLogVerbose(2, "No results for elementSelector: %@", p.elementSelector);
                } else {
                    xmlNodePtr first = hits->nodeTab[0];
                    std::string value = p.valueSelector == "." ? TextForNode(first, {}) : attributeText(first, p.valueSelector);
                    item->setObjectForKey(Value(std::move(value)), Value(p.name));
                }
                if (selected) xmlXPathFreeObject(selected);
            }
        }
        items.emplace_back(std::move(item));
    }
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(context);
    return {Array::make(std::move(items), true), false, {}};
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
