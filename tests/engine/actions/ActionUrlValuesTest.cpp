// Values put into an action's URL (an item's value, text typed into a prompt) are data: the
// loopback server receives each as one query value, never as parameters, a fragment or a host of
// their own; a value in the host's place that is no host is left out with a line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXPrompt.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/JZJSON.h"
#include "engine/screens/KXFormViewController.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/TextField.h"
#include "support/TestHTTPServer.h"

namespace actions_test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class ActionUrlValues : public ServerActionsTest {
protected:
    // The query the server received under /record?key=KEY, as name-value pairs; absent when
    // nothing came under that key.
    static std::optional<Pairs> received(const std::string& key) {
        std::string raw = server().rawGet("/_recorded?key=" + key);
        if (raw.find(" 200 ") == std::string::npos) return std::nullopt;
        kx::JZJSON json;
        Ref<kx::Dictionary> answer = json.objectWithString(raw.substr(raw.find("\r\n\r\n") + 4)).dictionary();
        Ref<kx::Array> query = answer ? answer->objectForKey("query").array() : nullptr;
        if (!query) return std::nullopt;
        Pairs out;
        for (const Value& pair : *query) out.emplace_back(pair.array()->objectAtIndex(0).str(), pair.array()->objectAtIndex(1).str());
        return out;
    }
    Ref<kx::KXFormViewController> shownForm() {
        auto modal = std::dynamic_pointer_cast<plat::NavigationController>(nav->presentedViewController());
        return modal ? std::dynamic_pointer_cast<kx::KXFormViewController>(modal->topViewController()) : nullptr;
    }
};

TEST_F(ActionUrlValues, ItemValuesReachTheServerAsOneQueryValueEach) {
    const std::string authority = "127.0.0.1:" + std::to_string(server().port());
    struct Case {
        const char* type;
        const char* key;
        std::string url;
        const char* name;
        std::string value;
        int result;
        std::optional<Pairs> query;  // what the server received under the key
    } cases[] = {
        {"fetchData", "f1", server().url("/record?key=f1&user=$ITEM(x)&role=guest"), "x", "&role=admin#", 0,
         Pairs{{"key", "f1"}, {"user", "&role=admin#"}, {"role", "guest"}}},
        {"invokeUrl", "i1", server().url("/record?key=i1&user=$ITEM(x)&role=guest"), "x", "&role=admin#", 0,
         Pairs{{"key", "i1"}, {"user", "&role=admin#"}, {"role", "guest"}}},
        // A value in the host's place must be a host: this one would have named another path.
        {"fetchData", "hosted", "http://$ITEM(host)/feed.json", "host", authority + "/record?key=hosted&x=", 2,
         std::nullopt},
        {"invokeUrl", "hosted2", "http://$ITEM(host)/feed.json", "host", authority + "/record?key=hosted2&x=", 2,
         std::nullopt},
        {"fetchData", "goodhost", "http://$ITEM(host)/record?key=goodhost", "host", authority, 0,
         Pairs{{"key", "goodhost"}}},
        // A macro that is the whole URL stays as it is.
        {"fetchData", "whole", "$ITEM(link)", "link", server().url("/record?key=whole&a=1&b=2"), 0,
         Pairs{{"key", "whole"}, {"a", "1"}, {"b", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        log.clear();
        define("xfer", c.type, dict({{Value("url"), Value::configured(c.url)}}));
        invoke("xfer", {.item = Value(dict({{Value(c.name), Value(c.value)}}))});
        waitTransfer();
        EXPECT_EQ(manager()->actionResult(), c.result);
        EXPECT_EQ(received(c.key), c.query);
        if (c.result != 0) {
            EXPECT_EQ(log.count("The value of $ITEM(host) is no host and is left out of the URL: http://$ITEM(host)/feed.json"),
                      1)
                << log.all();
        }
    }
}

// The demo's own search is built this way.
TEST_F(ActionUrlValues, TextTypedIntoAPromptReachesTheServerAsOneQueryValue) {
    auto query = std::make_shared<kx::KXPrompt>();
    query->uid_ = "query";
    query->prompt_ = "Search for";
    query->required_ = true;
    manager()->addGlobalPrompt(query);
    define("search", "fetchData", dict({{Value("url"), Value(server().url("/record?key=typed&q=$PROMPT(query)&page=1"))}}));

    invoke("search");
    runFor(0.5);
    auto form = shownForm();
    ASSERT_TRUE(form);
    auto field = form->inputViews()->objectForKey(Value("query")).as<plat::TextField>();
    ASSERT_TRUE(field);
    field->becomeFirstResponder();
    plat::typeText(*field, "tea&admin=1#x");
    form->done();
    waitTransfer();
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_EQ(received("typed"), (Pairs{{"key", "typed"}, {"q", "tea&admin=1#x"}, {"page", "1"}}));
}

}  // namespace
}  // namespace actions_test
