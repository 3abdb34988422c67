// The XML and HTML document source: loads over HTTP on its own thread, XPath queries with
// property definitions, text extraction, namespaces, HTML recovery and untrusted documents.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "engine/data/DataTestContext.h"
#include "engine/data/KXFeed.h"
#include "engine/data/KXXPathQuery.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/http/KXMadeBounds.h"
#include "platform/runtime/AllocationMeter.h"
#include "platform/runtime/MadeBound.h"

using data_test::DataWorld;
using data_test::Observer;
using kx::Array;
using kx::Dictionary;
using kx::KXFeed;
using kx::Ref;
using kx::Value;

namespace {

Ref<Dictionary> item(const Ref<Array>& items, std::size_t i) { return items->objectAtIndex(i).dictionary(); }

Value definition(const char* element, const char* value) {
    return Value(Dictionary::of({{"elementSelector", element}, {"valueSelector", value}, {"dataType", 1}}));
}

Ref<Array> query(const std::string& xml, const char* itemQuery, Ref<Dictionary> definitions = nullptr,
                 const char* prefix = "", const char* uri = "") {
    return kx::PerformXMLXPathQuery(kx::Data::fromString(xml), itemQuery, definitions, prefix, uri);
}

class Feed : public ::testing::Test {
protected:
    DataWorld world;
    Ref<kx::KXDataStore> store = kx::KXDataStore::sharedInstance();

    Ref<KXFeed> load(const std::string& url, Ref<Dictionary> extra = nullptr) {
        auto props = Dictionary::of({{"dataUrl", url}});
        if (extra) props->addEntriesFromDictionary(*extra);
        DataWorld::define("feed", "KXFeed", props);
        Value v = store->getSourceWithShareKey(Value("feed"), {});
        EXPECT_TRUE(DataWorld::waitLoaded(v));
        kx_test::drainMainLoop(0.05);  // the load's notification
        return v.as<KXFeed>();
    }

    // New content for a served file, dated later than the copy the cache holds.
    void rewrite(const std::string& name, const std::string& bytes) {
        std::string path = world.resources.documents() + "/served/" + name;
        resource_test::writeFile(path, bytes);
        resource_test::setTimes(path, 0, -5);
    }
};

TEST_F(Feed, AnRssDocumentLoadsOverHttpOnItsOwnThreadAndPublishesOnTheMainThread) {
    auto observer = std::make_shared<Observer>();
    DataWorld::define("feed", "KXFeed", Dictionary::of({{"dataUrl", world.serveFixture("rss.xml")}}));
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("feed"), {});
    auto feed = store->sourceForSourceKeyAndShareKey(Value("feed"), {}).as<KXFeed>();
    ASSERT_TRUE(feed);
    EXPECT_TRUE(feed->isLoading());
    EXPECT_EQ(feed->items()->count(), 0u);  // nothing until the main thread takes the result
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
    EXPECT_FALSE(observer->offMainThread);
    EXPECT_EQ(observer->updates, 1);
    EXPECT_FALSE(feed->isLoading());
    EXPECT_TRUE(feed->lastUpdate().isDate());
    EXPECT_EQ(world.log.count("Starting thread: KXFeed parse thread"), 1);
    EXPECT_TRUE(world.log.waitFor("Exiting thread: KXFeed parse thread"));
    EXPECT_EQ(world.log.count("KXFeed assigning retrieved items, 2 items found"), 1);

    Ref<Array> items = feed->items();
    ASSERT_EQ(items->count(), 2u);
    EXPECT_FALSE(items->isMutable());
    auto first = item(items, 0);
    EXPECT_EQ(first->objectForKey("title"), Value("Ferry timetable"));
    EXPECT_EQ(first->objectForKey("link"), Value("http://example.org/ferry"));
    EXPECT_EQ(first->objectForKey("description"), Value("Hello big world"));
    EXPECT_EQ(first->objectForKey("pubDate"), Value("Tue, 03 Jun 2008 09:39:21 GMT"));
    // Every other child element (the last of a name wins) and every attribute, trimmed.
    EXPECT_EQ(first->objectForKey("category"), Value("boats"));
    EXPECT_EQ(first->objectForKey("enclosure"), Value(""));
    EXPECT_EQ(first->objectForKey("id"), Value("a1"));
    EXPECT_EQ(first->objectForKey("kind"), Value("news"));
    auto second = item(items, 1);
    EXPECT_EQ(second->objectForKey("title"), Value("Tides & <currents>"));
    EXPECT_EQ(second->objectForKey("description"), Value("x y"));
    EXPECT_EQ(KXFeed::defaultPropertyDefinitions()->objectForKey("pubDate").dictionary()->objectForKey("dataType"),
              Value(3));
}

