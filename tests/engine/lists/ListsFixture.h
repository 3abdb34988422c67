/*
 * Gives the list and table tests a loaded source and helpers to build rows, show a list and read
 * it back. SetUp empties the shared managers, registers the source and loads it synchronously,
 * then defines the detail screen and the actions. A test then pushes a screen on the navigation
 * controller, lets the run loop turn, and checks rows or taps points in the window. The managers
 * are process-wide singletons, so what one test registers stays there until it is removed.
 */
#pragma once
// The lists' fixture: a JSON document of six people in the fixture bundle, bound as the source
// "people", a detail screen to push and two actions (open the item, note its name).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../actions/ActionsFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXJsonSource.h"
#include "engine/data/KXSortManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXItemListViewController.h"
#include "engine/ui/KXItemCell.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/ui/KXTableView.h"
#include "platform/ui/Label.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/SearchBar.h"

namespace lists_test {

using actions_test::dict;
using kx::Array;
using kx::Dictionary;
using kx::KXItemListViewController;
using kx::Ref;
using kx::Value;

// A text leaf of the item's value at `keyPath`, or of a source of its own's when `sourceId` is given.
inline Ref<kx::KXLayoutLeaf> leaf(const char* uid, const char* keyPath, float height, const char* sourceId = nullptr) {
    auto d = std::make_shared<kx::KXDisplayDefinition>();
    d->uid_ = uid;
    d->dataType_ = 1;
    d->dataTypeFormat_ = "t[A9@]";
    d->dataSourceKeyPath_ = keyPath;
    // Without a source id the field stays unset, and the key path is read from the row's own item.
    if (sourceId) d->dataSourceId_ = sourceId;
    // Minimum and preferred sizes are equal, so a height of 20 is both what the leaf asks for and
    // the least it accepts.
    d->preferredHeight_ = d->minimumHeight_ = height;
    d->preferredWidth_ = d->minimumWidth_ = 60;
    auto l = std::make_shared<kx::KXLayoutLeaf>();
    l->uid_ = uid;
    l->weight_ = 1;
    l->displayDefinition_ = d;
    return l;
}

// A row of the name on the left and the city on the right.
inline Ref<kx::KXLayout> nameCityLayout(const char* uid, float height) {
    auto split = std::make_shared<kx::KXLayoutSplit>();
    split->verticalSplit_ = true;
    // Child order is display order: the name must be added first to stand on the left.
    split->children_->addObject(Value(leaf("name", "name", height)));
    split->children_->addObject(Value(leaf("city", "city", height)));
    auto layout = std::make_shared<kx::KXLayout>();
    layout->uid_ = uid;
    layout->root_ = Value(split);
    return layout;
}

class ItemList : public actions_test::ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        // Must come before the source is loaded below, since its document is found in this bundle.
        plat::Bundle::setMainBundlePath(std::string(KX_FIXTURES_DIR) + "/lists/bundle");
        kx::KXLayoutManager::sharedInstance()->removeAllObjects();
        kx::KXControllerManager::sharedInstance()->removeAllObjects();
        auto store = kx::KXDataStore::sharedInstance();
        store->removeAllObjects();
        auto def = std::make_shared<kx::KXDataSourceDefinition>();
        def->uid_ = "people";
        def->className_ = "KXJsonSource";
        def->properties_->setObjectForKey(Value("file://#/people.json"), Value("dataUrl"));
        def->properties_->setObjectForKey(Value("array"), Value("rootType"));
        store->addDefinition(def);
        // Loading synchronously means the root can be checked at once, without turning the run
        // loop.
        source = store->getSynchronousSourceWithShareKey(Value("people"), {}).as<kx::KXJsonSource>();
        ASSERT_TRUE(source);
        // A fatal failure here ends SetUp, and the test body is then not run, though TearDown
        // still is.
        ASSERT_TRUE(source->root().array());
        auto detail = std::make_shared<kx::KXControllerDefinition>();
        detail->uid_ = "detail";
        detail->className_ = "KXViewController";
        kx::KXControllerManager::sharedInstance()->addDefinition(detail);
        // The pushed screen gets the tapped item as its data source: tapping Alba's row opens a
        // detail whose name is Alba.
        define("open", "pushController",
               dict({{Value("controllerId"), Value("detail")}, {Value("sourceId"), Value("useItemContext")}}));
        define("note", "setVar", dict({{Value("var"), Value("tapped")}, {Value("value"), Value("$ITEM(name)")}}));
    }
    void TearDown() override {
        // The screens are let go before the stores they draw on are emptied.
        window->setRootViewController(nullptr);
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        kx::KXLayoutManager::sharedInstance()->removeAllObjects();
        ActionsTest::TearDown();
    }

    // A list bound to the people, pushed and shown.
    Ref<KXItemListViewController> show(std::function<void(KXItemListViewController&)> configure = {}) {
        auto list = std::make_shared<KXItemListViewController>();
        list->dataSourceId_ = "people";
        list->primarySortKey_ = "name";
        // Runs after the defaults and before the push, so a test can replace the source or sort
        // key before the list first loads.
        if (configure) configure(*list);
        nav->pushViewControllerAnimated(list, false);
        runFor(1);
        return list;
    }

    // Flattens the sections in display order: with sections of 2 and 1 rows, the last section's
    // row is at index 2.
    static std::vector<std::string> names(const KXItemListViewController& list) {
        std::vector<std::string> out;
        auto& sm = list.sortManager();
        for (std::size_t s = 0; s < sm.numberOfSectionsInTableView(); ++s) {
            for (std::size_t r = 0; r < sm.numberOfRowsInSection(s); ++r) {
                out.push_back(kx::KXValueForKeyPath(sm.itemFromSectionAtIndex(s, r), "name").str());
            }
        }
        return out;
    }

    // The centre of a row's cell, in window coordinates, at a fraction of the row's width.
    plat::Point rowPoint(KXItemListViewController& list, long section, long row, double across = 0.5) {
        // For a row at x 0, y 88, 300 wide and 44 high, the default gives the local point (150,
        // 110), which is then converted to the window.
        auto table = list.tblView();
        plat::Rect r = table->rectForRowAtIndexPath(plat::IndexPath::forRowInSection(row, section));
        plat::Point local{r.origin.x + r.size.width * across, r.origin.y + r.size.height / 2};
        return table->convertPointToView(local, nullptr);
    }

    // Kept so that tests can change the document under a screen; after replacing the root they
    // notify the screen or show a new one.
    Ref<kx::KXJsonSource> source;
};

}  // namespace lists_test
