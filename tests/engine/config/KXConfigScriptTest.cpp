#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ScriptEngine.h"
#include "support/ConsoleLogCapture.h"
#include "support/Watchdog.h"

using kx::Dictionary;
using kx::KXConfig;
using kx::Ref;
using kx::Value;

namespace {

// Stored strings are kept rotated and scrambled; both steps undo themselves.
std::string obfuscate(std::string_view text) {
    return kx::NSStringAdditions::rotateBy(kx::NSStringAdditions::scramble(text), 18);
}

class ConfigScript : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
    }
    void TearDown() override {
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        plat::Bundle::setMainBundlePath(".");
    }

    static Ref<KXConfig> makeConfig(const char* uid) {
        auto config = std::make_shared<KXConfig>();
        config->uid_ = uid;
        return config;
    }
    // A library stored under the name, listed in the configuration's libraries.
    static void addLibrary(KXConfig& config, const std::string& name, std::string_view text) {
        config.ostrings_->setObjectForKey(Value(obfuscate(text)), Value(name));
        config.ojsls_->addObject(Value(name));
    }
    static Value run(KXConfig& config, const char* script, Ref<Dictionary> inputs = nullptr,
                     Ref<Dictionary>* results = nullptr) {
        return config.invokeScriptEngineScriptWithInputs(Value(script), inputs, results);
    }

    log_test::ConsoleLogCapture log;
};

}  // namespace

TEST_F(ConfigScript, MainResultsComeBackAsText) {
    auto config = makeConfig("c1");
    struct Case {
        const char* script;
        const char* result;
    };
    const Case cases[] = {
        {"function main() { return 6 * 7; }", "42"},
        {"function main() { return 'text'; }", "text"},
        {"function main() { return {a: [1, 'b'], c: true}; }", R"({"a":[1,"b"],"c":true})"},
        {"function main() { }", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(*config, c.script), Value(c.result)) << c.script;
        EXPECT_EQ(config->lastResult, Value(c.result)) << c.script;
    }
}

TEST_F(ConfigScript, InputsGoInAndResultsComeOut) {
    auto config = makeConfig("c1");
    auto inputs = Dictionary::make();
    inputs->setObjectForKey(Value("Ann"), Value("name"));
    inputs->setObjectForKey(Value(3), Value("count"));
    Ref<Dictionary> results;
    Value result = run(*config,
                       "function main() {"
                       "  kx_results.greeting = 'Hi ' + kx_inputs.name;"
                       "  kx_results.list = [kx_inputs.count * 2, 'x', null, {deep: false}];"
                       "  kx_results.skipped = function () {};"
                       "  return kx_inputs.count + 1;"
                       "}",
                       inputs, &results);
    EXPECT_EQ(result, Value("4"));
    ASSERT_TRUE(results);
    EXPECT_EQ(results->objectForKey("greeting"), Value("Hi Ann"));
    auto deep = Dictionary::make();
    deep->setObjectForKey(Value(false), Value("deep"));
    // Items that cannot cross are left out without leaving a hole.
    EXPECT_EQ(results->objectForKey("list"), Value(kx::Array::of({Value(6.0), Value("x"), Value(deep)})));
    EXPECT_FALSE(results->objectForKey("skipped").isPresent());
    EXPECT_EQ(Value(config->lastResults), Value(results));

    // Each run starts with fresh objects: nothing of the previous run's inputs or results stays.
    Value second = run(*config, "function main() { return typeof kx_inputs.name + ' ' + kx_results.greeting; }",
                       nullptr, &results);
    EXPECT_EQ(second, Value("undefined undefined"));
    EXPECT_EQ(results->count(), 0u);
}

TEST_F(ConfigScript, FailuresGiveAbsentAndTheEngineStaysUsable) {
    auto config = makeConfig("c1");
    EXPECT_EQ(run(*config, "function main() { return 'before'; }"), Value("before"));

    // A script that throws: its name and message are logged.
    EXPECT_FALSE(run(*config, "function main() { throw new TypeError('no value'); }").isPresent());
    EXPECT_EQ(log.count("Error evaluating script: TypeError / no value"), 1);
    EXPECT_FALSE(config->lastResult.isPresent());

    // A script that does not compile, or defines no main, never runs the previous main().
    // Its text is shown each time its screen lays out: the error is said once, not each time.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(run(*config, "function main( { return 1; }").isPresent());
    EXPECT_EQ(log.count("Unable to insert script: SyntaxError"), 1) << log.all();
    EXPECT_FALSE(run(*config, "var notMain = 1;").isPresent());

    // Empty scripts are refused.
    EXPECT_FALSE(config->invokeScriptEngineWithDictionary(Dictionary::make()).isPresent());
    EXPECT_FALSE(run(*config, "").isPresent());
    EXPECT_EQ(log.count("Attempt to invoke empty script"), 2);

    EXPECT_EQ(run(*config, "function main() { return 'after'; }"), Value("after"));
}

