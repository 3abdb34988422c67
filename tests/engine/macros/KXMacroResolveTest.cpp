// Resolving texts: every macro kind, the key forms, escapes, malformed and unknown macros,
// secrets, scripts, and data that tries to smuggle macros in.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "MacroFixture.h"
#include "engine/config/KXLookup.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXOScr.h"
#include "engine/foundation/KXKeychainUtils.h"
#include "platform/device/Keychain.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/device/EventStore.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Location.h"
#include "platform/ui/ViewController.h"
#include "support/Lookups.h"

using kx::Array;
using kx::Dictionary;
using kx::Value;
using macro_test::MacroFixture;

namespace {

// The subclass adds nothing and gives these tests their own suite name. The macro manager, the
// captured log, the configuration, the delegate and helpers such as resolve and storeString come
// from the fixture.
class MacroResolve : public MacroFixture {};

// One row of a table: a text and the whole string it must resolve to. Rows compare complete
// results, so text around a macro that gets lost or doubled fails too.
struct Case {
    const char* text;
    const char* resolved;
};

// Fills one source per macro kind first, then resolves a single table against all of them, so a
// kind that reads a neighbour's source shows up as a wrong value.
TEST_F(MacroResolve, EveryKindReadsItsSource) {
    auto prefs = plat::UserDefaults::standardUserDefaults();
    // A setting is stored under a prefix that holds the configuration's uid: $SETTINGS(color)
    // finds "blue" under kx_setting_cfg1_color. The start count below has no such prefix, and
    // $SETTINGS(kx_appstarts) still finds it by its plain name, as $APP(appStarts) does.
    prefs->setObjectForKey(Value("blue"), "kx_setting_cfg1_color");
    prefs->setObjectForKey(Value(5), "kx_appstarts");
    storeString("greeting", "hello");
    kx::KXConfigManager::sharedInstance()->addConfigInfo(Dictionary::of({{"uid", "cfg1"}, {"kxNote", "from registry"}}));
    auto screen = std::make_shared<plat::ViewController>();
    screen->setTitle("Inbox");
    delegate->activeViewController = screen;
    delegate->setStatusValueForKey(Value("green"), "light");
    delegate->optedIn = true;
    // This number comes out as a word: $STATUS(bluetooth_status) is expected to read "on" for 5.
    delegate->peripheralState = 5;
    delegate->userAvailable = true;
    delegate->userData = Dictionary::of({{"name", "Ann"}});
    // The variable holds a dictionary, so that $VAR(a.b) has to walk the dotted path to reach 3.
    macros().setValueForVar(Value(Dictionary::of({{"b", Value(3)}})), "a");
    config->lastResults = Dictionary::of({{"total", Value(12)}});
    auto store = kx::KXDataStore::sharedInstance();
    // $RESPONSE needs two entries: the response itself and, under a second key, the path to start
    // from. With the path "data", $RESPONSE(title) reads data.title and gives "T".
    store->addSourceForKeyWithShareKey(Value(Dictionary::of({{"data", Value(Dictionary::of({{"title", "T"}}))}})),
                                       Value("kx_lastresponse"), {});
    store->addSourceForKeyWithShareKey(Value("data"), Value("kx_lastresponsekeypath"), {});
    store->addSourceForKeyWithShareKey(Value(Array::of({Value(Dictionary::of({{"id", "1"}, {"name", "Ann"}})),
                                                        Value(Dictionary::of({{"id", "2"}, {"name", "Bob"}}))})),
                                       Value("people"), {});
    // The lookup's own match value is a macro. $LOOKUP(who) resolves $VAR(pid) to "2", finds the
    // record in people whose id is "2" and returns its name, "Bob". The variable is set after the
    // lookup is registered, so it has to be read when the lookup is used.
    kx_test::addGlobalLookup("who", "people", "id", Value("$VAR(pid)"), "name");
    macros().setValueForVar(Value("2"), "pid");
    auto item = Dictionary::of({{"name", "Widget"}, {"price", Value(4)}, {"tags", Value(Dictionary::of({{"x", "y"}}))}});

    // The user has not been asked for calendar access yet.
    plat::EventStore::resetAuthorization();
    // Besides the plain reads, the rows fix some edge forms: blanks inside the parentheses are
    // ignored, a number is written as text, a device token not yet set reads "(null)", and
    // $STATUS() with no name gives an empty string.
    const Case cases[] = {
        {"$ITEM(name) $ITEM( tags.x )", "Widget y"},
        {"$ITEM(price)", "4"},
        {"$DEVICE(type)/$DEVICE(uniqueKXIdentifier)/$DEVICE(manufacturer)", "mobile/KX-1234/Apple"},
        {"$DEVICE(deviceToken)", "(null)"},
        {"$APP(CFBundleIdentifier) $APP(appStarts)", "com.example.kxdemo 5"},
        {"$OSTR(greeting)", "hello"},
        {"$SETTINGS(color)/$SETTINGS(kx_appstarts)", "blue/5"},
        {"$CONFIG(uid) $CONFIG(kxNote)", "cfg1 from registry"},
        {"$VIEW(title)", "Inbox"},
        {"$STATUS(light)|$STATUS(map_display_type)|$STATUS()|$STATUS(opted_in)", "green|standard||YES"},
        {"$STATUS(bluetooth_status) $STATUS(action_result) $STATUS(action_cancel)", "on success NO"},
        {"$STATUS(background_refresh_status) $STATUS(event_access)", "available not_determined"},
        {"$USER(name)", "Ann"},
        {"$VAR(a.b)", "3"},
        {"$RESPONSE(title)", "T"},
        {"$RESULTS(total)", "12"},
        {"$LOOKUP(who)", "Bob"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.text, Value(item)), c.resolved) << c.text;

    // The token may be raw bytes or text. The two bytes become the hex digits "ab01"; the text
    // form loses its angle brackets and its blank, so "<ab01 cd02>" becomes "ab01cd02".
    delegate->setDeviceToken(Value(kx::Data("\xab\x01", 2)));
    EXPECT_EQ(resolve("$DEVICE(deviceToken)"), "ab01");
    delegate->setDeviceToken(Value("<ab01 cd02>"));
    EXPECT_EQ(resolve("$DEVICE(deviceToken)"), "ab01cd02");
    // The user's data is still set here. The flag alone makes $USER come out empty.
    delegate->userAvailable = false;
    EXPECT_EQ(resolve("[$USER(name)]"), "[]");
    // The table above read "success" before any result was set. Result 2 reads "error" and also
    // turns $STATUS(action_error) to YES.
    kx::KXActionManager::sharedInstance()->setActionResult(2);
    kx::KXActionManager::sharedInstance()->setErrorReason(Value("no network"));
    EXPECT_EQ(resolve("$STATUS(action_result):$STATUS(action_error):$STATUS(action_error_reason)"), "error:YES:no network");
}

TEST_F(MacroResolve, LocationMacrosStayUntilALocationIsKnown) {
    const char* text = "geo=$LOCATION(location)&lat=$LOCATION(latitude)&city=$LOCATION(City)";
    // Location macros differ from the other kinds: without a value they stay in the text as
    // written, where $ITEM or $VAR would become an empty string, and no line is logged for them.
    EXPECT_EQ(resolve(text), text);
    EXPECT_EQ(log.count("Macro did not resolve"), 0);

    delegate->locationManager = std::make_shared<plat::LocationManager>();
    // A position in the manager is not enough. The macros also wait for the delegate's
    // locationAvailable flag, which is still false for the next check.
    delegate->locationManager->setLocation(std::make_shared<plat::Location>(52.52, 13.405));
    EXPECT_EQ(resolve(text), text) << "known to the manager, but not available";
    delegate->locationAvailable = true;
    // The placemark has no City yet: that macro stays too.
    EXPECT_EQ(resolve(text), "geo=52.520000,13.405000&lat=52.520000&city=$LOCATION(City)");
    delegate->placemark = Dictionary::of({{"City", "Berlin"}});
    // Coordinates are written with six decimals, 13.405 as "13.405000", while the altitude of 34
    // comes out as plain "34".
    delegate->locationManager->location()->altitude = 34;
    EXPECT_EQ(resolve("$LOCATION(City) $LOCATION(longitude) $LOCATION(altitude)"), "Berlin 13.405000 34");
}

TEST_F(MacroResolve, KeyFormsNameTheKeyAndItsValue) {
    auto item = Dictionary::of({{"title", "Hello"}, {"n", Value(7)}});
    // Like Case, with the key the text is stored for. The key is a Value so that a row can pass
    // null as well as an empty string.
    struct KeyCase {
        const char* text;
        Value key;
        const char* resolved;
    };
    // A null key and an empty one both give an empty name and value. Without a key, even
    // $KEY_VALUE(n[int]), which names n itself, gives nothing. An unclosed parenthesis is not
    // taken as an argument: "$KEY_VALUE(x" with key n reads as the bare form, 7, followed by the
    // text "(x".
    const KeyCase cases[] = {
        {"$KEY_NAME=$KEY_VALUE", Value("title"), "title=Hello"},
        {"$KEY_NAME=$KEY_VALUE", Value(), "="},
        {"$KEY_NAME=$KEY_VALUE", Value(""), "="},
        {"[$KEY_VALUE( n[int] )]", Value("n"), "[7]"},
        {"[$KEY_VALUE(n[int])]", Value(), "[]"},
        {"$KEY_VALUE(x", Value("n"), "7(x"},
        {"$KEY_NAME:$ITEM(title)", Value("n"), "n:Hello"},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(macros().resolveMacroWithItemAndKey(Value::configured(c.text), Value(item), c.key), Value(c.resolved)) << c.text;
    }
    // Key forms belong to stored texts only; the plain pipeline leaves them.
    EXPECT_EQ(resolve("$KEY_NAME", Value(item)), "$KEY_NAME");
    // A null text gives an empty string, not null.
    EXPECT_EQ(macros().resolveMacroWithItemAndKey(Value(), Value(item), Value("title")), Value(""));
}

TEST_F(MacroResolve, EscapesOfTheConfiguredTextBecomeLineBreaks) {
    auto item = Dictionary::of({{"path", "C:/tmp"}});
    EXPECT_EQ(resolve("a\\nb\\rc"), "a\nb\rc");
    EXPECT_EQ(resolve("$ITEM(path)\\n", Value(item)), "C:/tmp\n");
    // A stored text without macros comes back as written.
    EXPECT_EQ(macros().resolveMacroWithItemAndKey(Value("a\\nb"), {}, Value("k")), Value("a\\nb"));
    // A key form alone does not turn the escape into a line break: the backslash and the n stay as
    // two characters. The next check has an $ITEM macro in the text, and there the escape is
    // converted.
    EXPECT_EQ(macros().resolveMacroWithItemAndKey(Value("$KEY_NAME\\n"), {}, Value("k")), Value("k\\n"));
    EXPECT_EQ(macros().resolveMacroWithItemAndKey(Value("$ITEM(path)\\n"), Value(item), {}), Value("C:/tmp\n"));
    // A doubled backslash is not an escape of its own. In the last part, the first backslash stays
    // and the second one forms a line break with the n.
    EXPECT_EQ(kx::KXMacroManager::replaceReturnsAndNewlines("x\\r\\ny\\\\n"), "x\r\ny\\\n");
    // The quick scan for texts without macros looks at eight bytes at a time: every offset counts.
    macros().setValueForVar(Value("V"), "v");
    // Padding of 0 to 17 characters moves the backslash or the dollar sign through two full groups
    // of eight bytes and into a third, so a scan that misses a position or a group's edge fails at
    // that offset.
    for (std::size_t before = 0; before < 18; ++before) {
        std::string pad(before, 'a');
        EXPECT_EQ(resolve(pad + "\\n" + "bbb"), pad + "\nbbb") << before;
        EXPECT_EQ(resolve(pad + "$VAR(v)"), pad + "V") << before;
        EXPECT_EQ(resolve(pad), pad) << before;
    }
}

TEST_F(MacroResolve, MalformedAndUnknownMacros) {
    // The odd key "a(b" shows where an argument ends. $ITEM(a(b)) is read up to the first closing
    // parenthesis, which gives the key "a(b" and the value "v"; the second parenthesis stays as
    // text, hence "v)".
    auto item = Dictionary::of({{"a(b", "v"}, {"name", "N"}});
    // What is no macro stays as written: a lone dollar sign, an unknown kind, a kind in lower
    // case, an unclosed parenthesis. A well-formed macro of a known kind without a value becomes
    // empty, as does one with too many arguments. $PROMPT(p) stays here, while the unknown lookup
    // next to it is removed.
    const Case cases[] = {
        {"cost $5 or $", "cost $5 or $"},
        {"$FOO(x) $item(name)", "$FOO(x) $item(name)"},
        {"$ITEM(name", "$ITEM(name"},
        {"$ITEM(name) $VAR(x", "N $VAR(x"},
        {"$ITEM(a(b))", "v)"},
        {"[$ITEM(missing)]", "[]"},
        {"[$ITEM(a, b, c)]", "[]"},
        {"[$DEVICE(noSuchFact)]", "[]"},
        {"$PROMPT(p) $LOOKUP(nobody)", "$PROMPT(p) "},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.text, Value(item)), c.resolved) << c.text;
    EXPECT_EQ(log.count("Macro did not resolve: $ITEM(missing). Replacing with empty string."), 1);
    EXPECT_EQ(log.count("Error parsing macro arguments: a, b, c"), 1);
    EXPECT_EQ(log.count("Macro did not resolve: $DEVICE(noSuchFact)"), 1);
    EXPECT_EQ(resolve(""), "");
    EXPECT_EQ(macros().resolveMacro(Value()), Value(""));
    // Clearing the log keeps the lines of the table above out of the next count.
    log.clear();
    // Resolving without an item is told apart from an item that lacks the key: the macro becomes
    // empty in both cases, but this line quotes the whole text.
    EXPECT_EQ(resolve("x $ITEM(name)"), "x ");
    EXPECT_EQ(log.count("Unable to resolve $ITEM macro without item context: x $ITEM(name)"), 1);
    // With lookups left out, lookup and prompt macros stay.
    EXPECT_EQ(macros().resolveMacroWithItemIncludeLookups(Value("$LOOKUP(nobody)$PROMPT(p)"), {}, false),
              Value("$LOOKUP(nobody)$PROMPT(p)"));
}

