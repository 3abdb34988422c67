// The demo bundle's tour (examples/events/tour.txt) visits every screen kind of the demo:
// every command does what it says, nothing is logged at level 1, and every screenshot shows
// real content.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "EndToEnd.h"
#include "platform/graphics/Image.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class DemoTour : public EndToEnd {};

TEST_F(DemoTour, VisitsEveryScreenAndShootsRealContent) {
    std::string script = std::string(KX_SOURCE_DIR) + "/examples/events/tour.txt";
    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    RunResult r = run(std::string(KX_SOURCE_DIR) + "/examples/demo", text.str());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has(" failed: ")) << r.output;
    EXPECT_THAT(criticalLines(r), IsEmpty()) << r.output;

    std::set<std::string> shots;
    for (const auto& entry : fs::directory_iterator(root + "/shots")) {
        shots.insert(entry.path().filename().string());
        auto image = plat::Image::fromFile(entry.path().string());
        ASSERT_TRUE(image) << entry.path();
        // Real content: many colours, and at least a fiftieth of the picture not in its
        // commonest colour (a blank screen is one colour but for its bars).
        std::map<std::uint32_t, int> colours;
        int samples = 0;
        for (int y = 0; y < image->pixelHeight(); y += 4) {
            for (int x = 0; x < image->pixelWidth(); x += 4) {
                plat::Color c = image->pixelAt(x, y);
                auto key = (std::uint32_t(c.red * 31) << 10) | (std::uint32_t(c.green * 31) << 5) | std::uint32_t(c.blue * 31);
                ++colours[key];
                ++samples;
            }
        }
        int commonest = 0;
        for (const auto& [key, n] : colours) commonest = std::max(commonest, n);
        EXPECT_GT(colours.size(), 8u) << entry.path();
        EXPECT_LT(commonest, samples * 49 / 50) << entry.path();
    }
    EXPECT_EQ(shots.size(), 13u);

    // The settings row tapped before the question is lit: its text shows in white on the row's
    // blue (dimmed behind the question), not inside white boxes of its labels' own.
    {
        auto image = plat::Image::fromFile(root + "/shots/13-approval.png");
        ASSERT_TRUE(image);
        auto bluish = [](plat::Color c) { return c.blue - c.red > 0.25; };
        auto light = [](plat::Color c) { return std::min({c.red, c.green, c.blue}) > 0.45; };
        // The lit row: the rows of pixels whose left edge is blue.
        int top = -1, bottom = -1;
        for (int y = 0; y < image->pixelHeight(); ++y) {
            if (!bluish(image->pixelAt(1, y))) continue;
            if (top < 0) top = y;
            bottom = y;
        }
        ASSERT_GE(bottom - top, 40) << "no lit row";
        int blue = 0, text = 0, all = 0;
        for (int y = top + 2; y <= bottom - 2; ++y) {
            for (int x = 0; x < image->pixelWidth(); ++x) {
                plat::Color c = image->pixelAt(x, y);
                blue += bluish(c);
                text += light(c);
                ++all;
            }
        }
        EXPECT_GT(blue, all * 3 / 4) << blue << " of " << all << " pixels of the lit row are blue";
        EXPECT_GT(text, 0) << "the row's text shows";
    }
    // The page is in the web screen's shot, not only in the page: the wait for its text ends once
    // the engine's picture of it is drawn (its text was there before its picture, and the shot
    // showed a blank page).
    {
        auto image = plat::Image::fromFile(root + "/shots/08-web.png");
        ASSERT_TRUE(image);
        int dark = 0, all = 0;
        for (int y = image->pixelHeight() * 15 / 100; y < image->pixelHeight() * 45 / 100; ++y) {
            for (int x = 0; x < image->pixelWidth(); ++x) {
                plat::Color c = image->pixelAt(x, y);
                dark += c.red + c.green + c.blue < 1.5;
                ++all;
            }
        }
        EXPECT_GT(dark, all / 100) << dark << " of " << all << " pixels of the page's top are dark";
    }
    // The news list's question was asked in a form; nothing was left running.
    EXPECT_THAT(r.output, HasSubstr("text=\"Search the news for\""));
    EXPECT_FALSE(r.has("still running")) << r.output;
}

// The Contact form's own Write button sends what was typed into the form, not what the form
// was built with.
TEST_F(DemoTour, ContactFormSendsTheSubjectTyped) {
    RunResult r = run(std::string(KX_SOURCE_DIR) + "/examples/demo",
                      "wait-for-screen\n"
                      "tap Tools\n"
                      "wait-for Contact\n"
                      "tap Contact\n"
                      "wait-for \"What is it about?\"\n"
                      "tap \"What is it about?\"\n"
                      "type \"Hello there\"\n"
                      "tap Write\n"
                      "mail sent\n"
                      "wait-for-action contactUs\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    auto mails = trace("mail");
    ASSERT_EQ(mails.size(), 1u) << r.output;
    EXPECT_EQ(mails[0]->objectForKey("subject").str(), "Hello there");
    EXPECT_EQ(mails[0]->objectForKey("outcome").str(), "sent");
    EXPECT_THAT(actionResults(), ::testing::ElementsAre("contactUs success"));
}

// A launch with nothing wrong says so: no warning, no blank line, no line that reads like a fault
// ("(null)", a nil object, a JSON source named as another kind), and each availability check
// of the region monitoring once.
TEST_F(DemoTour, APlainLaunchPrintsTrueLinesAndNoWarning) {
    RunResult r = run(std::string(KX_SOURCE_DIR) + "/examples/demo",
                      "wait-for-screen\n"
                      "wait-for \"Choir festival fills the square\" 60\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream in(r.output);
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) {
        EXPECT_FALSE(line.empty()) << "a blank line:\n" << r.output;
        EXPECT_FALSE(line.starts_with("[W]") || line.starts_with("[C]")) << line;
        for (const char* untrue : {"(null)", "from nil Object", "KXPlistSource assigning"}) {
            EXPECT_EQ(line.find(untrue), std::string::npos) << line;
        }
        ++seen[line];
    }
    for (const char* once : {"[I] Beacon monitoring is supported for this device", "[I] Beacon monitoring is enabled",
                             "[I] Geofence monitoring is supported for this device", "[I] Geofence monitoring is enabled"}) {
        EXPECT_EQ(seen[once], 1) << once;
    }
    EXPECT_EQ(seen["[I] KXJsonSource 'news' assigning retrieved object"], 1) << r.output;
}

}  // namespace
}  // namespace e2e