TEST_F(ConfigScript, ActionInvocationFromAScriptIsOnlyLogged) {
    auto config = makeConfig("c1");
    EXPECT_EQ(run(*config, "function main() { kx_invokeAction('wipe', {all: true}); return 'done'; }"), Value("done"));
    EXPECT_EQ(log.count("Attempt to call kx_invokeAction (actionId = 'wipe') during the evaluation of $OSCR or "
                        "invokeScript action is not allowed"),
              1);
    // Other navigations are dropped, and nothing is reported twice.
    EXPECT_EQ(run(*config, "function main() { location.href = 'http://x.test/'; return 1; }"), Value("1"));
    EXPECT_EQ(log.count("Attempt to call kx_invokeAction"), 1);
}

TEST_F(ConfigScript, RunawayScriptIsStoppedAndLogged) {
    auto config = makeConfig("c1");
    config->scriptEngine().setTimeLimit(0.2);
    auto start = std::chrono::steady_clock::now();
    Ref<Dictionary> results;
    Value result = run(*config, "function main() { kx_results.partial = 1; while (true) {} }", nullptr, &results);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_FALSE(result.isPresent());
    EXPECT_EQ(results->count(), 0u);
    EXPECT_EQ(config->lastResults->count(), 0u);
    EXPECT_EQ(log.count("Unable to evaluate script:"), 1);
    EXPECT_EQ(run(*config, "function main() { return 'alive'; }"), Value("alive"));
}

// A script that runs past its time (at insertion or in main) would hold the application that
// long each time its text is shown: it is not run again, not even inserted (its count stays),
// while other scripts of the configuration still run.
TEST_F(ConfigScript, ScriptPastItsTimeIsNotRunAgain) {
    auto config = makeConfig("c1");
    config->scriptEngine().setTimeLimit(0.2);
    const char* scripts[] = {
        "inserted = (typeof inserted === 'number' ? inserted : 0) + 1; function main() { while (true) {} }",
        "inserted = (typeof inserted === 'number' ? inserted : 0) + 1; for (;;) {}",
        // One built-in call that never reaches the interpreter's check.
        "inserted = (typeof inserted === 'number' ? inserted : 0) + 1; "
        "function main() { return new Array(1 << 25).join('x').length; }",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        log.clear();
        EXPECT_EQ(run(*config, "function main() { inserted = 0; return 1; }"), Value("1"));
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(run(*config, script).isPresent());
        EXPECT_EQ(log.count("ran past its time limit: it is not run again"), 1);
        EXPECT_EQ(log.count("ran past its time or memory limit before"), 2);
        EXPECT_EQ(run(*config, "function main() { return inserted; }"), Value("1"));
    }
}

// A script that fills the engine's heap is stopped with its error, said with the bound, and
// not run again; the configuration's other scripts still run in the same heap.
TEST_F(ConfigScript, ScriptPastItsMemoryIsNotRunAgain) {
    auto config = makeConfig("c1");
    // Time enough for the heap to fill first on a busy machine.
    config->scriptEngine().setTimeLimit(60);
    const char* scripts[] = {
        "function main() { return 'x'.repeat(1 << 28).length; }",
        "function main() { var kept = []; for (;;) kept.push('x'.repeat(1 << 20) + kept.length); }",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        // Without the heap's bound the script would fill the machine's memory for the whole
        // minute: the watchdog's bound of memory stops it within seconds.
        kx_test::Watchdog watchdog(std::string("ScriptPastItsMemoryIsNotRunAgain: ") + script, 90);
        log.clear();
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(run(*config, script).isPresent());
        EXPECT_EQ(log.count("ran past its memory limit of 67108864 bytes: it is not run again"), 1) << log.all();
        EXPECT_EQ(log.count("ran past its time or memory limit before"), 1) << log.all();
        EXPECT_EQ(run(*config, "function main() { return 'y'.repeat(1 << 20).length; }"), Value("1048576"));
    }
}

