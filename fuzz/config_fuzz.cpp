// A downloaded configuration is as hostile as its server: each input is a world of one
// application's life, lived through by the headless engine as tests/support/ConfigLife.h tells
// (a bundle and a home of their own, a loopback server answering every request from the parser
// targets' corpora, their bad forms among them; the first screen, every tab, every screen
// pushed, every action run, a person's input, the end, and now and then a second launch on the
// same home). Nothing may crash, trip a sanitizer or stay busy past the deadline: a watchdog
// stops the input that does, in the main thread, so that its stack is the finding. An action
// that runs on with nothing waiting for the person (whoever started it), threads of the
// application alive after it terminated, and memory no life holds (looked for every few lives)
// are findings too.
//
// An input is a property list: a master configuration alone, or a world, a dictionary of
//   "master"  the master configuration (or its bytes, as data: the file as it is);
//   "files"   the other files of the bundle, by path ("Definitions/second.plist",
//             "Localizable.strings", ...): text, data, or a property list written out as one;
//   "person"  data, two bytes a step of the person's input (ConfigLife::act);
//   "answers" data, a byte for each alert or sheet that comes up: the button pressed (its
//             index, modulo their number; past the last byte an alert's last, a sheet's first);
//   "again"   true for a second launch on the same home;
//   "salt"    an integer, the loopback server's choice of answers (a change elsewhere in the
//             world leaves them as they were).
// A configuration alone draws its person's input, its answers and second launch from its bytes.
//
// The inputs are mutated at the level of their values (mutateTree below): byte flips alone
// almost never make a configuration that still reads; the person's input, the second launch and
// the salt are changed on their own too. Scripts are stored as the engine reads them (what
// `kxrun --store-script` writes), most of them ones that return; each seed names its four.
//
// `config_fuzz -kx_world=DIR` writes the seeds (DIR/seeds: the examples' bundles and the
// configurations of the tests' fixtures, as they are now, their loopback addresses leading to
// the life's server) and the dictionary (DIR/config.dict: the names the engine's own tables
// hold) and ends; ./kx fuzz config does that first. `config_fuzz -kx_reach=DIR[,DIR...]
// [-kx_jobs=N] [-kx_sample=N]` lives each input of the folders (at most N of each) and prints
// how many lives did what (printReach below); ./kx fuzz config prints it before and after.
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/actions/KXActionTypes.h"
#include "engine/macros/KXMacroTemplate.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Class.h"
#include "tests/support/ConfigLife.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#define KX_CONFIG_FUZZ_LEAK_CHECK 1
#endif
#endif

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

namespace fs = std::filesystem;

// Real seconds one input may take from its launch to its end (within the runner's 30 s): the
// demo's world, every screen pushed, takes 15 on a busy machine.
constexpr double kDeadlineSeconds = 25.0;
// Lives between two looks for leaked memory.
constexpr int kLeakCheckEvery = 8;

// ---- the watchdog

std::atomic<const char*> gStage{"idle"};
std::atomic<double> gDeadline{0};  // steady seconds; 0 while no input runs
pthread_t gMainThread;

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void watch() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double deadline = gDeadline.load();
        if (deadline == 0 || steadyNow() < deadline) continue;
        std::fprintf(stderr, "config fuzz: the input is still busy after %.0f s, at: %s\n", kDeadlineSeconds,
                     gStage.load());
        // Stopped in the main thread, so that the report shows where it was.
        pthread_kill(gMainThread, SIGABRT);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::abort();
    }
}

// Never destroyed: the exit handler that removes it runs after the statics are gone.
const std::string& root() {
    static const std::string* made = [] {
        gMainThread = pthread_self();
        char pattern[] = "/tmp/kx-config-fuzz.XXXXXX";
        auto* dir = new std::string(::mkdtemp(pattern));
        std::thread(watch).detach();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root(), ignored);
        });
        return dir;
    }();
    return *made;
}

// ---- the checkout: the examples, the fixtures and the other targets' corpora

// The checkout this program was built in (build/fuzz/config_fuzz), or KX_SOURCE_DIR.
fs::path sourceDir() {
    if (const char* given = std::getenv("KX_SOURCE_DIR")) return given;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path().parent_path().parent_path();
}

