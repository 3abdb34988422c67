// A downloaded configuration is as hostile as its server: each input is a master configuration,
// lived through by the headless engine as tests/support/ConfigLife.h tells (a home of its own,
// every network request sent to a loopback port nothing listens on; the first screen, every
// tab, every screen pushed, every action run, the end). Nothing may crash, trip a sanitizer or
// stay busy past the deadline: a watchdog stops the input that does, in the main thread, so that
// its stack is the finding.
//
// The inputs are property lists, mutated at the level of their values (mutateTree below): byte
// flips alone almost never make a configuration that still reads.
#include <pthread.h>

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
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/actions/KXActionTypes.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Class.h"
#include "tests/support/ConfigLife.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

namespace fs = std::filesystem;

// Real seconds one input may take from its launch to its end (within the runner's 20 s).
constexpr double kDeadlineSeconds = 15.0;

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

// ---- the mutator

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
    std::vector<kx::Value> ids;          // every "uid" string
    std::vector<kx::Value> definitions;  // every dictionary with a class
    std::vector<std::string> keys;       // every key seen
};

void collect(const kx::Value& value, Tree& tree, int depth) {
    if (depth > 64) return;
    if (auto dictionary = value.dictionary()) {
        if (dictionary->objectForKey("KXClass").isString()) tree.definitions.push_back(value);
        for (const auto& [key, element] : *dictionary) {
            if (key.isString()) tree.keys.push_back(key.str());
            if (key.isString() && key.str() == "uid" && element.isString()) tree.ids.push_back(element);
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

std::string someMacro(std::mt19937_64& rng, const Tree& tree) {
    static const std::vector<std::string> kinds = {"LOOKUP", "PROMPT", "VAR", "ITEM", "STATUS", "SETTING", "ENV",
                                                   "CONFIG", "SCRIPT", "STRING", "RESULT", "ACTION", "KEYCHAIN"};
    const std::string id = tree.ids.empty() ? std::string("x") : pick(rng, tree.ids).str();
    return "$" + pick(rng, kinds) + "(" + id + ")";
}

kx::Value someValue(std::mt19937_64& rng, const Tree& tree) {
    switch (rng() % 10) {
        case 0: return kx::Value("");
        case 1: return someNumber(rng);
        case 2: return kx::Value(rng() % 2 == 0);
        case 3: return kx::Value(kx::Array::make());
        case 4: return kx::Value(kx::Dictionary::make());
        case 5: return kx::Value(kx::Date{static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000) - 1000000000)});
        case 6: return kx::Value(kx::Data::fromString("\x00\xff"));
        case 7: return tree.ids.empty() ? kx::Value("uid") : pick(rng, tree.ids);
        case 8: return kx::Value(someMacro(rng, tree));
        default: return kx::Value(pick(rng, engineNames()));
    }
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
    switch (rng() % 14) {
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
        case 8: {  // a macro that names its own definition, or a script that calls itself
            static const std::vector<std::string> scripts = {
                "function main() { return main(); }", "function main() { while (true) {} }",
                "function main() { var a = []; for (;;) a.push(a); }", "function main() { throw 1; }",
                "function main() { return kx.runAction ? kx.runAction('x') : 1; }"};
            put(slot, rng() % 3 == 0 ? kx::Value(pick(rng, scripts)) : kx::Value(someMacro(rng, tree)));
            return true;
        }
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

std::optional<kx::Value> readTree(const std::uint8_t* data, std::size_t size) {
    auto value = plat::PropertyList::read(kx::Data(data, size), nullptr, plat::PropertyList::Mutability::MutableContainers);
    if (!value) return std::nullopt;
    return deepCopy(*value);
}

std::size_t writeTree(const kx::Value& tree, std::uint8_t* data, std::size_t maxSize) {
    auto written = plat::PropertyList::write(tree);
    if (!written || written->size() > maxSize) return 0;
    std::memcpy(data, written->bytes(), written->size());
    return written->size();
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::mt19937_64 rng(seed);
    auto tree = readTree(data, size);
    // Now and then the bytes themselves, so that the readers' own refusals are reached too.
    if (!tree || rng() % 20 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    const int changes = 1 + static_cast<int>(rng() % 3);
    bool changed = false;
    for (int i = 0; i < changes; ++i) changed = mutateTree(*tree, rng) || changed;
    if (!changed) return LLVMFuzzerMutate(data, size, maxSize);
    const std::size_t written = writeTree(*tree, data, maxSize);
    return written ? written : LLVMFuzzerMutate(data, size, maxSize);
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
    const std::string& dir = root();
    static const bool echo = std::getenv("KX_CONFIG_FUZZ_ECHO") != nullptr;
    gDeadline.store(steadyNow() + kDeadlineSeconds + 1.0);
    {
        kx_test::ConfigLife life(dir, std::string_view(reinterpret_cast<const char*>(data), size), kDeadlineSeconds);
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
    }
    gDeadline.store(0);
    gStage.store("idle");
    return 0;
}