TEST_F(Feed, TextExtractionJoinsTrimmedPiecesWithSingleBlanks) {
    struct Case {
        const char* xml;
        const char* text;
    } cases[] = {
        {"<i><t>Hello <b>big</b> world</t></i>", "Hello big world"},
        {"<i><t><a>x</a><a>y</a></t></i>", "x y"},
        {"<i><t>\n   spaced \t\n  out  </t></i>", "spaced \t\n  out"},
        {"<i><t>a<br/>b</t></i>", "a b"},
        {"<i><t><![CDATA[  <raw>  ]]>tail</t></i>", "<raw> tail"},
        {"<i><t><!-- note --><?pi x?>kept</t></i>", "kept"},
        {"<i><t>caf\xc3\xa9\xc2\xa0</t></i>", "caf\xc3\xa9"},
        {"<i><t/></i>", ""},
    };
    for (const Case& c : cases) {
        Ref<Array> items = query(c.xml, "//i");
        ASSERT_TRUE(items) << c.xml;
        EXPECT_EQ(item(items, 0)->objectForKey("t"), Value(c.text)) << c.xml;
    }
}

TEST_F(Feed, PropertyDefinitionsSelectElementsAndAttributesRelativeToTheItem) {
    auto defs = Dictionary::of({
        {"headline", definition("title", ".")},
        {"picture", definition("enclosure", "url")},
        {"type", definition("enclosure", "missing")},
        {"author", definition("author", ".")},
        {"kind", definition("nothing", ".")},
    });
    Ref<Array> items = kx::PerformXMLXPathQuery(kx::Data::fromString(resource_test::readFile(data_test::fixture("rss.xml"))),
                                                "//item", defs, "", "");
    ASSERT_EQ(items->count(), 2u);
    auto first = item(items, 0);
    EXPECT_EQ(first->objectForKey("headline"), Value("Ferry timetable"));
    EXPECT_EQ(first->objectForKey("picture"), Value("http://example.org/ferry.jpg"));
    EXPECT_EQ(first->objectForKey("type"), Value(""));
    EXPECT_FALSE(first->contains("author"));
    // A missing element leaves what the node itself supplied.
    EXPECT_EQ(first->objectForKey("kind"), Value("news"));
    EXPECT_EQ(world.log.count("No results for elementSelector: author"), 2);
    EXPECT_FALSE(item(items, 1)->contains("picture"));
}

TEST_F(Feed, AnAtomFeedNeedsBothTheNamespacePrefixAndItsUri) {
    std::string atom = resource_test::readFile(data_test::fixture("atom.xml"));
    auto defs = Dictionary::of({{"title", definition("a:title", ".")}, {"href", definition("a:link", "href")}});
    const char* uri = "http://www.w3.org/2005/Atom";
    Ref<Array> entries = query(atom, "//a:entry", defs, "a", uri);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->count(), 2u);
    EXPECT_EQ(item(entries, 1)->objectForKey("title"), Value("Second entry"));
    EXPECT_EQ(item(entries, 1)->objectForKey("href"), Value("http://example.org/2"));
    EXPECT_EQ(item(entries, 0)->objectForKey("updated"), Value("2003-12-13T18:30:02Z"));

    EXPECT_FALSE(query(atom, "//a:entry", defs, "a", ""));
    EXPECT_FALSE(query(atom, "//a:entry", defs, "", uri));
    EXPECT_FALSE(query(atom, "//entry", defs, "a", uri));
    EXPECT_EQ(world.log.count("No results found for XPath query: //entry"), 1);
}

TEST_F(Feed, BadDocumentsAndQueriesAreRefusedWithTheirLogLines) {
    EXPECT_FALSE(query("", "//item"));
    EXPECT_EQ(world.log.count("Unable to parse XML document"), 1);
    EXPECT_FALSE(query("<r><item/></r>", "//item["));
    EXPECT_EQ(world.log.count("Unable to evaluate XPath query: //item["), 1);
    // Recovery keeps what precedes the damage.
    Ref<Array> items = query("<r><item><t>kept</t></item><item><t>cut", "//item");
    ASSERT_TRUE(items);
    EXPECT_EQ(item(items, 0)->objectForKey("t"), Value("kept"));
}

