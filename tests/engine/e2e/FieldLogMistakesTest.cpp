// The mistakes a new author made writing a rangers' field log (tests/fixtures/e2e/fieldlog), each
// made once: each gives one line that names where it is (the source, the key, the screen, the
// action) and what to fix, and the run goes on.
#include "EndToEnd.h"

namespace e2e {
namespace {

// Adds nothing to EndToEnd; a type of its own gives the test its own suite name.
class FieldLogMistakes : public EndToEnd {};

// One run makes all the mistakes, and the table is then checked against that single output. A new
// mistake therefore needs three things: its place in the fixture, a step in the script if it shows
// only on use, and a row in the table.
TEST_F(FieldLogMistakes, EachIsNamedInOneLineWhereItIs) {
    std::string bundle = makeBundle("fieldlog");
    // The waits keep a tap from coming before what it needs is there, such as the Unit field after
    // Report is tapped, or the end of toSecond before the script goes back to Report.
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "tap Trails\n"
                      "tap News\n"
                      "wait-for \"2 items\" 60\n"
                      "tap Help\n"
                      "tap Report\n"
                      "wait-for Unit\n"
                      "tap Unit\n"
                      "tap Reports\n"
                      "tap Second\n"
                      "wait-for-action toSecond\n"
                      "tap Report\n"
                      "tap When\n"
                      "wait-for when\n"
                      "quit\n");
    struct Case {
        // Only shown when a check fails; nothing is matched against it.
        const char* mistake;
        std::vector<std::string> line;
    } cases[] = {
        {"a picker's legalValueKeyPath no item has",
         {"[W] Prompt unit: its legalValueKeyPath \"nmae\" is a key none of the 2 items of data source units has"}},
        {"a configuration file in Definitions/ under another uid",
         {"Unable to display the configuration second: no configuration has that uid; the bundle's "
          "Definitions/second.plist holds the configuration \"field2\""}},
        {"an item saved under a category no list reads",
         {"[W] Action \"saveReport\": it saves items under the category \"report\", which no KXManagedItemSource reads "
          "(they read \"reports\")"}},
        {"a prompt macro's format that does not exist",
         {"[W] The macro $PROMPT(when,dt[iso]): \"dt[iso]\" is no format; it is read without one, as the id \"when\""}},
        {"a prompt no one defines, named with the action that asks for it",
         {"[W] Undefined prompt: when, which the action \"askWhen\" asks for: neither the action, its screen nor the "
          "configuration has a prompt of that uid; it is asked as a required line of text labelled \"when\""}},
        {"a source's policy written as text",
         {"[W] Data source \"news\": the key \"policy\" is passed over: \"cache\" is not a number; it keeps 4"}},
        {"a test code that does not exist",
         {"[W] Screen \"reports\": the action \"saveReport\" has enableTest 13, which is no test (0 to 12)"}},
        {"a KML layer whose document is no KML",
         {"[W] KML layer 'shelters' not read from file://", "news.xml: it is not KML: its root element is <rss>, not <kml>"}},
        {"a feed property's attribute no element has",
         {"valueSelector \"ur\" of property \"photo\" names an attribute no element its elementSelector enclosure selects "
          "has (the first is <enclosure> with url, type)"}},
        {"a layout leaf's unknown key",
         {"[C] KXLayoutLeaf in KXLayout \"rows\": the key \"marginLft\" is passed over: it has no such key"}},
        {"a page given where a URL is expected",
         {"[W] Screen help: its contentTemplate is a page (it begins with \"<\"), not a URL; set \"contentIsUrl\" to NO"}},
    };
    // Exactly one line: 0 means the mistake went by in silence, 2 that it was told twice. EXPECT
    // lets the remaining rows be checked after a failure, so one run shows every row that is off.
    for (const Case& c : cases) EXPECT_EQ(linesWith(r, c.line).size(), 1u) << c.mistake << "\n" << r.output;
    EXPECT_TRUE(linesWith(r, {"Error deserializing"}).empty()) << r.output;
    // The picker's mistake is already told by the row naming its legalValueKeyPath; a vaguer
    // second line about the same prompt must not come with it.
    EXPECT_TRUE(linesWith(r, {"Legal Value array is empty"}).empty()) << r.output;
}

}  // namespace
}  // namespace e2e
