// A pull on a table or list screen keeps its spinner while the reload it started is on its way
// from the server, and ends it when the reload has come, or has failed.
#include "ListsFixture.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/screens/KXTableViewController.h"
#include "support/TestHTTPServer.h"

namespace lists_test {

namespace {

class PullToRefresh : public ItemList {
protected:
    static kx_test::TestHTTPServer& server() { return kx_test::TestHTTPServer::shared(); }
    bool held(const std::string& key) {
        return turnUntil([&] { return server().rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; });
    }
    static void release(const std::string& key) { server().rawGet("/_release?key=" + key); }

    // Drags the scroll view's content down from its first row far enough to start refreshing.
    void pull(plat::TableView& table) {
        plat::Rect r = table.rectForRowAtIndexPath(plat::IndexPath::forRowInSection(0, 0));
        plat::Point top =
            table.convertPointToView(plat::Point{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}, nullptr);
        app->drag(top, plat::Point{top.x, top.y + 260});
    }
};

std::string people(int n) {
    std::string json = "[";
    for (int i = 0; i < n; ++i) json += std::string(i ? "," : "") + R"({"name": "p)" + std::to_string(i) + "\"}";
    return json + "]";
}

TEST_F(PullToRefresh, TheSpinnerLastsUntilTheReloadHasComeOrFailed) {
    ASSERT_TRUE(server().isRunning());
    struct Case {
        const char* label;
        bool list;   // the item list screen, else the table screen
        bool fails;  // the reload finds no document on the server
    };
    const Case cases[] = {
        {"a table whose reload comes", false, false},
        {"a table whose reload fails", false, true},
        {"a list whose reload comes", true, false},
        {"a list whose reload fails", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string key = "pull-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        const std::string id = "served" + std::to_string(n++);
        const std::string path = home_ + "/" + key + ".json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << people(2);
        auto def = std::make_shared<kx::KXDataSourceDefinition>();
        def->uid_ = id;
        def->className_ = "KXJsonSource";
        def->properties_->setObjectForKey(Value(server().url("/held?key=" + key + "&path=" + path)), Value("dataUrl"));
        def->properties_->setObjectForKey(Value("array"), Value("rootType"));
        kx::KXDataStore::sharedInstance()->addDefinition(def);

        Ref<kx::KXViewController> screen;
        Ref<plat::RefreshControl> control;
        Ref<plat::TableView> table;
        std::function<long()> rows;
        if (c.list) {
            auto list = std::make_shared<KXItemListViewController>();
            list->dataSourceId_ = id;
            list->primarySortKey_ = "name";
            list->pullToRefresh_ = true;
            screen = list;
            nav->pushViewControllerAnimated(list, false);
            runFor(1);
            control = list->refreshControl();
            table = list->tblView();
            rows = [list] { return static_cast<long>(names(*list).size()); };
        } else {
            auto t = std::make_shared<kx::KXTableViewController>();
            t->dataSourceId_ = id;
            t->textKeyPath_ = "name";
            t->pullToRefresh_ = true;
            screen = t;
            nav->pushViewControllerAnimated(t, false);
            runFor(1);
            control = t->refreshControl();
            table = t->tableView();
            rows = [t] { return t->tableView()->numberOfRowsInSection(0); };
        }
        ASSERT_TRUE(control);
        // The first load, held and let go.
        ASSERT_TRUE(held(key));
        release(key);
        ASSERT_TRUE(turnUntil([&] { return rows() == 2; })) << rows();
        const double inset = table->contentInset().top;

        if (c.fails) std::filesystem::remove(path);
        else std::ofstream(path, std::ios::binary | std::ios::trunc) << people(3);
        pull(*table);
        ASSERT_TRUE(control->isRefreshing());
        // The reload is at the server: the screen's own reloads meanwhile keep the spinner.
        ASSERT_TRUE(held(key));
        runFor(1);
        EXPECT_TRUE(control->isRefreshing()) << "ended before the reload came";
        EXPECT_EQ(table->contentInset().top, inset + plat::RefreshControl::kHeight) << "held open while it loads";
        EXPECT_EQ(rows(), 2);

        release(key);
        EXPECT_TRUE(turnUntil([&] { return !control->isRefreshing(); })) << "the spinner never ended";
        EXPECT_EQ(table->contentInset().top, inset) << "the list closes again";
        // A failed load keeps the items it had.
        EXPECT_EQ(rows(), c.fails ? 2 : 3);
        EXPECT_FALSE(screen->isActivityIndicatorShowing());
        nav->popViewControllerAnimated(false);
        runFor(1);
    }
}

// With nothing to load, a pull has nothing to wait for: the spinner ends at once.
TEST_F(PullToRefresh, APullWithNoSourceToLoadEndsAtOnce) {
    auto t = std::make_shared<kx::KXTableViewController>();
    t->dataSource_ = Value(Array::of({Value(dict({{Value("name"), Value("Ann")}}))}));
    t->textKeyPath_ = "name";
    t->pullToRefresh_ = true;
    nav->pushViewControllerAnimated(t, false);
    runFor(1);
    auto control = t->refreshControl();
    ASSERT_TRUE(control);
    ASSERT_EQ(t->tableView()->numberOfRowsInSection(0), 1);
    pull(*t->tableView());
    runFor(0.1);
    EXPECT_FALSE(control->isRefreshing());
}

}  // namespace

}  // namespace lists_test