// A property whose selector is wrong is named once with its source, its property and what is
// wrong with it; a missing element is named for each item it is missing from.
TEST_F(Feed, ASelectorThatCannotGiveAnElementIsNamedWithItsSourceAndProperty) {
    const std::string kml =
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Placemark><name>Room A</name></Placemark>"
        "<Placemark><name>Room B</name></Placemark></kml>";
    const std::string rss = "<rss><item><title>One</title></item><item><title>Two</title></item></rss>";
    struct Case {
        const char* name;
        const std::string& document;
        const char* itemQuery;
        const char* prefix;
        const char* selector;
        const char* line;
        int times;
    };
    const Case cases[] = {
        {"a prefix the source does not declare", kml, "//*[local-name()='Placemark']", "", "kml:name",
         "KXFeed talks: elementSelector kml:name of property \"p\" could not be evaluated; its prefix \"kml\" is not "
         "declared: give the source \"contextNamespacePrefix\" \"kml\"",
         1},
        {"a selector that gives a text", rss, "//item", "", "string(title)",
         "KXFeed talks: elementSelector string(title) of property \"p\" gives a text, not an element; select the element",
         1},
        {"a selector that gives a number", rss, "//item", "", "count(title)",
         "elementSelector count(title) of property \"p\" gives a number, not an element", 1},
        {"no XPath at all", rss, "//item", "", "title[", "elementSelector title[ of property \"p\" is not an XPath expression",
         1},
        {"no selector", rss, "//item", "", "", "KXFeed talks: property \"p\" has no elementSelector", 1},
        {"an element no item has", rss, "//item", "", "link",
         "KXFeed talks: No results for elementSelector: link (property \"p\")", 2},
        {"an item query with an undeclared prefix", kml, "//k:Placemark", "", "k:name",
         "KXFeed talks: Unable to evaluate XPath query: //k:Placemark; its prefix \"k\" is not declared", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.log.clear();
        auto defs = Dictionary::of({{"p", definition(c.selector, ".")}});
        kx::KXXPathQuery q(c.itemQuery, defs, c.prefix, "", "talks");
        kx::KXXPathQuery::Result r = q.runOnXML(kx::Data::fromString(c.document));
        EXPECT_EQ(world.log.count(c.line), c.times) << world.log.all();
        if (r.items) {
            for (std::size_t i = 0; i < r.items->count(); ++i) EXPECT_FALSE(item(r.items, i)->contains("p"));
        }
    }
    // With the prefix declared, the same selector reads the names.
    kx::KXXPathQuery declared("//kml:Placemark", Dictionary::of({{"room", definition("kml:name", ".")}}), "kml",
                              "http://www.opengis.net/kml/2.2", "talks");
    kx::KXXPathQuery::Result r = declared.runOnXML(kx::Data::fromString(kml));
    ASSERT_TRUE(r.items);
    ASSERT_EQ(r.items->count(), 2u);
    EXPECT_EQ(item(r.items, 1)->objectForKey("room"), Value("Room B"));
}

// Texts are decoded as the document declares, else as UTF-8 when the bytes are UTF-8, else as
// Latin-1: no item text is invalid UTF-8, whatever the bytes were.
TEST_F(Feed, DocumentsAreDecodedAsDeclaredElseAsUtf8ElseAsLatin1) {
    struct Case {
        const char* name;
        std::string document;
        bool html;
        const char* text;
    };
    const std::string utf16 = std::string("\xff\xfe", 2) + [] {
        std::string out;
        for (char c : std::string("<r><item><t>caf\xe9</t></item></r>")) out += c, out += '\0';
        return out;
    }();
    const Case cases[] = {
        {"Latin-1, undeclared", "<r><item><t>caf\xe9 cr\xe8me</t></item></r>", false, "caf\u00e9 cr\u00e8me"},
        {"UTF-8, undeclared", "<?xml version=\"1.0\"?><r><item><t>caf\xc3\xa9</t></item></r>", false, "caf\u00e9"},
        {"declared ISO-8859-15", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><r><item><t>5 \xa4</t></item></r>",
         false, "5 \u20ac"},
        {"declared UTF-8 but Latin-1", "<?xml version='1.0' encoding='utf-8'?><r><item><t>caf\xe9</t></item></r>", false,
         "caf\u00e9"},
        {"UTF-16 with a mark", utf16, false, "caf\u00e9"},
        {"HTML, Latin-1, undeclared", "<html><body><ul><li>caf\xe9</li></ul></body></html>", true, "caf\u00e9"},
        {"HTML, declared windows-1251",
         "<html><head><meta charset=\"windows-1251\"></head><body><ul><li>\xcc\xe8\xf0</li></ul></body></html>", true,
         "\u041c\u0438\u0440"},
    };
    auto defs = Dictionary::of({{"text", definition(".", ".")}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = kx::Data::fromString(c.document);
        Ref<Array> items = c.html ? kx::PerformHTMLXPathQuery(data, "//li", defs, "", "")
                                  : kx::PerformXMLXPathQuery(data, "//item", defs, "", "");
        ASSERT_TRUE(items);
        ASSERT_EQ(items->count(), 1u);
        EXPECT_EQ(item(items, 0)->objectForKey("text"), Value(c.text));
    }
}

// Bytes fetched over HTTP are read in the character set the response names when the document
// names none itself; the document's own declaration holds over the server's word, and bytes
// that are not valid in the named set fall back as if none had been named.
TEST_F(Feed, AFeedFromTheNetworkIsReadInTheCharsetItsResponseNames) {
    struct Case {
        const char* name;
        std::string document;
        const char* contentType;
        const char* title;
    };
    const Case cases[] = {
        {"ISO-8859-1, undeclared", "<rss><channel><item><title>Caf\xe9 cr\xe8me</title></item></channel></rss>",
         "application/rss+xml; charset=ISO-8859-1", "Caf\u00e9 cr\u00e8me"},
        // These bytes are valid UTF-8 too: only the server's word tells that they are two letters.
        {"ISO-8859-1 that reads as UTF-8", "<rss><channel><item><title>Caf\xc3\xa9</title></item></channel></rss>",
         "application/rss+xml; charset=ISO-8859-1", "Caf\u00c3\u00a9"},
        {"windows-1251, quoted, undeclared", "<rss><channel><item><title>\xcc\xe8\xf0</title></item></channel></rss>",
         "application/rss+xml; Charset=\"windows-1251\"", "\u041c\u0438\u0440"},
        {"the declaration holds", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss><channel><item><title>Caf\xc3\xa9</title>"
         "</item></channel></rss>", "application/rss+xml; charset=ISO-8859-1", "Caf\u00e9"},
        {"named UTF-8 but Latin-1", "<rss><channel><item><title>Caf\xe9</title></item></channel></rss>",
         "application/rss+xml; charset=utf-8", "Caf\u00e9"},
        {"no charset", "<rss><channel><item><title>Caf\xc3\xa9</title></item></channel></rss>", "application/rss+xml",
         "Caf\u00e9"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "charset-" + std::to_string(++n);
        std::string url = world.serve(id + ".xml", c.document) + "&type=" + kx::NSStringAdditions::stringByURLEncoding(c.contentType);
        DataWorld::define(id, "KXFeed", Dictionary::of({{"dataUrl", url}}));
        Value v = store->getSourceWithShareKey(Value(id), {});
        ASSERT_TRUE(DataWorld::waitLoaded(v));
        auto feed = v.as<KXFeed>();
        ASSERT_TRUE(feed);
        Ref<Array> items;
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return (items = feed->items()) && items->count() == 1; }));
        EXPECT_EQ(item(items, 0)->objectForKey("title"), Value(c.title));
    }
}