std::optional<std::string> readFile(const fs::path& path, std::size_t limit = 1 << 20) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<fs::path> filesUnder(const fs::path& dir, bool recursive) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file()) out.push_back(it->path());
    } else {
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Where a configuration's URLs lead to it: loopback addresses are never sent to a proxy.
constexpr const char* kServer = "http://server.example/";

// What the loopback server answers with: the feeds, JSON, KML and property lists of the
// parser targets' corpora and of the examples, each also cut in half, and a few bad forms.
const std::vector<std::string>& responses() {
    static const std::vector<std::string> bodies = [] {
        const fs::path src = sourceDir();
        std::vector<std::string> out = {"", "{", "[1,", "<?xml version=\"1.0\"?>", "<plist><dict><key>a</key>",
                                        "\xef\xbb\xbf{\"a\":1}", std::string("\xff\xfe<\0r\0s\0s\0", 10),
                                        std::string("\x1f\x8b\x08\x00garbage", 12)};
        for (const char* corpus : {"feed", "json", "kml", "plist"}) {
            for (const fs::path& file : filesUnder(src / "fuzz/corpus" / corpus, false)) {
                auto bytes = readFile(file);
                // A feed's first byte is its target's choice of reader, not the document's.
                if (bytes && std::string_view(corpus) == "feed" && !bytes->empty()) bytes->erase(0, 1);
                if (bytes) out.push_back(*bytes);
            }
        }
        for (const char* dir : {"examples/demo", "examples/minimal", "examples/remote/server", "tests/fixtures/kml",
                                "tests/fixtures/json"}) {
            for (const fs::path& file : filesUnder(src / dir, false)) {
                const std::string ext = file.extension().string();
                if (ext != ".json" && ext != ".xml" && ext != ".plist" && ext != ".kml") continue;
                if (auto bytes = readFile(file, 64 * 1024)) out.push_back(*bytes);
            }
        }
        const std::size_t whole = out.size();
        for (std::size_t i = 0; i < whole; ++i)
            if (out[i].size() > 2) out.push_back(out[i].substr(0, out[i].size() / 2));
        return out;
    }();
    return bodies;
}

// ---- the trees

// A value somewhere in the tree, by the container that holds it.
struct Slot {
    kx::Ref<kx::Dictionary> dictionary;  // one of these two holds it
    kx::Ref<kx::Array> array;
    kx::Value key;
    std::size_t index = 0;
    kx::Value value;
};

struct Tree {
    std::vector<Slot> slots;
    std::vector<kx::Value> ids;                    // every "uid" string
    std::vector<kx::Value> definitions;            // every dictionary with a class
    std::vector<kx::Ref<kx::Dictionary>> configs;  // every configuration
    std::vector<kx::Ref<kx::Dictionary>> screens;  // every screen's properties
    std::vector<std::string> keys;                 // every key seen
    std::vector<std::string> scriptIds;            // every key of an "ostrings"
};

bool classIs(const kx::Ref<kx::Dictionary>& d, std::string_view name) {
    const kx::Value c = d->objectForKey("KXClass");
    return c.isString() && c.str() == name;
}

void collect(const kx::Value& value, Tree& tree, int depth) {
    if (depth > 64) return;
    if (auto dictionary = value.dictionary()) {
        if (dictionary->objectForKey("KXClass").isString()) tree.definitions.push_back(value);
        if (classIs(dictionary, "KXConfig")) tree.configs.push_back(dictionary);
        if (classIs(dictionary, "KXControllerDefinition") || classIs(dictionary, "KXTabDefinition")) {
            if (auto properties = dictionary->objectForKey("properties").dictionary()) tree.screens.push_back(properties);
        }
        for (const auto& [key, element] : *dictionary) {
            if (key.isString()) tree.keys.push_back(key.str());
            if (key.isString() && key.str() == "uid" && element.isString()) tree.ids.push_back(element);
            if (key.isString() && key.str() == "ostrings") {
                if (auto stored = element.dictionary()) {
                    for (const auto& [id, text] : *stored)
                        if (id.isString()) tree.scriptIds.push_back(id.str());
                }
            }
            tree.slots.push_back(Slot{dictionary, nullptr, key, 0, element});
            collect(element, tree, depth + 1);
        }
    } else if (auto array = value.array()) {
        for (std::size_t i = 0; i < array->count(); ++i) {
            tree.slots.push_back(Slot{nullptr, array, kx::Value(), i, array->objectAtIndex(i)});
            collect(array->objectAtIndex(i), tree, depth + 1);
        }
    }
}

// A deep copy whose containers are mutable, so that the copy can be mutated apart from the tree.
kx::Value deepCopy(const kx::Value& value, int depth = 0) {
    if (depth > 64) return kx::Value("");
    if (auto dictionary = value.dictionary()) {
        auto out = kx::Dictionary::make();
        for (const auto& [key, element] : *dictionary) out->setObjectForKey(deepCopy(element, depth + 1), key);
        return kx::Value(out);
    }
    if (auto array = value.array()) {
        auto out = kx::Array::make();
        for (const kx::Value& element : *array) out->addObject(deepCopy(element, depth + 1));
        return kx::Value(out);
    }
    return value;
}

void put(const Slot& slot, const kx::Value& value) {
    if (slot.dictionary) {
        slot.dictionary->setObjectForKey(value, slot.key);
    } else if (slot.array && slot.index < slot.array->count()) {
        slot.array->replaceObjectAtIndex(slot.index, value);
    }
}

std::optional<kx::Value> readTree(const std::uint8_t* data, std::size_t size) {
    auto value = plat::PropertyList::read(kx::Data(data, size), nullptr, plat::PropertyList::Mutability::MutableContainers);
    if (!value) return std::nullopt;
    return deepCopy(*value);
}

std::optional<std::string> plistBytes(const kx::Value& tree) {
    auto written = plat::PropertyList::write(tree);
    if (!written) return std::nullopt;
    return std::string(written->view());
}

std::size_t writeTree(const kx::Value& tree, std::uint8_t* data, std::size_t maxSize) {
    auto written = plat::PropertyList::write(tree);
    if (!written || written->size() > maxSize) return 0;
    std::memcpy(data, written->bytes(), written->size());
    return written->size();
}

// ---- the names the engine reads

// The class names, the properties the engine's classes read by name and the action types.
const std::vector<std::string>& engineNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const kx::Class* c : kx::Class::all()) {
            if (!c->name().starts_with("KX")) continue;
            out.push_back(c->name());
            for (const std::string& p : c->propertyNames()) out.push_back(p);
        }
        for (const kx::KXActionTypeEntry& type : kx::KXActionTypeTable()) out.push_back(type.name);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return names;
}

// Every macro the engine's parser knows, from its own table.
const std::vector<std::string>& macroTokens() {
    static const std::vector<std::string> tokens = [] {
        std::vector<std::string> out;
        for (std::string_view token : kx::KXMacroTemplate::tokens()) out.emplace_back(token);
        return out;
    }();
    return tokens;
}

template <class T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

kx::Value someNumber(std::mt19937_64& rng) {
    static const std::vector<kx::Value> numbers = {
        kx::Value(0), kx::Value(-1), kx::Value(1), kx::Value(2), kx::Value(255), kx::Value(256), kx::Value(65536),
        kx::Value(INT32_MAX), kx::Value(static_cast<std::int64_t>(INT32_MAX) + 1), kx::Value(INT32_MIN),
        kx::Value(static_cast<std::int64_t>(INT32_MIN) - 1), kx::Value(static_cast<std::int64_t>(UINT32_MAX) + 1),
        kx::Value(INT64_MAX), kx::Value(INT64_MIN), kx::Value(0.5), kx::Value(-0.5), kx::Value(1e308),
        kx::Value(-1e308), kx::Value(1e-308), kx::Value(3e9), kx::Value(-3e9), kx::Value(9.3e18)};
    return pick(rng, numbers);
}

std::string someId(std::mt19937_64& rng, const Tree& tree) {
    return tree.ids.empty() ? std::string("x") : pick(rng, tree.ids).str();
}

std::string someMacro(std::mt19937_64& rng, const Tree& tree) {
    const std::string& token = pick(rng, macroTokens());
    if (!token.ends_with("(")) return token;
    // A script or stored string by an id that exists, most of the time.
    const bool stored = token == "$OSCR(" || token == "$OSTR(";
    const std::string id = stored && !tree.scriptIds.empty() && rng() % 4 != 0 ? pick(rng, tree.scriptIds)
                                                                               : someId(rng, tree);
    return token + id + ")";
}

// ---- scripts, stored as the engine reads them

// A configuration's script in clear text: `{id}` stands for an id of the tree. Most return a
// value, reading their inputs, writing their results, calling the bridge's own functions, so
// that what a script gives reaches the screens and the actions; a few throw, loop, recurse past
// the stack, make timers or do not compile.
const std::vector<std::string>& returningScripts() {
    static const std::vector<std::string> texts = {
        "function main() { return 'text from a script'; }",
        "function main() { return 'Hello ' + (kx_inputs.text || kx_inputs.name || 'there'); }",
        "function main() { var n = Number(kx_inputs.count || 3); var out = []; "
        "for (var i = 0; i < n && i < 50; i++) out.push(i * 2); return out.join(','); }",
        "function main() { kx_results.greeting = 'Hi ' + kx_inputs.name; kx_results.list = [1, 'x', null, {deep: "
        "false}]; return 'results'; }",
        "function main() { kx_results = {value: kx_inputs, id: '{id}'}; return JSON.stringify(kx_inputs); }",
        "function main() { return KXBridge_payload({a: [1, {b: null}], c: undefined, d: 1e308 * 10}); }",
        "function main() { return JSON.stringify(KXBridge_typedValue([kx_inputs, '{id}', 1.5, true])); }",
        "function main() { kx_invokeAction('{id}', {a: 1}); return 'invoked'; }",
        "function main() { var s = document.createElement('script'); s.text = 'var seen = 1;'; "
        "document.getElementsByTagName('head')[0].appendChild(s); return typeof seen; }",
        "function main() { return new Date(0).toISOString() + ' ' + Math.max(1, 2) + ' ' + '{id}'.length; }",
        "function main() { return {a: [1, {b: null}], c: undefined, d: 1e308 * 10}; }",
        "function main() { return ''; }",
        "function main() { return '$VAR(x) <b>&amp;</b>\\u00e9\\n'; }",
        "function main() { return String(kx_inputs.a) + (kx_inputs.list ? kx_inputs.list.length : -1); }",
    };
    return texts;
}

