/*
 * Keeps a process-wide table from class names to getters, and answers property and method queries
 * from per-class tables merged with those of the superclasses. Registrars store only getters; a
 * class is built when its getter first runs, and its tables are merged at the first lookup. Calls
 * by selector and access by key on an object go through those merged tables, and failures end in
 * exceptions worded like the platform's. A class must have all its properties and methods added
 * before its first lookup, because the merged tables are kept and not rebuilt.
 */
#include "platform/runtime/Object.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassMethods.h"
#include "platform/runtime/KeyValueCoding.h"
#include "platform/runtime/Lock.h"

namespace kx {

void throwException(const char* name, std::string reason) { throw Exception(name, std::move(reason)); }

// ---- Class registry --------------------------------------------------------------------------

namespace {
struct Registry {
    plat::Mutex mutex;
    // Names are the registrations' own literals.
    std::map<std::string_view, const Class& (*)(), std::less<>> classes;
    // Guards the first merge of each class's lookup tables.
    plat::Mutex lookups;
    // The selectors each class registers itself, in the order it registers them: classes are
    // built on first use, from any thread, while others are listed.
    plat::Mutex selectorsMutex;
    std::map<const Class*, std::vector<std::string>> selectors;
};
// Never destroyed: threads the application detached may look classes up while static objects are
// torn down at exit.
Registry& registry() {
    static auto& r = *new Registry();
    return r;
}
}  // namespace

// A class's merged view of itself and its superclasses. The entries point into the maps of the
// class that declared them, and the keys are views of strings held there, so those maps must stay
// in place for as long as the tables are used.
struct Class::Lookup {
    std::unordered_map<std::string_view, const Property*> properties;
    std::unordered_map<std::string_view, const Method*> methods;
    std::vector<std::string> propertyOrder;
};

Class::Class(std::string name, const Class* superclass, Factory factory)
    : name_(std::move(name)), super_(superclass), factory_(factory) {}

// Double-checked creation: the acquire load pairs with the release store at the end, so a thread
// that sees the pointer also sees the filled tables and needs no lock.
const Class::Lookup& Class::lookup() const {
    if (const Lookup* built = lookup_.load(std::memory_order_acquire)) return *built;
    // The superclass's tables first, before the lock: they may need merging themselves.
    const Lookup* inherited = super_ ? &super_->lookup() : nullptr;
    std::lock_guard lock(registry().lookups);
    // Another thread may have merged the tables while this one waited. A relaxed load is enough
    // here because the mutex already orders the two threads.
    if (const Lookup* built = lookup_.load(std::memory_order_relaxed)) return *built;
    const Lookup* built = inherited;
    // A class that declares nothing of its own answers from its superclass's tables.
    if (!inherited || !properties_.empty() || !methods_.empty()) {
        auto* merged = inherited ? new Lookup(*inherited) : new Lookup();  // lives for the process
        for (const std::string& name : propertyOrder_) {
            auto own = properties_.find(name);
            // An overriding property replaces the inherited entry but keeps its place in the
            // order. With [a, b] inherited and b, c declared here, the order becomes [a, b, c] and
            // b leads to this class's own entry.
            auto [it, added] = merged->properties.insert_or_assign(own->first, &own->second);
            if (added) merged->propertyOrder.push_back(name);
        }
        for (const auto& [selector, m] : methods_) merged->methods.insert_or_assign(selector, &m);
        built = merged;
    }
    lookup_.store(built, std::memory_order_release);
    return *built;
}

// Gives null for a name that was not registered. Otherwise the getter is copied out under the lock
// and called after it is released, which may build the class now.
const Class* Class::named(std::string_view name) {
    const Class& (*getter)() = nullptr;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find(name);
        if (it == r.classes.end()) return nullptr;
        getter = it->second;
    }
    // Built outside the lock: building a class may ask for others.
    return &getter();
}