// A text is resolved each time its screen lays out: a macro without a value is said once per
// place while it stays without one, and again once it has had a value and lost it.
TEST_F(MacroResolve, AMacroWithoutAValueIsSaidOncePerPlaceUntilItHasOne) {
    // The full stop right after the macro keeps this count apart from the one for titleTemplate,
    // whose line has " in key 'titleTemplate'" at that spot.
    const std::string line = "Macro did not resolve: $VAR(saidOnce). Replacing with empty string.";
    auto resolveIn = [&](const char* key) {
        // The holder names the place for as long as it lives. It goes out of scope when the lambda
        // returns, so later calls to resolve are logged without a key again.
        kx::KXMacroManager::Holder holder("key", key);
        return resolve("[$VAR(saidOnce)]");
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(resolve("[$VAR(saidOnce)]"), "[]");
    EXPECT_EQ(log.count(line), 1) << log.all();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(resolveIn("titleTemplate"), "[]");
    EXPECT_EQ(log.count("Macro did not resolve: $VAR(saidOnce) in key 'titleTemplate'. Replacing with empty string."), 1)
        << log.all();
    // Both places have to resolve the variable while it has a value, because what was said is
    // remembered per place. The two checks below do that, once with the holder and once without.
    macros().setValueForVar(Value("v"), "saidOnce");
    EXPECT_EQ(resolveIn("titleTemplate"), "[v]");
    EXPECT_EQ(resolve("[$VAR(saidOnce)]"), "[v]");
    // Setting a null value takes the variable's value away again.
    macros().setValueForVar(Value(), "saidOnce");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(resolve("[$VAR(saidOnce)]"), "[]");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(resolveIn("titleTemplate"), "[]");
    // The log is not cleared in this test, so 2 is one line from before the value was set and one
    // from after it was lost, out of eight empty results.
    EXPECT_EQ(log.count(line), 2) << log.all();
    EXPECT_EQ(log.count("Macro did not resolve: $VAR(saidOnce) in key 'titleTemplate'"), 2) << log.all();
}

// Each source is given a value that looks like a macro. If a result were scanned a second time,
// the secret, the script's "ran" or an endless $ITEM(loop) would show up in place of the macro's
// text.
TEST_F(MacroResolve, DataIsNeverResolvedAgain) {
    plat::UserDefaults::standardUserDefaults()->setObjectForKey(Value("s3cret"), "kx_setting_cfg1_secret");
    storeString("direct", "function main() { return 'ran'; }");
    // The script joins the dollar sign and the rest at run time, so its source holds no macro.
    // What is tested is the script's result, which must stay the text $VAR(self).
    storeString("echo", "function main() { return '$' + 'VAR(self)'; }");
    macros().setValueForVar(Value("$VAR(self)"), "self");
    macros().setValueForVar(Value("$SETTINGS(secret)"), "evil");
    auto item = Dictionary::of({{"evil", "$SETTINGS(secret)"},
                                {"script", "$OSCR(direct)"},
                                {"key", "$KEY_NAME"},
                                {"loop", "$ITEM(loop)"}});
    const Case cases[] = {
        {"q=$ITEM(evil)", "q=$SETTINGS(secret)"},
        {"$ITEM(script)", "$OSCR(direct)"},
        {"$ITEM(loop)$ITEM(loop)", "$ITEM(loop)$ITEM(loop)"},
        {"$VAR(self)", "$VAR(self)"},
        {"$VAR(evil)", "$SETTINGS(secret)"},
        {"$OSCR(echo)", "$VAR(self)"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.text, Value(item)), c.resolved) << c.text;
    EXPECT_EQ(macros().resolveMacroWithItemAndKey(Value("$KEY_VALUE"), Value(item), Value("evil")),
              Value("$SETTINGS(secret)"));
    // The item's value is a key form, and this call does resolve key forms. It must come back as
    // $KEY_NAME and not as "k", so key forms are not looked for in placed values.
    EXPECT_EQ(macros().resolveMacroWithItemAndKey(Value("$ITEM(key)"), Value(item), Value("k")), Value("$KEY_NAME"));
    EXPECT_EQ(log.count("s3cret"), 0);
}

TEST_F(MacroResolve, SecretsStayOutOfTheLog) {
    storeString("apiKey", "k-123");
    // The real value sits in the keychain under the setting's full name, and the user defaults
    // hold the marker [SECURED] in its place. $SETTINGS(token) must follow the marker to the
    // keychain and return "pw-987".
    ASSERT_TRUE(kx::KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting(
        Value("app1"), Value("pw-987"), Value("kx_setting_cfg1_token"), true));
    plat::UserDefaults::standardUserDefaults()->setObjectForKey(Value("[SECURED]"), "kx_setting_cfg1_token");
    EXPECT_EQ(resolve("$SETTINGS(token):$OSTR(apiKey):$VAR(none)"), "pw-987:k-123:");
    EXPECT_EQ(log.count("Parsed macro: $SETTINGS(token). Resolved value: [SECURED]"), 1) << log.all();
    EXPECT_EQ(log.count("Parsed macro: $OSTR(apiKey). Resolved value: [SECURED]"), 1);
    // The macro after two secret ones must log its own empty value. If the secret flag carried
    // over, this line would end in [SECURED].
    EXPECT_EQ(log.count("Parsed macro: $VAR(none). Resolved value: "), 1) << "the flag is cleared per macro";
    EXPECT_EQ(log.count("pw-987"), 0);
    EXPECT_EQ(log.count("k-123"), 0);

    // An unreadable keychain gives no value, never the marker as a credential.
    { std::ofstream(plat::Keychain::path(), std::ios::trunc) << "not a keychain"; }
    log.clear();
    EXPECT_EQ(resolve("[$SETTINGS(token)]"), "[]");
    EXPECT_EQ(log.count("Error retrieving item from keychain."), 1) << log.all();
}

TEST_F(MacroResolve, ScriptsRunThroughTheConfigurationsEngine) {
    storeString("sumText", "function main() { return kx_inputs.a + '-' + kx_inputs.b; }");
    storeString("direct", "function main() { return 'd'; }");
    storeString("boom", "function main() { throw new Error('boom'); }");
    // The nested macro stands in a script comment, where it could not run. The script is refused
    // all the same, since the check looks at the source text and not at the code.
    storeString("nests", "function main() { return 1; } // $OSCR(direct)");
    storeString("setsResults", "function main() { kx_results.n = 'new'; return 'ran'; }");
    // This script is reached through an entry in the configuration, which names the stored text
    // and its inputs. Input b is a macro that is resolved before the run, so $OSCR(sum) gives
    // "1-2".
    auto sum = std::make_shared<kx::KXOScr>();
    sum->ostringId_ = "sumText";
    sum->inputs_->setObjectForKey(Value("1"), Value("a"));
    sum->inputs_->setObjectForKey(Value("$VAR(bv)"), Value("b"));
    config->oscrs_->setObjectForKey(Value(sum), Value("sum"));
    auto nestedInput = std::make_shared<kx::KXOScr>();
    nestedInput->ostringId_ = "direct";
    nestedInput->inputs_->setObjectForKey(Value("$OSCR(direct)"), Value("x"));
    config->oscrs_->setObjectForKey(Value(nestedInput), Value("nestedInput"));
    macros().setValueForVar(Value("2"), "bv");

    // "direct" has no entry among the configuration's scripts, so its name is taken as that of the
    // stored text, with or without a second argument. A script that throws, nests or does not
    // exist gives an empty string.
    const Case cases[] = {
        {"[$OSCR(sum)]", "[1-2]"},
        {"[$OSCR(direct)][$OSCR(direct, t[A9@])]", "[d][d]"},
        {"[$OSCR(boom)]", "[]"},
        {"[$OSCR(nests)]", "[]"},
        {"[$OSCR(nestedInput)]", "[]"},
        {"[$OSCR(missing)]", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.text), c.resolved) << c.text;
    // Scripts run after every other kind: the results macro still reads the last run's.
    config->lastResults = Dictionary::of({{"n", "old"}});
    EXPECT_EQ(resolve("$RESULTS(n) $OSCR(setsResults)"), "old ran");
    // The script's write to kx_results reached the configuration's last results, so the next text
    // reads "new".
    EXPECT_EQ(resolve("$RESULTS(n)"), "new");
    EXPECT_EQ(log.count("Error evaluating script 'boom': Error / boom"), 1) << log.all();
    EXPECT_EQ(log.count("Script 'nests' contains another $OSCR macro. $OSCR nesting is not allowed"), 1);
    EXPECT_EQ(log.count("Input 'x' of KXOScr 'nestedInput' contains another $OSCR macro."), 1);

    // The caller's inputs are laid over the configured ones: b becomes "caller" in place of the
    // value of $VAR(bv), and a keeps its configured "1".
    auto inputs = Dictionary::of({{"b", "caller"}});
    EXPECT_EQ(macros().invokeOscrWithInputsAndItemAndKeyIncludeLookups(Value("sum"), inputs, {}, {}, true),
              Value("1-caller"));
}

TEST_F(MacroResolve, AWorkerRunsScriptsWhileTheMainThreadWaitsForIt) {
    storeString("direct", "function main() { return 'from worker'; }");
    std::promise<std::string> promise;
    auto result = promise.get_future();
    // The main thread blocks on the worker without turning its run loop: a script run that
    // needed the main thread would never finish.
    std::thread worker([&] { promise.set_value(resolve("$OSCR(direct)")); });
    bool ready = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ready) << "the worker waited for the main thread";
    // Reached when the wait has timed out and the test has already failed. Turning the main run
    // loop lets a worker that depends on it finish, so that the join below does not hang the whole
    // test run.
    while (!ready) {
        plat::RunLoop::main()->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.05);
        ready = result.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
    }
    worker.join();
    EXPECT_EQ(result.get(), "from worker");
}