// Scripts that fail at once: they throw, name nothing, or do not compile.
const std::vector<std::string>& quicklyFailingScripts() {
    static const std::vector<std::string> texts = {
        "function main() { throw new Error('thrown'); }",
        "function main() { return undefinedName.x; }",
        "main = 5;",
        "function main( {",
    };
    return texts;
}

// Those, and scripts that run against the engine's bounds (time, stack, memory, timers, the
// actions a script may start): what the mutator draws from, never a seed, since a seed is a
// world that lives and these stand or fall with the bounds.
const std::vector<std::string>& failingScripts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all = quicklyFailingScripts();
        for (const char* runaway : {
                 "function main() { while (true) {} }",
                 "function main() { var a = []; for (;;) a.push(a); }",
                 "function main() { return main(); }",
                 "function main() { for (var i = 0; i < 100; i++) kx_invokeAction('{id}', {}); return undefinedName.x; }",
                 "function main() { setTimeout(main, 0); setInterval(function () {}, 0); return 2; }",
                 // Past the engine's bound of time or memory, so that it runs once and not again
                 // (a join of a million took a second and a half in this build, within every
                 // bound, and a screen that named it in a bar button ran it at each appearance
                 // until the life passed its deadline).
                 "function main() { return new Array(1 << 24).join('x'); }",
             })
            all.emplace_back(runaway);
        return all;
    }();
    return texts;
}

// The stored form (what `kxrun --store-script` writes): pairs swapped, then rotated; reading
// undoes both.
std::string storedScript(std::string_view text) {
    return kx::NSStringAdditions::rotateBy(kx::NSStringAdditions::scramble(text), 18);
}

// A script that returns, three times in four.
std::string someScript(std::mt19937_64& rng, const Tree& tree) {
    std::string text = pick(rng, rng() % 4 != 0 ? returningScripts() : failingScripts());
    for (std::size_t at; (at = text.find("{id}")) != std::string::npos;) text.replace(at, 4, someId(rng, tree));
    return text;
}

// Stores a script under an id in a configuration's "ostrings"; the id.
std::string storeScript(std::mt19937_64& rng, const Tree& tree, const kx::Ref<kx::Dictionary>& config) {
    auto ostrings = config->objectForKey("ostrings").dictionary();
    if (!ostrings) {
        ostrings = kx::Dictionary::make();
        config->setObjectForKey(kx::Value(ostrings), kx::Value("ostrings"));
    }
    const std::string id = !tree.scriptIds.empty() && rng() % 2 ? pick(rng, tree.scriptIds)
                                                                 : "script" + std::to_string(rng() % 16);
    ostrings->setObjectForKey(kx::Value(storedScript(someScript(rng, tree))), kx::Value(id));
    return id;
}

// ---- actions a screen runs by itself

// Types that switch configurations, show or take away screens, or run a script.
const std::vector<std::string>& selfStartedTypes() {
    static const std::vector<std::string> types = {
        "displayConfig",       "activateConfig",  "callConfig",           "restoreConfig",
        "restartCurrentConfig", "displayMasterConfig", "displayWorkingConfig", "activateMasterConfig",
        "pushController",      "modalController", "showController",       "drilldown",
        "invokeAppMethod",     "invokeScript",    "actionList",           "showPopupMessage"};
    return types;
}

// A new action of such a type, added to a configuration's actions; its id.
std::string addSelfStartedAction(std::mt19937_64& rng, const Tree& tree, const kx::Ref<kx::Dictionary>& config) {
    const std::string type = pick(rng, selfStartedTypes());
    const std::string id = "self" + std::to_string(rng() % 32);
    auto properties = kx::Dictionary::make();
    std::vector<std::string> configIds;
    for (const auto& c : tree.configs)
        if (c->objectForKey("uid").isString()) configIds.push_back(c->objectForKey("uid").str());
    const std::string configId = configIds.empty() ? someId(rng, tree) : pick(rng, configIds);
    properties->setObjectForKey(kx::Value(configId), kx::Value("uid"));
    properties->setObjectForKey(kx::Value(configId), kx::Value("configId"));
    properties->setObjectForKey(kx::Value(someId(rng, tree)), kx::Value("controllerId"));
    if (type == "invokeAppMethod") {
        static const std::vector<std::string> methods = {"popViewController", "popToRootViewController",
                                                         "popToViewController:"};
        properties->setObjectForKey(kx::Value(pick(rng, methods)), kx::Value("method"));
        properties->setObjectForKey(kx::Value(someId(rng, tree)), kx::Value("parameter"));
    } else if (type == "invokeScript") {
        properties->setObjectForKey(kx::Value(storeScript(rng, tree, config)), kx::Value("oscrId"));
    } else if (type == "actionList") {
        auto members = kx::Array::make();
        for (int i = 0; i < 3; ++i) members->addObject(kx::Value(someId(rng, tree)));
        properties->setObjectForKey(kx::Value(members), kx::Value("actions"));
    }
    auto action = kx::Dictionary::of({{"KXClass", kx::Value("KXAction")},
                                      {"type", kx::Value(type)},
                                      {"uid", kx::Value(id)},
                                      {"properties", kx::Value(properties)}});
    auto actions = config->objectForKey("actions").array();
    if (!actions) {
        actions = kx::Array::make();
        config->setObjectForKey(kx::Value(actions), kx::Value("actions"));
    }
    actions->addObject(kx::Value(action));
    return id;
}

kx::Value configuredAction(const std::string& id) {
    return kx::Value(kx::Dictionary::of({{"KXClass", kx::Value("KXConfiguredAction")}, {"actionId", kx::Value(id)}}));
}

// ---- the mutator

kx::Value someValue(std::mt19937_64& rng, const Tree& tree) {
    switch (rng() % 10) {
        case 0: return kx::Value("");
        case 1: return someNumber(rng);
        case 2: return kx::Value(rng() % 2 == 0);
        case 3: return kx::Value(kx::Array::make());
        case 4: return kx::Value(kx::Dictionary::make());
        case 5: return kx::Value(kx::Date{static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000) - 1000000000)});
        case 6: {
            static constexpr char kBytes[] = "\x00\xff\xfe<\x00?\xc3(";
            return kx::Value(kx::Data(kBytes, 1 + rng() % (sizeof kBytes - 1)));
        }
        case 7: {  // a URL the loopback server answers, by the kind of body it names
            static const std::vector<std::string> names = {"feed.xml", "items.json", "layer.kml", "config.plist",
                                                           "image.png", "page.html", "", "x?a=$VAR(x)"};
            return kx::Value(kServer + pick(rng, names));
        }
        case 8: return kx::Value(someMacro(rng, tree));
        default: return kx::Value(pick(rng, engineNames()));
    }
}

// Bytes of a text or data value changed as bytes (a file of the bundle, the person's input).
bool mutateBytes(const Slot& slot) {
    std::string bytes;
    if (slot.value.isString()) bytes = slot.value.str();
    else if (const kx::Data* data = slot.value.data()) bytes = std::string(data->view());
    else return false;
    const std::size_t size = bytes.size();
    const std::size_t maxSize = std::min<std::size_t>(64 * 1024, std::max<std::size_t>(64, size * 2));
    bytes.resize(maxSize);
    bytes.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(bytes.data()), size, maxSize));
    if (slot.value.isString()) {
        // Text stays text the property list can carry.
        std::string text;
        for (char c : bytes) text += c == '\0' ? ' ' : c;
        put(slot, kx::Value(text));
    } else {
        put(slot, kx::Value(kx::Data(bytes.data(), bytes.size())));
    }
    return true;
}