// The result is in name order, as the registry's map is sorted. Calling the getters builds those
// classes that nobody has used yet, so this too happens after the lock is released.
std::vector<const Class*> Class::all() {
    std::vector<const Class& (*)()> getters;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& [name, getter] : r.classes) getters.push_back(getter);
    }
    std::vector<const Class*> out;
    out.reserve(getters.size());
    for (auto getter : getters) out.push_back(&getter());
    return out;
}

// Stores the getter without calling it, so registering during static initialization builds no
// class. Only a view of the name is kept, so the characters must outlive the registry; a string
// literal does. A second registration under the same name replaces the getter.
ClassRegistrar::ClassRegistrar(const char* name, const Class& (*getter)()) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.insert_or_assign(std::string_view(name), getter);
}

// A class counts as a subclass of itself. Classes are compared by address, which relies on one
// Class instance per class.
bool Class::isSubclassOf(const Class& other) const {
    for (const Class* c = this; c; c = c->super_)
        if (c == &other) return true;
    return false;
}

bool Class::conformsTo(std::string_view protocol) const {
    for (const Class* c = this; c; c = c->super_)
        for (const auto& p : c->protocols_)
            if (p == protocol) return true;
    return false;
}

const Property* Class::property(std::string_view name) const {
    const auto& properties = lookup().properties;
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : it->second;
}

const Method* Class::method(std::string_view selector) const {
    const auto& methods = lookup().methods;
    auto it = methods.find(selector);
    return it == methods.end() ? nullptr : it->second;
}

const std::vector<std::string>& Class::propertyNames() const { return lookup().propertyOrder; }

// Looks only at what this class declares, so an inherited property gives null here although
// property() finds it.
const Property* Class::ownProperty(std::string_view name) const {
    auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : &it->second;
}

// Tries registered methods first, then properties. A selector without a colon matches a property
// of that name, as its getter would.
bool Class::respondsTo(std::string_view selector) const {
    if (method(selector)) return true;
    if (selector.find(':') == std::string_view::npos) return property(selector) != nullptr;
    // "setFoo:" answers for a settable property "foo".
    if (selector.size() > 4 && selector.substr(0, 3) == "set" && selector.back() == ':' &&
        selector.find(':') == selector.size() - 1) {
        // Drops "set" and the final colon: "setFoo:" has 7 characters, so 3 are taken from index
        // 3, giving "Foo" and then "foo". The condition above admits just one colon, so "setA:b:"
        // does not get here.
        std::string name(selector.substr(3, selector.size() - 4));
        if (!name.empty()) {
            name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
            const Property* p = property(name);
            // A property without a setter does not answer, even if its storage can be written
            // directly.
            return p && p->set;
        }
    }
    return false;
}

void Class::addProperty(Property p) {
    // A name declared again keeps its first position; only the entry itself is replaced.
    if (!properties_.contains(p.name)) propertyOrder_.push_back(p.name);
    std::string name = p.name;
    properties_.insert_or_assign(std::move(name), std::move(p));
}

void Class::addMethod(Method m) {
    {
        Registry& r = registry();
        std::lock_guard lock(r.selectorsMutex);
        std::vector<std::string>& own = r.selectors[this];
        // Must run before the insertion below, or each selector would look already registered and
        // none would be listed. Registering a selector again replaces the method but lists it
        // once.
        if (!methods_.contains(m.selector)) own.push_back(m.selector);
    }
    std::string sel = m.selector;
    methods_.insert_or_assign(std::move(sel), std::move(m));
}

// Lists each selector that the class or a superclass registered, once and in sorted order. Names
// are copied under the selectors lock and resolved after its release, so this lock is not held
// while cls.method() may take the lookup lock.
std::vector<const Method*> methodsOf(const Class& cls) {
    std::vector<std::string> names;
    {
        Registry& r = registry();
        std::lock_guard lock(r.selectorsMutex);
        for (const Class* c = &cls; c; c = c->superclass()) {
            auto it = r.selectors.find(c);
            if (it != r.selectors.end()) names.insert(names.end(), it->second.begin(), it->second.end());
        }
    }
    std::sort(names.begin(), names.end());
    // Removes repeats, which the sort has made adjacent: "reload" registered by both a class and
    // its superclass is collected twice and kept once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // The class's own lookup answers a selector it shares with a superclass with its own entry.
    std::vector<const Method*> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(cls.method(name));
    return out;
}

