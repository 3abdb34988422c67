// Image holders: loads by resource id (at once) or URL (in the background, over loopback),
// the placeholder, late or bad loads, badges, and the zooming holder's limits and zooms.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/config/ConfigTestContext.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXZoomingImageHolder.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Error.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "support/ConsoleLogCapture.h"
#include "support/DeclaringPicture.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace kx {
namespace {

using picture_test::declaring;

struct HolderListener : KXImageHolderDelegate, KXZoomingImageHolderDelegate {
    int finished = 0, failed = 0;
    Ref<Error> error;
    void didFinishLoadingImageHolder(KXImageHolder&) override { ++finished; }
    void didFailLoadingImageHolderWithError(KXImageHolder&, const Ref<Error>& e) override {
        ++failed;
        error = e;
    }
    void didFinishLoadingZoomingImageHolder(KXZoomingImageHolder&) override { ++finished; }
    void didFailLoadingZoomingImageHolderWithError(KXZoomingImageHolder&, const Ref<Error>& e) override {
        ++failed;
        error = e;
    }
};

std::string png(int w, int h) {
    return std::string(plat::Image(w, h, 1, std::vector<std::uint32_t>(static_cast<std::size_t>(w * h), 0xFF3366CCu))
                           .pngData()
                           .view());
}


// The demo bundle (for "NoImage" and the standard images), a home, a shown configuration and
// files the loopback server hands out. The bundle is set before the resource manager looks.
class Holders : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        char pattern[] = "/tmp/kxholdertest.XXXXXX";
        root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root + "/Documents/kxcache");
        std::filesystem::create_directories(root + "/Documents/kxcache_perm");
        plat::ApplicationHome::setRoot(root);
        plat::Reachability::setOverride(plat::Reachability::Override::WiFi);
        shown.emplace();
        window = std::make_shared<plat::Window>();
        window->makeKeyAndVisible();
        listener = std::make_shared<HolderListener>();
    }
    void TearDown() override {
        window.reset();
        shown.reset();
        plat::Reachability::setOverride(std::nullopt);
        plat::Bundle::setMainBundlePath(".");
        std::filesystem::remove_all(root);
    }
    std::string served(const std::string& name, const std::string& bytes) {
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
        return kx_test::TestHTTPServer::shared().url("/file?path=" + root + "/" + name);
    }
    template <class H>
    Ref<H> holder(plat::Rect frame) {
        auto h = std::make_shared<H>(frame);
        window->addSubview(h);
        return h;
    }

    std::string root;
    std::optional<config_test::ShownConfig> shown;
    Ref<plat::Window> window;
    std::shared_ptr<HolderListener> listener;
};

TEST_F(Holders, ImagesLoadByIdAtOnceAndByURLInTheBackground) {
    auto h = holder<KXImageHolder>({0, 0, 100, 100});
    h->setDelegate(listener);
    // Nothing yet: the placeholder fills the holder.
    h->layoutIfNeeded();
    ASSERT_TRUE(h->noImageView());
    EXPECT_FALSE(h->noImageView()->isHidden());
    EXPECT_TRUE(h->noImageView()->image());
    EXPECT_TRUE(h->imageView()->isHidden());
    EXPECT_EQ(h->noImageView()->frame(), (plat::Rect{0, 0, 100, 100}));

    // A bundle image: shown at once, no load, no report.
    h->setImageUrl(std::string("RatingOn"));
    EXPECT_TRUE(h->image());
    EXPECT_FALSE(h->request());
    EXPECT_EQ(listener->finished, 0);

    // A URL: one load however often it is set, then the report.
    const std::string url = served("one.png", png(60, 30));
    h->setImageUrl(url);
    EXPECT_FALSE(h->image());
    const Ref<Object> request = h->request();
    ASSERT_TRUE(request);
    h->setImageUrl(url);
    EXPECT_EQ(h->request(), request);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return listener->finished + listener->failed > 0; }));
    EXPECT_EQ(listener->finished, 1);
    ASSERT_TRUE(h->image());
    EXPECT_EQ(h->image()->size(), (plat::Size{60, 30}));
    h->layoutIfNeeded();
    EXPECT_FALSE(h->imageView()->isHidden());
    EXPECT_TRUE(h->noImageView()->isHidden());
    // "" after nothing does nothing; nil clears.
    h->setImageUrl(std::nullopt);
    EXPECT_FALSE(h->image());
    h->setImageUrl(std::string(""));
    EXPECT_FALSE(h->request());
}

