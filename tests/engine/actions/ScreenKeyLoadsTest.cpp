// Screen keys whose text the resource loader reads (a picture, a page's script, a map's layers,
// a banner's page), given in the context of the action that opens the screen: a value from the
// item reaches the server as data, however it reads, and the configured macros of the same text
// are resolved, once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "ActionsFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXTabBarController.h"

namespace actions_test {
namespace {

class ScreenKeyLoads : public ServerActionsTest {
protected:
    // Opens the screen `screenId` with `context` for `item`, and waits (bounded, real time) until
    // the server has had a request holding `asked`; the clock follows, for the web engine's
    // checks. The screen is closed after.
    bool opensAndAsks(const std::string& screenId, const Ref<kx::Dictionary>& context, const Value& item,
                      const std::string& asked) {
        define("open", "pushController",
               dict({{Value("controllerId"), Value(screenId)}, {Value("controllerContext"), Value(context)}}));
        invoke("open", {.item = item});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        while (!(seen = server().requestsWith(asked) > 0) && std::chrono::steady_clock::now() < deadline) {
            turn();
            clock->advance(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        waitIdle();
        nav->popToRootViewControllerAnimated(false);
        runFor(0.5);
        return seen;
    }
};

TEST_F(ScreenKeyLoads, AContextsValueIsAskedForAsDataAndItsConfiguredMacrosResolveOnce) {
    auto& macros = *kx::KXMacroManager::sharedInstance();
    macros.setValueForVar(Value("hunter-key"), "secret");
    macros.setValueForVar(Value("cfg-on"), "x");
    auto screen = [](const char* id, const char* className, Ref<kx::Dictionary> properties) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = id;
        def->className_ = className;
        def->properties_ = properties;
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
    };
    screen("layers", "KXLayeredImageViewController", dict({}));
    screen("tab", "KXImageTabController", dict({}));
    // A table lays out its rows' styles once it has rows.
    screen("table", "KXTableViewController",
           dict({{Value("dataSource"), Value(kx::Array::of({Value(dict({{Value("name"), Value("row")}}))}))}}));
    screen("list", "KXItemListViewController", dict({}));
    screen("page", "KXWebViewController",
           dict({{Value("contentIsUrl"), Value(false)}, {Value("contentTemplate"), Value("<p>page</p>")}}));
    screen("map", "KXMapViewController", dict({}));
    screen("picture", "KXImageViewController", dict({}));
    kx::KXViewController::resetBannerState();
    struct Key {
        const char* screen;
        const char* key;
        bool layers = false;  // the key holds a dictionary of named URLs
    };
    const Key keys[] = {
        {"layers", "backgroundImageUrl"},
        {"layers", "foregroundImageUrl"},
        {"tab", "imageUrl"},
        {"table", "itemBackgroundImageUrl"},
        {"table", "alternatingItemBackgroundImageUrl"},
        {"list", "itemBackgroundImageUrl"},
        {"list", "alternatingItemBackgroundImageUrl"},
        {"page", "installJavaScriptFromResource"},
        {"map", "kmlLayers", true},
        {"picture", "bannerContentTemplate"},
    };
    for (const Key& k : keys) {
        const std::string tag = std::string(k.screen) + "-" + k.key;
        SCOPED_TRACE(tag);
        // The item's URL holds a macro; its other value would add a parameter and end the query.
        const Value item(dict({{Value("pic"), Value(server().url("/echo?" + tag + "-whole=$VAR(secret)"))},
                               {Value("v"), Value("tea&admin=1#x")}}));
        struct Case {
            std::string text;   // the key's text in the context
            std::string asked;  // what the request holds
        };
        const Case cases[] = {
            {"$ITEM(pic)", tag + "-whole="},
            {server().url("/echo?" + tag + "-part=$ITEM(v)&c=$VAR(x)"), tag + "-part=tea%26admin%3D1%23x&c=cfg-on"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            server().resetCounts();
            Value text(c.text);
            if (k.layers) text = Value(dict({{Value("trail"), text}}));
            EXPECT_TRUE(opensAndAsks(k.screen, dict({{Value(k.key), text}}), item, c.asked)) << "not asked for";
            EXPECT_EQ(server().requestsWith("hunter-key"), 0) << "a macro in the item's value was resolved";
            EXPECT_EQ(server().requestsWith("admin=1"), 0) << "the item's value added a parameter";
        }
    }
}

// A method called by name with a resource id or URL (a tab's badge, a picture saved to the
// album) asks for what the action resolved as it stands: a whole URL a value holds keeps its
// macro unresolved.
TEST_F(ScreenKeyLoads, AMethodsResourceParameterIsAskedForAsItStands) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter-method"), "secret");
    auto controllers = kx::KXControllerManager::sharedInstance();
    auto bar = std::make_shared<kx::KXTabBarController>();
    auto def = std::make_shared<kx::KXControllerDefinition>();
    def->uid_ = "a";
    def->className_ = "KXViewController";
    controllers->addDefinition(def);
    auto tab = std::make_shared<kx::KXTabDefinition>();
    tab->controllerId_ = "a";
    bar->tabs_->addObject(Value(tab));
    window->setRootViewController(bar);
    delegate->rootController = bar;
    turn();
    struct Case {
        const char* tag;
        const char* type;
        const char* method;
        const char* parameter;  // the one taking the URL
    };
    const Case cases[] = {
        {"badge", "invokeRootMethod", "setTabBadge:toContentsOfUrl:", "parameter2"},
        {"album", "invokeAppMethod", "saveImageUrlToAlbum:", "parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        server().resetCounts();
        auto props = dict({{Value("method"), Value(c.method)}, {Value(c.parameter), Value("$ITEM(pic)")}});
        if (std::string_view(c.parameter) == "parameter2") props->setObjectForKey(Value("a"), Value("parameter1"));
        define("call", c.type, props);
        const std::string asked = std::string("method-") + c.tag + "=";
        invoke("call", {.item = Value(dict({{Value("pic"), Value(server().url("/echo?" + asked + "$VAR(secret)"))}}))});
        EXPECT_TRUE(turnUntil([&] { return server().requestsWith(asked) > 0; })) << "not asked for";
        waitIdle();
        EXPECT_EQ(server().requestsWith("hunter-method"), 0) << "a macro in the item's value was resolved";
        for (const auto& alert : app->visibleAlerts()) alert->dismissWithClickedButtonIndexAnimated(0, false);
    }
    window->setRootViewController(nav);
    delegate->rootController = nav;
    turn();
}

}  // namespace
}  // namespace actions_test