// A document read only in part, or in another character set than the one it names, keeps what
// was read and says so in a warning naming the source; a long text is no reason to stop.
TEST_F(Feed, ADocumentReadInPartOrInAnotherCharsetKeepsItsItemsAndSaysSo) {
    auto rss = [](const std::string& declaration, const std::vector<std::string>& titles, const std::string& tail) {
        std::string out = declaration + "<rss><channel>";
        for (const std::string& t : titles) out += "<item><title>" + t + "</title></item>";
        return out + tail;
    };
    const std::string closing = "</channel></rss>";
    const std::string longText(11 * 1024 * 1024, 'x');
    struct Case {
        const char* id;
        std::string document;
        const char* contentType;
        std::vector<std::string> titles;  // the first ones
        std::size_t count;
        const char* line;  // after "KXFeed <id>: "; "" for none
    };
    const Case cases[] = {
        {"ascii", rss("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", {"Caf\xe9", "B", "C", "D"}, closing),
         "application/rss+xml", {"Caf\u00e9", "B", "C", "D"}, 4,
         "The document's declared charset us-ascii does not decode its bytes; read as ISO-8859-1"},
        {"ascii-server", rss("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", {"5 \x80", "B"}, closing),
         "application/rss+xml; charset=windows-1252", {"5 \u20ac", "B"}, 2,
         "The document's declared charset us-ascii does not decode its bytes; read as windows-1252"},
        {"unknown", rss("<?xml version=\"1.0\" encoding=\"x-no-such-set\"?>", {"Caf\xc3\xa9", "B"}, closing),
         "application/rss+xml", {"Caf\u00e9", "B"}, 2,
         "The document's declared charset x-no-such-set does not decode its bytes; read as UTF-8"},
        {"server-wrong", rss("", {"Caf\xe9", "B"}, closing), "application/rss+xml; charset=us-ascii",
         {"Caf\u00e9", "B"}, 2,
         "The document's charset named by its server, us-ascii, does not decode its bytes; read as ISO-8859-1"},
        {"cut", rss("", {"A", "B"}, "<item><title>C</ti"), "application/rss+xml", {"A", "B"}, 3,
         "The document is not well formed; only what was read before the error is kept: "},
        // UTF-8 but for a cut inside the last character, or one stray Latin-1 byte: the rest stays UTF-8.
        {"cut-character",
         rss("", {"T0 M\xc3\xa3" "e simula\xc3\xa7\xc3\xb5" "es", "T1 mar\xc3\xa9", "T2"}, "<item><title>T3 simula\xc3"),
         "application/rss+xml", {"T0 M\u00e3e simula\u00e7\u00f5es", "T1 mar\u00e9", "T2"}, 4,
         "The document's bytes are read as UTF-8 but for an unfinished character at its end, read as U+FFFD"},
        {"one-byte", rss("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", {"M\xc3\xa3" "e", "mar\xe9 alta", "C"}, closing),
         "application/rss+xml", {"M\u00e3e", "mar\ufffd alta", "C"}, 3,
         "The document's bytes are read as UTF-8 but for 1 bad byte sequence, read as U+FFFD"},
        {"long", rss("", {"A", longText, "C"}, closing), "application/rss+xml", {"A", longText, "C"}, 3, ""},
        {"clean", rss("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", {"Caf\xe9"}, closing), "application/rss+xml",
         {"Caf\u00e9"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string url = world.serve(std::string(c.id) + ".xml", c.document) + "&type=" +
                          kx::NSStringAdditions::stringByURLEncoding(c.contentType);
        DataWorld::define(c.id, "KXFeed", Dictionary::of({{"dataUrl", url}}));
        Value v = store->getSourceWithShareKey(Value(c.id), {});
        ASSERT_TRUE(DataWorld::waitLoaded(v));
        auto feed = v.as<KXFeed>();
        ASSERT_TRUE(feed);
        Ref<Array> items;
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return (items = feed->items()) && items->count() == c.count; }))
            << (items ? items->count() : 0);
        for (std::size_t i = 0; i < c.titles.size(); ++i) {
            EXPECT_EQ(item(items, i)->objectForKey("title"), Value(c.titles[i])) << i;
        }
        EXPECT_EQ(feed->lastError(), nullptr);
        const std::string prefix = std::string("KXFeed ") + c.id + ": ";
        if (*c.line) {
            EXPECT_EQ(world.log.count(prefix + c.line), 1) << world.log.all().substr(0, 4000);
        } else {
            // Nothing said of the document (its items may still lack a property, said apart).
            EXPECT_EQ(world.log.count(prefix + "The document"), 0) << world.log.all().substr(0, 4000);
        }
    }
}