// A built-in image's id that the configuration serves from a server: the holder shows the
// configuration's picture when it comes, not the bundle's at once.
TEST_F(Holders, ABuiltInImageTheConfigurationServesShowsWhenItComes) {
    auto definition = std::make_shared<KXResourceDefinition>();
    definition->uid_ = "RatingOn";
    definition->dataUrl_ = KXURL::initWithString(served("mine.png", png(7, 5)));
    definition->cachePolicy_ = 0;
    KXResourceManager::sharedInstance()->addResourceDefinition(definition);
    auto h = holder<KXImageHolder>({0, 0, 100, 100});
    h->setDelegate(listener);
    h->setImageUrl(std::string("RatingOn"));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return listener->finished + listener->failed > 0; }));
    EXPECT_EQ(listener->finished, 1);
    ASSERT_TRUE(h->image());
    EXPECT_EQ(h->image()->size(), (plat::Size{7, 5}));
}

TEST_F(Holders, LateAndBadLoadsNeverShow) {
    auto h = holder<KXImageHolder>({0, 0, 100, 100});
    h->setDelegate(listener);
    // Changed while loading: the first answer is dropped, only the second shows.
    h->setImageUrl(kx_test::TestHTTPServer::shared().url("/slow?n=10&delay=0.3"));
    const std::string second = served("two.png", png(20, 40));
    h->setImageUrl(second);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return listener->finished + listener->failed > 0; }));
    kx_test::drainMainLoop(0.6);
    EXPECT_EQ(listener->finished, 1);
    EXPECT_EQ(listener->failed, 0);
    ASSERT_TRUE(h->image());
    EXPECT_EQ(h->image()->size(), (plat::Size{20, 40}));

    // Bytes that are no picture: a failure, and the placeholder stays.
    listener->finished = 0;
    h->setImageUrl(served("not.png", "plain text, not a picture"));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return listener->finished + listener->failed > 0; }));
    EXPECT_EQ(listener->finished, 0);
    EXPECT_EQ(listener->failed, 1);
    ASSERT_TRUE(listener->error);
    EXPECT_EQ(listener->error->domain(), KXImageHolder::kErrorDomain);
    EXPECT_FALSE(h->image());
}

