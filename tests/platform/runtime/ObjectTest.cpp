/*
 * Checks how the runtime finds classes by name, lets subclasses redefine entries, dispatches
 * selectors, and reads and writes properties by key or key path. The tests lean on one chain of
 * test classes, Widget, then Gadget, Gizmo and Trinket, so that an entry made at one level can be
 * watched from the levels below and above. Values go in and come out wrapped in Value, where an
 * absent value (nil) and a stored null are different things. Failures are compared by exception
 * name. Class tables are shared by the whole process, and two tests therefore have several threads
 * reach the same classes at the same moment.
 */
#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include "RuntimeTestClasses.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/ClassMethods.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/KeyValueCoding.h"

using kx::Value;
using kxtest::Gadget;
using kxtest::Gizmo;
using kxtest::Widget;

namespace {

using kxtest::exceptionName;

TEST(ClassRegistry, FindsClassesByNameAndCreatesThem) {
    // The pointer is dereferenced further down as the expected base class, so the test stops here
    // if the lookup gives null.
    const kx::Class* w = kx::Class::named("Widget");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kx::Class::named("NoSuchClass"), nullptr);
    EXPECT_EQ(kx::Class::named("NSArray"), &kx::Array::staticClass());
    EXPECT_EQ(kx::Class::named("NSDictionary"), &kx::Dictionary::staticClass());

    auto obj = kx::Class::named("Gadget")->create();
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->classNameText(), "Gadget");
    EXPECT_TRUE(obj->isKindOf(*w));
    EXPECT_TRUE(obj->isKindOf(kx::Object::staticClass()));
    // Kinship takes in the superclasses, membership means the exact class: a Gadget is a kind of
    // Widget but not a member of it.
    EXPECT_FALSE(obj->isMemberOf(*w));
    EXPECT_TRUE(obj->conformsTo("KXSerializeInfo"));
    // A protocol taken on by the subclass does not spread up to its superclass.
    EXPECT_FALSE(std::make_shared<Widget>()->conformsTo("KXSerializeInfo"));
    // Inherited properties are reachable, in registration order, own ones last.
    auto names = obj->classInfo().propertyNames();
    EXPECT_EQ(names.front(), "count");
    EXPECT_EQ(names.back(), "extra");
}

// Redefining an entry replaces it whole, getter and setter together, without moving it in the list
// and without touching the superclass.
TEST(ClassRegistry, SubclassesRedefineInheritedEntriesInTheirPlace) {
    // Inherited names keep their order and place when redefined; new ones come last.
    std::vector<std::string> expected = Gadget::staticClass().propertyNames();
    // Gizmo redefines "count" and "extra" too, yet just one name is added to Gadget's list; an
    // appended or doubled redefinition would make the lists differ.
    expected.push_back("spin");
    EXPECT_EQ(Gizmo::staticClass().propertyNames(), expected);
    EXPECT_EQ(kxtest::Trinket::staticClass().propertyNames(), expected);

    // The same checks run on a Gizmo and on a Trinket, which shows that redefined entries are
    // inherited one level further down. Each pass has a fresh object, so the setter count below
    // starts anew.
    for (kx::Ref<Gizmo> g : {std::make_shared<Gizmo>(), kx::Ref<Gizmo>(std::make_shared<kxtest::Trinket>())}) {
        g->count = 3;
        // The field holds 3 but the key reads 42, so the answer comes from Gizmo's entry and not
        // from the inherited one that reads the stored count.
        EXPECT_EQ(g->valueForKey("count"), Value(42)) << g->classNameText();
        // Widget does answer this selector. The new entry has no setter and does not fall back on
        // the inherited one, so a write by key fails as well.
        EXPECT_FALSE(g->respondsTo("setCount:")) << "redefined without a setter";
        EXPECT_EQ(exceptionName([&] { g->setValueForKey(Value(1), "count"); }), kx::kNSUndefinedKeyException);
        g->perform("reset");
        // Gizmo's reset leaves 1 where Widget's leaves 0, which tells the two methods apart here
        // and in the listing test.
        EXPECT_EQ(g->count, 1);
        g->setValueForKey(Value(9), "extra");
        EXPECT_EQ(g->extra, 9);
        EXPECT_EQ(g->extraSets, 1) << "through the redefined setter";
        // The two ways of writing land in different fields: the setter has put 9 in extra, while
        // the direct write puts 4 in extraStore and leaves extra alone.
        g->setValueForKeyDirect(Value(4), "extra");
        EXPECT_EQ(g->extraStore, 4);
        EXPECT_EQ(g->extra, 9);
        EXPECT_TRUE(g->conformsTo("KXSerializeInfo"));
    }
    // The superclass keeps its own entries.
    auto gadget = std::make_shared<Gadget>();
    // Gizmo's read-only "count" must not leak upwards: on a plain Gadget the key is still
    // writable, reads the stored value, and reset gives 0.
    gadget->setValueForKey(Value(3), "count");
    EXPECT_EQ(gadget->valueForKey("count"), Value(3));
    gadget->perform("reset");
    EXPECT_EQ(gadget->count, 0);
}