namespace detail {
// One argument for each colon: "reload" gives 0 and "a:b:" gives 2.
int selectorArity(std::string_view selector) {
    int n = 0;
    for (char c : selector) n += c == ':';
    return n;
}

[[noreturn]] void wrongType(const Value& v, std::string_view expected, std::string_view what) {
    throwException(kNSInvalidArgumentException, "-[" + v.className() + "] cannot be used as " +
                                                     std::string(expected) + " for " + std::string(what));
}

namespace {
// Words the failure as if the value had been sent the conversion selector and did not know it. The
// address printed is that of the Value.
[[noreturn]] void noConversion(const Value& v, const char* selector) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(&v));
    throwException(kNSInvalidArgumentException,
                   "-[" + v.className() + " " + selector + "]: unrecognized selector sent to instance " + buf);
}
}  // namespace

// The second parameter is unnamed because a failure here reports the selector, not the property
// being set. The double and boolean conversions below follow the same pattern.
std::int64_t toInt64(const Value& v, std::string_view) {
    if (v.isNumber() || v.isString()) return v.int64Value();
    noConversion(v, "longLongValue");
}

double toDouble(const Value& v, std::string_view) {
    if (v.isNumber() || v.isString()) return v.doubleValue();
    noConversion(v, "doubleValue");
}

bool toBool(const Value& v, std::string_view) {
    if (v.isNumber() || v.isString()) return v.boolValue();
    noConversion(v, "boolValue");
}

// A number is accepted as its description text; other values that are not text raise the type
// error, which names the property in `what`.
std::string toStringValue(const Value& v, std::string_view what) {
    if (const std::string* s = v.string()) return *s;
    if (v.isNumber()) return v.description();
    wrongType(v, "NSString", what);
}
}  // namespace detail

// The order of the tests matters. A value that already holds a decimal is copied as it is, and a
// real goes through its printed text before the integer branch could take its int64Value and lose
// the fraction. Text that does not parse gives a default Decimal instead of an exception.
void PropertyTraits<Decimal>::assign(Decimal& out, const Value& v, std::string_view what) {
    if (auto d = v.decimal()) out = *d;
    else if (v.isReal()) out = Decimal::parse(v.description()).value_or(Decimal());
    else if (v.isNumber()) out = Decimal(v.int64Value());
    else if (v.isString()) out = Decimal::parse(v.str()).value_or(Decimal());
    else detail::wrongType(v, "NSDecimalNumber", what);
}

// ---- Object ----------------------------------------------------------------------------------

Object::~Object() = default;

// The root of the hierarchy: a null superclass ends the walks up the chain. The function-local
// static is initialized once, even when several threads make the first call together.
const Class& Object::staticClass() {
    static const Class& cls = ClassBuilder<Object>::make("NSObject", nullptr, [](ClassBuilder<Object>&) {});
    return cls;
}
static const ClassRegistrar kx_registrar_Object("NSObject", &Object::staticClass);

bool Object::isKindOf(const Class& cls) const { return classInfo().isSubclassOf(cls); }
bool Object::conformsTo(std::string_view protocol) const { return classInfo().conformsTo(protocol); }
bool Object::respondsTo(std::string_view selector) const { return classInfo().respondsTo(selector); }

const std::string& Object::classNameText() const { return classInfo().name(); }

std::string Object::exceptionPrefix(std::string_view selector) const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "[<" + classNameText() + " " + buf + "> " + std::string(selector) + "]: ";
}