// A few hundred bytes that declare a bitmap past the table's bound for a decoded image are
// refused before a pixel is decoded, with a line naming the URL and the bound: the holder
// reports a failure that says so (not bytes that are no picture) and keeps its placeholder. A JPEG's missing data is made up as grey, so one
// that declares 6000 x 6000 pixels was decoded whole into 144 MB.
TEST_F(Holders, APictureDeclaringAHugeBitmapIsRefusedBeforeItIsDecoded) {
    const std::string small = png(8, 8);
    const std::string jpeg(plat::Image(8, 8, 1, std::vector<std::uint32_t>(64, 0xFF3366CCu), true).jpegData(0.8).view());
    const struct {
        const char* name;
        std::string bytes;
        const char* declared;
    } cases[] = {
        {"png 100000 x 100000", declaring(small, 100000, 100000), "40000000000 bytes"},
        {"png 6000 x 6000", declaring(small, 6000, 6000), "144000000 bytes"},
        {"jpeg 6000 x 6000", declaring(jpeg, 6000, 6000), "144000000 bytes"},
        {"jpeg 65000 x 65000", declaring(jpeg, 65000, 65000), "16900000000 bytes"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 1000u);
        log_test::ConsoleLogCapture log;
        auto h = holder<KXImageHolder>({0, 0, 100, 100});
        auto zooming = holder<KXZoomingImageHolder>({0, 0, 100, 100});
        auto heard = std::make_shared<HolderListener>();
        h->setDelegate(heard);
        zooming->setHolderDelegate(heard);
        const std::string url = served("huge" + std::to_string(n++) + ".img", c.bytes);
        h->setImageUrl(url);
        zooming->setImageUrl(url);
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return heard->finished + heard->failed == 2; }));
        EXPECT_EQ(heard->failed, 2);
        ASSERT_TRUE(heard->error);
        EXPECT_EQ(heard->error->code(), KXImageHolder::kImageTooLarge);
        EXPECT_EQ(log.count("the data is not an image"), 0);
        EXPECT_FALSE(h->image());
        EXPECT_FALSE(zooming->image());
        h->layoutIfNeeded();
        EXPECT_FALSE(h->noImageView()->isHidden());
        EXPECT_EQ(log.count("Image refused: " + url + "\n    Reason: its bitmap (" + c.declared +
                            ") is larger than 134217728 bytes, the most for a decoded image"),
                  2)
            << log.all();
    }
    // A picture within the bound still shows.
    const std::string url = served("fits.png", declaring(png(8, 8), 8, 8));
    auto h = holder<KXImageHolder>({0, 0, 100, 100});
    auto heard = std::make_shared<HolderListener>();
    h->setDelegate(heard);
    h->setImageUrl(url);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return heard->finished + heard->failed > 0; }));
    EXPECT_EQ(heard->finished, 1);
}

TEST_F(Holders, BadgesPlaceholderAndStyle) {
    auto h = holder<KXImageHolder>({0, 0, 120, 40});
    auto style = std::make_shared<KXStyle>();
    style->setValueForKey(Value(3), "elementAlignment");
    style->setValueForKey(Value(4), "elementPosition");
    h->viewBadgeStyle = style;
    h->setViewBadge(std::make_shared<plat::View>());
    EXPECT_EQ(h->viewBadgeRect(), (plat::Rect{120 - 15 - 2, 40 - 15 - 2, 15, 15}));
    EXPECT_TRUE(h->pointIsInViewBadge({110, 30}));
    EXPECT_FALSE(h->pointIsInViewBadge({10, 10}));

    // Not stretched: the placeholder is fitted and centred.
    h->stretchNoImage = false;
    h->setNeedsLayout();
    h->layoutIfNeeded();
    const plat::Rect placeholder = h->noImageView()->frame();
    EXPECT_NEAR(placeholder.midX(), 60, 0.5);
    EXPECT_NEAR(placeholder.midY(), 20, 0.5);
    EXPECT_LE(placeholder.size.height, 40);

    // A translucent back colour leaves the holder transparent; the style manager's row sets
    // the style and the border.
    auto translucent = std::make_shared<KXStyle>();
    translucent->setValueForKey(Value("#80ff0000"), "backColor");
    translucent->setValueForKey(Value(2), "borderSize");
    KXStyleManager::setupViewWithStyle(h, translucent);
    EXPECT_EQ(h->style(), translucent);
    EXPECT_TRUE(h->displayBorder);
    h->layoutIfNeeded();
    EXPECT_FALSE(h->isOpaque());
    KXStyleManager::setupViewWithStyle(h, nullptr);
    EXPECT_EQ(h->style(), KXStyleManager::sharedInstance()->getStyle(Value("image")));

    h->setTextBadge(std::string("New"));
    h->layoutIfNeeded();
    ASSERT_TRUE(h->textBadgeView());
    EXPECT_EQ(h->textBadgeView()->text(), "New");
    h->setTextBadge(std::nullopt);
    EXPECT_FALSE(h->textBadgeView());
}

