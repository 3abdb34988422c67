#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "support/ReferenceImage.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/CairoAccess.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace plat::test {
namespace {

// A view that draws a blue square inset by a quarter of its size, nothing else.
struct Square : View {
    using View::View;
    void drawRect(const Rect&) override {
        auto* ctx = currentContext();
        ctx->setFillColor(Color::blueColor());
        Rect b = bounds();
        ctx->fillRect(b.insetBy(b.width() / 4, b.height() / 4));
    }
};

struct Labelled : View {
    using View::View;
    std::string text;
    std::string dumpText() const override { return text; }
};

::testing::AssertionResult near(const Color& got, const Color& want) {
    const double tol = 0.02;
    if (std::abs(got.red - want.red) <= tol && std::abs(got.green - want.green) <= tol &&
        std::abs(got.blue - want.blue) <= tol && std::abs(got.alpha - want.alpha) <= tol) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << got.description() << ", want " << want.description();
}

using Rendering = UiTest;

TEST_F(Rendering, WindowTreeRendersAtTheScreenScale) {
    window->setBackgroundColor(Color::whiteColor());
    auto rounded = addView(window, Rect(10, 10, 100, 100));
    rounded->setBackgroundColor(Color::redColor());
    rounded->layer().setCornerRadius(20);
    rounded->layer().setMasksToBounds(true);
    auto clipped = addView(rounded, Rect(50, 50, 100, 100));
    clipped->setBackgroundColor(Color::blueColor());
    auto faded = addView(window, Rect(150, 10, 100, 50));
    faded->setBackgroundColor(Color::greenColor());
    faded->setAlpha(0.5);
    // A half-faded group: its two overlapping opaque subviews do not show through each other.
    auto group = addView(window, Rect(260, 10, 50, 50));
    group->setAlpha(0.5);
    auto under = addView(group, Rect(0, 0, 50, 50));
    under->setBackgroundColor(Color::redColor());
    auto over = addView(group, Rect(0, 0, 25, 50));
    over->setBackgroundColor(Color::blueColor());
    auto hidden = addView(window, Rect(150, 100, 50, 50));
    hidden->setBackgroundColor(Color::blackColor());
    hidden->setHidden(true);
    auto bordered = addView(window, Rect(10, 200, 100, 50));
    bordered->setBackgroundColor(Color::yellowColor());
    bordered->layer().setBorderWidth(4);
    bordered->layer().setBorderColor(Color::blackColor());
    auto square = addView<Square>(window, Rect(150, 200, 100, 100));
    // Scrolled content: the bounds origin moves what is inside.
    auto scroller = addView(window, Rect(10, 300, 100, 100));
    scroller->setBounds(Rect(0, 50, 100, 100));
    scroller->setClipsToBounds(true);
    auto content = addView(scroller, Rect(0, 0, 100, 100));
    content->setBackgroundColor(Color::magentaColor());
    turn();

    auto image = window->renderImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), 640);
    EXPECT_EQ(image->pixelHeight(), 960);
    EXPECT_EQ(image->scale(), 2);

    std::string path = ::testing::TempDir() + "kx_ui_render.png";
    ASSERT_TRUE(window->writePNG(path));
    auto back = Image::fromFile(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pixelWidth(), 640);
    if (const char* keep = std::getenv("KX_KEEP_RENDER")) {
        EXPECT_TRUE(FileManager::writeData(back->pngData(), keep, true));
    }
    std::remove(path.c_str());

    auto at = [&](double x, double y) { return image->pixelAt(int(x * 2), int(y * 2)); };
    const Color white = Color::whiteColor();
    struct Probe {
        const char* what;
        Point p;
        Color want;
    };
    const Probe probes[] = {
        {"background", {300, 450}, white},
        {"rounded view", {30, 60}, Color::redColor()},
        {"outside its rounded corner", {11, 11}, white},
        {"subview inside the clip", {100, 100}, Color::blueColor()},
        {"subview outside the rounded corner", {107, 107}, white},
        {"subview clipped away", {130, 130}, white},
        {"half-transparent green on white", {200, 30}, Color::rgba(0.5, 1, 0.5)},
        {"hidden view", {175, 125}, white},
        {"faded group, front subview only", {265, 30}, Color::rgba(0.5, 0.5, 1)},
        {"faded group, back subview", {300, 30}, Color::rgba(1, 0.5, 0.5)},
        {"border", {11, 201}, Color::blackColor()},
        {"inside the border", {60, 225}, Color::yellowColor()},
        {"drawn square", {200, 250}, Color::blueColor()},
        {"outside the drawn square", {155, 205}, white},
        {"scrolled content shows its lower half", {60, 320}, Color::magentaColor()},
        {"below the scrolled content", {60, 380}, white},
    };
    for (const auto& probe : probes) {
        EXPECT_TRUE(near(at(probe.p.x, probe.p.y), probe.want)) << probe.what;
    }
}

