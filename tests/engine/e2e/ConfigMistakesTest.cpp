// Mistakes of a configuration that used to pass in silence or say too little, all made in one
// bundle (tests/fixtures/e2e/configmistakes): each gives one line naming where it is (the
// screen, action, style or layout), the key and what is wrong, and the run goes on.
#include <filesystem>

#include "EndToEnd.h"

namespace e2e {
namespace {

class ConfigMistakes : public EndToEnd {};

TEST_F(ConfigMistakes, EachGivesOneLineNamingWhereAndWhat) {
    std::string bundle = makeBundle("configmistakes");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "wait-for Alpha\n"
                      "tap Form\n"
                      "wait-for Agreed\n"
                      "tap Page\n"
                      "tap Source\n"
                      "wait-for \"This document cannot be shown.\" 60\n"
                      "quit\n");
    EXPECT_EQ(r.status, 0) << r.output;
    struct Case {
        const char* mistake;
        std::vector<std::string> line;
    } cases[] = {
        {"two actions with one id", {"[W] Configuration mistakes: 2 actions have the id \"hello\"; the first defined is used"}},
        {"two data sources with one id",
         {"[W] Configuration mistakes: 2 data sources have the id \"items\"; the last defined is used"}},
        {"two screens with one id", {"[W] Configuration mistakes: 2 screens have the id \"list\"; the first defined is used"}},
        {"a screen's style id no style defines",
         {"[W] Screen \"list\": itemStyleId names the style \"nosuch\", which no style defines"}},
        {"a layout leaf's style id no style defines",
         {"[W] Layout \"rows\", leaf \"title\": styleId names the style \"ghost\", which no style defines"}},
        {"a colour that does not parse", {"[W] Style \"shade\": foreColor \"#ggzz11\" is no colour"}},
        {"a colour named by a word", {"[W] Style \"shade\": backColor \"reddish\" is no colour"}},
        {"a sort format that does not exist",
         {"[W] Screen \"list\": primarySortFormat \"dt[qq-zz]\" is no format", "dt[sd]"}},
        {"a sort key no item has", {"[W] List list: its primarySortKey \"rank\" is a key no item of its source has"}},
        {"a badge format that does not exist", {"[W] Screen \"list\": badgeFormat \"count\" is no format"}},
        {"a filter key no item has", {"[W] List list: its filterKey \"track\" is a key no item of its source has"}},
        {"a prompt format that does not exist",
         {"[W] Screen \"form\": Prompt \"when\": format \"dt[date]\" is no format", "dt[d]"}},
        {"a date default given as text that reads as no date",
         {"[W] Screen form: the defaultValue \"tomorrow\" of the prompt day is not a date (format dt[d])"}},
        {"an unclosed macro", {"[W] The macro $SETTINGS(name in", "has no closing \")\"; it is kept as written"}},
        {"an empty page file", {"[W] Screen page: the page file://", "/empty.html is an empty file; the screen shows nothing"}},
        {"a load that got no answer", {"[W] No answer from http://127.0.0.1:9/nothing.html: "}},
        {"an action type of a service there is none of here",
         {"kxrun: warning:", "the action \"login\" has the type \"fbLogin\", which is not available here"}},
    };
    for (const Case& c : cases) EXPECT_EQ(linesWith(r, c.line).size(), 1u) << c.mistake << "\n" << r.output;
    // The well-formed style is not named.
    EXPECT_TRUE(linesWith(r, {"Style \"plain\""}).empty()) << r.output;
    // A colour named once, where it is written, is not named again where it is used.
    EXPECT_TRUE(linesWith(r, {"Invalid color string"}).empty()) << r.output;
}

// A switch is drawn from six bundle images; a bundle without them gets a line naming them.
TEST_F(ConfigMistakes, ASwitchWithoutItsImagesSaysWhichAreMissing) {
    std::string bundle = makeBundle("configmistakes");
    for (const char* name : {"slider_on.png", "slider_thumb.png"}) std::filesystem::remove(bundle + "/Images/" + name);
    RunResult r = run(bundle, "wait-for-screen\ntap Form\nwait-for Agreed\nquit\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(linesWith(r, {"[W] Switches draw without their images, which the bundle lacks: Images/slider_on.png, "
                            "Images/slider_thumb.png"})
                  .size(),
              1u)
        << r.output;
}

}  // namespace
}  // namespace e2e