TEST(ClassRegistry, ThreadsLookingIntoAClassForTheFirstTimeAllSeeOneTable) {
    constexpr int kThreads = 8;
    // Holds each thread until all eight have arrived, so that their first lookups overlap as
    // closely as possible.
    std::latch start(kThreads);
    // Sized before the threads start, and each thread writes only the slots of its own index, so
    // no lock is needed; the results are read after the joins.
    std::vector<const kx::Property*> teeth(kThreads), count(kThreads);
    std::vector<std::size_t> names(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            const kx::Class* cls = kx::Class::named("Sprocket");
            teeth[i] = cls->property("teeth");
            count[i] = cls->property("count");
            names[i] = cls->propertyNames().size();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(teeth[i], nullptr);
        // Compares addresses, not contents: two threads that had each built a table of their own
        // would return different Property pointers.
        EXPECT_EQ(teeth[i], teeth[0]);
        ASSERT_NE(count[i], nullptr);
        EXPECT_EQ(count[i]->name, "count");
        EXPECT_EQ(names[i], Gadget::staticClass().propertyNames().size() + 1);
    }
}

// "selector/arity" for each method the class answers, in the listed order.
std::vector<std::string> listed(const kx::Class& cls) {
    std::vector<std::string> out;
    // The arity is written after the selector, so "join:with:" with two arguments becomes
    // "join:with:/2".
    for (const kx::Method* m : kx::methodsOf(cls)) out.push_back(m->selector + "/" + std::to_string(m->arity));
    return out;
}

TEST(ClassRegistry, ListsTheMethodsAClassAnswersOwnAndInherited) {
    // Methods are listed in the order of their selectors, unlike property names, which keep the
    // order of registration.
    const std::vector<std::string> widget = {"add:/1", "join:with:/2", "reset/0"};
    struct Case {
        const kx::Class& cls;
        std::vector<std::string> methods;
    } cases[] = {
        {kx::Object::staticClass(), {}},
        {Widget::staticClass(), widget},
        {Gadget::staticClass(), widget},  // inherits, adds none
        {Gizmo::staticClass(), widget},   // registers "reset" again: listed once
        {kxtest::Trinket::staticClass(), widget},
    };
    for (const Case& c : cases) EXPECT_EQ(listed(c.cls), c.methods) << c.cls.name();

    // Each listed entry is the one a call by that selector reaches: the redefined reset of
    // Gizmo, not Widget's.
    for (const kx::Class* cls : {&Gizmo::staticClass(), &kxtest::Trinket::staticClass()}) {
        // Pointer equality is wanted here, since Widget's reset and Gizmo's have the same selector
        // and arity and would look alike as text.
        for (const kx::Method* m : kx::methodsOf(*cls)) EXPECT_EQ(m, cls->method(m->selector)) << m->selector;
    }
    auto trinket = std::make_shared<kxtest::Trinket>();
    trinket->count = 7;
    for (const kx::Method* m : kx::methodsOf(kxtest::Trinket::staticClass())) {
        // Calls the listed entry itself, without a lookup by selector. From a count of 7 Gizmo's
        // reset leaves 1; Widget's would leave 0.
        if (m->selector == "reset") m->call(*trinket, {});
    }
    EXPECT_EQ(trinket->count, 1);
}

