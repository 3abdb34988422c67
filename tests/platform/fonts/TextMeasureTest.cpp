/*
 * Checks which lines a text is laid out in and what size it measures. Table rows pair a text and
 * its options with the expected lines and height; check() puts a row through both lineTexts and
 * measureText and works out the expected width from a small table of advance widths. The remaining
 * tests cover empty and malformed input, shrinking to a width, the measurement cache, several
 * threads at once, and a child process started under a misleading font configuration.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/graphics/StringDrawing.h"

using plat::Font;
using plat::LineBreakMode;
using plat::Size;
using plat::TextLayoutOptions;
namespace SD = plat::StringDrawing;

namespace {

// Advance widths of the sans faces in font units (2048 per em): the published widths of the
// face the Liberation Sans metrics copy, an oracle independent of our layout code.
double sansUnits(std::string_view text) {
    // at() throws on a character that is missing here, so a new case can need a new entry. As an
    // example, "Hello" is 1479 + 1139 + 455 + 455 + 1139 = 4667 units, which at 17 points is 38.74
    // and rounds up to 39.
    static const std::map<std::string, int> advance = {
        {"H", 1479}, {"a", 1139}, {"b", 1139}, {"d", 1139}, {"e", 1139}, {"f", 569}, {"h", 1139},
        {"l", 455},  {"o", 1139}, {"r", 682},  {"t", 569},  {"u", 1139}, {"w", 1479}, {",", 569},
        {" ", 569},  {"\u2026", 2048},
    };
    double sum = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Two lengths of UTF-8 sequence are told apart: a lead byte from 0xE0 up takes three
        // bytes, as the ellipsis does (E2 80 A6), and any other byte stands alone. The keys
        // therefore have to be ASCII or three-byte characters.
        std::size_t n = (static_cast<unsigned char>(text[i]) >= 0xE0) ? 3 : 1;
        sum += advance.at(std::string(text.substr(i, n)));
        i += n;
    }
    return sum;
}
// The platform's rounding: up to whole points.
double widthAt17(std::string_view text) { return std::ceil(sansUnits(text) * 17 / 2048); }

TextLayoutOptions oneLine(double width, LineBreakMode mode) {
    TextLayoutOptions o;
    o.singleLine = true;
    o.bounds.width = width;
    o.lineBreakMode = mode;
    return o;
}
// With lines at 0 the count is not limited and the height alone decides how many lines are shown.
TextLayoutOptions wrapped(double width, double height, LineBreakMode mode, int lines = 0) {
    TextLayoutOptions o;
    o.bounds = {width, height};
    o.lineBreakMode = mode;
    o.numberOfLines = lines;
    return o;
}

const double kInf = TextLayoutOptions::kNoTextLimit;
// Helvetica 17: 19.548 between lines, so n lines are ceil(n × 19.548) high.
constexpr double kOne = 20, kTwo = 40, kThree = 59, kFour = 79;

// The lines must match exactly, including the space a wrapped line keeps at its end ("Hello "),
// even though the width leaves it out. A negative width means that check() derives it from the
// lines; zero would count as a given width.
struct Case {
    const char* what;
    const char* text;
    TextLayoutOptions options;
    std::vector<std::string> lines;  // as shown
    double height;
    double width = -1;  // when the oracle cannot give it
};

// A wrapped line's trailing spaces are not part of its width.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void check(const Case& c) {
    SCOPED_TRACE(c.what);
    auto font = Font::fontWithNameSize("Helvetica", 17);
    EXPECT_EQ(plat::lineTexts(c.text, *font, c.options), c.lines);
    double widest = 0;
    // The measured box is as wide as its widest line: "Hello ", "there " and "world" come to 39,
    // 39 and 41 points, so 41 is expected.
    for (const auto& l : c.lines) widest = std::max(widest, widthAt17(trimmed(l)));
    Size size = plat::measureText(c.text, *font, c.options);
    EXPECT_EQ(size.width, c.width >= 0 ? c.width : widest);
    EXPECT_EQ(size.height, c.height);
}

}  // namespace

TEST(TextMeasure, OneLine) {
    // The widths behind the 60-point rows: "Hello" takes 38.7 and "Hello there" 82.2, so word wrap
    // keeps one word. "Hello th" takes 57.6 and one more character 67.1. "Hello…" takes 55.7, but
    // 60.5 if the space stayed before the ellipsis. The clip row states its width because its line
    // is still the whole text, for which the table would give 128.
    const Case cases[] = {
        {"unlimited", "Hello, world", oneLine(kInf, LineBreakMode::WordWrap), {"Hello, world"}, kOne},
        {"line breaks show as spaces", "Hello\nworld\r\nfoo", oneLine(kInf, LineBreakMode::WordWrap),
         {"Hello world foo"}, kOne},
        {"fits the width whatever the mode", "Hello", oneLine(200, LineBreakMode::TruncateTail), {"Hello"}, kOne},
        // Within 60 points: word wrap keeps the words that fit, char wrap the characters.
        {"word wrap", "Hello there world", oneLine(60, LineBreakMode::WordWrap), {"Hello "}, kOne},
        {"char wrap", "Hello there world", oneLine(60, LineBreakMode::CharacterWrap), {"Hello th"}, kOne},
        {"clip: cut at the width", "Hello there world", oneLine(60, LineBreakMode::Clip), {"Hello there world"}, kOne,
         60},
        {"truncate head", "Hello there world", oneLine(60, LineBreakMode::TruncateHead), {"\u2026world"}, kOne},
        {"truncate tail", "Hello there world", oneLine(60, LineBreakMode::TruncateTail), {"Hello\u2026"}, kOne},
        {"truncate middle", "Hello there world", oneLine(60, LineBreakMode::TruncateMiddle), {"He\u2026rld"}, kOne},
        {"truncating the flattened lines", "Hello\nthere\nworld", oneLine(60, LineBreakMode::TruncateTail),
         {"Hello\u2026"}, kOne},
    };
    for (const Case& c : cases) check(c);
}

TEST(TextMeasure, WrappedInABound) {
    // Two lines need 39.1 points and a third 58.6, hence two in a height of 40; a height of 5
    // still shows one. In the last line "the…rld" takes 59.5 of the 60 points. The long word
    // breaks after "Helloo", 48.2 points wide, because another o would make 57.6 against a bound
    // of 50.
    const Case cases[] = {
        // 60 × 40 holds two lines of 19.548.
        {"word wrap", "Hello there world", wrapped(60, 40, LineBreakMode::WordWrap), {"Hello ", "there "}, kTwo},
        {"char wrap", "Hello there world", wrapped(60, 40, LineBreakMode::CharacterWrap), {"Hello th", "ere wor"},
         kTwo},
        {"clip wraps words", "Hello there world", wrapped(60, 40, LineBreakMode::Clip), {"Hello ", "there "}, kTwo},
        // The last line shown takes the rest of the text, truncated.
        {"truncate head", "Hello there world", wrapped(60, 40, LineBreakMode::TruncateHead),
         {"Hello ", "\u2026world"}, kTwo},
        {"truncate tail", "Hello there world", wrapped(60, 40, LineBreakMode::TruncateTail),
         {"Hello ", "there\u2026"}, kTwo},
        {"truncate middle", "Hello there world", wrapped(60, 40, LineBreakMode::TruncateMiddle),
         {"Hello ", "the\u2026rld"}, kTwo},
        {"no ellipsis when all fits", "Hello there world", wrapped(60, kInf, LineBreakMode::TruncateTail),
         {"Hello ", "there ", "world"}, kThree},
        {"at least one line", "Hello there world", wrapped(60, 5, LineBreakMode::WordWrap), {"Hello "}, kOne},
        {"line limit", "Hello there world", wrapped(60, kInf, LineBreakMode::TruncateTail, 2),
         {"Hello ", "there\u2026"}, kTwo},
        {"a long word breaks between characters", "Helloooooooooooo", wrapped(50, kInf, LineBreakMode::WordWrap),
         {"Helloo", "ooooo", "ooooo"}, kThree, 49},
        {"the text's own line breaks", "hello\nworld\n\nfour", wrapped(200, kInf, LineBreakMode::WordWrap),
         {"hello", "world", "", "four"}, kFour},
        {"a line break at the end starts an empty line", "world\n", wrapped(200, kInf, LineBreakMode::WordWrap),
         {"world", ""}, kTwo},
    };
    for (const Case& c : cases) check(c);
}

TEST(TextMeasure, NothingToShowMeasuresZero) {
    auto font = Font::systemFontOfSize(17);
    auto zeroFont = Font::systemFontOfSize(0);
    EXPECT_EQ(SD::sizeWithFont("", *font), Size{});
    EXPECT_EQ(SD::sizeWithFontConstrainedToSizeLineBreakMode("", *font, {100, 100}, LineBreakMode::WordWrap), Size{});
    EXPECT_EQ(SD::sizeWithFont("Hello", *zeroFont), Size{});
    // A width of zero or less gives an empty size even in a truncating mode, not a lone ellipsis.
    // NaN needs its own case because it compares false with every number, so a test for "zero or
    // less" does not catch it.
    EXPECT_EQ(SD::sizeWithFontForWidthLineBreakMode("Hello", *font, 0, LineBreakMode::TruncateTail), Size{});
    EXPECT_EQ(SD::sizeWithFontForWidthLineBreakMode("Hello", *font, -5, LineBreakMode::Clip), Size{});
    EXPECT_EQ(SD::sizeWithFontForWidthLineBreakMode("Hello", *font, std::nan(""), LineBreakMode::Clip), Size{});
    EXPECT_TRUE(plat::lineTexts("", *font, TextLayoutOptions{}).empty());
}

TEST(TextMeasure, MalformedTextIsMeasuredNotRejected) {
    auto font = Font::systemFontOfSize(17);
    // A bad byte reads as U+FFFD; a NUL character is dropped instead of ending the text.
    Size bad = SD::sizeWithFont(std::string_view("ab\xff", 3), *font);
    EXPECT_GT(bad.width, SD::sizeWithFont("ab", *font).width);
    // The length is passed explicitly, since a view made from the bare literal would end at the
    // NUL and hold just "ab".
    EXPECT_EQ(SD::sizeWithFont(std::string_view("ab\0ab", 5), *font), SD::sizeWithFont("abab", *font));
}

TEST(TextMeasure, PlatformOperationsAgreeWithTheOptions) {
    auto font = Font::fontWithNameSize("Helvetica", 17);
    EXPECT_EQ(SD::sizeWithFont("Hello, world", *font), (Size{widthAt17("Hello, world"), kOne}));
    EXPECT_EQ(SD::sizeWithFontForWidthLineBreakMode("Hello there world", *font, 60, LineBreakMode::TruncateTail),
              (Size{widthAt17("Hello\u2026"), kOne}));
    // Three lines are 59 high, and "world" at 41 points is the widest of them.
    EXPECT_EQ(SD::sizeWithFontConstrainedToSizeLineBreakMode("Hello there world", *font, {60, 1000},
                                                             LineBreakMode::WordWrap),
              (Size{widthAt17("world"), kThree}));
    // Bold is wider; the serif face is another font altogether.
    EXPECT_GT(SD::sizeWithFont("Hello", *Font::boldSystemFontOfSize(17)).width, SD::sizeWithFont("Hello", *font).width);
    EXPECT_NE(SD::sizeWithFont("Hello", *Font::fontWithNameSize("TimesNewRomanPSMT", 17)).width,
              SD::sizeWithFont("Hello", *font).width);
}

TEST(TextMeasure, ShrinkingToFitAWidth) {
    auto font = Font::fontWithNameSize("Helvetica", 17);
    const std::string text = "Hello there world";
    const double natural = sansUnits(text) * 17 / 2048;  // 127.6
    // Receives the size settled on. The three calls below share it, so each group of checks has to
    // follow its own call.
    double actual = 0;

    // Fits already: the font's own size.
    Size s = SD::sizeWithFontMinFontSizeActualFontSizeForWidthLineBreakMode(text, *font, 8, &actual, 200,
                                                                            LineBreakMode::TruncateTail);
    EXPECT_EQ(actual, 17);
    EXPECT_EQ(s, SD::sizeWithFont(text, *font));

    // Shrinks to about the proportional size, and the text then fits whole.
    s = SD::sizeWithFontMinFontSizeActualFontSizeForWidthLineBreakMode(text, *font, 8, &actual, 100,
                                                                       LineBreakMode::TruncateTail);
    // Width grows in proportion to size, so the largest size that fits is 17 × 100 / 127.6 =
    // 13.33. The result may fall short of that by less than 2 percent, to just above 13.06, but
    // may not exceed it.
    EXPECT_LE(actual, 17 * 100 / natural);
    EXPECT_GT(actual, 17 * 100 / natural * 0.98);
    EXPECT_LE(s.width, 100);
    // Laid out again at the size found, the text must come back as one line without an ellipsis.
    EXPECT_EQ(plat::lineTexts(text, *font->fontWithSize(actual), oneLine(100, LineBreakMode::TruncateTail)),
              std::vector<std::string>{text});

    // Stops at the minimum, and the mode then truncates.
    s = SD::sizeWithFontMinFontSizeActualFontSizeForWidthLineBreakMode(text, *font, 12, &actual, 60,
                                                                       LineBreakMode::TruncateTail);
    // Fitting 60 points would take a size of about 8, below the minimum of 12. At 12 the text is
    // still 90 points wide, so the result has to equal an ordinary truncated measurement at that
    // size.
    EXPECT_EQ(actual, 12);
    EXPECT_EQ(s, SD::sizeWithFontForWidthLineBreakMode(text, *font->fontWithSize(12), 60, LineBreakMode::TruncateTail));
    EXPECT_EQ(plat::lineTexts(text, *font->fontWithSize(12), oneLine(60, LineBreakMode::TruncateTail)).at(0).find("\u2026") != std::string::npos, true);
}

TEST(TextMeasure, SizesAreStableAndTheCacheChangesNothing) {
    auto font = Font::fontWithNameSize("HelveticaNeue-Medium", 14);
    const std::vector<std::string> texts = {"Title", "A longer piece of text that wraps", "x\ny", "\u00e9t\u00e9 \u4e2d\u6587"};
    std::vector<Size> cold;
    // The reference sizes are taken with the cache off, so they cannot come from a stored entry.
    // It goes back on before the passes, which would otherwise not exercise it.
    plat::setTextMeasurementCacheEnabled(false);
    for (const auto& t : texts) cold.push_back(SD::sizeWithFontConstrainedToSizeLineBreakMode(t, *font, {80, 1000}, LineBreakMode::WordWrap));
    plat::setTextMeasurementCacheEnabled(true);
    // Two passes, so that the second can be answered from entries the first one stored; both must
    // give the reference sizes.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Size s = SD::sizeWithFontConstrainedToSizeLineBreakMode(texts[i], *font, {80, 1000}, LineBreakMode::WordWrap);
            EXPECT_EQ(s, cold[i]) << texts[i] << " pass " << pass;
            // Equal to its own ceiling means a whole number of points.
            EXPECT_EQ(s.width, std::ceil(s.width));
            EXPECT_EQ(s.height, std::ceil(s.height));
        }
    }
    // Entries are told apart by every option, not only the text.
    EXPECT_NE(SD::sizeWithFontConstrainedToSizeLineBreakMode(texts[1], *font, {80, 1000}, LineBreakMode::WordWrap),
              SD::sizeWithFontConstrainedToSizeLineBreakMode(texts[1], *font, {200, 1000}, LineBreakMode::WordWrap));
    EXPECT_NE(SD::sizeWithFont("Title", *font), SD::sizeWithFont("Title", *font->fontWithSize(15)));
}

TEST(TextMeasure, ConcurrentMeasuringAgreesWithSerial) {
    auto font = Font::systemFontOfSize(13);
    std::vector<std::string> texts;
    // The multiplied number makes the 200 texts differ from one another and vary in length, from
    // "item 0" to "item 1575881".
    for (int i = 0; i < 200; ++i) texts.push_back("item " + std::to_string(i * 7919) + " of the list");
    std::vector<Size> expected;
    for (const auto& t : texts) expected.push_back(SD::sizeWithFontForWidthLineBreakMode(t, *font, 90, LineBreakMode::TruncateMiddle));
    // Measuring the reference sizes may have filled the cache. Cleared, it makes the threads
    // compute and store the same entries at the same time instead of just reading them.
    plat::clearTextMeasurementCache();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // Everything is captured by reference, so the threads must be joined before this scope
        // ends. They only read the texts, the font and the expected sizes; the one thing they
        // write here is the atomic counter.
        threads.emplace_back([&] {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (SD::sizeWithFontForWidthLineBreakMode(texts[i], *font, 90, LineBreakMode::TruncateMiddle) != expected[i]) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
}

// The machine's own font configuration is never read: a process whose fontconfig files send
// every family to another face still measures the same.
TEST(TextMeasure, MachineFontConfigurationIsIgnored) {
    // This body runs in two processes. The parent finds no KX_TEXT_CHILD and starts the same
    // binary again with it set; the child finds a file path there, writes its measurement to that
    // file and returns before the part that would start another child. If the file cannot be
    // opened, the assertion fails the child, and the parent sees that in its exit status.
    if (const char* child = std::getenv("KX_TEXT_CHILD")) {
        auto font = Font::systemFontOfSize(17);
        Size s = SD::sizeWithFontConstrainedToSizeLineBreakMode("Hello there world, measured elsewhere", *font,
                                                                {90, 1000}, LineBreakMode::WordWrap);
        std::FILE* out = std::fopen(child, "w");
        ASSERT_NE(out, nullptr);
        // Sizes are whole points, so %g loses nothing at these magnitudes.
        std::fprintf(out, "%g %g", s.width, s.height);
        std::fclose(out);
        return;
    }
    // The process id keeps runs that go on at the same time in separate folders.
    auto dir = std::filesystem::temp_directory_path() / ("kx-text-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The inner block closes the stream, and so flushes the file, before the child is started.
        // If these rules took effect, text would be set in DejaVu Serif at 30 pixels with hinting
        // on, which would change the measured size.
        std::ofstream conf(dir / "fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>/usr/share/fonts</dir>\n"
                "<match target=\"pattern\"><edit name=\"family\" mode=\"assign\" binding=\"strong\">"
                "<string>DejaVu Serif</string></edit></match>\n"
                "<match target=\"pattern\"><edit name=\"pixelsize\" mode=\"assign\"><double>30</double></edit></match>\n"
                "<match target=\"font\"><edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit></match>\n"
                "</fontconfig>\n";
    }
    std::string result = (dir / "result").string();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Must spell this test's full name. After a rename without a change here the child would
    // select no test and write no result, and the comparison at the end would fail on a size of 0
    // × 0.
    std::string filter = "--gtest_filter=TextMeasure.MachineFontConfigurationIsIgnored";
    // The child's environment is built from nothing instead of inherited. The variables point
    // fontconfig's file, search path, user folders and system root at the temporary folder, and
    // LANG changes the default language it works with.
    std::vector<std::string> env = {"KX_TEXT_CHILD=" + result, "FONTCONFIG_FILE=" + (dir / "fonts.conf").string(),
                                    "FONTCONFIG_PATH=" + dir.string(), "XDG_CONFIG_HOME=" + dir.string(),
                                    "HOME=" + dir.string(), "LANG=ja_JP.UTF-8", "FONTCONFIG_SYSROOT=" + dir.string()};
    // Only sanitizer options and PATH are carried over. GoogleTest's own variables stay behind, so
    // sharding or an output file set for the parent does not affect the child.
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("ASAN_", 0) == 0 || s.rfind("LSAN_", 0) == 0 || s.rfind("UBSAN_", 0) == 0 || s.rfind("TSAN_", 0) == 0 ||
            s.rfind("PATH=", 0) == 0) {
            env.push_back(s);
        }
    }
    std::vector<char*> envp, argv = {self.data(), filter.data(), nullptr};
    // Takes pointers into the strings, so env must be complete by now: another push_back could
    // move them. Both pointer arrays end in a null entry, as posix_spawn requires.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Exit status 0 means the child ended normally and no assertion in it failed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Both stay 0 if the file is missing, which cannot match the size measured here. The file has
    // to be read before the folder is removed.
    double w = 0, h = 0;
    std::ifstream in(result);
    in >> w >> h;
    std::filesystem::remove_all(dir);
    auto font = Font::systemFontOfSize(17);
    Size here = SD::sizeWithFontConstrainedToSizeLineBreakMode("Hello there world, measured elsewhere", *font,
                                                               {90, 1000}, LineBreakMode::WordWrap);
    EXPECT_EQ((Size{w, h}), here);
    // More than 40 points means at least three lines at this size, so the comparison covers line
    // breaking as well as widths.
    EXPECT_GT(here.height, 40);
}