// A query that finds nothing in a namespaced document says so at warning level, naming the query
// and the root element (an RSS 1.0 document keeps its items in a namespace, so the default query
// finds none); a plain feed with no items today is told at the information level.
TEST_F(Feed, AQueryThatMatchesNothingNamesTheRootElement) {
    const std::string rdf =
        "<?xml version=\"1.0\"?><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns=\"http://purl.org/rss/1.0/\"><channel/><item><title>One</title></item></rdf:RDF>";
    auto feed = load(world.serve("rdf.xml", rdf));
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->items()->count(), 0u);
    EXPECT_EQ(world.log.count("[W] No results found for XPath query: //item; the document's root element is rdf:RDF "
                              "(http://www.w3.org/1999/02/22-rdf-syntax-ns#)"),
              1)
        << world.log.all();
    auto empty = load(world.serve("empty.xml", "<?xml version=\"1.0\"?><rss><channel><title>t</title></channel></rss>"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->items()->count(), 0u);
    EXPECT_EQ(world.log.count("[I] No results found for XPath query: //item; the document's root element is rss"), 1)
        << world.log.all();
}

TEST_F(Feed, EntitiesAndExternalReferencesInADocumentAreNotFollowed) {
    std::string secret = world.resources.documents() + "/secret.txt";
    resource_test::writeFile(secret, "TOP-SECRET");
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret +
                      "\"><!ENTITY big \"BIGBIGBIG\">]>\n<r><item><t>&x;</t><u>&big;</u></item></r>";
    Ref<Array> items = query(xml, "//item");
    ASSERT_TRUE(items);
    EXPECT_EQ(item(items, 0)->objectForKey("t").str().find("TOP-SECRET"), std::string::npos);
    EXPECT_EQ(item(items, 0)->objectForKey("u").str().find("BIGBIGBIG"), std::string::npos);
}

// Entities that expand to each other ten times over ("billion laughs") are refused by the
// parser's bound on their expansion, in whatever encoding the document comes: a query that reads
// an item's text would otherwise expand them to a hundred thousand characters (and each level more to ten
// times that). The wide encodings hide the declarations from any look at the bytes.
TEST_F(Feed, EntitiesThatExpandToEachOtherAreBoundedInEveryEncoding) {
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY l0 \"laughlaugh\">";
    for (int level = 1; level <= 4; ++level) {
        laughs += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) laughs += "&l" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>\n<r><item><t>&l4;</t></item></r>";
    const auto wide = [&](bool bigEndian) {
        std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
        for (char c : laughs) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"UTF-8", laughs}, {"UTF-16LE", wide(false)}, {"UTF-16BE", wide(true)}};
    for (const auto& c : cases) {
        Ref<Array> items = query(c.bytes, "//item[string-length(t) > 1000]");
        EXPECT_EQ(items ? items->count() : 0u, 0u) << c.name;
    }
}