// Listing one class while another is being built must give neither a partial list nor a wrong one.
// Every thread lists both classes, whichever it asked for first.
TEST(ClassRegistry, ThreadsBuildingClassesWhileOthersListThemAllSeeWholeLists) {
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::vector<std::string>> ratchet(kThreads), pawl(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Half the threads build one class first, half the other.
            const char* first = i % 2 ? "Ratchet" : "Pawl";
            const kx::Class* a = kx::Class::named(first);
            // A failed assertion leaves only this thread's lambda. Its lists then stay empty, the
            // threads are still joined, and the comparisons below fail too.
            ASSERT_NE(a, nullptr);
            ratchet[i] = listed(*kx::Class::named("Ratchet"));
            pawl[i] = listed(*kx::Class::named("Pawl"));
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        // The class's own "click" stands between inherited selectors, so own and inherited methods
        // are merged into one order rather than appended.
        EXPECT_EQ(ratchet[i], (std::vector<std::string>{"add:/1", "click/0", "join:with:/2", "reset/0"}));
        EXPECT_EQ(pawl[i], (std::vector<std::string>{"add:/1", "engage:/1", "join:with:/2", "reset/0"}));
    }
}

// Property getters and setters count as selectors, so "count" and "setCount:" are answered, while
// a read-only or computed property has no setter to answer with. The colon is part of the
// selector: "add" is not "add:".
TEST(ClassRegistry, RespondsToAndPerform) {
    auto w = std::make_shared<Widget>();
    struct Case { const char* selector; bool responds; };
    for (auto c : std::initializer_list<Case>{{"reset", true},      {"add:", true},   {"join:with:", true},
                                              {"count", true},      {"setCount:", true}, {"setName:", true},
                                              {"setSerial:", false}, {"setDoubled:", false}, {"fly", false},
                                              {"add", false}})
        EXPECT_EQ(w->respondsTo(c.selector), c.responds) << c.selector;

    w->count = 3;
    // The method adds to the stored count: 3 + 4 gives 7, and the next call, with "2" converted to
    // a number, gives 7 + 2 = 9.
    EXPECT_EQ(w->perform("add:", Value(4)), Value(7));
    EXPECT_EQ(w->perform("add:", Value("2")), Value(9));  // arguments convert like properties
    EXPECT_EQ(w->perform("join:with:", Value("a"), Value("b")), Value("a+b"));
    EXPECT_TRUE(w->perform("reset").isAbsent());
    EXPECT_EQ(w->count, 0);
    EXPECT_EQ(exceptionName([&] { w->perform("fly"); }), kx::kNSInvalidArgumentException);
    // The selector exists but its one argument is missing, which raises the same exception as an
    // unknown selector.
    EXPECT_EQ(exceptionName([&] { w->perform("add:"); }), kx::kNSInvalidArgumentException);
}

TEST(KeyValueCoding, ObjectsReadAndWriteTheirProperties) {
    auto w = std::make_shared<Widget>();
    Value target(w);
    w->setValueForKey(Value(5), "count");
    w->setValueForKey(Value("Hello"), "title");
    w->setValueForKey(Value("Ann"), "name");
    EXPECT_EQ(w->valueForKey("count"), Value(5));
    EXPECT_EQ(w->valueForKey("title"), Value("Hello"));
    EXPECT_EQ(w->valueForKey("name"), Value("Ann"));
    EXPECT_EQ(w->nameSets, 1);  // the setter ran
    // Computed from the count of 5 set above, so it has to be read before reset is reached through
    // its key.
    EXPECT_EQ(w->valueForKey("doubled"), Value(10));
    EXPECT_EQ(w->valueForKey("reset"), Value());  // a zero-argument method is a getter too

    // Properties named like the object's own description and class name stay properties.
    w->setValueForKey(Value("about"), "description");
    w->setValueForKey(Value("Custom"), "className");
    EXPECT_EQ(w->valueForKey("description"), Value("about"));
    EXPECT_EQ(w->valueForKey("className"), Value("Custom"));
    // The class's real name comes from the class and ignores the property "className", which has
    // just been set to "Custom".
    EXPECT_EQ(w->classNameText(), "Widget");
    // The object's address follows this prefix and changes from run to run, so only the start is
    // looked for.
    EXPECT_NE(w->descriptionText().find("<Widget: 0x"), std::string::npos);

    // Optional and object properties read absent until set; absent clears them.
    EXPECT_TRUE(w->valueForKey("uid").isAbsent());
    w->setValueForKey(Value("u1"), "uid");
    EXPECT_EQ(w->valueForKey("uid"), Value("u1"));
    w->setValueForKey(Value(), "uid");
    EXPECT_TRUE(w->valueForKey("uid").isAbsent());
    auto child = std::make_shared<Widget>();
    w->setValueForKey(Value(child), "child");
    // Compares pointers: the property holds the very object that was passed, not a copy.
    EXPECT_EQ(w->child, child);
    w->setValueForKey(Value(), "child");
    EXPECT_EQ(w->child, nullptr);
}