// One change at the level of the values.
bool mutateTree(kx::Value& root, std::mt19937_64& rng) {
    Tree tree;
    collect(root, tree, 0);
    if (tree.slots.empty()) {
        if (!root.dictionary()) return false;
        root.dictionary()->setObjectForKey(kx::Value("KXConfig"), kx::Value("KXClass"));
        return true;
    }
    const Slot& slot = pick(rng, tree.slots);
    switch (rng() % 18) {
        case 0:  // another kind of value
            put(slot, someValue(rng, tree));
            return true;
        case 1:  // a key or an element less
            if (slot.dictionary) {
                slot.dictionary->removeObjectForKey(slot.key);
            } else if (slot.array && slot.index < slot.array->count()) {
                slot.array->removeObjectAtIndex(slot.index);
            }
            return true;
        case 2: {  // a key or an element twice
            if (slot.array) {
                slot.array->addObject(deepCopy(slot.value));
            } else {
                const Slot& other = pick(rng, tree.slots);
                if (auto target = other.value.dictionary()) target->setObjectForKey(deepCopy(slot.value), slot.key);
            }
            return true;
        }
        case 3:  // a definition where another kind (or a plain value) is expected
            if (tree.definitions.empty()) return false;
            put(slot, deepCopy(pick(rng, tree.definitions)));
            return true;
        case 4:  // another definition's id
            if (tree.ids.empty()) return false;
            put(slot, pick(rng, tree.ids));
            return true;
        case 5:  // empty
            put(slot, slot.value.array()        ? kx::Value(kx::Array::make())
                      : slot.value.dictionary() ? kx::Value(kx::Dictionary::make())
                                                : kx::Value(""));
            return true;
        case 6: {  // very long
            if (auto array = slot.value.array(); array && array->count() > 0) {
                const kx::Value element = array->objectAtIndex(0);
                for (int i = 0; i < 200; ++i) array->addObject(element);
            } else {
                std::string text = slot.value.isString() ? slot.value.str() : std::string("x");
                if (text.empty()) text = "x";
                std::string longer;
                while (longer.size() < 4000) longer += text;
                put(slot, kx::Value(longer));
            }
            return true;
        }
        case 7:  // numbers at and past their ranges
            put(slot, someNumber(rng));
            return true;
        case 8:  // a macro, most often a script or a definition by an id that exists
            put(slot, kx::Value(someMacro(rng, tree)));
            return true;
        case 9: {  // a key the engine reads, with some value
            auto target = slot.value.dictionary() ? slot.value.dictionary() : slot.dictionary;
            if (!target) return false;
            const std::string key = rng() % 2 == 0 || tree.keys.empty() ? pick(rng, engineNames()) : pick(rng, tree.keys);
            target->setObjectForKey(someValue(rng, tree), kx::Value(key));
            return true;
        }
        case 10: {  // a class of another name
            auto target = slot.value.dictionary() ? slot.value.dictionary() : slot.dictionary;
            if (!target) return false;
            std::vector<std::string> classes;
            for (const std::string& name : engineNames())
                if (name.starts_with("KX")) classes.push_back(name);
            target->setObjectForKey(kx::Value(pick(rng, classes)), kx::Value(rng() % 2 ? "KXClass" : "className"));
            return true;
        }
        case 11: {  // a string edited: cut, doubled or given a macro
            if (!slot.value.isString()) return false;
            std::string text = slot.value.str();
            switch (rng() % 3) {
                case 0: text = text.substr(0, text.size() / 2); break;
                case 1: text += text; break;
                default: text.insert(text.empty() ? 0 : rng() % text.size(), someMacro(rng, tree)); break;
            }
            put(slot, kx::Value(text));
            return true;
        }
        case 12: {  // two values trade places
            const Slot& other = pick(rng, tree.slots);
            const kx::Value a = slot.value, b = other.value;
            put(slot, deepCopy(b));
            put(other, deepCopy(a));
            return true;
        }
        case 13: {  // a script stored, and named where a text is
            if (tree.configs.empty()) return false;
            const std::string id = storeScript(rng, tree, pick(rng, tree.configs));
            if (slot.value.isString() || rng() % 2) put(slot, kx::Value("$OSCR(" + id + ")"));
            return true;
        }
        case 14: {  // a screen (or a configuration) that runs an action by itself when it shows
            if (tree.configs.empty()) return false;
            const auto config = pick(rng, tree.configs);
            const std::string id = rng() % 3 == 0 ? someId(rng, tree) : addSelfStartedAction(rng, tree, config);
            static const std::vector<std::string> screenKeys = {"viewDidAppearAction", "viewDidAppearAction",
                                                                "timerAction", "triggerAction"};
            static const std::vector<std::string> configKeys = {"configDidShowAction", "appDidStartAction",
                                                                "appDidWakeAction"};
            if (!tree.screens.empty() && rng() % 4 != 0) {
                pick(rng, tree.screens)->setObjectForKey(configuredAction(id), kx::Value(pick(rng, screenKeys)));
            } else {
                config->setObjectForKey(configuredAction(id), kx::Value(pick(rng, configKeys)));
            }
            return true;
        }
        case 15:
        case 16:  // the bytes of a text or data: a file of the bundle, the person's input
            return mutateBytes(slot);
        default: {  // a container holding itself one level down
            if (!slot.value.dictionary() && !slot.value.array()) return false;
            const kx::Value copy = deepCopy(slot.value);
            if (auto d = slot.value.dictionary()) {
                d->setObjectForKey(copy, kx::Value(tree.keys.empty() ? std::string("x") : pick(rng, tree.keys)));
            } else {
                slot.value.array()->addObject(copy);
            }
            return true;
        }
    }
}

// Answers to alerts and sheets a world gives at most.
constexpr std::size_t kMostAnswers = 32;

// The person's input (two bytes a step, ConfigLife::act), the answers, the second launch and
// the server's choices: changed on purpose, or a world keeps its seed's.
bool mutatePerson(kx::Value& root, std::mt19937_64& rng) {
    auto top = root.dictionary();
    if (!top || !top->objectForKey("master").isPresent()) return false;
    switch (rng() % 10) {
        case 0: {
            const kx::Value again = top->objectForKey("again");
            top->setObjectForKey(kx::Value(!(again.isBoolean() && again.boolValue())), kx::Value("again"));
            return true;
        }
        case 1:
            top->setObjectForKey(kx::Value(static_cast<std::int64_t>(rng() % 1000000)), kx::Value("salt"));
            return true;
        case 2:
        case 3: {  // the answers: one changed, or one more (most often a low index: Cancel, OK)
            const kx::Value given = top->objectForKey("answers");
            std::string answers = given.data() ? std::string(given.data()->view()) : "";
            const char answer = static_cast<char>(rng() % 4 != 0 ? rng() % 3 : rng() % 256);
            if (!answers.empty() && rng() % 2) answers[rng() % answers.size()] = answer;
            else if (answers.size() < kMostAnswers) answers.insert(answers.begin() + static_cast<long>(rng() % (answers.size() + 1)), answer);
            top->setObjectForKey(kx::Value(kx::Data(answers.data(), answers.size())), kx::Value("answers"));
            return true;
        }
        default: break;
    }
    const kx::Value person = top->objectForKey("person");
    std::string bytes = person.data() ? std::string(person.data()->view()) : person.isString() ? person.str() : "";
    constexpr std::size_t kMost = 2 * kx_test::ConfigLife::kPersonSteps;
    switch (rng() % 3) {
        case 0: {  // as bytes
            const std::size_t size = bytes.size();
            bytes.resize(kMost);
            bytes.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(bytes.data()), std::min(size, kMost), kMost));
            break;
        }
        case 1: {  // a step of another kind, or on another view
            if (bytes.size() < 2) bytes.assign(2, '\0');
            const std::size_t at = (rng() % (bytes.size() / 2)) * 2;
            bytes[at + (rng() % 2)] = static_cast<char>(rng());
            break;
        }
        default: {  // a step more, most often a tap on what shows
            static constexpr unsigned char kKinds[] = {0, 1, 9, 0, 1, 9, 2, 3, 4, 5, 6, 7, 8};
            const std::size_t at = bytes.size() < 2 ? 0 : (rng() % (bytes.size() / 2 + 1)) * 2;
            const char step[2] = {static_cast<char>(kKinds[rng() % sizeof kKinds]), static_cast<char>(rng())};
            bytes.insert(std::min(at, bytes.size()), step, 2);
            if (bytes.size() > kMost) bytes.resize(kMost);
            break;
        }
    }
    top->setObjectForKey(kx::Value(kx::Data(bytes.data(), bytes.size())), kx::Value("person"));
    return true;
}

