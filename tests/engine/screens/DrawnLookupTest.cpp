// A text a screen draws on the main thread that holds a lookup into a source still loading from
// its server: the value is absent at once (the main thread does not wait), and when the source's
// answer comes the screen is told through the data store and draws the text again with it. The
// source's server is asked once however often the screen draws meanwhile; a failed load leaves
// the value absent with a line; the screen's own loading state is not the lookup's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ScreensFixture.h"
#include "engine/lists/ListsFixture.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"
#include "engine/screens/KXFormViewController.h"
#include "platform/ui/TextField.h"
#include "engine/data/DataTestContext.h"
#include "engine/foundation/NSDataAdditions.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/screens/KXImageViewController.h"
#include "engine/screens/KXItemListViewController.h"
#include "engine/screens/KXTableViewController.h"
#include "engine/screens/KXWebViewController.h"
#include "engine/ui/KXWebView.h"
#include "engine/ui/KXItemCell.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Geocoder.h"
#include "platform/ui/Label.h"
#include "platform/ui/Location.h"
#include "support/Lookups.h"
#include "support/WebPageText.h"

namespace screens_test {
namespace {

using kx::Value;

constexpr const char* kPeople = R"([{"id": "p1", "name": "Ann"}, {"id": "p2", "name": "Bo"}])";

class DrawnLookup : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        world.emplace();
        nav = kx::KXNavigationController::withRootViewController(std::make_shared<kx::KXViewController>());
        window->setRootViewController(nav);
        turn();
        // Each run its own key: a repeated run is not answered from the cache the first one filled.
        key = "lookup-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    void TearDown() override {
        for (const std::string& k : held) data_test::DataWorld::release(k);
        nav.reset();
        window->setRootViewController(nullptr);
        ScreensTest::TearDown();
        world.reset();
    }

    // The source "people" served under the held key, and the lookup "who" of the name of "p2" in it.
    void definePeople(const std::string& url) {
        data_test::DataWorld::define("people", "KXJsonSource", kx::Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
        kx_test::addGlobalLookup("who", "people", "id", Value("p2"), "name");
    }
    std::string heldPeople(const std::string& k) {
        held.push_back(k);
        return world->serveHeld(k, k + ".json", kPeople);
    }

    // Turns the main loop until the condition holds: the source's worker and the server are real.
    bool waitUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            turn();
            std::this_thread::yield();
        }
        return true;
    }
    // The requests the server had whose target holds the text.
    static int requestsWith(const std::string& text) { return data_test::DataWorld::server().requestsWith(text); }
    static int requestsOf(const std::string& k) { return requestsWith("key=" + k + "&"); }

    std::optional<data_test::DataWorld> world;
    kx::Ref<kx::KXNavigationController> nav;
    std::string key;
    std::vector<std::string> held;
};

// What a screen draws from the lookup, how it is made to draw again, and what it shows.
struct Drawer {
    const char* name;
    std::function<kx::Ref<kx::KXViewController>()> make;
    std::function<void(kx::KXViewController&)> redraw;
    std::function<std::string(kx::KXViewController&)> shown;
};

std::vector<Drawer> drawers() {
    auto row = [](kx::KXViewController& s) -> std::string {
        auto& table = static_cast<kx::KXTableViewController&>(s);
        auto cell = std::dynamic_pointer_cast<kx::KXTableViewCell>(
            table.tableView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(0, 0)));
        return cell ? cell->textLabel()->text() : "(no row)";
    };
    return {
        {"the title of a screen",
         [] {
             auto s = std::make_shared<kx::KXViewController>();
             s->titleTemplate_ = "Hello $LOOKUP(who)";
             return s;
         },
         [](kx::KXViewController& s) { s.resolveControls(false); }, [](kx::KXViewController& s) { return s.title(); }},
        {"the text of a table's row",
         [] {
             auto s = std::make_shared<kx::KXTableViewController>();
             s->setDataSource(Value(kx::Array::of({Value(kx::Dictionary::of({{"id", "r1"}}))})));
             s->textTemplate_ = "$ITEM(id) by $LOOKUP(who)";
             return s;
         },
         [](kx::KXViewController& s) { static_cast<kx::KXTableViewController&>(s).tableView()->reloadData(); }, row},
    };
}

