// Mistakes that used to pass in silence, each made once in one bundle (tests/fixtures/e2e/silent):
// each gives one line that names it and where it is, and the run goes on.
#include <gmock/gmock.h>

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::Contains;

class SilentMistakes : public EndToEnd {};

// One launch makes the mistakes in turn, and the checks afterwards read the same output, so a
// mistake that stopped the run early would also fail the cases behind it.
TEST_F(SilentMistakes, EachGivesOneLineNamingIt) {
    std::string bundle = makeBundle("silent");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "wait-for Alpha\n"
                      "tap Alpha\n"
                      "tap Remember\n"
                      "wait-for-action remember\n"
                      "wait-for-action nosuchAction 3600\n"
                      "tap Filtered\n"
                      "tap Map\n"
                      "wait-for Start 60\n"
                      "tap Trails\n"
                      "wait-for-action showNoLayer\n"
                      "tap Pier\n"
                      "wait-for-action showPier\n"
                      "tap Page\n"
                      "wait-for \"A page that calls\" 60\n"
                      "tap Form\n"
                      "wait-for \"Your name\"\n"
                      "tap \"Your name\"\n"
                      "type Ada\n"
                      "scroll-to Arrival\n"
                      "tree\n"
                      "tap List\n"
                      "tap Cover\n"
                      "wait-for-action coverUp\n"
                      "wait-for \"Cover sheet\"\n"
                      "tap Alpha\n"
                      "quit\n");
    // Commands 6 and 26 are meant to fail, and the script still goes on after the first of them.
    // The check is an EXPECT, so the table below is compared even when the status differs.
    EXPECT_EQ(r.status, 1) << "one command failed\n" << r.output;
    struct Case {
        const char* mistake;
        // Fragments of one output line, split where the text between them depends on the run, such
        // as the folder before page.html.
        std::vector<std::string> line;
    } cases[] = {
        {"an action id given as text where a configured action belongs",
         {"[W] tappedItemAction holds the text \"showDetail\", which does nothing", "KXConfiguredAction"}},
        {"a misspelt parameter",
         {"[W] Action (remember) of type saveSetting has no parameter \"keychian\" (did you mean \"keychain\"?)"}},
        {"waiting for an action no one defines",
         {"kxrun: line 6: wait-for-action failed: no action of the configuration on screen has the id \"nosuchAction\""}},
        {"a macro in a key that takes its text as written",
         {"[W] Screen filtered: filterValue holds \"$SETTINGS(track)\", but filterValue takes its text as written"}},
        {"a layer the map does not have",
         {"[C] Exception invoking method showLayer:", "the map \"map\" has no layer named \"trails\" (its layers: pier, "
                                                     "dataLayer)"}},
        {"a page calling the application without the bridge",
         {"[W] The page ", "page.html calls kx_invokeAction, which it has only when its screen's installBridge is YES"}},
        {"an image screen whose image is nowhere", {"[W] Unable to show the image harbour-at-dusk"}},
        {"a prompt a form cannot show", {"[W] Prompt photo (format p[std]) is left out of the form"}},
        {"a tap on a view that a modal screen covers",
         {"kxrun: line 26: tap failed: the view showing \"Alpha\" is covered by a KXZoomingImageHolder"}},
    };
    // Exactly one line must match: 0 means the mistake passed in silence, 2 that it was reported
    // twice.
    for (const Case& c : cases) EXPECT_EQ(linesWith(r, c.line).size(), 1u) << c.mistake << "\n" << r.output;
    // The form scrolled to its row below the fold; its switch says where it stands.
    EXPECT_THAT(r.lastTree(), ::testing::HasSubstr("text=\"Arrival\""));
    EXPECT_THAT(r.lastTree(), ::testing::HasSubstr("KXSwitch frame={{15, 29}, {100, 27}} tag=9 state=off"));
    // The layer that is not there fails its action; the one that is passes.
    EXPECT_THAT(actionResults(), Contains("showNoLayer error"));
    EXPECT_THAT(actionResults(), Contains("showPier success"));
    // The misspelt parameter earns a warning but does not fail its action.
    EXPECT_THAT(actionResults(), Contains("remember success"));
}

}  // namespace
}  // namespace e2e