TEST_F(MacroResolve, OneKindAtATime) {
    macros().setValueForVar(Value(3), "v");
    auto item = Dictionary::of({{"a", "A"}});
    // The last argument selects the kind to resolve: 12 replaces $VAR and leaves $ITEM, while 77
    // does the reverse.
    EXPECT_EQ(macros().processMacroStringWithItemForType(Value("$ITEM(a) $VAR(v)"), Value(item), 12),
              Value("$ITEM(a) 3"));
    EXPECT_EQ(macros().processMacroStringWithItemForType(Value("$ITEM(a) $VAR(v)"), Value(item), 77),
              Value("A $VAR(v)"));
}

// The same text is resolved three times with a new value before each run. A cache may keep the
// parsed text, but a cached result would return "n=0" again.
TEST_F(MacroResolve, CachedTemplatesReadFreshValues) {
    for (int i = 0; i < 3; ++i) {
        macros().setValueForVar(Value(i), "n");
        EXPECT_EQ(resolve("n=$VAR(n)"), "n=" + std::to_string(i));
    }
}

TEST_F(MacroResolve, ThreadsResolveAndCountTogether) {
    macros().setValueForVar(Value(0), "counter");
    macros().setValueForVar(Value("x"), "name");
    constexpr int kThreads = 8;
    constexpr int kSteps = 200;
    std::vector<std::thread> threads;
    // Workers count mismatches here, and the main thread checks the sum after the joins. The
    // counter is atomic because all the threads may add to it.
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto item = Dictionary::of({{"id", Value(t)}});
            for (int i = 0; i < kSteps; ++i) {
                macros().incrementVar("counter");
                // The remainder gives seven different texts, which all threads use at the same
                // time, while the id in the item differs per thread. A value that leaked from one
                // thread to another would change the number after the "t".
                std::string text = "t$ITEM(id)-$VAR(name)-" + std::to_string(i % 7);
                if (resolve(text, Value(item)) != "t" + std::to_string(t) + "-x-" + std::to_string(i % 7)) ++wrong;
                (void)resolve("$VAR(counter)");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Eight threads with 200 steps each must give exactly 1600. If reading and writing back were
    // separate steps, increments would get lost and the count would be lower.
    EXPECT_EQ(macros().getValueForVar("counter"), Value(kThreads * kSteps));
}

}  // namespace