TEST_F(DrawnLookup, AValueDrawnBeforeItsSourceAnsweredIsDrawnWhenTheAnswerComesAndItsServerIsAskedOnce) {
    const std::pair<const char*, const char*> expected[] = {{"Hello ", "Hello Bo"}, {"r1 by ", "r1 by Bo"}};
    int i = 0;
    for (const Drawer& d : drawers()) {
        SCOPED_TRACE(d.name);
        const std::string k = key + "-" + std::to_string(i);
        definePeople(heldPeople(k));
        auto screen = d.make();
        nav->pushViewControllerAnimated(screen, false);
        turn();
        ASSERT_TRUE(data_test::DataWorld::awaitHeld(k));
        EXPECT_EQ(d.shown(*screen), expected[i].first);
        // Drawn again and again while the answer is held: the server is asked no second time.
        for (int n = 0; n < 3; ++n) {
            d.redraw(*screen);
            turn();
        }
        EXPECT_EQ(d.shown(*screen), expected[i].first);

        data_test::DataWorld::release(k);
        EXPECT_TRUE(waitUntil([&] { return d.shown(*screen) == expected[i].second; })) << d.shown(*screen);
        EXPECT_EQ(requestsOf(k), 1);
        nav->popViewControllerAnimated(false);
        turn();
        ++i;
    }
}

TEST_F(DrawnLookup, AFailedLoadLeavesTheValueAbsentWithALineAndAsksNoMore) {
    held.push_back(key);
    definePeople(data_test::DataWorld::server().url("/file?path=/nonexistent/" + key + "&hold=" + key));
    auto screen = std::make_shared<kx::KXViewController>();
    screen->titleTemplate_ = "Hello $LOOKUP(who)";
    nav->pushViewControllerAnimated(screen, false);
    turn();
    ASSERT_TRUE(data_test::DataWorld::awaitHeld(key));
    data_test::DataWorld::release(key);
    auto* source = dynamic_cast<kx::KXDataSource*>(world->store()->sourceForSourceKeyAndShareKey(Value("people"), {}).object().get());
    ASSERT_TRUE(source);
    ASSERT_TRUE(waitUntil([&] { return !source->isLoading(); }));
    turn();
    // Told of the failure, the screen drew again: still nothing, and the source said why.
    EXPECT_EQ(screen->title(), "Hello ");
    EXPECT_EQ(world->log.count("KXJsonSource 'people' could not load"), 1);
    EXPECT_EQ(world->log.count("Macro did not resolve: $LOOKUP(who)"), 1);
    for (int n = 0; n < 3; ++n) {
        screen->resolveControls(false);
        turn();
    }
    EXPECT_EQ(screen->title(), "Hello ");
    EXPECT_EQ(requestsWith("/nonexistent/" + key + "&"), 1);
}

TEST_F(DrawnLookup, TheLookupsAnswerLeavesTheScreensOwnLoadingAsItIs) {
    const std::string own = key + "-own";
    definePeople(heldPeople(key));
    data_test::DataWorld::define("own", "KXJsonSource",
                                 kx::Dictionary::of({{"dataUrl", heldPeople(own)}, {"rootType", "array"}}));
    auto screen = std::make_shared<kx::KXViewController>();
    screen->dataSourceId_ = "own";
    screen->titleTemplate_ = "Hello $LOOKUP(who)";
    nav->pushViewControllerAnimated(screen, false);
    turn();
    ASSERT_TRUE(data_test::DataWorld::awaitHeld(key));
    ASSERT_TRUE(data_test::DataWorld::awaitHeld(own));
    ASSERT_TRUE(screen->dataSourceLoading_);

    data_test::DataWorld::release(key);
    ASSERT_TRUE(waitUntil([&] { return screen->title() == "Hello Bo"; })) << screen->title();
    EXPECT_TRUE(screen->dataSourceLoading_);
    EXPECT_TRUE(screen->isActivityIndicatorShowing());

    data_test::DataWorld::release(own);
    EXPECT_TRUE(waitUntil([&] { return !screen->dataSourceLoading_; }));
    EXPECT_FALSE(screen->isActivityIndicatorShowing());
}