TEST_F(Rendering, TheDeviceProfileSetsTheWindowAndImageSize) {
    ASSERT_TRUE(Device::useProfileNamed("tablet"));
    auto tablet = std::make_shared<Window>();
    EXPECT_EQ(tablet->frame(), Rect(0, 0, 768, 1024));
    tablet->setBackgroundColor(Color::redColor());
    auto image = tablet->renderImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), 1536);
    EXPECT_EQ(image->pixelHeight(), 2048);
    EXPECT_TRUE(near(image->pixelAt(1535, 2047), Color::redColor())) << "a window not shown still renders";
    Device::resetProfile();

    auto empty = std::make_shared<Window>(Rect(0, 0, 0, 100));
    EXPECT_EQ(empty->renderImage(), nullptr);
    std::string path = ::testing::TempDir() + "kx_ui_empty.png";
    EXPECT_FALSE(empty->writePNG(path));
    EXPECT_FALSE(FileManager::fileExistsAtPath(path));
}

TEST_F(Rendering, ViewsWithoutDrawingKeepNoBackingStore) {
    auto plain = addView(window, Rect(0, 0, 50, 50));
    auto square = addView<Square>(window, Rect(0, 0, 50, 50));
    turn();
    EXPECT_EQ(plain->contents(), nullptr);
    ASSERT_NE(square->contents(), nullptr);
    EXPECT_EQ(square->contents()->pixelWidth(), 100);
    // A view of no size draws nothing.
    square->setFrame(Rect(0, 0, 0, 50));
    square->setNeedsDisplay();
    turn();
    EXPECT_EQ(square->contents(), nullptr);
}

// Views whose drawing ends in the base class's: the store is dropped when it stayed clear, and
// kept whatever way the subclass painted into it first, through the context or its cairo_t.
struct BaseAfter : View {
    using View::View;
    std::function<void(GraphicsContext&)> paint;
    void drawRect(const Rect& r) override {
        if (paint) paint(*currentContext());
        View::drawRect(r);
    }
};

TEST_F(Rendering, ViewsThatOnlyReachTheBaseDrawingKeepAStoreOnlyForWhatTheyPainted) {
    struct Case {
        const char* what;
        std::function<void(GraphicsContext&)> paint;
        bool keepsStore;
    };
    const Case cases[] = {
        {"nothing painted", nullptr, false},
        {"a clear fill", [](GraphicsContext& c) {
             c.setFillColor(Color::clearColor());
             c.fillRect(Rect(0, 0, 50, 50));
         }, false},
        {"a blue fill", [](GraphicsContext& c) {
             c.setFillColor(Color::blueColor());
             c.fillRect(Rect(10, 10, 20, 20));
         }, true},
        {"straight through cairo", [](GraphicsContext& c) {
             cairo_t* cr = cairoContext(c);
             cairo_save(cr);
             cairo_set_source_rgb(cr, 0, 0, 1);
             cairo_rectangle(cr, 10, 10, 20, 20);
             cairo_fill(cr);
             cairo_restore(cr);
         }, true},
    };
    for (const Case& c : cases) {
        auto view = addView<BaseAfter>(window, Rect(0, 0, 50, 50));
        view->paint = c.paint;
        turn();
        EXPECT_EQ(view->contents() != nullptr, c.keepsStore) << c.what;
        if (c.keepsStore && view->contents()) {
            EXPECT_TRUE(near(view->contents()->pixelAt(40, 40), Color::blueColor())) << c.what;
        }
        view->removeFromSuperview();
    }
}