// The master's bytes changed as bytes: the master becomes data, the file as it is.
bool mutateMasterBytes(kx::Value& root) {
    auto top = root.dictionary();
    const kx::Value master = top ? top->objectForKey("master") : kx::Value();
    std::string bytes;
    if (master.dictionary()) bytes = plistBytes(master).value_or("");
    else if (const kx::Data* d = master.data()) bytes = std::string(d->view());
    else if (master.isString()) bytes = master.str();
    else return false;
    const std::size_t size = bytes.size();
    const std::size_t most = size + 64 + size / 8;
    bytes.resize(most);
    bytes.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(bytes.data()), size, most));
    top->setObjectForKey(kx::Value(kx::Data(bytes.data(), bytes.size())), kx::Value("master"));
    return true;
}

// ---- the world of one input

kx_test::ConfigWorld worldOf(const std::uint8_t* data, std::size_t size) {
    kx_test::ConfigWorld world;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::uint64_t hash = std::hash<std::string_view>{}(bytes);
    world.responses = responses();
    auto tree = plat::PropertyList::read(kx::Data(data, size));
    auto top = tree ? tree->dictionary() : nullptr;
    const kx::Value master = top ? top->objectForKey("master") : kx::Value();
    if (!top || !(master.dictionary() || master.data() || master.isString())) {
        // A configuration alone (or bytes that are none): its input and second launch from
        // its bytes.
        world.master = std::string(bytes);
        std::mt19937_64 rng(hash);
        for (int i = 0; i < 12; ++i) world.person += static_cast<char>(rng());
        for (int i = 0; i < 4; ++i) world.answers += static_cast<char>(rng() % 3);
        world.again = hash % 4 == 0;
        return world;
    }
    // A master given as bytes (changed as bytes) is the file as it is.
    if (const kx::Data* d = master.data()) world.master = std::string(d->view());
    else if (master.isString()) world.master = master.str();
    else world.master = plistBytes(master).value_or("");
    if (auto files = top->objectForKey("files").dictionary()) {
        for (const auto& [path, file] : *files) {
            if (!path.isString()) continue;
            std::optional<std::string> content;
            if (file.isString()) content = file.str();
            else if (const kx::Data* d = file.data()) content = std::string(d->view());
            else content = plistBytes(file);
            if (content) world.files.emplace_back(path.str(), *content);
        }
    }
    const kx::Value person = top->objectForKey("person");
    if (const kx::Data* d = person.data()) world.person = std::string(d->view());
    else if (person.isString()) world.person = person.str();
    const kx::Value answers = top->objectForKey("answers");
    if (const kx::Data* d = answers.data()) world.answers = std::string(d->view());
    const kx::Value again = top->objectForKey("again");
    world.again = again.isBoolean() && again.boolValue();
    // The server's choices are the world's own: a change elsewhere leaves its answers as they were.
    const kx::Value salt = top->objectForKey("salt");
    if (salt.isNumber()) world.salt = static_cast<std::uint64_t>(salt.int64Value());
    return world;
}

// ---- the seeds and the dictionary

// The examples' and fixtures' placeholders, and their loopback addresses (which no proxy is
// asked for, so that the life's server would never hear them), lead to the life's server.
std::string withoutPlaceholders(std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"@SERVER@", "http://server.example"},
                                   {"@BUNDLE@", "."}}) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    }
    static const std::regex loopback(R"((https?)://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?)");
    return std::regex_replace(text, loopback, "http://server.example");
}

// The configuration a file holds (a dictionary whose class is KXConfig), or null.
kx::Ref<kx::Dictionary> configIn(const std::string& bytes) {
    auto value = plat::PropertyList::read(kx::Data(bytes.data(), bytes.size()), nullptr,
                                          plat::PropertyList::Mutability::MutableContainers);
    if (!value) return nullptr;
    auto copy = deepCopy(*value).dictionary();
    return copy && classIs(copy, "KXConfig") ? copy : nullptr;
}