TEST_F(DrawnLookup, ARowsLeafReadingAnotherSourceStillLoadingIsDrawnWhenItComes) {
    held.push_back(key);
    data_test::DataWorld::define(
        "totals", "KXJsonSource",
        kx::Dictionary::of({{"dataUrl", world->serveHeld(key, key + ".json", R"({"total": "42"})")}}));
    // A row of the item's name beside a total that a source of its own holds.
    auto split = std::make_shared<kx::KXLayoutSplit>();
    split->verticalSplit_ = true;
    split->children_->addObject(Value(lists_test::leaf("name", "name", 20)));
    split->children_->addObject(Value(lists_test::leaf("total", "root.total", 20, "totals")));
    auto layout = std::make_shared<kx::KXLayout>();
    layout->uid_ = "withTotal";
    layout->root_ = Value(split);
    kx::KXLayoutManager::sharedInstance()->addLayout(layout);

    auto list = std::make_shared<kx::KXItemListViewController>();
    list->setDataSource(Value(kx::Array::of({Value(kx::Dictionary::of({{"name", "r1"}}))})));
    list->layoutId_ = "withTotal";
    nav->pushViewControllerAnimated(list, false);
    turn();
    ASSERT_TRUE(data_test::DataWorld::awaitHeld(key));
    auto total = [&]() -> std::string {
        auto cell = std::dynamic_pointer_cast<kx::KXItemCell>(
            list->tblView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(0, 0)));
        if (!cell) return "(no row)";
        auto found = cell->views().find("total");
        auto label = found == cell->views().end() ? nullptr : std::dynamic_pointer_cast<plat::Label>(found->second);
        return label ? label->text() : "(no label)";
    };
    EXPECT_NE(total(), "42");

    data_test::DataWorld::release(key);
    EXPECT_TRUE(waitUntil([&] { return total() == "42"; })) << total();
    EXPECT_EQ(requestsOf(key), 1);
}

