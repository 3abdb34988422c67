// What an author's event script reaches beyond the engine's own controls (the buttons of a web
// page and an element of it listening for clicks, the pins of a map, the segments of a bar's
// control, the back button by its title), and the author's mistakes that used to pass in
// silence: each is named on a line, with where.
#include <gmock/gmock.h>

#include <filesystem>

#include "platform/runtime/Array.h"

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AuthorReach : public EndToEnd {};

TEST_F(AuthorReach, APagesButtonAPinASegmentAndTheBackButtonAreTappedByWhatTheyShow) {
    std::string bundle = makeBundle("reach");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "wait-for \"Call the app\" 60\n"
                      "tap \"Call the app\"\n"
                      "wait-for-action hello 60\n"
                      "tap \"Call again\"\n"
                      "wait-for-action hello 60\n"
                      "tap \"Call by listener\"\n"
                      "wait-for-action hello 60\n"
                      "tap \"In the frame\"\n"
                      "wait-for-action hello 60\n"
                      "tap Places\n"
                      "wait-for \"North pier\" 60\n"
                      "wait-for \"Lighthouse walk\" 60\n"
                      "tap \"North pier\"\n"
                      "tap Tools\n"
                      "wait-for Deeper\n"
                      "tap Deeper\n"
                      "wait-for \"Nothing here\"\n"
                      "tap Right\n"
                      "wait-for-action right 60\n"
                      "tap Left\n"
                      "wait-for-action left 60\n"
                      "back Tools\n"
                      "wait-for \"a screen with two buttons\"\n"
                      "tree\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // The page's first button is tapped while the page is still loading its image, before the
    // bridge it calls the application through is in: the tap waits for the page to settle.
    // The third of the page's buttons takes its click through a listener it added; the fourth
    // lies in a frame of the page's own origin.
    EXPECT_THAT(requestsReceived(), ElementsAre("GET /slow?n=10&delay=2", "GET /echo?from=page", "GET /echo?from=page",
                                                "GET /echo?from=page", "GET /echo?from=page", "GET /echo?segment=right",
                                                "GET /echo?segment=left"));
    EXPECT_THAT(r.lastTree(), ::testing::Not(HasSubstr("\"Nothing here\""))) << "back on the list";
}

// A tap the page does not take, or a back button that is not there or has another title, fails
// with what went wrong instead of passing as done.
TEST_F(AuthorReach, TapsThatReachNothingFailWithWhy) {
    std::string bundle = makeBundle("reach");
    struct Case {
        const char* command;
        const char* reason;
    } cases[] = {
        {"tap \"Plain words take no tap.\"",
         "the element of the page showing \"Plain words take no tap.\" takes no tap (no link, button or click handler there)"},
        // What lies over an element takes the finger's tap, whether it listens or not.
        {"tap \"Under a veil\"", "the element of the page showing \"Under a veil\" is covered by a <div>"},
        {"tap \"Behind the banner\"",
         "the element of the page showing \"Behind the banner\" is covered by a <div id=\"banner\"> showing "
         "\"Accept cookies\""},
        {"tap-path 0/0/0/0", "the web view at 0/0/0/0: the page at that point takes no tap"},
        {"back", "no navigation bar on screen shows a back button"},
        {"tap \"Nowhere at all\"", "no visible view shows \"Nowhere at all\""},
    };
    std::string script = "wait-for-screen\nwait-for \"Call the app\" 60\ntree\n";
    for (const Case& c : cases) script += std::string(c.command) + "\n";
    script += "tap Tools\nwait-for Deeper\ntap Deeper\nwait-for \"Nothing here\"\nback Home\nquit\n";
    RunResult r = run(bundle, script);
    EXPECT_EQ(r.status, 1) << r.output;
    int line = 4;
    for (const Case& c : cases) {
        std::string command(c.command);
        command = command.substr(0, command.find(' '));
        EXPECT_TRUE(r.has("kxrun: line " + std::to_string(line) + ": " + command + " failed: " + c.reason))
            << c.command << "\n" << r.output;
        ++line;
    }
    EXPECT_TRUE(r.has("back failed: the back button shows \"Tools\", not \"Home\"")) << r.output;
    EXPECT_THAT(requestsReceived(), ElementsAre("GET /slow?n=10&delay=2")) << "nothing was called";
}

// Each mistake gives one line naming it and where it is.
TEST_F(AuthorReach, EachMistakeIsNamedWithWhereItIs) {
    std::string bundle = makeBundle("mistakes");
    std::filesystem::remove(bundle + "/KXBridge.js");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "wait-for \"The data could not be loaded.\" 60\n"
                      "tree\n"
                      "tap Page\n"
                      "wait-for \"A page whose\" 60\n"
                      "tap Walks\n"
                      "wait-for Start 60\n"
                      "tap Scripts\n"
                      "wait-for Broken\n"
                      "tap Broken\n"
                      "wait-for-action runBroken 60\n"
                      "tap Missing\n"
                      "wait-for-action runMissing 60\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    struct Case {
        const char* mistake;
        std::vector<std::string> line;
    } cases[] = {
        {"a script that does not compile", {"[W] Unable to insert script 'broken': SyntaxError"}},
        {"a script id that names no text", {"[W] Script 'nowhere' has no text: no ostring 'nowhere'"}},
        {"a feed that answers 404", {"[W] KXFeed 'news' could not load ", "/missing.xml", "404"}},
        {"a page that wants the bridge without KXBridge.js",
         {"[W] Unable to load the bridge script", "KXBridge.js", "page.html has no kx_invokeAction"}},
        {"a KML layer that cannot be loaded", {"[W] KML layer 'walks' could not be loaded from ", "nowhere.kml", "404"}},
    };
    for (const Case& c : cases) EXPECT_EQ(linesWith(r, c.line).size(), 1u) << c.mistake << "\n" << r.output;
    // The list over the feed that failed says so instead of showing "0 items" alone.
    EXPECT_THAT(r.lastTree(), HasSubstr("KXErrorView")) << r.output;
}