bool isText(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// A world's file: a property list as its tree (so that its values are mutated as values),
// text as text, anything else as data.
kx::Value fileValue(const std::string& bytes) {
    if (bytes.starts_with("<?xml") && bytes.find("<plist") != std::string::npos) {
        if (auto value = plat::PropertyList::read(kx::Data(bytes.data(), bytes.size()))) return deepCopy(*value);
    }
    if (isText(bytes)) return kx::Value(bytes);
    return kx::Value(kx::Data(bytes.data(), bytes.size()));
}

kx::Value definition(const char* cls, std::initializer_list<std::pair<kx::Value, kx::Value>> keys) {
    auto d = kx::Dictionary::of(keys);
    d->setObjectForKey(kx::Value(cls), kx::Value("KXClass"));
    return kx::Value(d);
}

kx::Ref<kx::Array> arrayAt(const kx::Ref<kx::Dictionary>& d, const char* key) {
    auto a = d->objectForKey(key).array();
    if (!a) {
        a = kx::Array::make();
        d->setObjectForKey(kx::Value(a), kx::Value(key));
    }
    return a;
}

// Every seed's master holds four scripts, stored, and names each where the engine runs it: the
// first screen's title ($OSCR of a script record with inputs), an invokeScript action that a
// button of that screen runs too, a lookup's match value (an action's $LOOKUP), a variable's
// value. All four return, but for the last in one seed of four.
void storeSeedScripts(const kx::Ref<kx::Dictionary>& master, std::size_t n) {
    auto ostrings = master->objectForKey("ostrings").dictionary();
    if (!ostrings) ostrings = kx::Dictionary::make();
    const auto& returning = returningScripts();
    for (std::size_t i = 0; i < 4; ++i) {
        std::string text = i == 3 && n % 4 == 0 ? quicklyFailingScripts()[n / 4 % quicklyFailingScripts().size()]
                                                : returning[(n + i * 5) % returning.size()];
        for (std::size_t at; (at = text.find("{id}")) != std::string::npos;) text.replace(at, 4, "seedVar");
        ostrings->setObjectForKey(kx::Value(storedScript(text)), kx::Value("seed" + std::to_string(i)));
    }
    master->setObjectForKey(kx::Value(ostrings), kx::Value("ostrings"));

    auto oscrs = master->objectForKey("oscrs").dictionary();
    if (!oscrs) oscrs = kx::Dictionary::make();
    auto inputs = kx::Dictionary::of({{kx::Value("name"), kx::Value("$CONFIG(uid)")},
                                      {kx::Value("count"), kx::Value(3)},
                                      {kx::Value("text"), kx::Value("seed")}});
    oscrs->setObjectForKey(definition("KXOScr", {{kx::Value("ostringId"), kx::Value("seed0")},
                                                 {kx::Value("inputs"), kx::Value(inputs)}}),
                           kx::Value("seedTitle"));
    master->setObjectForKey(kx::Value(oscrs), kx::Value("oscrs"));

    auto actions = arrayAt(master, "actions");
    auto scriptInputs = kx::Dictionary::of({{kx::Value("a"), kx::Value(1)},
                                            {kx::Value("list"), kx::Value(kx::Array::of({kx::Value(1), kx::Value("x")}))},
                                            {kx::Value("text"), kx::Value("$VAR(seedVar)")}});
    actions->addObject(definition(
        "KXAction", {{kx::Value("uid"), kx::Value("seedScript")},
                     {kx::Value("type"), kx::Value("invokeScript")},
                     {kx::Value("properties"), kx::Value(kx::Dictionary::of({{kx::Value("oscrId"), kx::Value("seed1")},
                                                                             {kx::Value("inputs"), kx::Value(scriptInputs)}}))}}));
    // The lookup's source: the configuration's first, when it has one.
    kx::Value source("seedNoSource");
    if (auto sources = master->objectForKey("dataSourceDefinitions").array(); sources && sources->count() > 0) {
        if (auto first = sources->objectAtIndex(0).dictionary(); first && first->objectForKey("uid").isString())
            source = first->objectForKey("uid");
    }
    auto lookup = definition("KXLookup", {{kx::Value("uid"), kx::Value("seedLookup")},
                                          {kx::Value("dataSourceId"), source},
                                          {kx::Value("matchKeyPath"), kx::Value("id")},
                                          {kx::Value("matchValue"), kx::Value("$OSCR(seed2)")},
                                          {kx::Value("resultKeyPath"), kx::Value("title")}});
    actions->addObject(definition(
        "KXAction", {{kx::Value("uid"), kx::Value("seedLookupScript")},
                     {kx::Value("type"), kx::Value("setVar")},
                     {kx::Value("lookups"), kx::Value(kx::Array::of({lookup}))},
                     {kx::Value("properties"), kx::Value(kx::Dictionary::of({{kx::Value("var"), kx::Value("seedLooked")},
                                                                             {kx::Value("value"), kx::Value("$LOOKUP(seedLookup)")}}))}}));
    actions->addObject(definition(
        "KXAction", {{kx::Value("uid"), kx::Value("seedVarScript")},
                     {kx::Value("type"), kx::Value("setVar")},
                     {kx::Value("properties"), kx::Value(kx::Dictionary::of({{kx::Value("var"), kx::Value("seedVar")},
                                                                             {kx::Value("value"), kx::Value("$OSCR(seed3)")}}))}}));

    // The first screen (the root's definition, else the first) shows the title and the button.
    auto screens = master->objectForKey("controllerDefinitions").array();
    if (!screens) return;
    const kx::Value root = master->objectForKey("rootControllerDefinitionId");
    kx::Ref<kx::Dictionary> first;
    for (const kx::Value& screen : *screens) {
        auto d = screen.dictionary();
        if (!d) continue;
        if (!first) first = d;
        if (root.isString() && d->objectForKey("uid") == root) {
            first = d;
            break;
        }
    }
    if (!first) return;
    auto properties = first->objectForKey("properties").dictionary();
    if (!properties) {
        properties = kx::Dictionary::make();
        first->setObjectForKey(kx::Value(properties), kx::Value("properties"));
    }
    properties->setObjectForKey(kx::Value("$OSCR(seedTitle)"), kx::Value("titleTemplate"));
    arrayAt(properties, "rightTitleActions")
        ->addObject(definition("KXConfiguredAction",
                               {{kx::Value("actionId"), kx::Value("seedScript")}, {kx::Value("name"), kx::Value("Run")}}));
}

void writeSeeds(const fs::path& out) {
    const fs::path src = sourceDir();
    fs::create_directories(out / "seeds");
    const std::string bridge = readFile(src / "examples/minimal/KXBridge.js").value_or("");
    std::size_t n = 0;
    auto emit = [&](const std::string& name, const kx::Ref<kx::Dictionary>& master, const kx::Ref<kx::Dictionary>& files) {
        storeSeedScripts(master, n);
        if (!files->objectForKey("KXBridge.js").isPresent() && !bridge.empty())
            files->setObjectForKey(kx::Value(bridge), kx::Value("KXBridge.js"));
        std::string person;
        std::mt19937_64 rng(n);
        for (int i = 0; i < 16; ++i) person += static_cast<char>(rng());
        // Half the seeds press the first button (most often Cancel) of what comes up first.
        const std::string answers = n % 2 ? std::string() : std::string(1, '\0');
        auto world = kx::Dictionary::of({{"master", kx::Value(master)},
                                         {"files", kx::Value(files)},
                                         {"person", kx::Value(kx::Data(person.data(), person.size()))},
                                         {"answers", kx::Value(kx::Data(answers.data(), answers.size()))},
                                         {"again", kx::Value(n % 4 == 3)},
                                         {"salt", kx::Value(static_cast<std::int64_t>(n))}});
        if (auto bytes = plistBytes(kx::Value(world))) {
            std::ofstream(out / "seeds" / (name + ".plist"), std::ios::binary) << *bytes;
            ++n;
        }
    };
    // A bundle's files beside its master, small ones only; other configurations go to
    // Definitions/ (the first one found, as the second configuration).
    auto filesOf = [&](const fs::path& dir, const fs::path& masterPath) {
        auto files = kx::Dictionary::make();
        bool second = false;
        std::size_t total = 0;
        for (const fs::path& file : filesUnder(dir, true)) {
            if (file == masterPath) continue;
            auto bytes = readFile(file, 16 * 1024);
            if (!bytes || total + bytes->size() > 96 * 1024) continue;
            const std::string relative = fs::relative(file, dir).string();
            if (relative.starts_with("server/")) continue;
            if (auto config = configIn(withoutPlaceholders(*bytes))) {
                const kx::Value uid = config->objectForKey("uid");
                if (second || !uid.isString() || relative == "inspector.plist") {
                    if (relative != "inspector.plist") continue;
                } else {
                    files->setObjectForKey(kx::Value(config), kx::Value("Definitions/" + uid.str() + ".plist"));
                    second = true;
                    total += bytes->size();
                    continue;
                }
            }
            files->setObjectForKey(fileValue(withoutPlaceholders(*bytes)), kx::Value(relative));
            total += bytes->size();
        }
        return files;
    };
    for (const char* example : {"demo", "minimal", "remote"}) {
        const fs::path dir = src / "examples" / example;
        fs::path masterPath = dir / "masterConfig.plist";
        if (!fs::exists(masterPath)) masterPath = dir / "server/master.plist";
        auto bytes = readFile(masterPath);
        auto master = bytes ? configIn(withoutPlaceholders(*bytes)) : nullptr;
        if (master) emit(std::string("example-") + example, master, filesOf(dir, masterPath));
    }
    for (const fs::path& file : filesUnder(src / "tests/fixtures", true)) {
        if (file.extension() != ".plist" || file.parent_path().filename() == "Definitions") continue;
        auto bytes = readFile(file);
        auto master = bytes ? configIn(withoutPlaceholders(*bytes)) : nullptr;
        if (!master) continue;
        std::string name = fs::relative(file, src / "tests/fixtures").replace_extension().string();
        std::replace(name.begin(), name.end(), '/', '-');
        emit("fixture-" + name, master, filesOf(file.parent_path(), file));
    }
    std::fprintf(stderr, "config fuzz: %zu seeds in %s\n", n, (out / "seeds").c_str());

    // The dictionary for the byte-level changes: the engine's names, its macros, the markup.
    std::ofstream dict(out / "config.dict");
    dict << "# Written by config_fuzz -kx_world from the engine's own tables.\n";
    for (const std::string& name : engineNames())
        dict << "\"<key>" << name << "</key>\"\n\"<string>" << name << "</string>\"\n";
    for (const std::string& token : macroTokens()) dict << '"' << token << "\"\n";
    for (const char* markup : {"<dict>", "</dict>", "<array>", "</array>", "<true/>", "<false/>", "<integer>",
                               "</integer>", "<real>", "</real>", "<date>", "</date>", "<data>", "</data>",
                               "<dict/>", "<array/>", "<string/>"})
        dict << '"' << markup << "\"\n";
}

// One life of the input; aborts when it passed its deadline or (`judged`) saw a finding.
kx_test::LifeReach liveInput(const std::uint8_t* data, std::size_t size, bool judged, int* findings = nullptr) {
    const std::string& dir = root();
    static const bool echo = std::getenv("KX_CONFIG_FUZZ_ECHO") != nullptr;
    gDeadline.store(steadyNow() + kDeadlineSeconds + 1.0);
    kx_test::LifeReach reach;
    {
        kx_test::ConfigLife life(dir, worldOf(data, size), kDeadlineSeconds);
        life.echo = echo;
        life.live([](const char* name) {
            gStage.store(name);
            if (steadyNow() > gDeadline.load() - 1.0) {
                std::fprintf(stderr, "config fuzz: the deadline passed before: %s\n", name);
            }
        });
        // Work that never ends (a configuration step, a worker holding the application) let
        // the stages give up: as much a finding as a hang in the main thread.
        if (life.pastDeadline() || !life.released()) {
            std::fprintf(stderr, "config fuzz: the input passed its deadline of %.0f s (released: %d); last lines:\n",
                         kDeadlineSeconds, life.released());
            const auto lines = life.lines();
            for (std::size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i)
                std::fprintf(stderr, "  %s", lines[i].c_str());
            std::abort();
        }
        const auto found = life.findings();
        if (findings) *findings = static_cast<int>(found.size());
        if (judged && !found.empty()) {
            for (const std::string& finding : found) std::fprintf(stderr, "config fuzz: %s\n", finding.c_str());
            std::abort();
        }
        reach = life.reach();
    }
    gDeadline.store(0);
    gStage.store("idle");
    return reach;
}

// ---- the reach of a corpus: `config_fuzz -kx_reach=DIR[,DIR...] [-kx_jobs=N] [-kx_sample=N]`

// Each input of each folder (at most N of a folder, spread over it, with -kx_sample) is lived in
// a process of its own, so that one that crashes or hangs is counted and the others go on.
// Where a lost life's reason is kept (-kx_lost=DIR): its input and its standard error, which ends
// with the stack of the thread that stopped it.
fs::path& lostDir() {
    static auto* dir = new fs::path(fs::temp_directory_path() / "kx-config-fuzz-lost");
    return *dir;
}

// A life stopped by an abort (the watchdog's, or a finding's) prints where the main thread was
// before it goes: the report of a life that crashed has its stack already.
void printStackOnAbort() {
#ifdef KX_CONFIG_FUZZ_LEAK_CHECK
    struct sigaction action {};
    action.sa_handler = [](int) {
        static const char said[] = "config fuzz: the life was stopped here:\n";
        [[maybe_unused]] auto written = ::write(2, said, sizeof said - 1);
        __sanitizer_print_stack_trace();
        ::signal(SIGABRT, SIG_DFL);
        ::raise(SIGABRT);
    };
    ::sigaction(SIGABRT, &action, nullptr);
#endif
}

struct ReachColumn {
    std::string name;
    std::size_t inputs = 0;  // in the folder
    int lives = 0;           // lived to their end
    int lost = 0;            // crashed, or passed the deadline
    int withFindings = 0;
    int counts[7] = {};
    double seconds = 0;
};

constexpr const char* kReachRows[7] = {
    "showed their own first screen",  "ran a stored script to its end",
    "read a bundle file it named",    "had a request answered by the loopback server",
    "took a tap that ran an action",  "switched configuration",
    "showed its own screen again"};

std::string reachLineOf(const kx_test::LifeReach& r, int findings) {
    std::string line;
    for (bool b : {r.ownFirstScreen, r.scriptRan, r.bundleFileRead, r.served, r.tapRanAction, r.switchedConfig,
                   r.launchedAgain})
        line += b ? '1' : '0';
    return line + " " + std::to_string(findings) + "\n";
}

int printReach(const std::vector<std::string>& dirs, int jobs, std::size_t sample) {
    responses();  // read once, before the lives are forked
    struct Pending {
        int column;
        int fd;
        double started;
        fs::path file;
        fs::path log;  // the life's standard error
    };
    std::error_code made;
    fs::create_directories(lostDir(), made);
    int started = 0;
    std::vector<ReachColumn> columns;
    std::vector<std::pair<int, fs::path>> work;
    for (const std::string& dir : dirs) {
        ReachColumn column;
        column.name = fs::path(dir).filename().string();
        if (column.name.empty()) column.name = dir;
        std::vector<fs::path> files = filesUnder(dir, true);
        column.inputs = files.size();
        std::vector<fs::path> chosen = files;
        if (sample > 0 && files.size() > sample) {
            chosen.clear();
            for (std::size_t i = 0; i < sample; ++i) chosen.push_back(files[i * files.size() / sample]);
        }
        for (const fs::path& file : chosen) work.emplace_back(static_cast<int>(columns.size()), file);
        columns.push_back(column);
    }
    std::map<pid_t, Pending> running;
    auto reap = [&](bool block) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, block ? 0 : WNOHANG);
        if (pid <= 0) return false;
        auto it = running.find(pid);
        if (it == running.end()) return true;
        Pending done = it->second;
        running.erase(it);
        ReachColumn& column = columns[static_cast<std::size_t>(done.column)];
        char buffer[64] = {};
        const ssize_t n = ::read(done.fd, buffer, sizeof buffer - 1);
        ::close(done.fd);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && n >= 8) {
            // Each life's line (the rows' order, then its findings), for whoever looks for one.
            std::fprintf(stderr, "config fuzz: %.*s %s\n", static_cast<int>(std::strcspn(buffer, "\n")), buffer,
                         done.file.c_str());
            ++column.lives;
            for (int i = 0; i < 7; ++i) column.counts[i] += buffer[i] == '1';
            if (std::atoi(buffer + 8) > 0) ++column.withFindings;
            column.seconds += steadyNow() - done.started;
            std::error_code ignored;
            fs::remove(done.log, ignored);
        } else {
            ++column.lost;
            // Kept with its reason: the input beside its standard error, whose last lines say why.
            std::error_code ignored;
            const fs::path kept = lostDir() / done.file.filename();
            fs::copy_file(done.file, kept, fs::copy_options::overwrite_existing, ignored);
            const fs::path reason = kept.string() + ".stderr";
            fs::rename(done.log, reason, ignored);
            std::fprintf(stderr, "config fuzz: %s crashed or passed its deadline (%s); kept as %s, its standard error in %s\n",
                         done.file.c_str(),
                         WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : ("exit " + std::to_string(WEXITSTATUS(status))).c_str(),
                         kept.c_str(), reason.c_str());
            const std::string text = readFile(reason, 64 << 20).value_or("");
            std::vector<std::string_view> lines;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t end = std::min(text.find('\n', at), text.size());
                lines.emplace_back(text.data() + at, end - at);
                at = end + 1;
            }
            for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
                std::fprintf(stderr, "  | %.*s\n", static_cast<int>(lines[i].size()), lines[i].data());
        }
        return true;
    };
    for (const auto& [column, file] : work) {
        while (static_cast<int>(running.size()) >= jobs) reap(true);
        int fds[2];
        if (::pipe(fds) != 0) break;
        const fs::path log = lostDir() / ("life-" + std::to_string(::getpid()) + "-" + std::to_string(started++) + ".stderr");
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (!std::getenv("KX_CONFIG_FUZZ_ECHO")) {
                const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (out >= 0) ::dup2(out, 2);
            }
            printStackOnAbort();
            const std::string bytes = readFile(file, 64 << 20).value_or("");
            int findings = 0;
            const auto reach = liveInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false, &findings);
            const std::string line = reachLineOf(reach, findings);
            [[maybe_unused]] auto written = ::write(fds[1], line.data(), line.size());
            std::error_code ignored;
            fs::remove_all(root(), ignored);
            ::_exit(0);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            break;
        }
        running[pid] = Pending{column, fds[0], steadyNow(), file, log};
    }
    while (!running.empty()) reap(true);

    auto cell = [](int n, int of) {
        char text[32];
        std::snprintf(text, sizeof text, "%d (%d%%)", n, of > 0 ? (100 * n + of / 2) / of : 0);
        return std::string(text);
    };
    std::printf("%-48s", "what a life did (of the lives replayed)");
    for (const ReachColumn& c : columns) std::printf("  %16s", c.name.c_str());
    std::printf("\n%-48s", "lives replayed (of the inputs there)");
    for (const ReachColumn& c : columns) {
        const std::string text = std::to_string(c.lives) + " of " + std::to_string(c.inputs);
        std::printf("  %16s", text.c_str());
    }
    for (int row = 0; row < 7; ++row) {
        std::printf("\n%-48s", kReachRows[row]);
        for (const ReachColumn& c : columns) std::printf("  %16s", cell(c.counts[row], c.lives).c_str());
    }
    std::printf("\n%-48s", "reported a finding");
    for (const ReachColumn& c : columns) std::printf("  %16s", cell(c.withFindings, c.lives).c_str());
    std::printf("\n%-48s", "crashed or passed the deadline");
    for (const ReachColumn& c : columns) std::printf("  %16d", c.lost);
    std::printf("\n%-48s", "seconds a life (mean, wall clock)");
    for (const ReachColumn& c : columns) std::printf("  %16.1f", c.lives > 0 ? c.seconds / c.lives : 0.0);
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::vector<std::string> reachDirs;
    int jobs = 1;
    std::size_t sample = 0;
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = (*argv)[i];
        if (arg.starts_with("-kx_world=")) {
            writeSeeds(fs::path(std::string(arg.substr(10))));
            std::exit(0);
        }
        if (arg.starts_with("-kx_reach=")) {
            std::stringstream list{std::string(arg.substr(10))};
            for (std::string dir; std::getline(list, dir, ',');)
                if (!dir.empty()) reachDirs.push_back(dir);
        }
        if (arg.starts_with("-kx_lost=")) lostDir() = std::string(arg.substr(9));
        if (arg.starts_with("-kx_jobs=")) jobs = std::max(1, std::atoi((*argv)[i] + 9));
        if (arg.starts_with("-kx_sample=")) sample = static_cast<std::size_t>(std::max(0, std::atoi((*argv)[i] + 11)));
    }
    if (!reachDirs.empty()) std::exit(printReach(reachDirs, jobs, sample));
    // The target's own defaults, before the flags given (a later flag wins): worlds as large as
    // their changes make them (libFuzzer's own bound is the largest input it started from, so
    // that the largest worlds could not grow); libFuzzer's leak check, which lives each life
    // again whenever it allocated more than it freed (nearly every life: the engine keeps
    // caches), replaced by the target's own every few lives; a life is slow only near its
    // deadline (libFuzzer keeps one of 10 s as an artifact, which a busy machine makes common).
    static std::vector<char*> args;
    static const char* defaults[] = {"-max_len=1048576", "-detect_leaks=0", "-report_slow_units=20"};
    args.push_back((*argv)[0]);
    for (const char* flag : defaults) args.push_back(const_cast<char*>(flag));
    for (int i = 1; i < *argc; ++i) args.push_back((*argv)[i]);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::mt19937_64 rng(seed);
    // Bytes that are no world (a configuration written alone, an old corpus's file): as bytes.
    if (!readTree(data, size)) return LLVMFuzzerMutate(data, size, maxSize);
    // A world stays a world: one that no longer fits is changed again from the start.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto tree = readTree(data, size);
        bool changed = false;
        const unsigned roll = static_cast<unsigned>(rng() % 20);
        // Now and then the master's bytes themselves, so that the reader's own refusals are
        // reached too; often the person's input, the second launch, the server's choices.
        if (roll == 0) changed = mutateMasterBytes(*tree);
        else if (roll < 5) changed = mutatePerson(*tree, rng);
        if (!changed) {
            const int changes = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < changes; ++i) changed = mutateTree(*tree, rng) || changed;
        }
        if (!changed) continue;
        if (const std::size_t written = writeTree(*tree, data, maxSize)) return written;
    }
    auto tree = readTree(data, size);
    if (mutatePerson(*tree, rng)) {
        if (const std::size_t written = writeTree(*tree, data, maxSize)) return written;
    }
    return size;
}

