#pragma once
// A count that moves whenever another configuration or slot may have become current in the
// configuration manager, or a slot's entry was replaced, on any thread: a reader that keeps
// what the manager gave (the style lookups keep the current "styles") takes it anew only when
// the count has moved since.
#include <cstdint>

namespace kx {

std::uint64_t KXConfigChangeCount();

}  // namespace kx