// Renderers draw the next picture into the memory of the last one when nobody holds it any more:
// a picture or backing store that someone still holds never changes under them, and one let go
// is redrawn whole (nothing of the old picture shows through).
TEST_F(Rendering, PicturesStillHeldAreNeverDrawnOver) {
    // Fills its bounds inset by `inset` points with blue.
    struct Inset : View {
        using View::View;
        double inset = 0;
        void drawRect(const Rect&) override {
            currentContext()->setFillColor(Color::blueColor());
            currentContext()->fillRect(bounds().insetBy(inset, inset));
        }
    };
    window->setBackgroundColor(Color::whiteColor());
    auto box = addView<Inset>(window, Rect(0, 0, 100, 100));
    turn();
    auto first = window->renderImage();
    auto firstStore = box->contents();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(firstStore, nullptr);

    box->inset = 25;
    box->setNeedsDisplay();
    turn();
    auto second = window->renderImage();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(box->contents(), firstStore);
    EXPECT_TRUE(near(first->pixelAt(20, 20), Color::blueColor())) << "a picture still held changed";
    EXPECT_TRUE(near(firstStore->pixelAt(20, 20), Color::blueColor())) << "a backing store still held changed";
    EXPECT_TRUE(near(second->pixelAt(20, 20), Color::whiteColor()));

    // Let go of everything: the memory may be reused, and each picture is drawn whole.
    first.reset();
    firstStore.reset();
    second.reset();
    box->inset = 0;
    box->setNeedsDisplay();
    turn();
    box->inset = 40;
    box->setNeedsDisplay();
    turn();
    EXPECT_EQ(box->contents()->pixelAt(10, 10).alpha, 0) << "the earlier drawing shows through";
    EXPECT_TRUE(near(box->contents()->pixelAt(100, 100), Color::blueColor()));
    window->renderImage();
    box->removeFromSuperview();
    turn();
    auto third = window->renderImage();
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->isOpaque());
    EXPECT_TRUE(near(third->pixelAt(100, 100), Color::whiteColor())) << "the removed view still shows";
    EXPECT_EQ(third->pixelAt(100, 100).alpha, 1);
}

