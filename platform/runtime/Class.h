#pragma once
// The class registry: each class registers its name, superclass, factory, properties,
// callable methods and adopted protocols once, from its own source file:
//
//   KX_CLASS(KXFoo, kx::Object) {
//       c.field("count", &KXFoo::count);
//       c.readonlyField("uid", &KXFoo::uid_);
//       c.accessor("title", &KXFoo::title, &KXFoo::setTitle);
//       c.method("reload", &KXFoo::reload);
//       c.conforms("KXSerializeInfo");
//   }
//
// with KX_DECLARE_CLASS(KXFoo) at the top of the class body.
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Object.h"
#include "platform/runtime/PropertyTraits.h"

namespace kx {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Property {
    std::string name;
    ValueType type = ValueType::Value;
    std::function<Value(Object&)> get;
    // Null for a property without a setter; key-value coding then writes through setDirect.
    std::function<void(Object&, const Value&)> set;
    // Writes the storage directly; null for a computed property.
    std::function<void(Object&, const Value&)> setDirect;
};

struct Method {
    std::string selector;
    int arity = 0;
    std::function<Value(Object&, std::span<const Value>)> call;
};

class Class {
public:
    using Factory = Ref<Object> (*)();

    Class(std::string name, const Class* superclass, Factory factory);
    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;

    // The class registered under this name, or null.
    static const Class* named(std::string_view name);
    // Every registered class (for checks that configuration classes are all present).
    static std::vector<const Class*> all();

    const std::string& name() const { return name_; }
    const Class* superclass() const { return super_; }
    bool isSubclassOf(const Class& other) const;
    bool conformsTo(std::string_view protocol) const;

    // A new instance with default field values, or null for an abstract class.
    Ref<Object> create() const { return factory_ ? factory_() : nullptr; }

    // Lookups include inherited entries.
    const Property* property(std::string_view name) const;
    const Method* method(std::string_view selector) const;
    // Declared property names in registration order, inherited ones first.
    const std::vector<std::string>& propertyNames() const;
    bool respondsTo(std::string_view selector) const;

    // Registration, used by ClassBuilder only, before the class is first looked into.
    void addProperty(Property p);
    void addMethod(Method m);
    void addProtocol(std::string protocol) { protocols_.push_back(std::move(protocol)); }
    // The property this class itself declares under the name, or null.
    const Property* ownProperty(std::string_view name) const;

private:
    // Every entry a lookup can reach, own and inherited, merged on first use: a class no
    // program looks into never pays for what it inherits.
    struct Lookup;
    const Lookup& lookup() const;

    std::string name_;
    const Class* super_;
    Factory factory_;
    std::unordered_map<std::string, Property, StringHash, std::equal_to<>> properties_;
    std::unordered_map<std::string, Method, StringHash, std::equal_to<>> methods_;
    std::vector<std::string> propertyOrder_;
    std::vector<std::string> protocols_;
    mutable std::atomic<const Lookup*> lookup_{nullptr};
};

// Enters a class's name at start-up; the class itself is built when it is first asked for.
struct ClassRegistrar {
    ClassRegistrar(const char* name, const Class& (*getter)());
};

namespace detail {

template <class F>
struct MemberFn;
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...)> {
    using Return = R;
    using Args = std::tuple<std::decay_t<A>...>;
    static constexpr int arity = sizeof...(A);
};
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...) const> : MemberFn<R (C::*)(A...)> {};

template <class T>
T argFromValue(const Value& v) {
    if constexpr (std::is_same_v<T, Value>) {
        return v;
    } else {
        T out{};
        if (!v.isAbsent()) PropertyTraits<T>::assign(out, v, "argument");
        return out;
    }
}

template <class C, class F, std::size_t... I>
Value invoke(C& obj, F fn, std::span<const Value> args, std::index_sequence<I...>) {
    using Traits = MemberFn<F>;
    using Args = typename Traits::Args;
    if constexpr (std::is_void_v<typename Traits::Return>) {
        (obj.*fn)(argFromValue<std::tuple_element_t<I, Args>>(args[I])...);
        return {};
    } else {
        using R = std::decay_t<typename Traits::Return>;
        return PropertyTraits<R>::toValue((obj.*fn)(argFromValue<std::tuple_element_t<I, Args>>(args[I])...));
    }
}

int selectorArity(std::string_view selector);

}  // namespace detail

template <class C>
class ClassBuilder {
public:
    explicit ClassBuilder(Class& cls) : cls_(cls) {}

    // A read-write property stored in a member.
    template <class T>
    ClassBuilder& field(std::string name, T C::*member) {
        auto direct = [member, name](Object& o, const Value& v) {
            PropertyTraits<T>::assignOrNil(static_cast<C&>(o).*member, v, o, name);
        };
        cls_.addProperty({name, PropertyTraits<T>::type,
                          [member](Object& o) { return PropertyTraits<T>::toValue(static_cast<C&>(o).*member); },
                          direct, direct});
        return *this;
    }