// The configuration object is made again each time its configuration is read: what was learnt
// of its stored scripts stays for the process's life, by configuration. The same text in
// another configuration runs with that configuration's libraries, and is tried there.
TEST_F(ConfigScript, ScriptPastItsTimeIsNotRunAgainWhenItsConfigurationIsReadAgain) {
    const char* looping = "function main() { var readAgain = 1; for (;;) {} }";
    const char* broken = "function main() { var readAgain = 1; ";
    auto runIn = [&](const char* uid, const char* script) {
        auto config = makeConfig(uid);
        config->scriptEngine().setTimeLimit(0.2);
        return run(*config, script);
    };
    EXPECT_FALSE(runIn("read-again", looping).isPresent());
    EXPECT_FALSE(runIn("read-again", looping).isPresent());
    EXPECT_EQ(log.count("ran past its time limit: it is not run again"), 1) << log.all();
    EXPECT_EQ(log.count("ran past its time or memory limit before"), 1) << log.all();
    EXPECT_FALSE(runIn("another", looping).isPresent());
    EXPECT_EQ(log.count("ran past its time limit: it is not run again"), 2) << log.all();

    for (const char* uid : {"read-again", "read-again", "another"}) EXPECT_FALSE(runIn(uid, broken).isPresent());
    EXPECT_EQ(log.count("Unable to insert script: SyntaxError"), 1) << log.all();
    EXPECT_EQ(runIn("read-again", "function main() { return 'alive'; }"), Value("alive"));
}

TEST_F(ConfigScript, ScriptTextRunsVerbatim) {
    auto config = makeConfig("c1");
    // Quotes of both kinds, backslashes, line breaks that matter, a line comment, a URL whose
    // "//" is not a comment, and a closing script tag.
    const char* script =
        "function main() {\n"
        "  // a comment with \"quotes\" and a 'tick'\n"
        "  var url = \"http://example.com/a\";\n"
        "  var a = 'it\\'s' + \"\\\\\"\n"
        "  var b = '</script><script>'\n"
        "  return [url, a, b, 'x\\ny'].join('|');\n"
        "}\n";
    EXPECT_EQ(run(*config, script), Value("http://example.com/a|it's\\|</script><script>|x\ny"));
}

TEST_F(ConfigScript, LibrariesOfTheMasterComeFirstExceptForTheMasterItself) {
    auto master = makeConfig("master");
    addLibrary(*master, "mlib", "var order = (typeof order === 'undefined' ? '' : order) + 'M'; var fromMaster = 1;");
    auto manager = kx::KXConfigManager::sharedInstance();
    manager->setMasterConfig(master);

    auto working = makeConfig("working");
    addLibrary(*working, "wlib", "var order = (typeof order === 'undefined' ? '' : order) + 'W';");
    addLibrary(*working, "broken", "var = ;");
    working->ojsls_->addObject(Value("unknown"));
    EXPECT_EQ(run(*working, "function main() { return order + fromMaster; }"), Value("MW1"));
    EXPECT_EQ(log.count("Unable to insert ojsl: broken"), 1);
    EXPECT_EQ(log.count("Unable to insert ojsl: unknown"), 1);
    // Inserted once per configuration.
    EXPECT_EQ(run(*working, "function main() { return order; }"), Value("MW"));

    EXPECT_EQ(run(*master, "function main() { return order; }"), Value("M"));
}

TEST_F(ConfigScript, WorkerThreadsGetTheirOwnResultsFromTheMainThread) {
    auto config = makeConfig("c1");
    constexpr int kWorkers = 4;
    Value results[kWorkers];
    Ref<Dictionary> pageResults[kWorkers];
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&, i] {
            auto inputs = Dictionary::make();
            inputs->setObjectForKey(Value(i), Value("n"));
            results[i] = config->invokeScriptEngineScriptWithInputs(
                Value("function main() { kx_results.n = kx_inputs.n; return 'worker ' + kx_inputs.n; }"), inputs,
                &pageResults[i]);
            ++done;
        });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done < kWorkers && std::chrono::steady_clock::now() < deadline) {
        plat::RunLoop::main()->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.05);
    }
    for (auto& worker : workers) worker.join();
    for (int i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(results[i], Value("worker " + std::to_string(i)));
        ASSERT_TRUE(pageResults[i]);
        EXPECT_EQ(pageResults[i]->objectForKey("n"), Value(static_cast<double>(i)));
    }
}