// A document nested a hundred thousand elements deep is cut at the parser's depth, in XML and
// in HTML alike, and what was read is queried and its text gathered without exhausting the stack.
TEST_F(Feed, ADocumentNestedWithoutEndIsCutAtTheParsersDepth) {
    constexpr int kDepth = 100000;
    std::string opened, closed;
    for (int i = 0; i < kDepth; ++i) opened += "<i>x";
    for (int i = 0; i < kDepth; ++i) closed += "</i>";
    auto defs = Dictionary::of({{"text", definition(".", ".")}});
    const struct {
        const char* name;
        bool html;
        std::string document;
    } cases[] = {{"XML", false, "<r>" + opened + closed + "</r>"},
                 {"HTML", true, "<html><body><div>" + opened + closed + "</div></body></html>"}};
    for (const auto& c : cases) {
        const kx::Data bytes = kx::Data::fromString(c.document);
        Ref<Array> items = c.html ? kx::PerformHTMLXPathQuery(bytes, "//i[not(parent::i)]", defs, "", "")
                                  : kx::PerformXMLXPathQuery(bytes, "//i[not(parent::i)]", defs, "", "");
        ASSERT_TRUE(items) << c.name;
        ASSERT_EQ(items->count(), 1u) << c.name;
        const std::string text = item(items, 0)->objectForKey("text").str();
        EXPECT_GT(text.size(), 100u) << c.name;
        EXPECT_LT(text.size(), 2u * 4096) << c.name;
    }
}

