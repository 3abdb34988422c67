#pragma once
// A count that moves whenever another delegate is installed for the threads that do not take
// the application's own (and when the first one is made on demand): a reader that keeps the
// delegate it found (the style lookups do) looks again only when the count has moved since.
#include <cstdint>

namespace kx {

std::uint64_t KXAppDelegateChangeCount();

}  // namespace kx
