#include <gtest/gtest.h>

#include <algorithm>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/StringDrawing.h"

using plat::Color;
using plat::Font;
using plat::GraphicsContext;
using plat::LineBreakMode;
using plat::Point;
using plat::Rect;
using plat::Size;
using plat::TextAlignment;
namespace SD = plat::StringDrawing;

namespace {

// The pixel box holding every pixel of some coverage, in device pixels; empty when none.
struct Box {
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    bool empty() const { return maxX < 0; }
    double midX() const { return (minX + maxX + 1) / 2.0; }
};

Box inkBox(const GraphicsContext& g, int fromY = 0, int toY = -1) {
    Box b;
    if (toY < 0) toY = g.pixelHeight();
    for (int y = fromY; y < toY; ++y) {
        for (int x = 0; x < g.pixelWidth(); ++x) {
            if (g.pixelAt(x, y).alpha > 0.25) {
                b.minX = std::min(b.minX, x);
                b.maxX = std::max(b.maxX, x);
                b.minY = std::min(b.minY, y);
                b.maxY = std::max(b.maxY, y);
            }
        }
    }
    return b;
}

}  // namespace

TEST(TextDraw, AtAPointInkLiesInTheMeasuredBox) {
    GraphicsContext g({200, 60}, 1);
    auto font = Font::systemFontOfSize(17);
    Size drawn = SD::drawAtPointWithFont(g, "Hello, world", {10, 12}, *font);
    EXPECT_EQ(drawn, SD::sizeWithFont("Hello, world", *font));
    Box b = inkBox(g);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.minX, 10);
    EXPECT_LE(b.minX, 12);  // the H's stem starts a point or so in
    EXPECT_LE(b.maxX, 10 + drawn.width);
    EXPECT_GE(b.minY, 12);
    EXPECT_LE(b.maxY, 12 + drawn.height);
    // The baseline lies an ascender below the top: "Hello" has no descender, the comma does.
    EXPECT_NEAR(inkBox(g, 0, int(12 + font->ascender())).maxY, 12 + font->ascender(), 1.5);
}

TEST(TextDraw, FillColourAndAContextScale) {
    GraphicsContext g({100, 30}, 2);
    g.setFillColor(Color::rgba(0, 0, 1));
    SD::drawAtPointWithFont(g, "lllll", {0, 0}, *Font::boldSystemFontOfSize(20));
    Box b = inkBox(g);
    ASSERT_FALSE(b.empty());
    // Device pixels: the text spans twice as many as points.
    EXPECT_GT(b.maxY, 20);
    int blue = 0, other = 0;
    for (int y = b.minY; y <= b.maxY; ++y) {
        for (int x = b.minX; x <= b.maxX; ++x) {
            Color c = g.pixelAt(x, y);
            if (c.alpha > 0.9) (c.blue > 0.9 && c.red < 0.1 && c.green < 0.1 ? blue : other)++;
        }
    }
    EXPECT_GT(blue, 50);
    EXPECT_EQ(other, 0);
}

TEST(TextDraw, AlignmentMovesTheLineInItsRect) {
    auto font = Font::systemFontOfSize(17);
    const Rect rect(20, 5, 200, 40);
    const double width = SD::sizeWithFont("Hello", *font).width;
    struct Case {
        TextAlignment alignment;
        double expectedMid;
    };
    for (Case c : {Case{TextAlignment::Left, 20 + width / 2}, Case{TextAlignment::Center, 120},
                   Case{TextAlignment::Right, 220 - width / 2}, Case{TextAlignment::Justified, 20 + width / 2}}) {
        SCOPED_TRACE(int(c.alignment));
        GraphicsContext g({240, 50}, 1);
        SD::drawInRectWithFontLineBreakModeAlignment(g, "Hello", rect, *font, LineBreakMode::WordWrap, c.alignment);
        Box b = inkBox(g);
        ASSERT_FALSE(b.empty());
        EXPECT_NEAR(b.midX(), c.expectedMid, 2);
        EXPECT_GE(b.minX, 20);
        EXPECT_LE(b.maxX, 220);
    }
}