// Processor time of the calling thread: what a parse on it cost, whatever else the machine runs.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The XML reader checks each attribute of an element against every other: an element of
// 100,000 attributes held a feed's thread for a minute, and 100,000 defaults declared for an
// element in the document's own subset as long, none of them written in its tag. Each way of
// giving an element its attributes is refused in a small part of a second, in whatever units
// the reader would read it, read as the reader of its kind reads tags (HTML's script text ends
// at any end tag, a stray quote in an HTML tag is passed over up to a blank, an XML script is
// an element like any other); attributes that only look many (in a comment, a CDATA section or
// a quoted value) and an element at the bound are read.
TEST_F(Feed, AnElementOfTooManyAttributesIsRefusedBeforeItIsParsed) {
    auto attributes = [](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        return s;
    };
    const auto wide = [](const std::string& text, bool bigEndian, bool mark) {
        std::string out = mark ? (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
        for (char c : text) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string many = "<r><item" + attributes(100000) + "><t>x</t></item></r>";
    const std::string atTheBound = "<r><item" + attributes(1024) + "><t>x</t></item></r>";
    const std::string looksMany = "<r><!-- <c" + attributes(3000) + "> --><![CDATA[<c" + attributes(3000) +
                                  ">]]><item note=\"<c a=1 b=2 > c=3\"><t>x</t></item></r>";
    std::string valueless;
    for (int i = 0; i < 5000; ++i) valueless += " b" + std::to_string(i);
    const auto declared = [](int count) {
        std::string s = "<!DOCTYPE r [<!ATTLIST item";
        for (int i = 0; i < count; ++i) s += " a" + std::to_string(i) + " CDATA '1'";
        return s + ">]>";
    };
    std::string referenced = "<!DOCTYPE r [<!ENTITY e \"&#60;item";
    for (int i = 0; i < 5000; ++i) referenced += " a" + std::to_string(i) + "='1'";
    referenced += "&#62;x&#60;/item&#62;\">]><r>&e;</r>";
    std::string singleQuoted;
    for (int i = 0; i < 5000; ++i) singleQuoted += " a" + std::to_string(i) + "='1'";
    struct Case {
        const char* name;
        std::string bytes;
        bool html;
        bool refused;
    };
    const Case cases[] = {
        {"UTF-8", many, false, true},
        {"UTF-16LE with its mark", wide(many, false, true), false, true},
        {"UTF-16BE without a mark", wide(many, true, false), false, true},
        {"HTML", "<html><body><ul><li class=\"shop\"" + attributes(100000) + ">x</li></ul></body></html>", true, true},
        {"HTML without values", "<html><body><p" + valueless + ">x</p></body></html>", true, true},
        {"at the bound", atTheBound, false, false},
        {"XML script", "<r><script><item" + attributes(5000) + "><t>x</t></item></script></r>", false, true},
        {"XML value cut by a tag", "<r note='<item" + attributes(5000) + "><t>x</t></item>'/>", false, true},
        {"declared defaults", declared(100000) + "<r><item><t>x</t></item></r>", false, true},
        {"declared defaults at the bound", declared(1024) + "<r><item><t>x</t></item></r>", false, false},
        {"entity of character references", referenced, false, true},
        {"HTML stray quote", "<html><body><p \"" + valueless + ">x</p></body></html>", true, true},
        {"HTML script ended by another tag", "<html><body><script></b><p" + singleQuoted + ">x</p></script></body></html>",
         true, true},
        {"HTML look-alike CDATA", "<html><body><![CDATA[<p" + valueless + ">x</p>]]></body></html>", true, true},
        {"HTML processing instruction", "<html><body><?x ><p" + valueless + ">x</p>?></body></html>", true, true},
        {"HTML script text", "<html><body><script>if (n<m" + valueless + ") go();</script><p>x</p></body></html>", true,
         false},
        {"only looking many", looksMany, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::KXXPathQuery q(c.html ? "//p|//li" : "//item", nullptr, "", "");
        const double start = threadSeconds();
        const kx::KXXPathQuery::Result found =
            c.html ? q.runOnHTML(kx::Data::fromString(c.bytes)) : q.runOnXML(kx::Data::fromString(c.bytes));
        // Well under a second on this thread, sanitizers included; the reader's check of each
        // against every other took a minute.
        EXPECT_LT(threadSeconds() - start, 2.0);
        EXPECT_EQ(found.refused, c.refused) << found.failure;
        if (c.refused) {
            EXPECT_TRUE(found.failed);
            EXPECT_NE(found.failure.find(" more than 1024 attributes"), std::string::npos) << found.failure;
        } else {
            ASSERT_TRUE(found.items) << found.failure;
            EXPECT_EQ(found.items->count(), 1u);
        }
    }
}

// A feed whose document makes more than a data source's bound is refused as the parser builds
// it, with a line naming the URL and the bound; the list keeps its last items.
TEST_F(Feed, AFeedThatMakesMoreThanItsBoundKeepsItsLastItems) {
    kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::DataSource, 1000, 1 << 20);
    struct Restore {
        ~Restore() { kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::DataSource, 0, 0); }
    } restore;
    std::string many = "<r>", long_ = "<r>";
    for (int i = 0; i < 2000; ++i) many += "<item><t>" + std::to_string(i) + "</t></item>";
    for (int i = 0; i < 100; ++i) long_ += "<item><t>" + std::string(20000, 'x') + "</t></item>";
    struct Case {
        const char* name;
        std::string document;
        const char* bound;
    };
    const Case cases[] = {
        {"many items", many + "</r>", "more than 1000 values, the most for a data source"},
        {"long texts", long_ + "</r>", "more than 1048576 bytes of values, the most for a data source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.log.clear();
        const std::string name = std::string(c.name).replace(4, 1, "-") + ".xml";
        std::string url = world.serve(name, "<r><item><t>good</t></item></r>");
        auto feed = load(url);
        ASSERT_EQ(feed->items()->count(), 1u);
        auto observer = std::make_shared<Observer>();
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("feed"), {});
        rewrite(name, c.document);
        feed->reload();
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
        EXPECT_EQ(observer->failures, 1);
        ASSERT_EQ(feed->items()->count(), 1u);
        EXPECT_EQ(item(feed->items(), 0)->objectForKey("t"), Value("good"));
        EXPECT_EQ(world.log.count("could not load " + url + ", keeping its items: Document refused: it makes " +
                                  std::string(c.bound)), 1)
            << world.log.all();
    }
}

// The memory a feed's parse takes, its tree and its items, is measured as it is taken: a feed of
// elements of a thousand attributes each (whose nodes an estimate per value put at a half to a
// third of what they take) is refused once the parse holds more than its bound, and the most
// the thread held while reading it, measured around the whole read, stays within the bound and
// a small margin. Without the bound the same feed takes several times as much.
TEST_F(Feed, AFeedsPeakMemoryStaysWithinItsBound) {
    constexpr std::uint64_t kBound = std::uint64_t{32} << 20;
    std::string document = "<r>";
    for (int item = 0; item < 300; ++item) {
        document += "<item";
        for (int a = 0; a < 1000; ++a) document += " a" + std::to_string(a) + "=\"" + std::to_string(item) + "\"";
        document += "><t>x</t></item>";
    }
    document += "</r>";
    const kx::Data bytes = kx::Data::fromString(document);
    kx::KXXPathQuery q("//item", nullptr, "", "");
    const auto peakOfRead = [&](plat::MadeBound* bound, kx::KXXPathQuery::Result& found) {
        plat::AllocationMeter meter;
        found = q.runOnXML(bytes, {}, bound);
        return meter.peak();
    };
    kx::KXXPathQuery::Result found;
    plat::MadeBound bound(std::uint64_t{1} << 40, kBound);
    const std::uint64_t bounded = peakOfRead(&bound, found);
    EXPECT_TRUE(found.refused);
    EXPECT_NE(found.failure.find("more than 33554432 bytes of values"), std::string::npos) << found.failure;
    EXPECT_GT(bounded, kBound);
    EXPECT_LT(bounded, kBound + kBound / 8);
    const std::uint64_t unbounded = peakOfRead(nullptr, found);
    ASSERT_TRUE(found.items) << found.failure;
    EXPECT_EQ(found.items->count(), 300u);
    EXPECT_GT(unbounded, 2 * kBound);
}

TEST_F(Feed, BrokenHtmlIsRecoveredAndQueried) {
    auto defs = Dictionary::of({{"name", definition(".", ".")}, {"href", definition("a", "href")}});
    auto feed = load(world.serveFixture("broken.html"),
                     Dictionary::of({{"parseHtml", true}, {"itemSelector", "//li[@class='shop']"}, {"propertyDefinitions", Value(defs)}}));
    ASSERT_TRUE(feed);
    Ref<Array> items = feed->items();
    ASSERT_EQ(items->count(), 3u);
    EXPECT_EQ(item(items, 0)->objectForKey("name"), Value("Bakery open"));
    EXPECT_EQ(item(items, 0)->objectForKey("href"), Value("/bakery"));
    EXPECT_EQ(item(items, 1)->objectForKey("name"), Value("Florist"));
    EXPECT_EQ(item(items, 2)->objectForKey("name"), Value("Tailor closed"));
    EXPECT_FALSE(item(items, 2)->contains("href"));
    EXPECT_EQ(feed->lastError(), nullptr);
}

TEST_F(Feed, ContextPropertiesReloadOnlyWhenTheyChangeWhatIsLoaded) {
    std::string first = world.serve("one.xml", "<r><item><t>one</t></item></r>");
    std::string second = world.serve("two.xml", "<r><entry><t>two</t></entry><entry><t>2</t></entry></r>");
    auto feed = load(first);
    ASSERT_EQ(feed->items()->count(), 1u);
    std::uint64_t generation = feed->generation();

    store->applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"itemSelector", "//item"}})), Value(feed), {}, {});
    EXPECT_EQ(world.log.count("New properties for KXFeed do not require reload"), 1);
    EXPECT_EQ(feed->generation(), generation);
    store->applyContextToSourceWithItemAndKey(Value(Dictionary::make()), Value(feed), {}, {});
    EXPECT_EQ(world.log.count("Attempt to apply empty context properties to KXFeed."), 1);

    store->applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"dataUrl", second}, {"itemSelector", "//entry"}})),
                                              Value(feed), {}, {});
    EXPECT_EQ(world.log.count("Applying new properties to KXFeed:"), 1);
    EXPECT_EQ(feed->items()->count(), 0u);  // cleared while the new document loads
    ASSERT_TRUE(DataWorld::waitLoaded(Value(feed)));
    ASSERT_EQ(feed->items()->count(), 2u);
    EXPECT_EQ(item(feed->items(), 1)->objectForKey("t"), Value("2"));
    EXPECT_EQ(feed->itemSelector_, "//entry");
}