// A link of a scheme the web view does not load goes to the system: a call is asked about
// first and dialled once agreed, a mail link opens the composer filled from it, and a link no
// application takes is refused with a line naming it. Without a phone or a mail account, the
// call is refused with a line and the mail link goes to the mail application.
TEST_F(AuthorReach, APagesCallMailAndOtherLinksGoToTheSystem) {
    std::string bundle = makeBundle("reach");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "wait-for \"Call the pier\" 60\n"
                      "tap \"Call the pier\"\n"
                      "wait-for-alert\n"
                      "tree\n"
                      "alert OK\n"
                      "tap \"Write to the desk\"\n"
                      "mail sent\n"
                      "tap \"Open in the pier app\"\n"
                      "tap \"Call the pier\"\n"
                      "wait-for-alert\n"
                      "alert Cancel\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.has("alert \"Please confirm\" \"Call +1-555-0100?\" [Cancel] [OK]")) << r.output;
    EXPECT_EQ(linesWith(r, {"kxrun: the application opened tel:+1-555-0100"}).size(), 1u) << "once agreed, not when cancelled\n"
                                                                                          << r.output;
    std::vector<kx::Ref<kx::Dictionary>> mails = trace("mail");
    ASSERT_EQ(mails.size(), 1u) << r.output;
    EXPECT_EQ(mails[0]->objectForKey("to").description(), kx::Value(kx::Array::of({kx::Value("desk@pier.example")})).description());
    EXPECT_EQ(mails[0]->objectForKey("cc").description(), kx::Value(kx::Array::of({kx::Value("boss@pier.example")})).description());
    EXPECT_EQ(mails[0]->objectForKey("subject").str(), "Opening hours");
    EXPECT_EQ(mails[0]->objectForKey("body").str(), "When do you open?");
    EXPECT_EQ(linesWith(r, {"[W] Refused the link pier-app:open?id=7 from the page ", "page.html",
                            "no application on the device takes it"}).size(), 1u)
        << r.output;
    EXPECT_FALSE(r.has("Unable to load")) << r.output;
    EXPECT_FALSE(r.has("opened pier-app")) << r.output;

    RunResult bare = run(bundle,
                         "wait-for-screen\n"
                         "wait-for \"Call the pier\" 60\n"
                         "tap \"Call the pier\"\n"
                         "tap \"Write to the desk\"\n"
                         "tap \"Call the app\"\n"
                         "wait-for-action hello 60\n"
                         "tree\n"
                         "quit\n",
                         {"--no-phone", "--no-mail"});
    ASSERT_EQ(bare.status, 0) << bare.output;
    EXPECT_EQ(linesWith(bare, {"[W] Unable to dial tel:+1-555-0100 from the page ", "the device cannot dial"}).size(), 1u)
        << bare.output;
    EXPECT_TRUE(bare.has("kxrun: the application opened mailto:desk@pier.example?subject=Opening%20hours")) << bare.output;
    EXPECT_FALSE(bare.has("\nalert ")) << "no call asked about\n" << bare.output;
}

// A tapped pin opens its callout (title, subtitle, the right detail button and the left button),
// shown in the shot and the tree; its buttons run the map's callout actions with the pin's item.
// A callout button is reached only once a tap has opened the callout, as a finger reaches it.
TEST_F(AuthorReach, ATappedPinOpensItsCalloutWhoseButtonsRunTheirActionsWithThePinsItem) {
    std::string bundle = makeBundle("reach");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "tap Places\n"
                      "wait-for \"North pier\" 60\n"
                      "tap-callout \"North pier\"\n"
                      "tap \"North pier\"\n"
                      "wait-for \"52.420,4.880\"\n"
                      "shot callout\n"
                      "tree\n"
                      "tap-callout \"North pier\"\n"
                      "wait-for-action pinDetail 60\n"
                      "tap-callout \"North pier\" left\n"
                      "wait-for-action pinNear 60\n"
                      "tap-callout \"Nowhere\"\n"
                      "quit\n");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.has("line 4: tap-callout failed: the pin \"North pier\" shows no callout (a tap on the pin opens it)"))
        << r.output;
    EXPECT_TRUE(r.has("line 13: tap-callout failed: no pin on a map on screen is titled \"Nowhere\"")) << r.output;
    // The page's slow image may or may not have been asked for before the tab changed.
    std::vector<std::string> requests = requestsReceived();
    std::erase(requests, "GET /slow?n=10&delay=2");
    EXPECT_THAT(requests, ElementsAre("GET /echo?pin=North%20pier", "GET /echo?near=North%20pier"));
    const std::string tree = r.lastTree();
    const std::size_t callout = tree.find("CalloutView frame=");
    ASSERT_NE(callout, std::string::npos) << tree;
    const std::string inside = tree.substr(callout);
    EXPECT_THAT(inside, HasSubstr("text=\"North pier\"")) << tree;
    EXPECT_THAT(inside, HasSubstr("text=\"52.420,4.880\"")) << tree;
    EXPECT_THAT(inside, HasSubstr("UIButton frame=")) << tree;
    EXPECT_THAT(inside, HasSubstr("tag=1")) << tree;
    EXPECT_THAT(inside, HasSubstr("tag=2")) << tree;
    EXPECT_TRUE(std::filesystem::exists(root + "/shots/callout.png")) << r.output;
}

}  // namespace
}  // namespace e2e
