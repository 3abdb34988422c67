// The stores' and registries' locks are let go before their lines are logged: a line reaches the
// console's sink, object descriptions and the logger's host, any of which may hand the line to
// another thread that asks the same store something. With the lock held across the line, that thread waits for
// the line and the line for that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "DataTestContext.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXManagedItem.h"
#include "engine/foundation/KXLog.h"
#include "engine/resources/KXResourceManager.h"
#include "support/FlagWait.h"

namespace data_test {
namespace {

TEST(StoreLocks, AStoresLineIsLoggedWithTheStoreFreeForOtherThreads) {
    struct Case {
        const char* name;
        std::function<void()> logs;  // work of the store that logs a line under its lock
        const char* line;
        std::function<void()> asks;  // asks the same store, under the same lock
    };
    auto store = DataWorld::store;
    auto macros = [] { return kx::KXMacroManager::sharedInstance(); };
    auto scripts = std::make_shared<kx::KXConfig>();
    const Case cases[] = {
        {"managed items: an item that is not there", [] { kx::KXManagedItem::getManagedItem(Value("nowhere")); },
         "Specified ManagedItem not found: nowhere", [] { kx::KXManagedItem::uniqueId(); }},
        {"data sources: a reload of a source not loaded",
         [&] { store()->markReloadForSourceWithShareKey(Value("unloaded"), Value()); },
         "Request to reload source(s) not yet loaded", [&] { store()->getDefinition(Value("unloaded")); }},
        {"variables: a value set below a number", [&] { macros()->setValueForVar(Value(1), "counted.below"); },
         "Invalid key detected", [&] { macros()->getValueForVar("counted"); }},
        {"resources: a variant for another platform",
         [] {
             auto definition = std::make_shared<kx::KXResourceDefinition>();
             definition->uid_ = "logo~Pelsewhere";
             definition->dataUrl_ = kx::KXURL::URLWithString(Value("http://127.0.0.1/logo.png"));
             kx::KXResourceManager::sharedInstance()->addResourceDefinition(definition);
         },
         "Rejecting asset: logo~Pelsewhere", [] { kx::KXResourceManager::sharedInstance()->isResourceId(Value("logo")); }},
        {"a configuration's scripts: a script with no text",
         [&] { scripts->invokeScriptEngineWithDictionary(Dictionary::make()); }, "Attempt to invoke empty script",
         [&] { scripts->getLastResults(); }},
    };
    DataWorld world;
    macros()->setValueForVar(Value(5), "counted");
    const Case* current = nullptr;
    std::thread other;
    std::atomic<bool> answered{false};
    std::optional<bool> answeredDuringTheLine;
    kx::KXLogSetConsoleSink([&](std::string_view line) {
        if (!current || other.joinable() || line.find(current->line) == std::string_view::npos) return;
        other = std::thread([&] {
            current->asks();
            answered = true;
        });
        answeredDuringTheLine = kx_test::becomes(answered);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answered = false;
        answeredDuringTheLine.reset();
        current = &c;
        c.logs();
        current = nullptr;
        ASSERT_TRUE(other.joinable()) << "the line was not logged";
        other.join();
        EXPECT_EQ(answeredDuringTheLine, std::optional<bool>(true));
    }
    kx::KXLogSetConsoleSink(nullptr);
}

}  // namespace
}  // namespace data_test
