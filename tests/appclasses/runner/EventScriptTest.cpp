/*
 * Feeds event scripts as text to `EventScript::parse`, or as files to `parseFile`, and checks what
 * comes back: either a list of commands or nothing together with an error text. Expected commands
 * are built with `command()` and `withValue()`, with remaining fields set by hand, then compared
 * with the parsed ones. Refused scripts sit in tables that pair a script with its message, which
 * is mostly compared whole, so a change of wording in the parser must be made here too. The tests
 * share no state, and only the one about files touches the disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppClasses/EventScript.h"

namespace kx {
namespace {

using Kind = EventScriptCommand::Kind;

// Takes the command by value, so the result of `command()` can be wrapped in place inside a list
// of expected commands. The value is the number the parser makes of a word: `status-bar-tap
// double` is expected with 2, and without the word with 1.
EventScriptCommand withValue(EventScriptCommand c, int value) {
    c.value = value;
    return c;
}

// The line is the one in the script, counted from 1 with comments and blank lines included, not
// the command's place in the list. Fields without a parameter here (value, cells, code, numbers,
// beacons) keep the defaults of a fresh command, so a test that needs them sets them afterwards.
EventScriptCommand command(Kind kind, int line, double seconds = 0, std::string text = {}, std::vector<int> path = {}) {
    EventScriptCommand c;
    c.kind = kind;
    c.line = line;
    c.seconds = seconds;
    c.text = std::move(text);
    c.path = std::move(path);
    return c;
}

// Covers what the reader must tolerate around a command as well: a carriage return before the
// newline, blanks before and after, tabs, indented comments, and comments holding an unclosed
// quote.
TEST(EventScript, ReadsEveryCommandWithItsArgumentsAndLine) {
    const std::string script =
        "# the demo's first screen\n"
        "\n"
        "wait-for-screen\n"
        "wait-for-screen 2.5\r\n"
        "  wait 0.25  \n"
        "tap \"Read \\\"more\\\" \\\\ now\"\n"
        "tap News\n"
        "tap-path 0/12/3\n"
        "alert \"strOK\"\n"
        "open-url kxdemo://msg?text=hi%20there\n"
        "background\n"
        "foreground\n"
        "memory-warning\n"
        "shot first\n"
        "shot second.png\n"
        "\ttree\n"
        "shake\n"
        "rotate landscape-left\n"
        "status-bar-tap\n"
        "status-bar-tap double\n"
        "mail cancelled\n"
        "mail failed\n"
        "sync /tmp/upload.plist\n"
        "# a comment may hold \"quoted\"text and anything else: tap \"x\n"
        "  # indented too\n"
        "wait-for \"Saved, thanks\"\n"
        "wait-for Saved 30\n"
        "wait-for-alert\n"
        "wait-for-alert 2\n"
        "wait-for-action fetchNews\n"
        "wait-for-action fetchNews 0.5\n"
        "quit\n"
        "# trailing comments are fine\n";
    std::string error;
    auto commands = EventScript::parse(script, &error);
    ASSERT_TRUE(commands) << error;
    // Waits written without a number get `kDefaultScreenWait`. `shot first` gains an ending and
    // becomes `first.png`, while `second.png` is kept as written. A mail outcome is not numbered
    // by its place in the error text's list: `cancelled` is 0 though it is named third there, and
    // `failed` is 3.
    const std::vector<EventScriptCommand> expected = {
        command(Kind::WaitForScreen, 3, EventScript::kDefaultScreenWait),
        command(Kind::WaitForScreen, 4, 2.5),
        command(Kind::Wait, 5, 0.25),
        command(Kind::Tap, 6, 0, "Read \"more\" \\ now"),
        command(Kind::Tap, 7, 0, "News"),
        command(Kind::TapPath, 8, 0, {}, {0, 12, 3}),
        command(Kind::Alert, 9, 0, "strOK"),
        command(Kind::OpenURL, 10, 0, "kxdemo://msg?text=hi%20there"),
        command(Kind::Background, 11),
        command(Kind::Foreground, 12),
        command(Kind::MemoryWarning, 13),
        command(Kind::Shot, 14, 0, "first.png"),
        command(Kind::Shot, 15, 0, "second.png"),
        command(Kind::Tree, 16),
        command(Kind::Shake, 17),
        withValue(command(Kind::Rotate, 18, 0, "landscape-left"), 3),
        withValue(command(Kind::StatusBarTap, 19), 1),
        withValue(command(Kind::StatusBarTap, 20), 2),
        withValue(command(Kind::Mail, 21, 0, "cancelled"), 0),
        withValue(command(Kind::Mail, 22, 0, "failed"), 3),
        command(Kind::Sync, 23, 0, "/tmp/upload.plist"),
        command(Kind::WaitFor, 26, EventScript::kDefaultScreenWait, "Saved, thanks"),
        command(Kind::WaitFor, 27, 30, "Saved"),
        command(Kind::WaitForAlert, 28, EventScript::kDefaultScreenWait),
        command(Kind::WaitForAlert, 29, 2),
        command(Kind::WaitForAction, 30, EventScript::kDefaultScreenWait, "fetchNews"),
        command(Kind::WaitForAction, 31, 0.5, "fetchNews"),
        command(Kind::Quit, 32),
    };
    // Fatal when the sizes differ, since the loop indexes the parsed list up to the expected size
    // and would read past the end of a shorter one.
    ASSERT_EQ(commands->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The index and the command's name go into the failure text, because the loop would
        // otherwise not tell which of the commands differs.
        EXPECT_EQ((*commands)[i], expected[i]) << "command " << i << " (" << EventScript::commandName(expected[i].kind) << ")";
    }
    // Text without a command is no mistake for `parse`: it returns a list that is empty, not a
    // missing one. `parseFile` is stricter and refuses such a file. The error argument may be left
    // out.
    auto empty = EventScript::parse("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(EventScript, MistakesAreRefusedWithTheLineAndTheReason) {
    // A number must fill its whole word, so `1s` is refused as no number, and `inf` likewise. `-1`
    // and `99999` do read as numbers and fail on the range 0 to 3600 instead, which gives them
    // another message.
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"wait 1\nfly away\n", "line 2: unknown command \"fly\""},
        {"wait\n", "line 1: wait takes a number of seconds"},
        {"wait 1 2\n", "line 1: wait takes a number of seconds"},
        {"wait soon\n", "line 1: \"soon\" is not a number of seconds"},
        {"wait 1s\n", "line 1: \"1s\" is not a number of seconds"},
        {"wait -1\n", "line 1: seconds must lie between 0 and 3600"},
        {"wait inf\n", "line 1: \"inf\" is not a number of seconds"},
        {"wait-for-screen 99999\n", "line 1: seconds must lie between 0 and 3600"},
        {"tap\n", "line 1: tap takes one text (quote it when it has blanks)"},
        {"tap Read more\n", "line 1: tap takes one text (quote it when it has blanks)"},
        {"tap \"\"\n", "line 1: tap needs a text that is not empty"},
        {"alert \"OK\n", "line 1: unterminated quote"},
        {"alert \"OK\"x\n", "line 1: text right after a closing quote"},
        {"tap-path 0//1\n", "line 1: \"0//1\" is not a path of subview indexes like 0/1/2"},
        {"tap-path 0/-1\n", "line 1: \"0/-1\" is not a path of subview indexes like 0/1/2"},
        {"tap-path a\n", "line 1: \"a\" is not a path of subview indexes like 0/1/2"},
        {"shot ../escape\n", "line 1: \"../escape\" is not a plain file name"},
        {"shot ..\n", "line 1: \"..\" is not a plain file name"},
        {"shot\n", "line 1: shot takes one file name"},
        {"background now\n", "line 1: background takes no argument"},
        {"wait-for\n", "line 1: wait-for takes one text and at most a number of seconds"},
        {"wait-for Saved soon\n", "line 1: \"soon\" is not a number of seconds"},
        {"wait-for Saved 1 2\n", "line 1: wait-for takes one text and at most a number of seconds"},
        {"wait-for \"\"\n", "line 1: wait-for needs a text that is not empty"},
        {"wait-for-alert now\n", "line 1: \"now\" is not a number of seconds"},
        {"wait-for-alert 1 2\n", "line 1: wait-for-alert takes at most a number of seconds"},
        {"wait-for-action\n", "line 1: wait-for-action takes one action id and at most a number of seconds"},
        {"wait-for-action fetch -1\n", "line 1: seconds must lie between 0 and 3600"},
        {"quit\ntree\n", "line 2: \"tree\" comes after quit and would never run"},
        {"open-url\n", "line 1: open-url takes one URL"},
        {"shake hard\n", "line 1: shake takes no argument"},
        {"rotate\n", "line 1: rotate takes one orientation"},
        {"rotate sideways\n", "line 1: \"sideways\" is not an orientation (portrait, upside-down, landscape-left, "
                               "landscape-right, face-up, face-down)"},
        {"status-bar-tap twice\n", "line 1: \"twice\" is not the word double"},
        {"mail\n", "line 1: mail takes one outcome: sent, saved, cancelled or failed"},
        {"mail lost\n", "line 1: \"lost\" is not an outcome (sent, saved, cancelled, failed)"},
        {"sync\n", "line 1: sync takes one file"},
        {"sync a b\n", "line 1: sync takes one file"},
        // Every mistake is named, each on its own line, in the order of the script.
        {"fly\nwait\n# fine\nquit\ntree\n",
         "line 1: unknown command \"fly\"\nline 2: wait takes a number of seconds\n"
         "line 5: \"tree\" comes after quit and would never run"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so no message can be left over from the case before.
        std::string error;
        EXPECT_FALSE(EventScript::parse(c.script, &error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
    }
}

TEST(EventScript, TypingAndPickingCommands) {
    auto commands = EventScript::parse("type \"Oslo, Norway\"\npick 1 12\npick-image /tmp/photo.png\n");
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), 3u);
    EXPECT_EQ((*commands)[0], command(Kind::Type, 1, 0, "Oslo, Norway"));
    // `command()` has no parameter for cells. The column comes first and the row second, so `pick
    // 1 12` gives `{1, 12}`.
    EventScriptCommand pick = command(Kind::Pick, 2);
    pick.cells = {1, 12};
    EXPECT_EQ((*commands)[1], pick);
    EXPECT_EQ((*commands)[2], command(Kind::PickImage, 3, 0, "/tmp/photo.png"));
    // Counting starts at 0: for `pick 0 -1` the message names only `-1`, so the column 0 was
    // accepted.
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"type\n", "line 1: type takes one text (quote it when it has blanks)"},
        {"type \"\"\n", "line 1: type needs a text that is not empty"},
        {"pick 1\n", "line 1: pick takes a column and a row"},
        {"pick 0 -1\n", "line 1: \"-1\" is not a column or row number (0 or more)"},
        {"pick a 1\n", "line 1: \"a\" is not a column or row number (0 or more)"},
        {"pick-image\n", "line 1: pick-image takes one image file"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(EventScript::parse(c.script, &error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
    }
}

TEST(EventScript, ScanCommandNamesTheCodeTypeAndText) {
    auto commands = EventScript::parse("scan org.iso.QRCode \"https://x.test/a b\"\n");
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), 1u);
    // The code's type goes into `text` and its content into `code`. The content is quoted in the
    // script because it holds a blank.
    EventScriptCommand scan = command(Kind::Scan, 1, 0, "org.iso.QRCode");
    scan.code = "https://x.test/a b";
    EXPECT_EQ((*commands)[0], scan);
    for (const char* bad : {"scan\n", "scan org.iso.QRCode\n", "scan org.iso.QRCode \"\"\n", "scan a b c\n"}) {
        std::string error;
        EXPECT_FALSE(EventScript::parse(bad, &error)) << bad;
        // Only the line and the command's name are looked for, so the four mistakes may be worded
        // differently without breaking this test.
        EXPECT_NE(error.find("line 1: scan "), std::string::npos) << error;
    }
}

TEST(EventScript, FilesAreReadAndTheirProblemsNamed) {
    // The process id in the folder's name keeps test processes running at the same time from
    // writing over each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("kxscript." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string good = (dir / "good.txt").string();
    std::string bad = (dir / "bad.txt").string();
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before `parseFile` opens it.
    std::ofstream(good) << "wait 0.1\nquit\n";
    std::ofstream(bad) << "wait 0.1\nshot\n";
    std::string error;
    auto commands = EventScript::parseFile(good, &error);
    ASSERT_TRUE(commands) << error;
    EXPECT_EQ(commands->size(), 2u);
    // The same error string serves all the calls that follow, so each failure must replace the
    // text of the one before. If messages were appended, the exact comparisons below would fail
    // from the second one on.
    EXPECT_FALSE(EventScript::parseFile(bad, &error));
    EXPECT_EQ(error, bad + ", line 2: shot takes one file name");
    EXPECT_FALSE(EventScript::parseFile((dir / "missing.txt").string(), &error));
    EXPECT_EQ(error, "cannot read " + (dir / "missing.txt").string());

    // Two mistakes: two lines, each naming the file.
    std::ofstream(bad) << "shot\nwait soon\n";
    EXPECT_FALSE(EventScript::parseFile(bad, &error));
    EXPECT_EQ(error, bad + ", line 1: shot takes one file name\n" + bad + ", line 2: \"soon\" is not a number of seconds");
    // A folder, an empty file and a file of comments only run nothing: all three are refused.
    EXPECT_FALSE(EventScript::parseFile(dir.string(), &error));
    EXPECT_EQ(error, dir.string() + " is a folder, not an event script");
    for (const char* text : {"", "\n\n", "# only a comment\n"}) {
        std::string empty = (dir / "empty.txt").string();
        std::ofstream(empty) << text;
        EXPECT_FALSE(EventScript::parseFile(empty, &error)) << text;
        EXPECT_EQ(error, empty + " holds no command");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
TEST(EventScript, LocationCommandsAndTheirMistakes) {
    std::string error;
    auto commands = EventScript::parse(
        "location 52.37 -4.89\nenter shop\nexit mall-#-shop\nbeacons 1/2/near 1/3/immediate/0.4 9/9/unknown\n"
        "beacons\nmotion 0 -1.5 2\n",
        &error);
    ASSERT_TRUE(commands) << error;
    ASSERT_EQ(commands->size(), 6u);
    EXPECT_EQ((*commands)[0].kind, Kind::Location);
    // Latitude first, then longitude. The doubles are compared exactly, so the parser must arrive
    // at the same value the compiler gives the literal.
    EXPECT_EQ((*commands)[0].numbers, (std::vector<double>{52.37, -4.89}));
    EXPECT_EQ((*commands)[1].kind, Kind::Enter);
    EXPECT_EQ((*commands)[1].text, "shop");
    EXPECT_EQ((*commands)[2].kind, Kind::Exit);
    // A `#` inside a word does not begin a comment, so the region's name arrives whole.
    EXPECT_EQ((*commands)[2].text, "mall-#-shop");
    // Each beacon is its two numbers, its nearness and its distance. The words map to `unknown` 0,
    // `immediate` 1 and `near` 2, and a distance left out is -1. So `1/3/immediate/0.4` becomes
    // `{1, 3, 1, 0.4}` and `1/2/near` becomes `{1, 2, 2, -1}`.
    EXPECT_EQ((*commands)[3].beacons,
              (std::vector<EventScriptBeacon>{{1, 2, 2, -1}, {1, 3, 1, 0.4}, {9, 9, 0, -1}}));
    // `beacons` with nothing after it is a valid command with an empty list, not a mistake.
    EXPECT_TRUE((*commands)[4].beacons.empty());
    EXPECT_EQ((*commands)[5].numbers, (std::vector<double>{0, -1.5, 2}));

    // A written distance of -1 is refused, which leaves -1 in a parsed beacon free to mean that
    // none was given.
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"location 52\n", "line 1: location takes a latitude and a longitude"},
        {"location 95 4\n", "line 1: a latitude lies between -90 and 90, a longitude between -180 and 180"},
        {"location north 4\n", "line 1: \"north\" is not a number"},
        {"enter\n", "line 1: enter takes one region"},
        {"exit \"\"\n", "line 1: exit needs a region that is not empty"},
        {"beacons 1/2\n", "line 1: \"1/2\" is no beacon like 1/2/near or 1/2/near/0.8"},
        {"beacons 1/2/close\n", "line 1: \"1/2/close\" is no beacon like 1/2/near or 1/2/near/0.8"},
        {"beacons 70000/2/near\n", "line 1: \"70000/2/near\" is no beacon like 1/2/near or 1/2/near/0.8"},
        {"beacons 1/2/near/-1\n", "line 1: \"1/2/near/-1\" is no beacon like 1/2/near or 1/2/near/0.8"},
        {"motion 1 2\n", "line 1: motion takes three numbers"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(EventScript::parse(c.script, &why)) << c.script;
        EXPECT_EQ(why, c.error) << c.script;
    }
}

TEST(EventScript, CommandsThatTakeNoArgumentRefuseOne) {
    struct Case {
        Kind kind;
        const char* name;
        const char* script;     // the command is its second line
        const char* withWord;   // the command given an argument
    };
    const Case cases[] = {
        {Kind::PullToRefresh, "pull-to-refresh", "wait-for-screen\npull-to-refresh\n", "pull-to-refresh hard\n"},
        {Kind::Clear, "clear", "tap Town\nclear\ntype Oslo\n", "clear all\n"},
    };
    for (const Case& c : cases) {
        // Adds the command's name to each failure in this round, as the checks below are the same
        // for all cases.
        SCOPED_TRACE(c.name);
        auto commands = EventScript::parse(c.script);
        ASSERT_TRUE(commands);
        // At least two, not exactly two: the script for `clear` has a third command, and only the
        // second is looked at.
        ASSERT_GE(commands->size(), 2u);
        EXPECT_EQ((*commands)[1], command(c.kind, 2));
        // Compares the characters; a plain equality check would compare the two pointers.
        EXPECT_STREQ(EventScript::commandName(c.kind), c.name);
        std::string why;
        EXPECT_FALSE(EventScript::parse(c.withWord, &why));
        EXPECT_EQ(why, std::string("line 1: ") + c.name + " takes no argument");
    }
}

TEST(EventScript, BackTakesAtMostTheButtonsTitle) {
    auto commands = EventScript::parse("back\nback \"My list\"\n");
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), 2u);
    // Without a title the text stays empty, and `back ""` is refused below, so an empty text can
    // only mean that no title was given.
    EXPECT_EQ((*commands)[0], command(Kind::Back, 1));
    EventScriptCommand titled = command(Kind::Back, 2);
    titled.text = "My list";
    EXPECT_EQ((*commands)[1], titled);
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"back My list\n", "line 1: back takes at most the back button's title (quote it when it has blanks)"},
        {"back \"\"\n", "line 1: back needs a title that is not empty"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(EventScript::parse(c.script, &why)) << c.script;
        EXPECT_EQ(why, c.error) << c.script;
    }
}

TEST(EventScript, TapCalloutTakesThePinsTitleAndASide) {
    auto commands = EventScript::parse("tap-callout \"North pier\"\ntap-callout Gate left\ntap-callout Gate right\n");
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), 3u);
    // The side is kept in the value: right is 1 and left is 2. A callout without a side gets 1,
    // the same as one with `right` written out.
    EXPECT_EQ((*commands)[0], withValue(command(Kind::TapCallout, 1, 0, "North pier"), 1));
    EXPECT_EQ((*commands)[1], withValue(command(Kind::TapCallout, 2, 0, "Gate"), 2));
    EXPECT_EQ((*commands)[2], withValue(command(Kind::TapCallout, 3, 0, "Gate"), 1));
    EXPECT_STREQ(EventScript::commandName(Kind::TapCallout), "tap-callout");
    // A wrong second word is named in its own message, while a missing title or a third word gets
    // the one that tells what the command takes.
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"tap-callout\n", "line 1: tap-callout takes the pin's title and at most right or left"},
        {"tap-callout Gate up\n", "line 1: \"up\" is not right or left"},
        {"tap-callout Gate left now\n", "line 1: tap-callout takes the pin's title and at most right or left"},
        {"tap-callout \"\"\n", "line 1: tap-callout needs a title that is not empty"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(EventScript::parse(c.script, &why)) << c.script;
        EXPECT_EQ(why, c.error) << c.script;
    }
}

}  // namespace kx