// Labels and plain table cells whose backing stores would land on whole pixels of the window's
// picture draw straight into the picture and keep no store; elsewhere they keep one. Either way
// the picture must be, pixel for pixel, the window without the view's own drawing with the
// view's store composited over it.
TEST_F(Rendering, ViewsShowTheirBackingStoresPixelsWhetherOrNotTheyKeepOne) {
    const std::string text = "Person number 1234, Street 567, Town 89";
    auto label = [&](int lines, std::optional<Color> background, bool enabled) {
        return [=](const Rect& frame) -> std::pair<kx::Ref<View>, std::function<void()>> {
            auto l = std::make_shared<Label>(frame);
            l->setNumberOfLines(lines);
            l->setBackgroundColor(background);
            l->setEnabled(enabled);
            l->setTextColor(Color(0.1, 0.2, 0.3, 1));
            l->setText(text);
            return {l, [l] { l->setText(""); }};
        };
    };
    auto cell = [](const Rect& frame) -> std::pair<kx::Ref<View>, std::function<void()>> {
        auto c = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
        c->setFrame(frame);
        c->setBackgroundColor(Color(1, 1, 0.9, 1));
        c->setDrawsSeparator(true);
        c->setSeparatorColor(Color(0.5, 0.1, 0.1, 0.6));
        // Its content would be drawn over its own drawing: the comparison is of that drawing alone.
        c->contentView()->setHidden(true);
        return {c, [c] { c->setDrawsSeparator(false); }};
    };
    struct Case {
        const char* name;
        Rect frame;
        std::function<std::pair<kx::Ref<View>, std::function<void()>>(const Rect&)> make;
        bool keepsStore;
    };
    const Case cases[] = {
        {"one line cut short", Rect(10, 10, 90, 20), label(1, std::nullopt, true), false},
        {"wrapped lines at a half point", Rect(10.5, 40, 120, 61.5), label(0, std::nullopt, true), false},
        {"dimmed text over its own colour", Rect(20, 120, 200, 24), label(1, Color(1, 1, 0.8, 1), false), false},
        {"a label off the pixel grid", Rect(10.25, 160, 150, 20.3), label(1, std::nullopt, true), true},
        {"a cell's separator", Rect(0, 200, 320, 44), cell, false},
        {"a cell off the pixel grid", Rect(0, 250.2, 320, 44), cell, true},
    };
    window->setBackgroundColor(Color(0.9, 0.95, 1, 1));
    auto stripe = addView(window, Rect(0, 0, 60, 320));
    stripe->setBackgroundColor(Color(0.2, 0.3, 0.5, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [view, quieten] = c.make(c.frame);
        window->addSubview(view);
        turn();
        auto shown = window->renderImage();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(view->contents() != nullptr, c.keepsStore);

        // The store, drawn as a display pass draws it, over the picture without the view's own drawing.
        GraphicsContext store(view->bounds().size, Device::current().screenScale(), false);
        pushContext(store);
        view->drawRect(view->bounds());
        popContext();
        auto storeImage = store.takeImage();
        quieten();
        view->setNeedsDisplay();
        turn();
        auto under = window->renderImage();
        GraphicsContext expected(window->bounds().size, Device::current().screenScale(), true, nullptr, true);
        pushContext(expected);
        under->drawInRect(window->bounds());
        storeImage->drawInRect(view->frame());
        popContext();
        auto want = expected.takeImage();

        EXPECT_TRUE(kxtest::samePixels(*shown, *want));
        view->removeFromSuperview();
    }
}

// A window draws its next picture into the memory of the last one, and skips clearing it only
// when the first thing drawn paints every pixel with an opaque colour. Each case starts from a
// picture of a white view over the whole window, changes the tree so that it no longer covers the
// probed pixel opaquely, and checks that nothing of the white shows there.
TEST_F(Rendering, APictureDrawnOverTheLastOneShowsNothingOfIt) {
    const Rect whole = window->bounds();
    struct Case {
        const char* name;
        std::function<void(View& cover)> change;
        Point probe;  // pixels
        Color want;
    };
    const Case cases[] = {
        {"still covering, in another colour", [](View& c) { c.setBackgroundColor(Color::blueColor()); }, {5, 5},
         Color::blueColor()},
        {"faded", [](View& c) { c.setAlpha(0.5); }, {5, 5}, Color(0.5, 0.5, 0.5, 1)},
        {"in a translucent colour", [](View& c) { c.setBackgroundColor(Color::whiteColor().withAlpha(0.5)); },
         {5, 5}, Color(0.5, 0.5, 0.5, 1)},
        {"with rounded corners", [](View& c) { c.layer().setCornerRadius(30); }, {1, 1}, Color::blackColor()},
        {"half a point short", [&](View& c) { c.setFrame(Rect(0, 0, whole.width(), whole.height() - 0.5)); },
         {5, whole.height() * 2 - 1}, Color::blackColor()},
        {"hidden", [](View& c) { c.setHidden(true); }, {5, 5}, Color::blackColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cover = addView(window, whole);
        cover->setBackgroundColor(Color::whiteColor());
        turn();
        ASSERT_TRUE(near(window->renderImage()->pixelAt(int(c.probe.x), int(c.probe.y)), Color::whiteColor()));
        c.change(*cover);
        turn();
        auto picture = window->renderImage();
        EXPECT_TRUE(near(picture->pixelAt(int(c.probe.x), int(c.probe.y)), c.want));
        cover->removeFromSuperview();
    }
}

// A row that paints its bounds in one colour, and says it covers them when that colour is opaque
// (unless told to keep that to itself).
class SolidRow : public TableViewCell {
public:
    SolidRow(const Rect& frame, Color fill, bool tells)
        : TableViewCell(TableViewCellStyle::Default, "solid"), fill_(fill), tells_(tells) {
        setFrame(frame);
        setBackgroundColor(Color(0, 1, 0, 1));
        contentView()->setHidden(true);
    }
    bool drawsStraight() const override { return true; }
    bool paintsBoundsOpaquely() const override { return tells_ && fill_.alpha >= 1; }
    void drawRect(const Rect&) override {
        GraphicsContext* ctx = currentContext();
        ctx->setFillColor(fill_);
        ctx->fillRect(bounds());
    }

private:
    Color fill_;
    bool tells_;
};

// A window leaves out the background of a view whose rows hide it, and a row's own background
// under its opaque drawing, and nothing else: each case draws over a red picture and must match,
// pixel for pixel, the same tree whose rows do not say that they cover their bounds (nothing can
// be left out there).
TEST_F(Rendering, OnlyPaintThatLaterPaintHidesIsLeftOut) {
    const Rect whole = window->bounds();
    using Rows = std::vector<std::pair<Rect, Color>>;
    const Color pale(0.9, 0.9, 0.6, 1), sky(0.6, 0.8, 0.9, 1);
    const Rect top(0, 0, 320, 240), bottom(0, 240, 320, 240);
    struct Case {
        const char* name;
        Rect clip;          // the frame of a clipping view the holder is in
        Rect holderBounds;  // the holder's bounds (scrolled when the origin is not zero)
        Rows rows;
        std::function<void(View& row)> change;  // done to the last row
        double cornerRadius = 0;                // the holder's
    };
    const Case cases[] = {
        {"rows covering the holder", whole, whole, {{top, pale}, {bottom, sky}}, nullptr},
        {"rows covering a scrolled holder", whole, Rect(0, 30, 320, 480),
         {{Rect(0, 30, 320, 240), pale}, {Rect(0, 270, 320, 240), sky}}, nullptr},
        {"a gap between the rows", whole, whole, {{Rect(0, 0, 320, 200), pale}, {bottom, sky}}, nullptr},
        {"rows ending half a point short", whole, whole, {{top, pale}, {Rect(0, 240, 320, 239.5), sky}}, nullptr},
        {"a row narrower than the holder", whole, whole, {{top, pale}, {Rect(0, 240, 300, 240), sky}}, nullptr},
        {"rows off the pixel grid", whole, whole,
         {{Rect(0, 0, 320, 240.25), pale}, {Rect(0, 240.25, 320, 239.75), sky}}, nullptr},
        {"a holder scrolled off the pixel grid", whole, Rect(0, 0.25, 320, 480), {{top, pale}, {bottom, sky}},
         nullptr},
        {"a translucent row", whole, whole, {{top, pale}, {bottom, Color(0.2, 0.2, 0.2, 0.5)}}, nullptr},
        {"a faded row", whole, whole, {{top, pale}, {bottom, sky}}, [](View& r) { r.setAlpha(0.5); }},
        {"a hidden row", whole, whole, {{top, pale}, {bottom, sky}}, [](View& r) { r.setHidden(true); }},
        {"a row with rounded corners", whole, whole, {{top, pale}, {bottom, sky}},
         [](View& r) {
             r.layer().setCornerRadius(12);
             r.setClipsToBounds(true);
         }},
        {"a holder with rounded corners", whole, whole, {{top, pale}, {bottom, sky}}, nullptr, 40},
        {"a holder ending between pixels", whole, Rect(0, 0, 320, 479.75), {{top, pale}, {bottom, sky}}, nullptr},
        {"a holder in a view clipping between pixels", Rect(0, 0, 320, 470.25), whole, {{top, pale}, {bottom, sky}},
         nullptr},
    };
    auto picture = [&](const Case& c, bool rowsTell) {
        auto red = addView(window, whole);
        red->setBackgroundColor(Color::redColor());
        turn();
        window->renderImage();
        red->removeFromSuperview();

        auto clip = addView(window, c.clip);
        clip->setClipsToBounds(true);
        auto holder = addView(clip, Rect(Point{0, 0}, c.holderBounds.size));
        holder->setBounds(c.holderBounds);
        holder->setBackgroundColor(Color::blueColor());
        holder->setClipsToBounds(true);
        holder->layer().setCornerRadius(c.cornerRadius);
        for (const auto& [frame, color] : c.rows) {
            holder->addSubview(std::make_shared<SolidRow>(frame, color, rowsTell));
        }
        if (c.change) c.change(*holder->subviews().back());
        turn();
        auto image = window->renderImage();
        clip->removeFromSuperview();
        return image;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = picture(c, true);
        auto want = picture(c, false);
        EXPECT_TRUE(kxtest::samePixels(*shown, *want));
    }
}

// A one-line field whose text is wider than it shows its start at rest; while typing, the text
// slides so that the insertion point and what was typed last stay in view.
TEST_F(Rendering, AFieldBeingTypedIntoKeepsItsEndAndCaretInView) {
    window->setBackgroundColor(Color::whiteColor());
    auto field = std::make_shared<TextField>(Rect(20, 100, 120, 30));
    field->setBorderStyle(TextBorderStyle::None);
    window->addSubview(field);
    // Narrow letters first, dense ones last: ink tells which end shows.
    field->setText(std::string(60, 'i') + "MMMM");
    auto inkIn = [&](double from, double to) {
        auto image = window->renderImage();
        const double scale = double(image->pixelWidth()) / window->bounds().width();
        int ink = 0;
        for (int y = int(105 * scale); y < int(125 * scale); ++y) {
            for (int x = int(from * scale); x < int(to * scale); ++x) {
                Color c = image->pixelAt(x, y);
                ink += c.red < 0.5 && c.green < 0.5 && c.blue < 0.5;
            }
        }
        return ink;
    };
    auto caretColumns = [&] {
        auto image = window->renderImage();
        const double scale = double(image->pixelWidth()) / window->bounds().width();
        std::vector<double> xs;
        for (int x = 0; x < image->pixelWidth(); ++x) {
            Color c = image->pixelAt(x, int(115 * scale));
            if (c.blue > 0.6 && c.red < 0.3) xs.push_back(x / scale);
        }
        return xs;
    };
    const int restLeft = inkIn(20, 50), restRight = inkIn(110, 140);
    EXPECT_TRUE(caretColumns().empty()) << "no caret at rest";
    ASSERT_TRUE(field->becomeFirstResponder());
    const int typingLeft = inkIn(20, 50), typingRight = inkIn(110, 140);
    EXPECT_LT(restRight, typingRight) << "the dense end comes into view";
    EXPECT_GT(restLeft, 0);
    EXPECT_GT(typingRight, typingLeft) << "the end shows, not the start";
    std::vector<double> caret = caretColumns();
    ASSERT_FALSE(caret.empty()) << "the caret shows";
    EXPECT_GE(caret.front(), 100) << "at the end of the text";
    EXPECT_LE(caret.back(), 140) << "inside the field";
}

TEST_F(Rendering, TreeDump) {
    auto a = addView<Labelled>(window, Rect(0, 0, 320, 44));
    a->text = "Title \"one\"";
    a->setTag(7);
    auto b = addView(a, Rect(5, 6, 7, 8.5));
    b->setAlpha(0.5);
    auto c = addView(window, Rect(0, 44, 320, 436));
    c->setHidden(true);
    addView(c, Rect(1, 2, 3, 4));
    EXPECT_EQ(window->dumpTree(),
              "UIWindow frame={{0, 0}, {320, 480}}\n"
              "  UIView frame={{0, 0}, {320, 44}} tag=7 text=\"Title \\\"one\\\"\"\n"
              "    UIView frame={{5, 6}, {7, 8.5}} alpha=0.5\n"
              "  UIView frame={{0, 44}, {320, 436}} hidden\n"
              "    UIView frame={{1, 2}, {3, 4}}\n");
}

// What a script reads of a control's state: a switch's on or off, a date picker's date.
TEST_F(Rendering, TreeDumpShowsTheStateOfSwitchesAndDatePickers) {
    auto on = std::make_shared<Switch>();
    on->setOn(true);
    window->addSubview(on);
    auto picker = std::make_shared<DatePicker>(Rect(0, 100, 320, 216));
    picker->setDate(kx::Date::fromUnix(1778749200));  // 2026-05-14 09:00 UTC
    window->addSubview(picker);
    auto lineWith = [](const std::string& tree, const std::string& part) {
        std::size_t at = tree.find(part);
        if (at == std::string::npos) return std::string();
        std::size_t start = tree.rfind('\n', at);
        return tree.substr(start == std::string::npos ? 0 : start + 1, tree.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
    };
    std::string tree = window->dumpTree();
    EXPECT_TRUE(lineWith(tree, " state=on").starts_with("  UISwitch ")) << tree;
    EXPECT_TRUE(lineWith(tree, " state=2026-05-14T09:00:00Z").starts_with("  UIDatePicker ")) << tree;
    on->setOn(false);
    tree = window->dumpTree();
    EXPECT_TRUE(lineWith(tree, " state=off").starts_with("  UISwitch ")) << tree;
    EXPECT_EQ(tree.find(" state=on"), std::string::npos) << tree;
}

}  // namespace
// Alerts and action sheets are part of the key window's picture: what lies under them is dimmed
// and their panels are drawn over it, until they go.
TEST_F(Rendering, AlertsAndActionSheetsAreDrawnOverTheKeyWindow) {
    window->setBackgroundColor(Color::whiteColor());
    auto at = [](const kx::Ref<Image>& image, double x, double y) { return image->pixelAt(int(x * 2), int(y * 2)); };
    const Size screen = window->bounds().size;
    auto plain = window->renderImage();
    EXPECT_EQ(at(plain, 10, 10), Color::whiteColor());

    auto sheet = ActionSheet::withTitle("Share", nullptr, "Cancel", "", {"Mail", "Message"});
    sheet->showInView(window);
    auto withSheet = window->renderImage();
    EXPECT_LT(at(withSheet, 10, 10).red, 0.7) << "dimmed above the sheet";
    EXPECT_GT(at(withSheet, 20, screen.height - 20).red, 0.9) << "the cancel button's panel";
    sheet->dismissWithClickedButtonIndexAnimated(sheet->cancelButtonIndex(), false);
    turn();

    auto alert = AlertView::withTitle("Reset", "Start again from the beginning?", nullptr, "Cancel", {"Reset"});
    alert->show();
    auto withAlert = window->renderImage();
    EXPECT_LT(at(withAlert, 10, 10).red, 0.7) << "dimmed around the alert";
    Color middle = at(withAlert, screen.width / 2 - 125, screen.height / 2);
    EXPECT_GT(middle.red, 0.9) << "the alert's panel in the middle";
    alert->dismissWithClickedButtonIndexAnimated(alert->cancelButtonIndex(), false);
    turn();
    EXPECT_EQ(at(window->renderImage(), 10, 10), Color::whiteColor()) << "gone with the alert";
}

}  // namespace plat::test