// A page made from a template is made again when what it read arrives: a lookup's source, or the
// screen's own source whose item the template shows.
TEST_F(DrawnLookup, APageIsMadeAgainWhenTheValuesItsTemplateReadArrive) {
    struct Case {
        const char* name;
        const char* templ;
        bool boundToPage;
        const char* shown;
    };
    const Case cases[] = {
        {"a lookup in the template", "<p>Hello $LOOKUP(who)</p>", false, "Hello Bo"},
        {"the item of the screen's own source", "<p>Hello $ITEM(name)</p>", true, "Hello Cy"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string k = key + "-page-" + std::to_string(i++);
        if (c.boundToPage) {
            held.push_back(k);
            data_test::DataWorld::define("page", "KXJsonSource",
                                         kx::Dictionary::of({{"dataUrl", world->serveHeld(k, k + ".json", R"({"name": "Cy"})")}}));
        } else {
            definePeople(heldPeople(k));
        }
        auto screen = std::make_shared<kx::KXWebViewController>();
        if (c.boundToPage) screen->dataSourceId_ = "page";
        screen->contentIsUrl_ = false;
        screen->contentTemplate_ = kx::KXTemplateText::ownText(c.templ);
        nav->pushViewControllerAnimated(screen, false);
        turn();
        ASSERT_TRUE(data_test::DataWorld::awaitHeld(k));
        auto shown = [&] {
            auto web = screen->webView();
            return web && !web->isLoading() ? kx_test::pageBlocks(*web) : std::vector<std::string>{"(loading)"};
        };
        EXPECT_TRUE(waitUntil([&] { return shown() == std::vector<std::string>{"Hello"}; }));

        data_test::DataWorld::release(k);
        EXPECT_TRUE(waitUntil([&] { return shown() == std::vector<std::string>{c.shown}; }))
            << kx_test::pageDump(*screen->webView());
        nav->popViewControllerAnimated(false);
        turn();
    }
}

// A form's field whose default reads the lookup starts without it, and is filled in when the
// value comes: a form saved then keeps the looked-up value, not the absent one. What the user
// typed meanwhile stays.
TEST_F(DrawnLookup, AFormsDefaultReadBeforeItsSourceAnsweredFillsTheFieldWhenItComes) {
    struct Case {
        const char* name;
        const char* typed;  // by the user before the answer came, or null
        const char* kept;
    } cases[] = {
        {"a field left as it started", nullptr, "Bo"},
        {"a field the user typed in", "Mine", "Mine"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string k = key + "-form-" + std::to_string(i++);
        definePeople(heldPeople(k));
        auto prompt = std::make_shared<kx::KXPrompt>();
        prompt->uid_ = "name";
        prompt->prompt_ = "Name";
        prompt->format_ = "t[A9@]";
        prompt->defaultValue_ = Value("$LOOKUP(who)");
        auto form = std::make_shared<kx::KXFormViewController>();
        form->prompts_->addObject(Value(prompt));
        nav->pushViewControllerAnimated(form, false);
        turn();
        ASSERT_TRUE(data_test::DataWorld::awaitHeld(k));
        auto field = form->inputViews()->objectForKey(Value("name")).as<plat::TextField>();
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text(), "");
        if (c.typed) field->setText(c.typed);
        // Told after the form, which registered as the form was set up.
        auto told = std::make_shared<data_test::Observer>();
        world->store()->notifyWhenDataSourceUpdatedForSourceWithShareKey(told, Value("people"), {});

        data_test::DataWorld::release(k);
        ASSERT_TRUE(waitUntil([&] { return told->calls() == 1; }));
        EXPECT_EQ(field->text(), c.kept);
        // Drawn again once settled: what the field holds stays.
        form->redrawTextsFromSources();
        EXPECT_EQ(field->text(), c.kept);
        nav->popViewControllerAnimated(false);
        turn();
    }
}

// Facts the application is handed after the launch: where the device is (its first fix from the
// location service, then its place from a reverse lookup on a thread of its own) and the push
// token. A screen that drew them before they came draws them again as they come.
TEST_F(DrawnLookup, AFactHandedOverAfterTheLaunchIsDrawnWhenItComes) {
    plat::Geocoder::loadTable(Value(kx::Array::of({Value(kx::Dictionary::of(
        {{"query", "Dam"}, {"latitude", 52.373}, {"longitude", 4.893}, {"locality", "Amsterdam"}}))})));
    struct Forget {
        ~Forget() { plat::Geocoder::clearTable(); }
    } forget;
    auto delegate = std::make_shared<kx::KXAppDelegate>();
    kx::KXAppDelegate::setAppDelegate(delegate);
    delegate->locationAvailable = true;
    delegate->locationManager = std::make_shared<plat::LocationManager>();
    const kx::Data token = kx::Data::fromString("\xab\x01");

    struct Case {
        const char* name;
        const char* templ;
        const char* before;
        std::function<void()> comes;
        std::string after;
    };
    const Case cases[] = {
        // Macros of where the device is stay as they are until it is known.
        {"where the device is", "In $LOCATION(LocalityName) at $LOCATION(latitude)",
         "In $LOCATION(LocalityName) at $LOCATION(latitude)",
         [&] {
             // The first fix, as the location service reports it; the place is looked up then.
             auto fix = std::make_shared<plat::Location>(52.3731, 4.8931);
             delegate->locationManager->setLocation(fix);
             delegate->locationManagerDidUpdateLocations(*delegate->locationManager, {fix});
         },
         "In Amsterdam at 52.373100"},
        {"the push token", "Token $DEVICE(deviceToken)", "Token (null)", [&] { delegate->setDeviceToken(Value(token)); },
         "Token " + kx::NSDataAdditions::hexStringValue(token)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<kx::KXViewController>();
        screen->titleTemplate_ = kx::KXTemplateText::ownText(c.templ);
        nav->pushViewControllerAnimated(screen, false);
        turn();
        EXPECT_EQ(screen->title(), c.before);
        c.comes();
        EXPECT_TRUE(waitUntil([&] { return screen->title() == c.after; })) << screen->title();
        nav->popViewControllerAnimated(false);
        turn();
    }
    waitUntil([&] { return !delegate->placemarkUpdating; });
}

}  // namespace
}  // namespace screens_test

