/*
 * Gives regions their identity from the identifier string alone, so the entry and exit flags play
 * no part in equality.
 */
#include "platform/ui/Region.h"

#include <functional>

namespace plat {

KX_CLASS_NAMED(Region, "CLRegion", kx::Object) {
    c.getter("identifier", &Region::identifier);
}

Region::~Region() = default;

bool Region::isEqual(const kx::Object& other) const {
    auto* r = dynamic_cast<const Region*>(&other);
    return r && r->identifier_ == identifier_;
}

// Hashes just what isEqual compares, so equal regions share a hash.
std::size_t Region::hash() const { return std::hash<std::string>{}(identifier_); }

std::string Region::descriptionText() const { return classNameText() + " (identifier:'" + identifier_ + "')"; }

}  // namespace plat