// A definition of the second input grafted somewhere in the first.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t maxOutSize, unsigned int seed) {
    std::mt19937_64 rng(seed);
    auto first = readTree(data1, size1);
    auto second = readTree(data2, size2);
    if (!first || !second) return 0;
    Tree into, from;
    collect(*first, into, 0);
    collect(*second, from, 0);
    if (into.slots.empty() || from.slots.empty()) return 0;
    const Slot& target = pick(rng, into.slots);
    const kx::Value graft =
        !from.definitions.empty() && rng() % 2 ? pick(rng, from.definitions) : pick(rng, from.slots).value;
    if (target.array && rng() % 2) {
        target.array->addObject(deepCopy(graft));
    } else {
        put(target, deepCopy(graft));
    }
    return writeTree(*first, out, maxOutSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    liveInput(data, size, true);
#ifdef KX_CONFIG_FUZZ_LEAK_CHECK
    // Memory that no life holds any more, looked for every few lives: a leak's report names
    // where it was allocated; the input that stops here is the last of the lives checked.
    static int lives = 0;
    if (++lives % kLeakCheckEvery == 0 && __lsan_do_recoverable_leak_check()) {
        std::fprintf(stderr, "config fuzz: memory leaked by this life or one of the %d before it\n",
                     kLeakCheckEvery - 1);
        std::abort();
    }
#endif
    return 0;
}
