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
