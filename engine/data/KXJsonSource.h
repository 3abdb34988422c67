#pragma once
// The property-list source's twin for a JSON document: objects keep the order of their keys.
#include "engine/data/KXPlistSource.h"

namespace kx {

class KXJsonSource : public KXPlistSource {
    KX_DECLARE_CLASS(KXJsonSource)

public:
    // The JSON document in the bytes, or a failed outcome ("Empty JSONValue", "Invalid
    // JSONValue") with its log line.
    static Value jsonFromBytes(const Data& bytes, std::string* failure);

protected:
    Parser makeParser() override;
};

}  // namespace kx