TEST_F(Feed, AFailedReloadKeepsTheItemsAndTellsObserversItFailed) {
    std::string url = world.serve("news.xml", "<r><item><t>good</t></item></r>");
    auto feed = load(url);
    ASSERT_EQ(feed->items()->count(), 1u);
    Value updated = feed->lastUpdate();
    auto observer = std::make_shared<Observer>();
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("feed"), {});

    rewrite("news.xml", "");
    feed->reload();
    EXPECT_EQ(world.log.count("Reloading KXFeed"), 1);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
    EXPECT_EQ(observer->failures, 1);
    ASSERT_TRUE(observer->lastError);
    EXPECT_EQ(feed->items()->count(), 1u);
    EXPECT_EQ(item(feed->items(), 0)->objectForKey("t"), Value("good"));
    EXPECT_EQ(feed->lastUpdate(), updated);
    ASSERT_TRUE(feed->lastError());
    EXPECT_FALSE(feed->isLoading());

    // The next good load clears the error.
    rewrite("news.xml", "<r><item><t>better</t></item></r>");
    feed->reload();
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 2; }));
    EXPECT_EQ(observer->updates, 1);
    EXPECT_EQ(item(feed->items(), 0)->objectForKey("t"), Value("better"));
    EXPECT_EQ(feed->lastError(), nullptr);
}

}  // namespace
