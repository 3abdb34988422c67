#pragma once
// One element of a KML document being read: its "id" attribute and the character data it
// collects while it is willing to (canAddString).
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class KMLElement : public Object {
    KX_DECLARE_CLASS(KMLElement)
public:
    KMLElement() = default;
    explicit KMLElement(std::optional<std::string> identifier) : identifier_(std::move(identifier)) {}
    ~KMLElement() override;

    const std::optional<std::string>& identifier() const { return identifier_; }
    virtual bool canAddString() const { return false; }
    // Appends only while the element collects text.
    virtual void addString(std::string_view text) {
        if (canAddString()) accum_.append(text);
    }
    void clearString() { accum_.clear(); }

protected:
    // The collected text, taken by the end operations.
    std::string takeString() {
        std::string out = std::move(accum_);
        accum_.clear();
        return out;
    }
    const std::string& collected() const { return accum_; }

private:
    std::optional<std::string> identifier_;
    std::string accum_;
};

}  // namespace kx