    // A read-only property stored in a member: key-value coding still writes it directly.
    template <class T>
    ClassBuilder& readonlyField(std::string name, T C::*member) {
        auto direct = [member, name](Object& o, const Value& v) {
            PropertyTraits<T>::assignOrNil(static_cast<C&>(o).*member, v, o, name);
        };
        cls_.addProperty({name, PropertyTraits<T>::type,
                          [member](Object& o) { return PropertyTraits<T>::toValue(static_cast<C&>(o).*member); },
                          nullptr, direct});
        return *this;
    }

    // A property with getter and setter functions; `member`, when given, is its storage for
    // direct writes.
    template <class G, class S>
    ClassBuilder& accessor(std::string name, G getter, S setter) {
        using T = std::decay_t<typename detail::MemberFn<G>::Return>;
        using A = std::decay_t<std::tuple_element_t<0, typename detail::MemberFn<S>::Args>>;
        auto set = [setter, name](Object& o, const Value& v) {
            A tmp{};
            PropertyTraits<A>::assignOrNil(tmp, v, o, name);
            (static_cast<C&>(o).*setter)(std::move(tmp));
        };
        cls_.addProperty({name, PropertyTraits<T>::type,
                          [getter](Object& o) { return PropertyTraits<T>::toValue((static_cast<C&>(o).*getter)()); },
                          set, set});
        return *this;
    }
    template <class G, class S, class M>
    ClassBuilder& accessor(std::string name, G getter, S setter, M C::*member) {
        accessor(name, getter, setter);
        Property p = *cls_.ownProperty(name);
        p.setDirect = [member, name](Object& o, const Value& v) {
            PropertyTraits<M>::assignOrNil(static_cast<C&>(o).*member, v, o, name);
        };
        cls_.addProperty(std::move(p));
        return *this;
    }

    // A computed read-only property: readable by key, never settable.
    template <class G>
    ClassBuilder& getter(std::string name, G getter) {
        using T = std::decay_t<typename detail::MemberFn<G>::Return>;
        cls_.addProperty({name, PropertyTraits<T>::type,
                          [getter](Object& o) { return PropertyTraits<T>::toValue((static_cast<C&>(o).*getter)()); },
                          nullptr, nullptr});
        return *this;
    }

    // A method callable by selector; the selector's colons must match the parameter count.
    template <class F>
    ClassBuilder& method(std::string selector, F fn) {
        constexpr int arity = detail::MemberFn<F>::arity;
        static_assert(arity <= 2, "methods callable by selector take at most two arguments");
        checkArity(selector, arity);
        cls_.addMethod({selector, arity, [fn](Object& o, std::span<const Value> args) {
                            return detail::invoke(static_cast<C&>(o), fn, args,
                                                  std::make_index_sequence<arity>{});
                        }});
        return *this;
    }

    ClassBuilder& conforms(std::string protocol) {
        cls_.addProtocol(std::move(protocol));
        return *this;
    }

    static const Class& make(const char* name, const Class* super, void (*describe)(ClassBuilder&)) {
        Class::Factory factory = nullptr;
        if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>) {
            factory = []() -> Ref<Object> { return std::make_shared<C>(); };
        }
        auto* cls = new Class(name, super, factory);  // lives for the process
        ClassBuilder b(*cls);
        describe(b);
        return *cls;
    }

private:
    static void checkArity(const std::string& selector, int arity);
    Class& cls_;
};

template <class C>
void ClassBuilder<C>::checkArity(const std::string& selector, int arity) {
    if (detail::selectorArity(selector) != arity) {
        throwException(kNSInternalInconsistencyException,
                       "selector " + selector + " does not match its function's argument count");
    }
}

}  // namespace kx

#define KX_DECLARE_CLASS(Name)                      \
public:                                             \
    static const ::kx::Class& staticClass();        \
    const ::kx::Class& classInfo() const override { \
        return staticClass();                       \
    }

#define KX_CLASS_NAMED(Name, RegisteredName, Super)                                               \
    static void kx_describe_##Name(::kx::ClassBuilder<Name>& c);                                  \
    const ::kx::Class& Name::staticClass() {                                                      \
        static const ::kx::Class& cls =                                                           \
            ::kx::ClassBuilder<Name>::make(RegisteredName, &Super::staticClass(), &kx_describe_##Name); \
        return cls;                                                                               \
    }                                                                                             \
    static const ::kx::ClassRegistrar kx_registrar_##Name(RegisteredName, &Name::staticClass);    \
    static void kx_describe_##Name([[maybe_unused]] ::kx::ClassBuilder<Name>& c)

#define KX_CLASS(Name, Super) KX_CLASS_NAMED(Name, #Name, Super)
