#pragma once
// The contract of objects that describe, for each key path of some object, how its value is
// typed, formatted, labelled and edited. Editors and item-detail rows ask these questions by
// selector ("dataTypeForKeyPath:", "legalValuesForKeyPath:", ...) after a responds-to check, so
// an adopter registers the operations it answers and declares the protocol name.
#include <string>

#include "platform/runtime/Value.h"

namespace kx {

inline constexpr const char* kKXTypeSource = "KXTypeSource";

class KXTypeSource {
public:
    virtual ~KXTypeSource() = default;
    // The described object.
    virtual Value typeSource() const = 0;
    // The data type number of the value at the key path (0 when unknown).
    virtual unsigned dataTypeForKeyPath(const std::string& keyPath) const = 0;
};

}  // namespace kx