namespace screens_test {
namespace {

// A picture or page whose URL a screen makes from a template reading the lookup is not asked for
// while the value is on its way (it would be asked for with the value absent, and then again):
// it is asked for once, with the value, when the screen draws again as it comes.
TEST_F(DrawnLookup, APictureOrPageWhoseUrlReadsTheLookupIsAskedForOnceWithTheValue) {
    struct Case {
        const char* name;
        std::function<kx::Ref<kx::KXViewController>(const std::string& url)> make;
    };
    const Case cases[] = {
        {"the picture of an image screen",
         [](const std::string& url) {
             auto s = std::make_shared<kx::KXImageViewController>();
             s->imageUrl_ = kx::KXTemplateText::ownText(url);
             return s;
         }},
        {"a row's picture",
         [](const std::string& url) {
             auto picture = lists_test::leaf("picture", "", 20);
             picture->displayDefinition_->dataTypeFormat_ = "t[img]";
             picture->displayDefinition_->displayTemplate_ = kx::KXTemplateText::ownText(url);
             auto split = std::make_shared<kx::KXLayoutSplit>();
             split->verticalSplit_ = true;
             split->children_->addObject(Value(lists_test::leaf("name", "name", 20)));
             split->children_->addObject(Value(picture));
             auto layout = std::make_shared<kx::KXLayout>();
             layout->uid_ = "withPicture";
             layout->root_ = Value(split);
             kx::KXLayoutManager::sharedInstance()->addLayout(layout);
             auto s = std::make_shared<kx::KXItemListViewController>();
             s->setDataSource(Value(kx::Array::of({Value(kx::Dictionary::of({{"name", "r1"}}))})));
             s->layoutId_ = "withPicture";
             return s;
         }},
        {"the page of a web screen, fetched to show its source",
         [](const std::string& url) {
             auto s = std::make_shared<kx::KXWebViewController>();
             s->contentIsUrl_ = true;
             s->sourceViewer_ = true;
             s->contentTemplate_ = kx::KXTemplateText::ownText(url);
             return s;
         }},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string k = key + "-url-" + std::to_string(i);
        const std::string name = k + "-picture.png";
        definePeople(heldPeople(k));
        auto screen = c.make(world->serve(name, "not a picture") + "&who=$LOOKUP(who)");
        nav->pushViewControllerAnimated(screen, false);
        turn();
        ASSERT_TRUE(data_test::DataWorld::awaitHeld(k));
        turn();
        EXPECT_EQ(requestsWith(name), 0);

        data_test::DataWorld::release(k);
        EXPECT_TRUE(waitUntil([&] { return requestsWith(name + "&who=Bo\"") == 1; }));
        // What else was on its way to the main thread comes, and asks nothing more.
        for (int n = 0; n < 5; ++n) turn();
        EXPECT_EQ(requestsWith(name), 1);
        nav->popViewControllerAnimated(false);
        turn();
        world->store()->removeAllObjects();
        ++i;
    }
}

}  // namespace
}  // namespace screens_test