namespace {
// Does the work of the three perform() overloads. Only registered methods are considered, so a
// selector that respondsTo() accepts merely because of a property still throws here. The count
// check comes before the call, so the method receives exactly as many arguments as its arity says.
Value performWith(Object& o, std::string_view selector, std::span<const Value> args) {
    const Method* m = o.classInfo().method(selector);
    if (!m || m->arity != static_cast<int>(args.size())) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(&o));
        throwException(kNSInvalidArgumentException, "-[" + o.classNameText() + " " + std::string(selector) +
                                                         "]: unrecognized selector sent to instance " + buf);
    }
    return m->call(o, args);
}
}  // namespace

Value Object::perform(std::string_view selector) { return performWith(*this, selector, {}); }
Value Object::perform(std::string_view selector, const Value& a) {
    const Value args[] = {a};
    return performWith(*this, selector, args);
}
Value Object::perform(std::string_view selector, const Value& a, const Value& b) {
    const Value args[] = {a, b};
    return performWith(*this, selector, args);
}

// The lookup order is property, then method without arguments, then the undefined-key hook. A
// property therefore hides a method of the same name.
Value Object::valueForKey(std::string_view key) {
    const Class& cls = classInfo();
    if (const Property* p = cls.property(key)) return p->get(*this);
    // As on the platform, a method without arguments named like the key is a getter too.
    if (const Method* m = cls.method(key); m && m->arity == 0) return m->call(*this, {});
    return valueForUndefinedKey(key);
}

void Object::setValueForKey(const Value& value, std::string_view key) {
    const Property* p = classInfo().property(key);
    if (p && p->set) return p->set(*this, value);
    if (p && p->setDirect) return p->setDirect(*this, value);
    setValueForUndefinedKey(value, key);
}

// Reverses the preference of setValueForKey: storage first, and the setter only for a property
// that has no direct write.
void Object::setValueForKeyDirect(const Value& value, std::string_view key) {
    const Property* p = classInfo().property(key);
    if (p && p->setDirect) return p->setDirect(*this, value);
    if (p && p->set) return p->set(*this, value);
    setValueForUndefinedKey(value, key);
}

// The object must already be owned by a shared pointer, since self() throws std::bad_weak_ptr
// otherwise. The kx:: prefix is needed because this member's name hides the free function.
Value Object::valueForKeyPath(std::string_view keyPath) { return kx::valueForKeyPath(Value(self()), keyPath); }

void Object::setValueForKeyPath(const Value& value, std::string_view keyPath) {
    kx::setValueForKeyPath(Value(self()), value, keyPath);
}

Value Object::valueForUndefinedKey(std::string_view key) {
    throwException(kNSUndefinedKeyException, exceptionPrefix("valueForUndefinedKey:") +
                                                 "this class is not key value coding-compliant for the key " +
                                                 std::string(key) + ".");
}

void Object::setValueForUndefinedKey(const Value&, std::string_view key) {
    throwException(kNSUndefinedKeyException, exceptionPrefix("setValue:forUndefinedKey:") +
                                                 "this class is not key value coding-compliant for the key " +
                                                 std::string(key) + ".");
}

// Reached from the assignOrNil functions of the scalar property traits. An override that returns
// normally leaves the field at its old value, because they return right after this call.
void Object::setNilValueForKey(std::string_view key) {
    throwException(kNSInvalidArgumentException,
                   exceptionPrefix("setNilValueForKey") + "could not set nil as the value for the key " +
                       std::string(key) + ".");
}

// Hashes the address, which agrees with the default isEqual() comparing identity.
std::size_t Object::hash() const { return std::hash<const void*>{}(this); }

std::string Object::descriptionText() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<" + classNameText() + ": " + buf + ">";
}

// The level is ignored here, so an object that does not override this prints the same text at any
// depth.
std::string Object::descriptionWithIndent(unsigned) const { return descriptionText(); }

}  // namespace kx