TEST_F(Holders, ZoomLimitsFollowTheImage) {
    auto z = holder<KXZoomingImageHolder>({0, 0, 320, 400});
    z->setHolderDelegate(listener);
    struct Case {
        int width, height;
        double maxZoom;
    };
    const Case cases[] = {{600, 300, 2.5}, {700, 300, 1.0}, {100, 100, 2.5}};
    for (const Case& c : cases) {
        z->setImage(std::make_shared<plat::Image>(c.width, c.height, 1,
                                                  std::vector<std::uint32_t>(static_cast<std::size_t>(c.width * c.height))));
        z->layoutIfNeeded();
        EXPECT_DOUBLE_EQ(z->minimumZoomScale(), 1) << c.width;
        EXPECT_DOUBLE_EQ(z->maximumZoomScale(), c.maxZoom) << c.width;
        EXPECT_DOUBLE_EQ(z->zoomScale(), 1) << c.width;
        EXPECT_FALSE(z->isZoomed());
    }
    // Limits given by the screen win.
    z->minZoom = 0.5;
    z->maxZoom = 4;
    z->setImage(std::make_shared<plat::Image>(50, 50, 1, std::vector<std::uint32_t>(2500)));
    z->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(z->minimumZoomScale(), 0.5);
    EXPECT_DOUBLE_EQ(z->maximumZoomScale(), 4);
}

TEST_F(Holders, ZoomingInOutAndHome) {
    auto z = holder<KXZoomingImageHolder>({0, 0, 320, 400});
    z->setImage(std::make_shared<plat::Image>(600, 300, 1, std::vector<std::uint32_t>(600 * 300)));
    z->layoutIfNeeded();
    const plat::Point centre = z->imageView()->center();
    EXPECT_EQ(z->zoomRectForScaleWithCenter(2, centre),
              (plat::Rect{centre.x - 80, centre.y - 100, 160, 200}));
    z->zoomIn(2);
    EXPECT_DOUBLE_EQ(z->zoomScale(), 2);
    EXPECT_TRUE(z->isZoomed());
    z->zoomIn(10);
    EXPECT_DOUBLE_EQ(z->zoomScale(), 2.5) << "held at the limit";
    // Factors that are no positive number change nothing.
    for (double bad : {0.0, -2.0, std::nan("")}) {
        z->zoomOut(bad);
        z->zoomIn(bad);
        EXPECT_DOUBLE_EQ(z->zoomScale(), 2.5) << bad;
    }
    z->zoomOut(2.5);
    EXPECT_DOUBLE_EQ(z->zoomScale(), 1);
    z->zoomIn(2);
    // A new size of the view (a rotation) keeps the zoom and refits the image to the new view.
    z->setFrame({0, 0, 400, 320});
    z->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(z->zoomScale(), 2);
    EXPECT_DOUBLE_EQ(z->imageFrame()->frame().size.width, 800);
    EXPECT_DOUBLE_EQ(z->imageView()->frame().size.width, 800);
    // Another image goes home.
    z->setImage(std::make_shared<plat::Image>(300, 300, 1, std::vector<std::uint32_t>(300 * 300)));
    z->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(z->zoomScale(), 1);
    z->zoomIn(2);
    z->zoomHome();
    EXPECT_FALSE(z->isZoomed());
}

TEST_F(Holders, ZoomingHolderLoadsEvenBundleImagesInTheBackground) {
    auto z = holder<KXZoomingImageHolder>({0, 0, 320, 400});
    z->setHolderDelegate(listener);
    z->setImageUrl(served("big.png", png(640, 480)));
    EXPECT_FALSE(z->image());
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return listener->finished + listener->failed > 0; }));
    ASSERT_TRUE(z->image());
    EXPECT_EQ(z->image()->size(), (plat::Size{640, 480}));
    z->setImageUrl(served("bad.png", "nope"));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return listener->failed > 0; }));
    EXPECT_FALSE(z->image());
}

}  // namespace
}  // namespace kx
