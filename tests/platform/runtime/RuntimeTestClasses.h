#pragma once
// Small registered classes that exercise the runtime's tables.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/runtime/Class.h"

namespace kxtest {

class Widget : public kx::Object {
    KX_DECLARE_CLASS(Widget)
    int count = 0;
    unsigned int flags = 0;
    std::int8_t small = 0;
    double ratio = 0;
    bool enabled = false;
    std::string title;
    std::optional<std::string> uid;
    kx::Value anything;
    kx::Ref<Widget> child;
    // Named like the platform's own description and class name on purpose.
    std::string description;
    std::string className;

    const std::string& name() const { return name_; }
    void setName(std::string n) {
        name_ = std::move(n);
        ++nameSets;
    }
    int nameSets = 0;
    int doubled() const { return count * 2; }
    std::string serial_ = "S-1";  // read-only property storage

    void reset() { count = 0; }
    int add(int n) { return count += n; }
    std::string join(std::string a, std::string b) { return a + "+" + b; }

private:
    std::string name_;
};

// Inherits Widget's table and adds a protocol.
class Gadget : public Widget {
    KX_DECLARE_CLASS(Gadget)
    int extra = 5;
};

// Redefines what it inherits: a stored property as a computed one, a method, a field.
class Gizmo : public Gadget {
    KX_DECLARE_CLASS(Gizmo)
    int spin = 0;
    int fixedCount() const { return 42; }
    void resetToOne() { count = 1; }
    int extraValue() const { return extra; }
    void setExtra(int v) {
        extra = v;
        ++extraSets;
    }
    int extraSets = 0;
    int extraStore = 0;  // what direct writes of "extra" reach
};

// Declares nothing of its own.
class Trinket : public Gizmo {
    KX_DECLARE_CLASS(Trinket)
};

// Looked into by one test only, which races threads at its first lookup.
class Sprocket : public Gadget {
    KX_DECLARE_CLASS(Sprocket)
    int teeth = 12;
};

// Built for the first time by one test only, from threads that list its methods and its
// sibling's at once.
class Ratchet : public Widget {
    KX_DECLARE_CLASS(Ratchet)
    int clicks = 0;
    void click() { ++clicks; }
    void reset() { clicks = 0; }
};
class Pawl : public Gizmo {
    KX_DECLARE_CLASS(Pawl)
    void engage(int) {}
};

// The name of the platform exception the call raises, or "" when it raises none.
inline std::string exceptionName(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const kx::Exception& e) {
        return e.name();
    }
    return "";
}

}  // namespace kxtest
