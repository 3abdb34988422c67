#pragma once
// XPath queries over XML and HTML documents, on libxml2. An item query selects the item nodes;
// each node becomes an item dictionary, from all of its attributes and child elements, with
// configured property definitions (an element selector relative to the item node and a value
// selector: "." for the element's text, else an attribute name) laid over it.
//
// A KXXPathQuery compiles its expressions once and may then run on any thread, any number of
// times; each run parses the document once and frees it after the query.
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Value.h"

namespace plat {
class MadeBound;
}

struct _xmlDoc;
struct _xmlNode;
struct _xmlXPathCompExpr;

namespace kx {

class Array;
class Dictionary;

class KXXPathQuery {
public:
    // The outcome of a run: the items (absent when nothing matched), or a failure (a document
    // that does not parse, a query that cannot be evaluated) with its reason.
    // A document read only in part (it breaks off, or holds an error the reader stepped over)
    // or in another character set than it names gives its items with warnings saying so.
    struct Result {
        Ref<Array> items;
        bool failed = false;
        std::string failure;
        std::vector<std::string> warnings;
        // The document was refused before it was made whole: past the bound on what it makes,
        // or an element with more attributes than any document is read with. The failure says which.
        bool refused = false;
    };

    // `sourceName`, when given, is the source the query reads for: its lines name it.
    KXXPathQuery(std::string itemQuery, const Ref<Dictionary>& propertyDefinitions, std::string namespacePrefix,
                 std::string namespaceUri, std::string sourceName = {});
    ~KXXPathQuery();
    KXXPathQuery(const KXXPathQuery&) = delete;
    KXXPathQuery& operator=(const KXXPathQuery&) = delete;

    // Whether this query was compiled from these settings.
    bool isFor(std::string_view itemQuery, const Ref<Dictionary>& propertyDefinitions, std::string_view prefix,
               std::string_view uri) const;

    // The document is read as its byte-order mark or its own declaration says; failing those
    // (none, or one that does not decode the bytes), as the character set the server named for it
    // (`charset`, empty when none); failing that, as UTF-8 when the bytes are UTF-8, else as
    // Latin-1. Reading in another set than the document names is a warning of the result.
    // `bound`, when given, is what the parse may make of the document: its elements, attributes,
    // text and items, and the memory the parse takes for them, measured as it is taken; a
    // document that passes it is refused, as is one with an element of more attributes (written
    // or declared) than any document is read with.
    Result runOnXML(const Data& document, std::string_view charset = {}, plat::MadeBound* bound = nullptr) const;
    Result runOnHTML(const Data& document, std::string_view charset = {}, plat::MadeBound* bound = nullptr) const;
    // The items of a document parsed already; `bound`, when given, counts each item made and
    // refuses the document once it passes.
    Result run(_xmlDoc* document, plat::MadeBound* bound = nullptr) const;

private:
    struct PropertyQuery {
        std::string name;
        std::string elementSelector;
        std::string valueSelector;
        _xmlXPathCompExpr* compiled = nullptr;
    };

    std::string itemQuery_;
    Ref<Dictionary> definitions_;
    std::string prefix_;
    std::string uri_;
    // "KXFeed NAME: " for a source's query, else empty.
    std::string said_;
    _xmlXPathCompExpr* compiledItemQuery_ = nullptr;
    std::vector<PropertyQuery> properties_;
};

// The item dictionaries the query finds in the document, or absent (each failure logged).
Ref<Array> PerformXMLXPathQuery(const Data& document, std::string_view itemQuery,
                                const Ref<Dictionary>& propertyDefinitions, std::string_view namespacePrefix,
                                std::string_view namespaceUri);
Ref<Array> PerformHTMLXPathQuery(const Data& document, std::string_view itemQuery,
                                 const Ref<Dictionary>& propertyDefinitions, std::string_view namespacePrefix,
                                 std::string_view namespaceUri);
Ref<Array> PerformXPathQuery(_xmlDoc* document, std::string_view itemQuery, const Ref<Dictionary>& propertyDefinitions,
                             std::string_view namespacePrefix, std::string_view namespaceUri);

// Every attribute with text (trimmed) and every child element's text, by name; a later child of
// the same name replaces an earlier one.
Ref<Dictionary> ItemDictionaryForItemNode(_xmlNode* node);
// The text so far, then the node's text: the trimmed pieces of text and CDATA below it, in
// document order, joined by single blanks.
std::string TextForNode(_xmlNode* node, std::string textSoFar);

}  // namespace kx