TEST(TextDraw, WrappedLinesStayInTheRectAndJustifiedLinesFillIt) {
    auto font = Font::systemFontOfSize(14);
    const char* text = "the quick brown fox jumps over the lazy dog again and again";
    const Rect rect(0, 0, 150, 1000);
    Size measured = SD::sizeWithFontConstrainedToSizeLineBreakMode(text, *font, rect.size, LineBreakMode::WordWrap);
    ASSERT_GT(measured.height, 3 * font->lineHeight());

    GraphicsContext left({160, 120}, 1), justified({160, 120}, 1);
    Size drawn = SD::drawInRectWithFontLineBreakModeAlignment(left, text, rect, *font, LineBreakMode::WordWrap,
                                                              TextAlignment::Left);
    SD::drawInRectWithFontLineBreakModeAlignment(justified, text, rect, *font, LineBreakMode::WordWrap,
                                                 TextAlignment::Justified);
    EXPECT_EQ(drawn, measured);
    Box all = inkBox(left);
    EXPECT_LE(all.maxX, 150);
    EXPECT_LE(all.maxY, measured.height);

    // The first line: justified reaches the right edge, left-aligned stops short of it.
    int firstLineEnd = int(font->lineHeight());
    Box leftFirst = inkBox(left, 0, firstLineEnd), justFirst = inkBox(justified, 0, firstLineEnd);
    EXPECT_GE(justFirst.maxX, 147);
    EXPECT_LT(leftFirst.maxX, justFirst.maxX - 3);
    // The last line of the paragraph stays left in both.
    int lastTop = int(measured.height - font->lineHeight()) + 1;
    EXPECT_EQ(inkBox(left, lastTop).maxX, inkBox(justified, lastTop).maxX);
}

TEST(TextDraw, LimitsOfTheRectAndTheWidth) {
    auto font = Font::systemFontOfSize(17);
    const char* text = "Hello there world";

    // Two lines fit a 40-point rect; the rest is not drawn below it.
    GraphicsContext g({100, 100}, 1);
    Size drawn = SD::drawInRectWithFontLineBreakMode(g, text, Rect(0, 0, 60, 40), *font, LineBreakMode::TruncateTail);
    EXPECT_EQ(drawn, (Size{56, 40}));
    EXPECT_LT(inkBox(g).maxY, 40);

    // A clipped single line is cut at the width; a tail-truncated one ends inside it.
    GraphicsContext clip({200, 30}, 1), tail({200, 30}, 1);
    SD::drawAtPointForWidthWithFontLineBreakMode(clip, text, {0, 0}, 60, *font, LineBreakMode::Clip);
    SD::drawAtPointForWidthWithFontLineBreakMode(tail, text, {0, 0}, 60, *font, LineBreakMode::TruncateTail);
    EXPECT_LT(inkBox(clip).maxX, 60);
    EXPECT_GE(inkBox(clip).maxX, 57);
    EXPECT_LT(inkBox(tail).maxX, 56);

    // A middle ellipsis sits between the two ends with no gap after it: the line is as
    // narrow as measured.
    GraphicsContext middle({200, 30}, 1);
    Size m = SD::drawAtPointForWidthWithFontLineBreakMode(middle, text, {0, 0}, 60, *font, LineBreakMode::TruncateMiddle);
    EXPECT_LE(inkBox(middle).maxX, m.width);
    EXPECT_GE(inkBox(middle).maxX, m.width - 3);

    // Nothing to draw.
    GraphicsContext none({50, 50}, 1);
    EXPECT_EQ(SD::drawInRectWithFont(none, "", Rect(0, 0, 50, 50), *font), Size{});
    EXPECT_EQ(SD::drawInRectWithFont(none, "Hello", Rect(0, 0, 0, 50), *font), Size{});
    EXPECT_TRUE(inkBox(none).empty());
}

TEST(TextDraw, CurrentStateAppliesAndIsLeftAsItWas) {
    auto font = Font::systemFontOfSize(17);
    GraphicsContext g({200, 60}, 1);
    g.translateCTM(50, 10);
    g.setAlpha(0.5);
    SD::drawAtPointWithFont(g, "Hello", {0, 0}, *font);
    Box b = inkBox(g);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.minX, 50);
    EXPECT_GE(b.minY, 10);
    double maxAlpha = 0;
    for (int y = b.minY; y <= b.maxY; ++y)
        for (int x = b.minX; x <= b.maxX; ++x) maxAlpha = std::max(maxAlpha, g.pixelAt(x, y).alpha);
    EXPECT_NEAR(maxAlpha, 0.5, 0.02);
    // The text drawing changed nothing of the context's own state.
    EXPECT_EQ(g.getCTM(), plat::AffineTransform::makeTranslation(50, 10));
    EXPECT_EQ(g.fillColor(), Color::blackColor());
}