TEST(KeyValueCoding, ReadOnlyAndUnknownKeys) {
    auto w = std::make_shared<Widget>();
    struct Case {
        const char* what;
        std::function<void()> fn;
        std::string expected;
    };
    // Two kinds of failure are told apart. A key that is unknown or cannot be written raises the
    // undefined-key exception; a known key given a value its type cannot take raises the
    // invalid-argument one. Nil and null are both refused by scalars.
    const Case cases[] = {
        {"get unknown", [&] { w->valueForKey("missing"); }, kx::kNSUndefinedKeyException},
        {"set unknown", [&] { w->setValueForKey(Value(1), "missing"); }, kx::kNSUndefinedKeyException},
        {"set computed", [&] { w->setValueForKey(Value(1), "doubled"); }, kx::kNSUndefinedKeyException},
        {"nil into int", [&] { w->setValueForKey(Value(), "count"); }, kx::kNSInvalidArgumentException},
        {"nil into bool", [&] { w->setValueForKey(Value(), "enabled"); }, kx::kNSInvalidArgumentException},
        {"dict into int", [&] { w->setValueForKey(Value(kx::Dictionary::make()), "count"); }, kx::kNSInvalidArgumentException},
        {"null into double", [&] { w->setValueForKey(Value::null(), "ratio"); }, kx::kNSInvalidArgumentException},
        {"array into string", [&] { w->setValueForKey(Value(kx::Array::make()), "title"); }, kx::kNSInvalidArgumentException},
        {"string into object", [&] { w->setValueForKey(Value("x"), "child"); }, kx::kNSInvalidArgumentException},
        {"key on a string", [&] { kx::valueForKey(Value("text"), "length2"); }, kx::kNSUndefinedKeyException},
        {"key on null", [&] { kx::valueForKey(Value::null(), "a"); }, kx::kNSUndefinedKeyException},
    };
    for (const auto& c : cases) EXPECT_EQ(exceptionName(c.fn), c.expected) << c.what;

    try {
        w->valueForKey("missing");
    } catch (const kx::Exception& e) {
        // The table has checked the exception's name; this checks that its text names the missing
        // key.
        EXPECT_NE(e.reason().find("this class is not key value coding-compliant for the key missing."), std::string::npos);
    }

    // A read-only stored property is still written by key-value coding and the direct setter.
    w->setValueForKey(Value("S-2"), "serial");
    // Looks at the field itself, so the check on the write does not depend on the getter.
    EXPECT_EQ(w->serial_, "S-2");
    w->setValueForKeyDirect(Value("S-3"), "serial");
    EXPECT_EQ(w->valueForKey("serial"), Value("S-3"));
    // The direct setter bypasses a property's setter.
    w->setValueForKeyDirect(Value("Bo"), "name");
    EXPECT_EQ(w->valueForKey("name"), Value("Bo"));
    EXPECT_EQ(w->nameSets, 1);
}

// Numbers are cut toward zero, text gives its leading number or 0, and what does not fit depends
// on the field: 300 in "small" keeps 300 - 256 = 44, and 4294967297 in "flags" wraps to 1, but too
// large a number in text stops at the int maximum.
TEST(KeyValueCoding, ScalarConversionsOnSet) {
    struct Case {
        const char* key;
        Value in;
        Value out;
    };
    const Case cases[] = {
        {"count", Value(3.9), Value(3)},
        {"count", Value(-3.9), Value(-3)},
        {"count", Value(true), Value(1)},
        {"count", Value("42abc"), Value(42)},
        {"count", Value("  -7"), Value(-7)},
        {"count", Value("abc"), Value(0)},
        {"count", Value(kx::Decimal::parse("12.75").value()), Value(12)},
        {"count", Value("99999999999"), Value(2147483647)},  // leading value saturates like intValue
        {"flags", Value(-1), Value(4294967295LL)},           // unsigned fields wrap
        {"flags", Value(4294967297LL), Value(1)},
        {"small", Value(300), Value(44)},
        {"ratio", Value(2), Value(2.0)},
        {"ratio", Value("1.5e2xyz"), Value(150.0)},
        {"ratio", Value(" .5"), Value(0.5)},
        {"enabled", Value(2), Value(true)},
        {"enabled", Value(0.0), Value(false)},
        {"enabled", Value("YES"), Value(true)},
        {"enabled", Value("true"), Value(true)},
        {"enabled", Value("no"), Value(false)},
        {"enabled", Value("  007"), Value(true)},
        {"enabled", Value("0"), Value(false)},
        {"title", Value(12), Value("12")},
        {"title", Value(0.5), Value("0.5")},
    };
    for (const auto& c : cases) {
        // A new object for each row, so no row can pass on a value left by the one before.
        auto w = std::make_shared<Widget>();
        w->setValueForKey(c.in, c.key);
        EXPECT_EQ(w->valueForKey(c.key), c.out) << c.key << " <- " << c.in.description();
    }
}

// The kind read back follows the property's type, not the value written: the integer 1 comes back
// as a Boolean.
TEST(KeyValueCoding, BooleanPropertiesReadAsBooleans) {
    auto w = std::make_shared<Widget>();
    w->setValueForKey(Value(1), "enabled");
    Value v = w->valueForKey("enabled");
    EXPECT_TRUE(v.isBoolean());
    EXPECT_EQ(v.kind(), Value::Kind::Boolean);
    EXPECT_TRUE(w->valueForKey("count").isInteger());
    EXPECT_TRUE(w->valueForKey("ratio").isReal());
    EXPECT_TRUE(w->valueForKey("flags").isInteger());
}

TEST(KeyValueCoding, DictionariesArraysAndKeyPaths) {
    auto leaf = std::make_shared<Widget>();
    leaf->title = "leaf";
    auto mid = std::make_shared<Widget>();
    mid->child = leaf;
    auto inner = kx::Dictionary::of({{"w", Value(mid)}, {"n", Value(1)}});
    auto items = kx::Array::of({Value(kx::Dictionary::of({{"name", "a"}})), Value(kx::Dictionary::of({{"name", "b"}})),
                                Value(kx::Dictionary::make())});
    // The root reaches the leaf through inner, then w, then child. The test keeps its own
    // references to inner and leaf, so a write made through a path can be checked on the objects
    // themselves.
    Value root(kx::Dictionary::of({{"inner", Value(inner)}, {"items", Value(items)}, {"nothing", Value::null()}}));

    struct Case {
        const char* path;
        Value expected;
    };
    // These reads come before the writes below, which change the same objects. The third item has
    // no name and gives null in the collected array, so results stay in step with the elements.
    const Case reads[] = {
        {"inner.n", Value(1)},
        {"inner.w.child.title", Value("leaf")},
        {"inner.missing.deeper", Value()},  // an absent step ends the path
        {"items.name", Value(kx::Array::of({Value("a"), Value("b"), Value::null()}))},
        {"items.@count", Value(3)},
        {"inner.@count", Value(2)},
        {"nothing", Value::null()},
    };
    for (const auto& c : reads) EXPECT_EQ(kx::valueForKeyPath(root, c.path), c.expected) << c.path;
    // A dictionary gives absent for a missing key, which quietly ends the path, but an object
    // without such a property raises, and so does a number asked for any key.
    EXPECT_EQ(exceptionName([&] { kx::valueForKeyPath(root, "inner.w.bogus"); }), kx::kNSUndefinedKeyException);
    EXPECT_EQ(exceptionName([&] { kx::valueForKeyPath(root, "inner.n.x"); }), kx::kNSUndefinedKeyException);

    // Every step but the last is read to find the owner; the last key is then set on that owner,
    // here the leaf.
    kx::setValueForKeyPath(root, Value("changed"), "inner.w.child.title");
    EXPECT_EQ(leaf->title, "changed");
    kx::setValueForKeyPath(root, Value(2), "inner.n");
    EXPECT_EQ(inner->objectForKey("n"), Value(2));
    kx::setValueForKeyPath(root, Value(), "inner.n");  // nil removes a dictionary entry
    EXPECT_FALSE(inner->contains("n"));
    // There is no value to compare: the test would fail here by an exception escaping.
    kx::setValueForKeyPath(root, Value(1), "missing.x");  // absent owner: nothing happens
    kx::setValueForKeyPath(root, Value("z"), "items.name");  // applied to every element
    // The third dictionary was empty and had no name to replace, so the write has added the entry
    // there.
    EXPECT_EQ(kx::valueForKeyPath(root, "items.name"), Value(kx::Array::of({Value("z"), Value("z"), Value("z")})));

    // An immutable dictionary refuses key-value writes the way the platform's generic setter does.
    Value frozen(inner->copy());
    // The mutable original accepted a write to this same key above; its copy refuses it.
    EXPECT_EQ(exceptionName([&] { kx::setValueForKey(frozen, Value(1), "n"); }), kx::kNSUndefinedKeyException);
}

}  // namespace
